// The drive map between Windows paths and host paths.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/DriveMap.h"

namespace setup {
namespace {

#ifndef _WIN32 // host paths of POSIX systems

// Maps drive letters to host folders and translates paths both ways, once with POSIX roots and
// once with Windows roots. Towards the host, the letter picks the root and the rest is normalised
// below it; back again, the longest root containing the path picks the letter. Paths that no
// mapping covers give nullopt.
TEST(DriveMap, WindowsPathsToHostPaths) {
    DriveMap map;
    map.Map('C', "/home/u/");
    map.Map('Z', "/");
    // Parent steps stop at the drive root: C:\..\..\etc\passwd stays below /home/u instead of
    // reaching the host's /etc. Mixed and doubled separators collapse into one, and the drive
    // letter ignores case.
    const struct {
        const char* win;
        const char* host;
    } cases[] = {
        {"C:\\", "/home/u"},
        {"c:\\Dir\\File.txt", "/home/u/Dir/File.txt"},
        {"C:\\a/b\\\\c", "/home/u/a/b/c"},
        {"C:\\..\\..\\etc\\passwd", "/home/u/etc/passwd"},
        {"C:\\a\\.\\b\\..\\c", "/home/u/a/c"},
        {"Z:\\", "/"},
        {"Z:\\tmp\\x", "/tmp/x"},
        {"C:\\\\setup.wi_", "/home/u/setup.wi_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map.ToHost(c.win).value_or("<none>"), c.host) << c.win;
    }
    EXPECT_FALSE(map.ToHost("Q:\\x").has_value());
    EXPECT_FALSE(map.ToHost("").has_value());
}

TEST(DriveMap, HostPathsToWindowsPathsByLongestRoot) {
    DriveMap map;
    map.Map('C', "/home/u");
    map.Map('Z', "/");
    EXPECT_EQ(map.ToWindows("/home/u/Desktop").value(), "C:\\Desktop");
    EXPECT_EQ(map.ToWindows("/home/u").value(), "C:\\");
    // /home/user2 begins with the characters of /home/u but is another folder, so roots must match
    // whole components and this path falls to Z:.
    EXPECT_EQ(map.ToWindows("/home/user2/x").value(), "Z:\\home\\user2\\x");
    EXPECT_EQ(map.ToWindows("/").value(), "Z:\\");
    map.Unmap('Z');
    // With the root mapping gone, C: alone is left and does not contain /etc.
    EXPECT_FALSE(map.ToWindows("/etc").has_value());
    EXPECT_EQ(map.Letters(), std::vector<char>{'C'});
}

#else // on Windows host paths are Windows paths

TEST(DriveMap, WindowsPathsToHostPaths) {
    DriveMap map;
    // The trailing backslash of the root must not turn up doubled or left over in the results
    // below.
    map.Map('C', "E:\\Users\\u\\");
    map.Map('Z', "Z:\\");
    const struct {
        const char* win;
        const char* host;
    } cases[] = {
        {"C:\\", "E:\\Users\\u"},
        {"c:\\Dir\\File.txt", "E:\\Users\\u\\Dir\\File.txt"},
        {"C:\\a/b\\\\c", "E:\\Users\\u\\a\\b\\c"},
        {"C:\\..\\..\\Windows\\win.ini", "E:\\Users\\u\\Windows\\win.ini"},
        {"C:\\a\\.\\b\\..\\c", "E:\\Users\\u\\a\\c"},
        {"Z:\\", "Z:\\"},
        {"Z:\\tmp\\x", "Z:\\tmp\\x"},
        {"\\\\server\\share\\x", "\\\\server\\share\\x"}, // no drive to map
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map.ToHost(c.win).value_or("<none>"), c.host) << c.win;
    }
    EXPECT_FALSE(map.ToHost("Q:\\x").has_value());
    EXPECT_FALSE(map.ToHost("").has_value());
}

TEST(DriveMap, HostPathsToWindowsPathsByLongestRoot) {
    DriveMap map;
    map.Map('C', "E:\\Users\\u");
    map.Map('E', "E:\\");
    EXPECT_EQ(map.ToWindows("E:\\Users\\u\\Desktop").value(), "C:\\Desktop");
    EXPECT_EQ(map.ToWindows("e:/users/U").value(), "C:\\"); // names compare without case
    // Here too u2 only shares leading characters with the root u, so the shorter root E: takes it.
    EXPECT_EQ(map.ToWindows("E:\\Users\\u2\\x").value(), "E:\\Users\\u2\\x");
    // An extended-length drive path is the drive path; a network path lies on no drive.
    EXPECT_EQ(map.ToWindows("\\\\?\\E:\\Users\\u\\x").value(), "C:\\x");
    EXPECT_FALSE(map.ToWindows("\\\\server\\share\\x").has_value());
    map.Unmap('E');
    EXPECT_FALSE(map.ToWindows("E:\\Windows").has_value());
    EXPECT_EQ(map.Letters(), std::vector<char>{'C'});
}

TEST(DriveMap, TheDefaultMapIsTheSystemsDrives) {
    const DriveMap map = DriveMap::Default();
    const auto letters = map.Letters();
    EXPECT_NE(std::find(letters.begin(), letters.end(), 'C'), letters.end());
    // The letter comes out in upper case and the parent step is resolved.
    EXPECT_EQ(map.ToHost("c:\\Talvern\\x\\..\\Lumaxon99").value(), "C:\\Talvern\\Lumaxon99");
    EXPECT_EQ(map.ToWindows("C:\\Talvern").value(), "C:\\Talvern");
}

#endif

} // namespace
} // namespace setup
