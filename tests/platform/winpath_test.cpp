// Windows path texts: the parts of a path and the one splitter of Windows paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/WinPath.h"

namespace setup {
namespace {

// Pins how Windows path texts are cut up, changed and put together again, as pure text work
// without touching a disk. Tables of paths run through the functions that extract parts, and
// through SplitWinPath and JoinWinPath, which are checked as a pair. The remaining tests cover
// changed extensions, ASCII-only case and trimming, tails without a drive, and host names that
// Windows paths can express.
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
    // The point in V1.0 lies before the last backslash, so the new extension is appended and the
    // folder is left alone.
    EXPECT_EQ(ChangeFileExt("D:\\V1.0\\SETUP", ".012"), "D:\\V1.0\\SETUP.012");
    EXPECT_EQ(ChangeFileExt("setup.wi_", ".002"), "setup.002");
}

TEST(WinPath, UpperCaseAndTrimTouchOnlyAscii) {
    EXPECT_EQ(UpperCase("abc.lnk\xe4"), "ABC.LNK\xe4");
    // Control characters such as \x01 are trimmed along with blanks.
    EXPECT_EQ(Trim(" \t\r\nC:\\x \x01"), "C:\\x");
    EXPECT_EQ(Trim(" \t "), "");
    EXPECT_EQ(IncludeTrailingBackslash("C:\\Inst"), "C:\\Inst\\");
    EXPECT_EQ(IncludeTrailingBackslash("C:\\Inst\\"), "C:\\Inst\\");
}

// A drive of '\0' means none. parentRef records that the path had a ".." in it, even though
// components no longer shows it.
struct SplitCase {
    const char* path;
    char drive;
    bool rooted;
    std::vector<std::string> components;
    bool parentRef;
    const char* joined;
};

// Every user of Windows paths (drive map, restore target check, directory list) reads them
// through this one splitter; the table pins how it takes a path apart.
TEST(WinPath, SplitterTakesPathsApartOneWay) {
    // C:\a\.\b\..\c drops the ".", lets ".." take b away and leaves a and c with parentRef set. A
    // ".." with nothing left to remove is dropped, so C:\..\..\etc ends as C:\etc. Names such as
    // "..." are ordinary.
    const SplitCase cases[] = {
        {"C:\\", 'C', true, {}, false, "C:\\"},
        {"c:\\Dir\\File.txt", 'C', true, {"Dir", "File.txt"}, false, "C:\\Dir\\File.txt"},
        {"C:\\a/b\\\\c//", 'C', true, {"a", "b", "c"}, false, "C:\\a\\b\\c"},
        {"C:\\a\\.\\b\\..\\c", 'C', true, {"a", "c"}, true, "C:\\a\\c"},
        {"C:\\..\\..\\etc", 'C', true, {"etc"}, true, "C:\\etc"},
        {"C:\\a..b\\...\\f..", 'C', true, {"a..b", "...", "f.."}, false, "C:\\a..b\\...\\f.."},
        {"C:", 'C', false, {}, false, "C:\\"},
        {"C:foo", 'C', false, {"foo"}, false, "C:\\foo"},
        {"\\x\\y", '\0', true, {"x", "y"}, false, "\\x\\y"},
        {"/x", '\0', true, {"x"}, false, "\\x"},
        {"x\\..\\..", '\0', false, {}, true, ""},
        {"1:\\x", '\0', false, {"1:", "x"}, false, "1:\\x"},
        {".\\c:/a", '\0', false, {"c:", "a"}, false, ".\\c:\\a"}, // no drive, joined or not
        {"C:\\x:y\\D:", 'C', true, {"x:y", "D:"}, false, "C:\\x:y\\D:"},
        {"C:\\\xD0\xAF\\x", 'C', true, {"\xD0\xAF", "x"}, false, "C:\\\xD0\xAF\\x"}, // UTF-8 as is
        {"", '\0', false, {}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const WinPathParts parts = SplitWinPath(c.path);
        EXPECT_EQ(parts.drive, c.drive);
        EXPECT_EQ(parts.rooted, c.rooted);
        EXPECT_EQ(parts.components, c.components);
        EXPECT_EQ(parts.parentRef, c.parentRef);
        // Joining gives a normal form, not the input: C: and C:foo come back with a backslash
        // although rooted is false. A first component like "c:" gets ".\" in front, so that
        // splitting the result again finds no drive.
        EXPECT_EQ(JoinWinPath(parts), c.joined);
    }
}

TEST(WinPath, TailHasNoDrive) {
    // A stored name's tail appended to a folder: "D:" is an ordinary component there.
    const WinPathParts tail = SplitWinPathTail("D:\\x\\..\\y");
    EXPECT_EQ(tail.drive, '\0');
    EXPECT_FALSE(tail.rooted);
    EXPECT_EQ(tail.components, (std::vector<std::string>{"D:", "y"}));
    EXPECT_TRUE(tail.parentRef);
    EXPECT_TRUE(SplitWinPathTail("a/../b").parentRef);
    // Only a component that is exactly ".." counts; "..b" is a name.
    EXPECT_FALSE(SplitWinPathTail("a..\\..b").parentRef);
}

// A backslash or colon is legal in a POSIX name but would be read as a separator or drive mark in
// a Windows path. Empty, "." and ".." name no entry of their own.
TEST(WinPath, HostNamesThatHaveAWindowsName) {
    const struct {
        const char* name;
        bool fits;
    } cases[] = {
        {"Documents", true},
        {"\xD0\xA0\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x87\xD0\xB8\xD0\xB9 "
         "\xD1\x81\xD1\x82\xD0\xBE\xD0\xBB",
         true},
        {".hidden", true},
        {"a..b", true},
        {"back\\slash", false},
        {"c:olon", false},
        {"", false},
        {".", false},
        {"..", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasWindowsName(c.name), c.fits) << c.name;
    }
}

} // namespace
} // namespace setup
