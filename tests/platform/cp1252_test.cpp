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
