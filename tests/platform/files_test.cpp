// File functions, free space and streams over temporary drives.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/statvfs.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/DriveMap.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/HostFile.h"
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
    EXPECT_FALSE(CreateDir("D:\\one"));         // exists already
    EXPECT_FALSE(CreateDir("D:\\none\\child")); // parent missing
}

// A date that names no moment (here month 13, which mktime would carry into next January) is a
// failing date: the file keeps its time.
TEST(FileFunctions, AnImpossibleDateLeavesTheFileTime) {
    TempDir c, d;
    testing::ScopedDriveMap scope(MapOf(c, d));
    WriteHostFile(c.Path() / "f.txt", "x");
    const DosDateTime good = (19 << 25) | (6 << 21) | (15 << 16) | (12 << 11) | (30 << 5) | 5;
    const DosDateTime bad[] = {
        (19 << 25) | (13 << 21) | (15 << 16) | (12 << 11),     // month 13
        (19 << 25) | (6 << 21) | (0 << 16) | (12 << 11),       // day 0
        (19 << 25) | (6 << 21) | (15 << 16) | (24 << 11),      // hour 24
        (19 << 25) | (6 << 21) | (15 << 16) | (12 << 11) | 30, // seconds field 30
    };
    for (const DosDateTime date : bad) {
        SCOPED_TRACE(date);
        {
            FileStream f("C:\\f.txt", FileMode::OpenWrite);
            FileSetDate(f, good);
            FileSetDate(f, date);
        }
        EXPECT_EQ(FileAge("C:\\f.txt"), good);
    }
}

TEST(FileFunctions, RemoveFileRemovesOnlyFiles) {
    TempDir c, d;
    testing::ScopedDriveMap scope(MapOf(c, d));
    WriteHostFile(c.Path() / "f.txt", "x");
    std::filesystem::create_directory(c.Path() / "sub");
    EXPECT_TRUE(RemoveFile("C:\\f.txt"));
    EXPECT_FALSE(std::filesystem::exists(c.Path() / "f.txt"));
    EXPECT_FALSE(RemoveFile("C:\\f.txt"));
    EXPECT_FALSE(RemoveFile("C:\\sub"));
    EXPECT_TRUE(std::filesystem::is_directory(c.Path() / "sub"));
    EXPECT_FALSE(RemoveFile("Q:\\f.txt"));
}

// ---- Free space ------------------------------------------------------------------------------

struct FreeSpace {
    std::uint64_t totalBytes = 0;   // from the extended query
    std::uint64_t clusterBytes = 0; // total clusters times cluster size, from the fallback
};

// Both default queries asked with `path`; nullopt when either fails.
std::optional<FreeSpace> AskBothQueries(const std::string& path) {
    ResetDiskFree();
    std::uint64_t caller = 0, total = 0, free = 0;
    std::uint32_t sectors = 0, bytes = 0, freeClusters = 0, totalClusters = 0;
    const bool ex = DiskFree().GetDiskFreeSpaceEx(path, caller, total, free);
    const bool fallback =
        DiskFree().GetDiskFreeSpace(path, sectors, bytes, freeClusters, totalClusters);
    EXPECT_EQ(ex, fallback) << path;
    if (!ex || !fallback) {
        return std::nullopt;
    }
    return FreeSpace{total, std::uint64_t{sectors} * bytes * totalClusters};
}

#ifndef _WIN32 // mount points and statvfs: how POSIX systems place file systems
// The size of the file system that holds a host folder, as the queries would report it.
FreeSpace FileSystemOf(const std::string& host) {
    struct statvfs vfs {};
    EXPECT_EQ(::statvfs(host.c_str(), &vfs), 0) << host;
    const std::uint64_t clusters = std::min<std::uint64_t>(vfs.f_blocks, 0xFFFFFFFFu);
    return {std::uint64_t{vfs.f_blocks} * vfs.f_frsize, clusters * vfs.f_frsize};
}

bool operator==(const FreeSpace& a, const FreeSpace& b) {
    return a.totalBytes == b.totalBytes && a.clusterBytes == b.clusterBytes;
}

// A host folder on another file system than `host`, or empty when none is at hand.
std::string OtherFileSystemThan(const std::string& host) {
    struct statvfs mine {};
    ::statvfs(host.c_str(), &mine);
    for (const char* candidate : {"/proc", "/dev/shm", "/sys", "/dev"}) {
        struct statvfs other {};
        if (::statvfs(candidate, &other) == 0 && other.f_fsid != mine.f_fsid &&
            other.f_blocks != mine.f_blocks) {
            return candidate;
        }
    }
    return {};
}

