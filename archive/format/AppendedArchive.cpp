// The single-file medium's layout: the executable's image end, the trailer, the check value.
#include "archive/format/AppendedArchive.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/Exceptions.h"

namespace setup {

namespace {

// Little-endian fields of a header read into memory; reads past its end give 0, so a header
// cut short parses as nonsense that the callers' bounds refuse.
class Fields {
public:
    explicit Fields(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t U(std::size_t at, int width) const {
        std::uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i) {
            const std::size_t p = at + static_cast<std::size_t>(i);
            v = (v << 8) | (p < bytes_.size() ? bytes_[p] : 0u);
        }
        return v;
    }
    std::size_t Size() const { return bytes_.size(); }

private:
    std::vector<unsigned char> bytes_;
};

// Up to `count` bytes from `offset` (fewer at the file's end).
Fields ReadAt(Stream& file, std::int64_t offset, std::int64_t count) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
    file.SetPosition(offset);
    std::int64_t got = 0;
    while (got < count) {
        const std::int64_t n = file.Read(bytes.data() + got, count - got);
        if (n <= 0) {
            break;
        }
        got += n;
    }
    bytes.resize(static_cast<std::size_t>(got));
    return Fields(std::move(bytes));
}

constexpr std::int64_t kNotAProgram = -1;

// The PE image: its headers and the raw data of every section, and a COFF symbol table with
// its string table where one is left in. `certificate` gets the security directory (file
// offset and size), where a signature lies.
std::int64_t PeImageEnd(Stream& file, std::uint64_t& certOffset, std::uint64_t& certSize,
                        std::int64_t& certEntryAt) {
    const Fields dos = ReadAt(file, 0, 64);
    const std::uint64_t pe = dos.U(0x3C, 4);
    if (dos.Size() < 64 || pe > (1u << 20)) {
        return kNotAProgram;
    }
    const Fields nt = ReadAt(file, static_cast<std::int64_t>(pe), 24 + 240);
    if (nt.U(0, 4) != 0x00004550) { // "PE\0\0"
        return kNotAProgram;
    }
    const std::uint64_t sections = nt.U(6, 2);
    const std::uint64_t symbols = nt.U(12, 4);
    const std::uint64_t symbolCount = nt.U(16, 4);
    const std::uint64_t optionalSize = nt.U(20, 2);
    const std::uint64_t magic = nt.U(24, 2);
    if (magic != 0x10b && magic != 0x20b) {
        return kNotAProgram;
    }
    const std::size_t dirs = magic == 0x20b ? 24 + 112 : 24 + 96;
    const std::size_t dirCount =
        static_cast<std::size_t>(nt.U(magic == 0x20b ? 24 + 108 : 24 + 92, 4));
    certOffset = certSize = 0;
    if (dirCount > 4 && dirs + std::size_t{5} * 8 <= 24 + optionalSize) {
        certOffset = nt.U(dirs + std::size_t{4} * 8, 4);
        certSize = nt.U(dirs + std::size_t{4} * 8 + 4, 4);
        certEntryAt = static_cast<std::int64_t>(pe + dirs + std::size_t{4} * 8);
    }
    std::uint64_t end = nt.U(24 + 60, 4); // SizeOfHeaders
    const std::int64_t table = static_cast<std::int64_t>(pe + 24 + optionalSize);
    const Fields headers = ReadAt(file, table, static_cast<std::int64_t>(sections * 40));
    if (headers.Size() < sections * 40) {
        return kNotAProgram;
    }
    for (std::uint64_t s = 0; s < sections; ++s) {
        const std::uint64_t size = headers.U(s * 40 + 16, 4);
        const std::uint64_t at = headers.U(s * 40 + 20, 4);
        if (size != 0) {
            end = std::max(end, at + size);
        }
    }
    if (symbols != 0) {
        const std::uint64_t strings = symbols + symbolCount * 18;
        end = std::max(end, strings + ReadAt(file, static_cast<std::int64_t>(strings), 4).U(0, 4));
    }
    return static_cast<std::int64_t>(end);
}

// The ELF image: its headers, segments and the sections that occupy the file.
std::int64_t ElfImageEnd(Stream& file) {
    const Fields h = ReadAt(file, 0, 64);
    const bool wide = h.U(4, 1) == 2;
    if (h.Size() < (wide ? 64u : 52u) || (h.U(4, 1) != 1 && !wide) || h.U(5, 1) != 1) {
        return kNotAProgram; // only little-endian programs carry an archive
    }
    const int word = wide ? 8 : 4;
    const std::uint64_t phoff = h.U(wide ? 0x20 : 0x1C, word);
    const std::uint64_t shoff = h.U(wide ? 0x28 : 0x20, word);
    const std::uint64_t ehsize = h.U(wide ? 0x34 : 0x28, 2);
    const std::uint64_t phentsize = h.U(wide ? 0x36 : 0x2A, 2);
    const std::uint64_t phnum = h.U(wide ? 0x38 : 0x2C, 2);
    const std::uint64_t shentsize = h.U(wide ? 0x3A : 0x2E, 2);
    const std::uint64_t shnum = h.U(wide ? 0x3C : 0x30, 2);
    std::uint64_t end = std::max({ehsize, phoff + phnum * phentsize, shoff + shnum * shentsize});
    const Fields ph = ReadAt(file, static_cast<std::int64_t>(phoff),
                             static_cast<std::int64_t>(phnum * phentsize));
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const std::size_t at = static_cast<std::size_t>(i * phentsize);
        const std::uint64_t offset = ph.U(at + (wide ? 8 : 4), word);
        const std::uint64_t size = ph.U(at + (wide ? 32 : 16), word);
        end = std::max(end, offset + size);
    }
    const Fields sh = ReadAt(file, static_cast<std::int64_t>(shoff),
                             static_cast<std::int64_t>(shnum * shentsize));
    for (std::uint64_t i = 0; i < shnum; ++i) {
        const std::size_t at = static_cast<std::size_t>(i * shentsize);
        constexpr std::uint64_t kNoBits = 8;
        if (sh.U(at + 4, 4) == kNoBits) {
            continue;
        }
        const std::uint64_t offset = sh.U(at + (wide ? 24 : 16), word);
        const std::uint64_t size = sh.U(at + (wide ? 32 : 20), word);
        end = std::max(end, offset + size);
    }
    return static_cast<std::int64_t>(end);
}

