// Code page 1252 and the UTF-8 / UTF-16 conversions.
#include <gtest/gtest.h>

#include "platform/Cp1252.h"

namespace setup {
namespace {

// Checks the conversions by round trip and by exact bytes: the strict one gives nullopt for text
// it cannot represent, the lossy one puts in a question mark.
TEST(Cp1252, RoundTripsEveryByte) {
    std::string all;
    // Starts at 1, so the zero byte is not covered.
    for (int b = 1; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    const auto back = Utf8ToCp1252(Cp1252ToUtf8(all));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all);
    EXPECT_EQ(Cp1252ToUtf8("f\xfcr \x80"), "f\xc3\xbcr \xe2\x82\xac");
}

// Overlong forms, surrogates and code points beyond U+10FFFF are no UTF-8: read as what they
// spell, an overlong ".." or "/" would slip a climbing or separating name past every check.
TEST(Cp1252, RefusesMalformedUtf8) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"overlong '.' in two bytes", "\xc0\xae\xc0\xae"},
        {"overlong '/' in two bytes", "x\xc0\xafy"},
        {"overlong '.' in three bytes", "\xe0\x80\xae"},
        {"overlong '/' in four bytes", "\xf0\x80\x80\xaf"},
        {"overlong U+00E4 in three bytes", "\xe0\x83\xa4"},
        {"a surrogate", "\xed\xa0\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Utf8ToCp1252(c.text).has_value()) << c.what;
        EXPECT_EQ(Utf8ToCp1252Lossy(c.text).find_first_of("./"), std::string::npos) << c.what;
    }
}

TEST(Cp1252, RefusesWhatItCannotHold) {
    EXPECT_FALSE(Utf8ToCp1252("\xe2\x86\x92").has_value()); // an arrow
    EXPECT_FALSE(Utf8ToCp1252("\xc3").has_value());         // cut-off sequence
    EXPECT_EQ(Utf8ToCp1252Lossy("a\xe2\x86\x92\xc3\xa4"), "a?\xe4");
    EXPECT_EQ(Utf8ToUtf16("\xc3\xa4\xf0\x9f\x98\x80"), (std::u16string{0xe4, 0xd83d, 0xde00}));
    // The surrogate pair joins into one four-byte character; the lone 0xdc00 becomes U+FFFD, ef bf
    // bd.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xe4, 0xd83d, 0xde00, 0xdc00}),
              "\xc3\xa4\xf0\x9f\x98\x80\xef\xbf\xbd");
}

} // namespace
} // namespace setup
