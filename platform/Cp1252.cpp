// Code page 1252 conversions.
#include "Cp1252.h"

#include <array>

namespace setup {

namespace {
// Code points of bytes 0x80..0x9F; the undefined five map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only 0x80 to 0x9F needs the table; the other bytes equal their Latin-1 code points. Byte 0x80
// takes entry 0 and gives U+20AC, while 0xE9 stays U+00E9.
char32_t CodePointOf(unsigned char b) {
    return (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : b;
}

// Writes the shortest form for the value. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 |
// 0x02, 0x80 | 0x2C, so E2 82 AC. Surrogates and values above 0x10FFFF are not checked here; the
// callers pass none.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 character at text[i]; advances i. Returns false on malformed input.
bool NextCodePoint(std::string_view text, std::size_t& i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        cp = b0 & 0x1F;
        extra = 1;
    } else if ((b0 & 0xF0) == 0xE0) {
        cp = b0 & 0x0F;
        extra = 2;
    } else if ((b0 & 0xF8) == 0xF0) {
        cp = b0 & 0x07;
        extra = 3;
    } else {
        ++i;
        return false;
    }
    // The last byte needed is text[i + extra], so it must lie before the end. A sequence cut off
    // there uses up the rest of the text, which also ends the callers' loops.
    if (i + extra >= text.size()) {
        i = text.size();
        return false;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Stops on the byte that broke the sequence, so it is decoded afresh as a possible
            // start: in E2 41 the E2 fails and, if more text follows, 41 is still read as "A". As
            // k is at least 1, i always moves on.
            i += k;
            return false;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += extra + 1;
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms (C0 80 would give 0, below the two-byte minimum 0x80), surrogates and
    // values past Unicode's end. By now i is already past the whole sequence.
    return cp >= kMin[extra] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// The CP1252 byte of a code point, or -1.
int ByteOf(char32_t cp) {
    // U+0080 to U+009F must not pass straight through, since those bytes mostly stand for other
    // characters. U+0081 is still found through the table, but U+0080 has no byte.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        return static_cast<int>(cp);
    }
    for (std::size_t k = 0; k < 32; ++k) {
        if (kHigh[k] == cp) {
            return 0x80 + static_cast<int>(k);
        }
    }
    return -1;
}
} // namespace

std::string Cp1252ToUtf8(std::string_view cp1252) {
    std::string out;
    out.reserve(cp1252.size() + cp1252.size() / 4);
    for (char c : cp1252) {
        // The cast comes first because plain char may be signed, and a byte such as 0x80 would
        // otherwise become a huge code point.
        AppendUtf8(out, CodePointOf(static_cast<unsigned char>(c)));
    }
    return out;
}

std::optional<std::string> Utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        if (!NextCodePoint(utf8, i, cp)) {
            return std::nullopt;
        }
        const int b = ByteOf(cp);
        if (b < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(b);
    }
    return out;
}

std::string Utf8ToCp1252Lossy(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        const bool ok = NextCodePoint(utf8, i, cp);
        const int b = ok ? ByteOf(cp) : -1;
        // One '?' stands for each malformed sequence, not for each of its bytes.
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        if (!NextCodePoint(utf8, i, cp)) {
            // A failed decode can leave cp unset or half built, so it is overwritten before use.
            cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            // Ten bits go into each surrogate: U+1F600 less 0x10000 is 0xF600, which gives D83D
            // and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        const bool high = cp >= 0xD800 && cp <= 0xDBFF;
        if (high && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            // The pre-increment consumes the low surrogate, so the loop does not meet it again as
            // an unpaired one.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

} // namespace setup
