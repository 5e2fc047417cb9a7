// Reading back the target path of a shell-link file.
#include "shell/LinkTarget.h"

#include <vector>

#include "platform/Cp1252.h"
#include "platform/FileStream.h"

namespace setup {

namespace {

// Serves three ways: the value the first field must hold, the least length of a file, and the
// offset where the optional parts begin.
constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr std::uint8_t kClassId[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint32_t kHasIdList = 0x01;
constexpr std::uint32_t kHasLinkInfo = 0x02;
constexpr std::uint32_t kForceNoLinkInfo = 0x100;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
// Larger than any link a shell writes; a file beyond it is read as none.
constexpr std::int64_t kLargestLink = 1 << 20;

// Little-endian reads within a span; nullopt past its end.
std::optional<std::uint32_t> U32(std::span<const std::uint8_t> b, std::size_t at) {
    // The first test keeps the subtraction from wrapping when `at` lies past the end. With 10
    // bytes, `at` 6 is the last that reads; 8 leaves two bytes and gives nullopt.
    if (at > b.size() || b.size() - at < 4) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::optional<std::uint16_t> U16(std::span<const std::uint8_t> b, std::size_t at) {
    if (at > b.size() || b.size() - at < 2) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The zero-terminated 1252 text at `at`; nullopt when no zero ends it inside `b`.
std::optional<std::string> AnsiText(std::span<const std::uint8_t> b, std::size_t at) {
    std::string text;
    for (std::size_t i = at; i < b.size(); ++i) {
        if (b[i] == 0) {
            // A zero right at `at` gives an empty string, which callers must keep apart from
            // nullopt.
            return Cp1252ToUtf8(text);
        }
        text += static_cast<char>(b[i]);
    }
    return std::nullopt;
}

// The zero-terminated UTF-16LE text at `at`; nullopt when no zero unit ends it inside `b`.
std::optional<std::string> UnicodeText(std::span<const std::uint8_t> b, std::size_t at) {
    std::u16string text;
    // Steps by whole units, so an odd last byte is never read; an `at` past the end skips the loop
    // and gives nullopt.
    for (std::size_t i = at; i < b.size() && b.size() - i >= 2; i += 2) {
        const auto unit = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
        if (unit == 0) {
            return Utf16ToUtf8(text);
        }
        text += unit;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> ParseShellLinkTarget(std::span<const std::uint8_t> bytes) {
    const auto headerSize = U32(bytes, 0x00);
    const auto flags = U32(bytes, 0x14);
    // The length test must come before the class id comparison, which reads 16 bytes from offset 4
    // without a bounds check of its own.
    if (!headerSize || *headerSize != kHeaderSize || !flags || bytes.size() < kHeaderSize ||
        !std::equal(std::begin(kClassId), std::end(kClassId), bytes.begin() + 4)) {
        return std::nullopt;
    }
    if ((*flags & kHasLinkInfo) == 0 || (*flags & kForceNoLinkInfo) != 0) {
        return std::nullopt;
    }
    std::size_t at = kHeaderSize;
    if ((*flags & kHasIdList) != 0) {
        const auto idListSize = U16(bytes, at);
        if (!idListSize) {
            return std::nullopt;
        }
        // The list's size does not count its own two bytes: a size of 0x10 moves `at` from 0x4C to
        // 0x5E. The sum may pass the end of the file; the next U32 then gives nullopt.
        at += std::size_t{2} + *idListSize;
    }
    const auto infoSize = U32(bytes, at);
    // A successful U32 proves that `at` is within `bytes`, so the subtraction cannot wrap.
    if (!infoSize || *infoSize > bytes.size() - at) {
        return std::nullopt;
    }
    // From here on every offset is LinkInfo's own, and every text must end inside it.
    const std::span<const std::uint8_t> info = bytes.subspan(at, *infoSize);
    const auto infoHeader = U32(info, 0x04);
    const auto infoFlags = U32(info, 0x08);
    const auto baseAt = U32(info, 0x10);
    const auto suffixAt = U32(info, 0x18);
    // 0x1C is the end of the last offset read above (0x18 plus four bytes). An info block too
    // short for these fields leaves one of them nullopt and ends here too.
    if (!infoHeader || *infoHeader < 0x1C || *infoHeader > info.size() || !infoFlags || !baseAt ||
        !suffixAt || (*infoFlags & kVolumeIdAndLocalBasePath) == 0) {
        return std::nullopt;
    }
    // Only a header of 0x24 bytes or more has room for the two Unicode offsets, at 0x1C and 0x20.
    // A zero base offset falls through to the 1252 texts.
    if (*infoHeader >= 0x24) {
        const auto baseUnicodeAt = U32(info, 0x1C);
        const auto suffixUnicodeAt = U32(info, 0x20);
        if (baseUnicodeAt && *baseUnicodeAt != 0) {
            const auto base = UnicodeText(info, *baseUnicodeAt);
            const auto suffix = suffixUnicodeAt && *suffixUnicodeAt != 0
                                    ? UnicodeText(info, *suffixUnicodeAt)
                                    : std::optional<std::string>(std::string());
            // An unterminated Unicode text ends the parse; the 1252 pair is not tried in its
            // place. A suffix offset of zero counts as an empty suffix.
            if (!base || !suffix) {
                return std::nullopt;
            }
            return *base + *suffix;
        }
    }
    const auto base = AnsiText(info, *baseAt);
    const auto suffix = AnsiText(info, *suffixAt);
    if (!base || !suffix) {
        return std::nullopt;
    }
    // Joined as stored, with no separator added: "C:\Data\" and "a.exe" give "C:\Data\a.exe".
    return *base + *suffix;
}

std::optional<std::string> ReadShellLinkTarget(std::string_view linkFile) {
    // A file that cannot be opened or read gives nullopt, just like one that is no usable link, so
    // callers cannot tell these apart.
    try {
        FileStream file(linkFile, FileMode::OpenRead);
        const std::int64_t size = file.Size();
        // Checked before the buffer is allocated, so the file's size cannot demand more than
        // 1048576 bytes.
        if (size <= 0 || size > kLargestLink) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        file.ReadBuffer(bytes.data(), size);
        return ParseShellLinkTarget(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace setup