std::int64_t ImageEnd(Stream& file, std::uint64_t& certOffset, std::uint64_t& certSize,
                      std::int64_t& certEntryAt) {
    certOffset = certSize = 0;
    certEntryAt = -1;
    const Fields magic = ReadAt(file, 0, 4);
    if (magic.U(0, 2) == 0x5A4D) { // "MZ"
        return PeImageEnd(file, certOffset, certSize, certEntryAt);
    }
    if (magic.U(0, 4) == 0x464C457F) { // "\x7F" "ELF"
        return ElfImageEnd(file);
    }
    return kNotAProgram;
}

void Put(std::vector<unsigned char>& out, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::int64_t PaddingAfter(const AppendedArchive& archive) {
    return (8 - (archive.offset + archive.length) % 8) % 8;
}

} // namespace

std::int64_t ExecutableImageEnd(Stream& file) {
    std::uint64_t certOffset = 0, certSize = 0;
    std::int64_t certEntryAt = -1;
    return ImageEnd(file, certOffset, certSize, certEntryAt);
}

std::uint32_t RangeCrc(Stream& file, std::int64_t offset, std::int64_t length) {
    std::vector<unsigned char> buffer(1 << 16);
    uLong crc = crc32(0L, Z_NULL, 0);
    file.SetPosition(offset);
    while (length > 0) {
        const std::int64_t n =
            std::min<std::int64_t>(length, static_cast<std::int64_t>(buffer.size()));
        file.ReadBuffer(buffer.data(), n);
        crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
        length -= n;
    }
    return static_cast<std::uint32_t>(crc);
}

std::vector<unsigned char> TrailerBytes(const AppendedArchive& archive) {
    const std::size_t padding = static_cast<std::size_t>(PaddingAfter(archive));
    std::vector<unsigned char> out(padding + kTrailerSize, 0);
    std::memcpy(out.data() + padding, kTrailerMagic, 8);
    Put(out, padding + 8, static_cast<std::uint64_t>(archive.offset), 8);
    Put(out, padding + 16, static_cast<std::uint64_t>(archive.length), 8);
    Put(out, padding + 24, archive.crc, 4);
    return out;
}

