// The drive map, file functions and streams over a temporary drive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/DriveMap.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempDir.h"

namespace setup {
namespace {

using testing::ReadHostFile;
using testing::TempDir;
using testing::WriteHostFile;

DriveMap MapOf(const TempDir& c, const TempDir& d) {
    DriveMap map;
    map.Map('C', c.Str());
    map.Map('d', d.Str());
    return map;
}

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

TEST(FileFunctions, ExistenceDatesAndDirectories) {
    TempDir c, d;
    testing::ScopedDriveMap scope(MapOf(c, d));
    WriteHostFile(c.Path() / "f.txt", "x");
    std::filesystem::create_directory(c.Path() / "sub");

    EXPECT_TRUE(FileExists("C:\\f.txt"));
    EXPECT_FALSE(FileExists("C:\\sub"));
    EXPECT_TRUE(DirectoryExists("C:\\sub"));
    EXPECT_TRUE(DirectoryExists("C:\\"));
    EXPECT_FALSE(DirectoryExists("C:\\f.txt"));
    EXPECT_EQ(FileAge("C:\\nothing"), -1);
    EXPECT_EQ(FileAge("C:\\sub"), -1);

    const DosDateTime date = (19 << 25) | (6 << 21) | (15 << 16) | (12 << 11) | (30 << 5) | 5;
    {
        FileStream f("C:\\f.txt", FileMode::OpenWrite);
        FileSetDate(f, date);
    }
    EXPECT_EQ(FileAge("C:\\f.txt"), date);

    EXPECT_TRUE(ForceDirectories("D:\\a\\b\\c\\"));
    EXPECT_TRUE(std::filesystem::is_directory(d.Path() / "a/b/c"));
    EXPECT_THROW_MSG(ForceDirectories(""), EInOutError, "Unable to create directory");

    EXPECT_TRUE(CreateDir("D:\\one"));
    EXPECT_FALSE(CreateDir("D:\\one"));          // exists already
    EXPECT_FALSE(CreateDir("D:\\none\\child"));  // parent missing
}

TEST(FileStreams, ExactReadsWritesAndPositions) {
    TempDir c, d;
    testing::ScopedDriveMap scope(MapOf(c, d));
    {
        FileStream f("C:\\s.bin", FileMode::Create);
        f.WriteInt32(-5);
        f.WriteBuffer("hello", 5);
        EXPECT_EQ(f.Position(), 9);
        EXPECT_EQ(f.Size(), 9);
    }
    FileStream f("C:\\s.bin", FileMode::OpenRead);
    EXPECT_EQ(f.ReadInt32(), -5);
    f.Seek(2, SeekOrigin::Current);
    char buf[8];
    f.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "llo");
    f.SetPosition(1000); // past the end: allowed, the next read is short
    EXPECT_THROW_MSG(f.ReadBuffer(buf, 1), EReadError, "Stream read error");

    {
        FileStream w("C:\\s.bin", FileMode::OpenWrite);
        w.Seek(0, SeekOrigin::End);
        w.WriteBuffer("!", 1);
    }
    EXPECT_EQ(ReadHostFile(c.Path() / "s.bin").substr(4), "hello!");

    EXPECT_THROW(FileStream("C:\\missing", FileMode::OpenRead), EFOpenError);
    EXPECT_THROW(FileStream("Q:\\x", FileMode::Create), EFOpenError);
}

TEST(FileStreams, ShortWriteRaises) {
    FileStream full = FileStream::OpenHost("/dev/full", FileMode::OpenWrite);
    EXPECT_THROW_MSG(full.WriteBuffer("x", 1), EWriteError, "Stream write error");
}

TEST(FileStreams, ReadAheadSurvivesSeeksAcrossItsWindow) {
    TempDir c, d;
    testing::ScopedDriveMap scope(MapOf(c, d));
    std::string data(1000000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7 + i / 251);
    }
    WriteHostFile(c.Path() / "big", data);
    FileStream f("C:\\big", FileMode::OpenRead);
    std::int64_t pos = 0;
    for (int step = 0; step < 50; ++step) {
        const std::int64_t skip = (step * 977) % 9000;
        f.Seek(skip, SeekOrigin::Current);
        pos += skip;
        char got[300];
        const auto n = std::min<std::int64_t>(300, static_cast<std::int64_t>(data.size()) - pos);
        ASSERT_EQ(f.Read(got, 300), n);
        ASSERT_EQ(std::string(got, static_cast<std::size_t>(n)), data.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(n)));
        pos += n;
    }
}

} // namespace
} // namespace setup