// One drive letter spans several mounts (the home map's C: and Z: do), so the free space that
// counts is that of the file system holding the destination: its nearest existing folder, not
// the drive root.
TEST(FreeSpace, AskedOfTheFileSystemThatWillHoldTheDestination) {
    TempDir c, d;
    const std::string mount = OtherFileSystemThan(c.Str());
    if (mount.empty()) {
        GTEST_SKIP() << "no second file system to mount-link";
    }
    // C:\mnt stands for a disk mounted below the drive root.
    std::filesystem::create_directory_symlink(mount, c.Path() / "mnt");
    WriteHostFile(c.Path() / "file.txt", "x");
    std::filesystem::create_directory(c.Path() / "Talvern");
    testing::ScopedDriveMap scope(MapOf(c, d));

    const FreeSpace root = FileSystemOf(c.Str());
    const FreeSpace mounted = FileSystemOf(mount);
    ASSERT_FALSE(root == mounted);
    const struct {
        const char* destination;
        FreeSpace expected;
    } cases[] = {
        {"C:\\", root},
        {"C:\\Talvern\\Lumaxon99", root},      // parent exists
        {"C:\\Neu\\Talvern\\Lumaxon99", root}, // only the root exists
        {"C:\\file.txt\\Lumaxon99", root},     // a file is no folder
        {"C:\\mnt", mounted},
        {"C:\\mnt\\Talvern\\Lumaxon99", mounted}, // on the mounted disk
        {"c:/mnt//Talvern\\..\\Lumaxon99\\", mounted},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.destination);
        const auto got = AskBothQueries(one.destination);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->totalBytes, one.expected.totalBytes);
        EXPECT_EQ(got->clusterBytes, one.expected.clusterBytes);
    }
    ResetDiskFree();
}
#else
// On Windows the queries are the system's own, asked of the nearest existing folder.
TEST(FreeSpace, TheSystemsQueriesOfTheNearestExistingFolder) {
    TempDir c, d;
    std::filesystem::create_directory(c.Path() / "Talvern");
    testing::ScopedDriveMap scope(MapOf(c, d));
    ULARGE_INTEGER caller, total, free;
    ASSERT_TRUE(GetDiskFreeSpaceExW(c.Path().c_str(), &caller, &total, &free));
    for (const char* destination :
         {"C:\\", "C:\\Talvern\\Lumaxon99", "C:\\Neu\\Talvern\\Lumaxon99", "c:/Talvern//x\\..\\"}) {
        SCOPED_TRACE(destination);
        const auto got = AskBothQueries(destination);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->totalBytes, total.QuadPart);
        // The cluster-based query counts in 32 bits, so it can only fall short.
        EXPECT_GT(got->clusterBytes, 0u);
        EXPECT_LE(got->clusterBytes, total.QuadPart);
    }
    ResetDiskFree();
}
#endif

TEST(FreeSpace, FailsWithoutADriveOrItsRoot) {
    TempDir c, d;
    DriveMap map = MapOf(c, d);
    map.Map('M', (c.Path() / "missing").string()); // a drive whose root is not there
    testing::ScopedDriveMap scope(std::move(map));
    for (const char* path : {"Q:\\Talvern", "M:\\", "M:\\Talvern\\Lumaxon99"}) {
        EXPECT_FALSE(AskBothQueries(path).has_value()) << path;
    }
    ResetDiskFree();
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

#ifndef _WIN32 // a device that takes nothing: /dev/full
TEST(FileStreams, ShortWriteRaises) {
    FileStream full = FileStream::OpenHost("/dev/full", FileMode::OpenWrite);
    EXPECT_THROW_MSG(full.WriteBuffer("x", 1), EWriteError, "Stream write error");
}
#endif

// On Windows every failed write once read "short write": the system's reason was never kept
// where the messages are made from (errno, on both systems).
TEST(HostFiles, AFailedWriteKeepsTheSystemsReason) {
    TempDir c;
    WriteHostFile(c.Path() / "f.txt", "x");
    std::string error;
    const host::FileHandle file =
        host::OpenFile((c.Path() / "f.txt").string(), FileMode::OpenRead, error);
    ASSERT_NE(file, host::kNoFile) << error;
    errno = 0;
    EXPECT_EQ(host::WriteFile(file, "y", 1), 0);
    const int err = errno;
    host::CloseFile(file);
    // Written through a handle opened for reading: refused as such by either system.
    EXPECT_TRUE(err == EBADF || err == EACCES) << err << ": " << std::strerror(err);
}

// A regular file only, opened without waiting: a named pipe nobody writes would hold the open
// (and every read) for ever, a device would be read without end; each refusal says what it is.
TEST(FileStreams, ReadRegularOpensRegularFilesOnly) {
    TempDir c;
    WriteHostFile(c.Path() / "f", "data");
    std::filesystem::create_directories(c.Path() / "dir");
    FileStream file = FileStream::OpenHost((c.Path() / "f").string(), FileMode::ReadRegular);
    char got[4];
    file.ReadBuffer(got, 4);
    EXPECT_EQ(std::string(got, 4), "data");
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {(c.Path() / "dir").string(), "It is a folder, not a file"},
#ifdef _WIN32
        {"NUL", "It is a device, not a file"},
#else
        {"/dev/null", "It is a device, not a file"},
        {(c.Path() / "pipe").string(), "It is a named pipe, not a file"},
#endif
    };
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((c.Path() / "pipe").c_str(), 0600), 0);
#endif
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.path);
        EXPECT_THROW_MSG(FileStream::OpenHost(tc.path, FileMode::ReadRegular), EFOpenError,
                         "Cannot open file \"" + tc.path + "\". " + tc.why);
    }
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
        ASSERT_EQ(std::string(got, static_cast<std::size_t>(n)),
                  data.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(n)));
        pos += n;
    }
}

} // namespace
} // namespace setup
