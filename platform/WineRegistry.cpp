// The reader of a Wine prefix's user.reg. The file is outside input: every step checks that the
// bytes it looks at are there, and a line that does not parse is dropped, never guessed at.
#include "WineRegistry.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <vector>

#include "Cp1252.h"

namespace setup {

namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
// Windows caps key paths at 32767 and value names at 16383 UTF-16 units.
constexpr std::size_t kMaxKeyPathUnits = 32767;
constexpr std::size_t kMaxValueNameUnits = 16383;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads one line at a time; `Next` leaves `line` without its line end.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    bool Next(std::string_view& line) {
        if (pos_ >= text_.size()) {
            return false;
        }
        auto end = text_.find('\n', pos_);
        if (end == std::string_view::npos) {
            end = text_.size();
        }
        line = text_.substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        pos_ = end + 1;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Parses a text with Wine's escapes from `s` at `pos` up to the unescaped `close` character,
// which is consumed. Escapes: \a \b \e \f \n \r \t \v, \x with up to 4 hex digits (one UTF-16
// unit), \ with up to 3 octal digits, and \ before any other character for that character.
// Unescaped bytes are UTF-8. nullopt when the text is not closed or longer than `maxUnits`.
std::optional<std::u16string> ParseEscaped(std::string_view s, std::size_t& pos, char close,
                                           std::size_t maxUnits) {
    std::u16string out;
    std::string plain; // a run of unescaped bytes, converted as UTF-8 when it ends
    auto flush = [&] {
        if (!plain.empty()) {
            out += Utf8ToUtf16(plain);
            plain.clear();
        }
    };
    while (pos < s.size()) {
        const char c = s[pos++];
        if (c == close) {
            flush();
            if (out.size() > maxUnits) {
                return std::nullopt;
            }
            return out;
        }
        if (c != '\\') {
            plain += c;
            continue;
        }
        flush();
        if (pos >= s.size()) {
            return std::nullopt;
        }
        const char e = s[pos++];
        switch (e) {
        case 'a':
            out += u'\a';
            break;
        case 'b':
            out += u'\b';
            break;
        case 'e':
            out += char16_t{0x1B};
            break;
        case 'f':
            out += u'\f';
            break;
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case 't':
            out += u'\t';
            break;
        case 'v':
            out += u'\v';
            break;
        case 'x': {
            unsigned unit = 0;
            int digits = 0;
            for (; digits < 4 && pos < s.size() && HexDigit(s[pos]) >= 0; ++digits) {
                unit = unit * 16 + static_cast<unsigned>(HexDigit(s[pos++]));
            }
            out += digits == 0 ? u'x' : static_cast<char16_t>(unit);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                unsigned unit = static_cast<unsigned>(e - '0');
                for (int k = 1; k < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7'; ++k) {
                    unit = unit * 8 + static_cast<unsigned>(s[pos++] - '0');
                }
                out += static_cast<char16_t>(unit);
            } else {
                plain += e; // \\, \", \[, \] and anything else stand for themselves
            }
        }
        if (out.size() > maxUnits) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool StartsWith(std::string_view s, std::size_t pos, std::string_view prefix) {
    return s.size() - pos >= prefix.size() && s.substr(pos, prefix.size()) == prefix;
}

// Up to 8 hex digits at `pos` (at least one), ending where the digits end.
std::optional<std::uint32_t> ParseHex32(std::string_view s, std::size_t& pos) {
    std::uint32_t value = 0;
    int digits = 0;
    for (; pos < s.size() && HexDigit(s[pos]) >= 0; ++digits) {
        if (digits == 8) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(HexDigit(s[pos++]));
    }
    if (digits == 0) {
        return std::nullopt;
    }
    return value;
}

std::string_view TrimSpace(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// A hex byte list "01,02,..." from `pos`; a line ending in '\' continues on the next line.
std::optional<std::vector<std::uint8_t>> ParseHexList(std::string_view line, std::size_t pos,
                                                      Lines& lines) {
    std::vector<std::uint8_t> bytes;
    std::string_view rest = line.substr(pos);
    for (;;) {
        rest = TrimSpace(rest);
        bool more = false;
        if (!rest.empty() && rest.back() == '\\') {
            more = true;
            rest.remove_suffix(1);
        }
        std::size_t i = 0;
        while (i < rest.size()) {
            if (i + 1 >= rest.size() || HexDigit(rest[i]) < 0 || HexDigit(rest[i + 1]) < 0) {
                return std::nullopt;
            }
            bytes.push_back(
                static_cast<std::uint8_t>(HexDigit(rest[i]) * 16 + HexDigit(rest[i + 1])));
            i += 2;
            if (i < rest.size()) {
                if (rest[i] != ',') {
                    return std::nullopt;
                }
                ++i;
            }
        }
        if (!more) {
            return bytes;
        }
        if (!lines.Next(rest)) {
            return std::nullopt; // cut off inside the list
        }
    }
}

struct Value {
    RegDataType type;
    std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> StringData(const std::u16string& text) {
    const std::string utf8 = Utf16ToUtf8(text);
    std::vector<std::uint8_t> data(utf8.begin(), utf8.end());
    data.push_back(0);
    return data;
}

// The data after "=": "text", str(n):"text", dword:..., hex:..., hex(n):...
std::optional<Value> ParseData(std::string_view line, std::size_t pos, Lines& lines) {
    if (pos < line.size() && line[pos] == '"') {
        ++pos;
        const auto text = ParseEscaped(line, pos, '"', kMaxUserRegBytes);
        if (!text) {
            return std::nullopt;
        }
        return Value{REG_SZ, StringData(*text)};
    }
    if (StartsWith(line, pos, "str(")) {
        pos += 4;
        const auto type = ParseHex32(line, pos);
        if (!type || !StartsWith(line, pos, "):\"")) {
            return std::nullopt;
        }
        pos += 3;
        const auto text = ParseEscaped(line, pos, '"', kMaxUserRegBytes);
        if (!text) {
            return std::nullopt;
        }
        return Value{static_cast<RegDataType>(*type), StringData(*text)};
    }
    if (StartsWith(line, pos, "dword:")) {
        pos += 6;
        const auto value = ParseHex32(line, pos);
        if (!value || !TrimSpace(line.substr(pos)).empty()) {
            return std::nullopt;
        }
        return Value{REG_DWORD,
                     {static_cast<std::uint8_t>(*value), static_cast<std::uint8_t>(*value >> 8),
                      static_cast<std::uint8_t>(*value >> 16),
                      static_cast<std::uint8_t>(*value >> 24)}};
    }
    if (StartsWith(line, pos, "hex")) {
        pos += 3;
        std::uint32_t type = REG_BINARY;
        if (StartsWith(line, pos, "(")) {
            ++pos;
            const auto given = ParseHex32(line, pos);
            if (!given || !StartsWith(line, pos, ")")) {
                return std::nullopt;
            }
            ++pos;
            type = *given;
        }
        if (!StartsWith(line, pos, ":")) {
            return std::nullopt;
        }
        auto bytes = ParseHexList(line, pos + 1, lines);
        if (!bytes) {
            return std::nullopt;
        }
        return Value{static_cast<RegDataType>(type), std::move(*bytes)};
    }
    return std::nullopt;
}

} // namespace

void ParseUserReg(std::string_view text, MemoryRegistry& into) {
    Lines lines(text.substr(0, std::min(text.size(), kMaxUserRegBytes)));
    std::string_view line;
    if (!lines.Next(line) || line.substr(0, kHeader.size()) != kHeader) {
        return;
    }
    std::optional<std::string> key; // the key the values belong to; none after a bad key line
    while (lines.Next(line)) {
        if (line.empty()) {
            continue;
        }
        if (line[0] == '[') {
            std::size_t pos = 1;
            const auto path = ParseEscaped(line, pos, ']', kMaxKeyPathUnits);
            key = path ? std::optional<std::string>(Utf16ToUtf8(*path)) : std::nullopt;
            if (key) {
                into.CreateKey(*key);
            }
            continue;
        }
        if (!key || (line[0] != '"' && line[0] != '@')) {
            continue; // comments (;), metadata (#), stray lines
        }
        std::size_t pos = 1;
        std::string name;
        if (line[0] == '"') {
            const auto parsed = ParseEscaped(line, pos, '"', kMaxValueNameUnits);
            if (!parsed) {
                continue;
            }
            name = Utf16ToUtf8(*parsed);
        }
        if (pos >= line.size() || line[pos] != '=') {
            continue;
        }
        if (auto value = ParseData(line, pos + 1, lines)) {
            into.SetValue(*key, name, value->type, std::move(value->data));
        }
    }
}

std::shared_ptr<MemoryRegistry> MakeWineRegistry(const std::string& userRegHostPath) {
    auto store = MakeMemoryRegistry();
    std::ifstream file(userRegHostPath, std::ios::binary);
    if (!file) {
        return store;
    }
    file.seekg(0, std::ios::end);
    const auto size = static_cast<std::streamoff>(file.tellg());
    file.seekg(0);
    if (size <= 0) {
        return store;
    }
    std::string text(std::min<std::size_t>(static_cast<std::size_t>(size), kMaxUserRegBytes), '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    ParseUserReg(text, *store);
    return store;
}

} // namespace setup