AppendedProbe ProbeAppended(Stream& file, bool verify) {
    AppendedProbe probe;
    std::uint64_t certOffset = 0, certSize = 0;
    const std::int64_t imageEnd = ImageEnd(file, certOffset, certSize, probe.signatureEntryAt);
    if (imageEnd == kNotAProgram) {
        return probe;
    }
    const std::int64_t size = file.Size();
    probe.imageEnd = imageEnd;
    probe.payloadEnd = size;
    // A signature made after the archive was attached is the file's last part.
    if (certSize != 0 && static_cast<std::int64_t>(certOffset) >= imageEnd &&
        static_cast<std::int64_t>(certOffset + certSize) <= size) {
        probe.payloadEnd = static_cast<std::int64_t>(certOffset);
    }
    if (probe.payloadEnd < size && probe.payloadEnd - imageEnd < 8 && probe.payloadEnd > imageEnd) {
        // The zero bytes a signing tool puts between the image and its signature.
        const Fields padding = ReadAt(file, imageEnd, probe.payloadEnd - imageEnd);
        bool zero = true;
        for (std::size_t i = 0; i < padding.Size(); ++i) {
            zero = zero && padding.U(i, 1) == 0;
        }
        if (zero) {
            probe.payloadEnd = imageEnd;
        }
    }
    if (probe.payloadEnd <= imageEnd) {
        return probe; // a plain program, signed or not
    }
    probe.kind = AppendedKind::Damaged;
    const std::int64_t trailerAt = probe.payloadEnd - kTrailerSize;
    if (trailerAt < imageEnd) {
        probe.why = "is cut short";
        return probe;
    }
    const Fields t = ReadAt(file, trailerAt, kTrailerSize);
    AppendedArchive& a = probe.archive;
    a.offset = static_cast<std::int64_t>(t.U(8, 8));
    a.length = static_cast<std::int64_t>(t.U(16, 8));
    a.crc = static_cast<std::uint32_t>(t.U(24, 4));
    bool magic = t.Size() == static_cast<std::size_t>(kTrailerSize);
    for (int i = 0; magic && i < 8; ++i) {
        magic = t.U(static_cast<std::size_t>(i), 1) == static_cast<unsigned char>(kTrailerMagic[i]);
    }
    if (!magic) {
        probe.why = "is cut short";
        return probe;
    }
    if (a.offset != imageEnd || a.length <= 0 || a.length > trailerAt - a.offset ||
        trailerAt - (a.offset + a.length) != PaddingAfter(a) || t.U(28, 4) != 0) {
        probe.why = "does not fit its trailer";
        return probe;
    }
    const Fields padding = ReadAt(file, a.offset + a.length, PaddingAfter(a));
    for (std::size_t i = 0; i < padding.Size(); ++i) {
        if (padding.U(i, 1) != 0) {
            probe.why = "does not fit its trailer";
            return probe;
        }
    }
    if (verify && RangeCrc(file, a.offset, a.length) != a.crc) {
        probe.why = "does not match its check value";
        return probe;
    }
    probe.kind = AppendedKind::Whole;
    return probe;
}

RangeStream::RangeStream(Stream& base, std::int64_t offset, std::int64_t length)
    : base_(base), offset_(offset), length_(length) {}

std::int64_t RangeStream::Read(void* buffer, std::int64_t count) {
    const std::int64_t n = std::clamp<std::int64_t>(length_ - pos_, 0, count);
    if (n == 0) {
        return 0;
    }
    base_.SetPosition(offset_ + pos_);
    const std::int64_t got = base_.Read(buffer, n);
    pos_ += std::max<std::int64_t>(got, 0);
    return got;
}

std::int64_t RangeStream::Write(const void*, std::int64_t) {
    return 0;
}

std::int64_t RangeStream::Seek(std::int64_t offset, SeekOrigin origin) {
    switch (origin) {
    case SeekOrigin::Begin:
        pos_ = offset;
        break;
    case SeekOrigin::Current:
        pos_ += offset;
        break;
    case SeekOrigin::End:
        pos_ = length_ + offset;
        break;
    }
    pos_ = std::max<std::int64_t>(pos_, 0);
    return pos_;
}

} // namespace setup
