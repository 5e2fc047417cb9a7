// Windows path texts, CP1252 and DOS dates.
#include <gtest/gtest.h>

#include "platform/Cp1252.h"
#include "platform/DosDate.h"
#include "platform/WinPath.h"

namespace setup {
namespace {

struct PathCase {
    const char* path;
    const char* name;
    const char* filePath;
    const char* dir;
    const char* ext;
};

TEST(WinPath, PartsOfAPath) {
    const PathCase cases[] = {
        {"C:\\DIR\\FILE.EXT", "FILE.EXT", "C:\\DIR\\", "C:\\DIR", ".EXT"},
        {"C:\\FILE.EXT", "FILE.EXT", "C:\\", "C:\\", ".EXT"},
        {"C:FILE", "FILE", "C:", "C:", ""},
        {"FILE", "FILE", "", "", ""},
        {"D:\\V1.0\\SETUP", "SETUP", "D:\\V1.0\\", "D:\\V1.0", ""},
        {"D:\\SETUP.WI_", "SETUP.WI_", "D:\\", "D:\\", ".WI_"},
        {"C:\\Links\\", "", "C:\\Links\\", "C:\\Links", ""},
        {"", "", "", "", ""},
        {"a.b:c", "c", "a.b:", "a.b:", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ExtractFileName(c.path), c.name);
        EXPECT_EQ(ExtractFilePath(c.path), c.filePath);
        EXPECT_EQ(ExtractFileDir(c.path), c.dir);
        EXPECT_EQ(ExtractFileExt(c.path), c.ext);
    }
}

TEST(WinPath, ChangeFileExtKeepsDirectoryPoints) {
    EXPECT_EQ(ChangeFileExt("D:\\SETUP.WI_", ".012"), "D:\\SETUP.012");
    EXPECT_EQ(ChangeFileExt("D:\\SETUP", ".012"), "D:\\SETUP.012");
    EXPECT_EQ(ChangeFileExt("D:\\V1.0\\SETUP", ".012"), "D:\\V1.0\\SETUP.012");
    EXPECT_EQ(ChangeFileExt("setup.wi_", ".002"), "setup.002");
}

TEST(WinPath, UpperCaseAndTrimTouchOnlyAscii) {
    EXPECT_EQ(UpperCase("abc.lnk\xe4"), "ABC.LNK\xe4");
    EXPECT_EQ(Trim(" \t\r\nC:\\x \x01"), "C:\\x");
    EXPECT_EQ(Trim(" \t "), "");
    EXPECT_EQ(IncludeTrailingBackslash("C:\\Inst"), "C:\\Inst\\");
    EXPECT_EQ(IncludeTrailingBackslash("C:\\Inst\\"), "C:\\Inst\\");
}

TEST(Cp1252, RoundTripsEveryByte) {
    std::string all;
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
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xe4, 0xd83d, 0xde00, 0xdc00}), "\xc3\xa4\xf0\x9f\x98\x80\xef\xbf\xbd");
}

TEST(DosDate, RoundTripsLocalTimeToTwoSeconds) {
    std::tm tm{};
    tm.tm_year = 99;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 59;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    const DosDateTime d = DosDateTimeFromTime(t);
    EXPECT_EQ(static_cast<std::uint32_t>(d), (19u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u);
    EXPECT_EQ(TimeFromDosDateTime(d), t - 1);
}

TEST(DosDate, ClampsOutsideItsRange) {
    bool clamped = false;
    EXPECT_EQ(DosDateTimeFromTime(0, &clamped), (1 << 21) | (1 << 16));
    EXPECT_TRUE(clamped);
    DosDateTimeFromTime(std::time(nullptr), &clamped);
    EXPECT_FALSE(clamped);
}

} // namespace
} // namespace setup
