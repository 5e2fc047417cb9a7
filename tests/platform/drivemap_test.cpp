// The drive map between Windows paths and host paths.
#include <gtest/gtest.h>

#include "platform/DriveMap.h"

namespace setup {
namespace {

TEST(DriveMap, WindowsPathsToHostPaths) {
    DriveMap map;
    map.Map('C', "/home/u/");
    map.Map('Z', "/");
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
    EXPECT_EQ(map.ToWindows("/home/user2/x").value(), "Z:\\home\\user2\\x");
    EXPECT_EQ(map.ToWindows("/").value(), "Z:\\");
    map.Unmap('Z');
    EXPECT_FALSE(map.ToWindows("/etc").has_value());
    EXPECT_EQ(map.Letters(), std::vector<char>{'C'});
}

} // namespace
} // namespace setup
