// File functions over Windows paths on POSIX hosts: the calls on the mapped host paths.
#include "FileSystem.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "DriveMap.h"
#include "Exceptions.h"
#include "FileStream.h"
#include "HostFile.h"
#include "WinPath.h"

namespace setup {

namespace {

// False both when the path maps to no host path and when stat fails. stat follows symbolic links,
// so a link whose target is gone counts as absent.
bool StatOf(std::string_view path, struct stat& st) {
    const auto host = CurrentDriveMap().ToHost(path);
    return host && ::stat(host->c_str(), &st) == 0;
}

} // namespace

bool FileExists(std::string_view path) {
    struct stat st {};
    return StatOf(path, st) && !S_ISDIR(st.st_mode);
}

DosDateTime FileAge(std::string_view path) {
    struct stat st {};
    // Directories get the same -1 as missing files.
    if (!StatOf(path, st) || S_ISDIR(st.st_mode)) {
        return -1;
    }
    return DosDateTimeFromTime(st.st_mtime);
}

void FileSetDate(const FileStream& file, DosDateTime date) {
    const std::time_t t = TimeFromDosDateTime(date);
    // A date that does not convert leaves the file's time as it was.
    if (t == static_cast<std::time_t>(-1)) {
        return;
    }
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second sets the
    // modification time in whole seconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
    ::futimens(file.Handle(), times);
}

bool DirectoryExists(std::string_view path) {
    struct stat st {};
    return StatOf(path, st) && S_ISDIR(st.st_mode);
}

bool CreateDir(std::string_view dir) {
    const auto host = CurrentDriveMap().ToHost(dir);
    if (!host) {
        errno = ENOENT; // a drive that is not there, for the caller that asks why
        return false;
    }
    return ::mkdir(host->c_str(), 0777) == 0;
}

bool RemoveFile(std::string_view path) {
    struct stat st {};
    const auto host = CurrentDriveMap().ToHost(path);
    // Only regular files are removed. Because stat follows links but unlink does not, a link to a
    // regular file passes the test and the link goes, not its target.
    return host && ::stat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::unlink(host->c_str()) == 0;
}

namespace {

bool IsHostFolder(const std::string& host) {
    struct stat st {};
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The host folder nearest to `path` that exists: the path itself or its closest existing
// ancestor, never above the root of the drive that holds it.
std::optional<std::string> NearestExistingHostFolder(std::string_view path) {
    const DriveMap& map = CurrentDriveMap();
    const auto host = map.ToHost(path);
    // Mapping back to Windows finds the drive with the deepest root over this folder, which may
    // differ from the drive named in `path`.
    const auto win = host ? map.ToWindows(*host) : std::nullopt;
    if (!win) {
        return std::nullopt;
    }
    const std::size_t rootSize = map.HostRoot((*win)[0]).size();
    std::string dir = *host;
    while (!IsHostFolder(dir)) {
        // With the root "/home/u" (size 7), a missing "/home/u/a/b" is shortened to "/home/u/a"
        // and then "/home/u"; if that is missing too, the search ends here.
        if (dir.size() <= rootSize) {
            return std::nullopt; // the drive's own root is missing
        }
        // At least one character stays, so "/a" shortens to "/" and not to an empty string.
        dir.resize(std::max<std::size_t>(dir.rfind('/'), 1));
    }
    return dir;
}

// Walking up to an existing folder lets a folder that is yet to be created be measured by the file
// system it would land on.
bool HostStatvfs(const std::string& path, struct statvfs& vfs) {
    const auto folder = NearestExistingHostFolder(path);
    return folder && ::statvfs(folder->c_str(), &vfs) == 0;
}

} // namespace

namespace host {

DiskFreeQueries SystemDiskFreeQueries() {
    DiskFreeQueries q;
    q.GetDiskFreeSpaceEx = [](const std::string& path, std::uint64_t& freeToCaller,
                              std::uint64_t& totalBytes, std::uint64_t& totalFree) {
        struct statvfs vfs {};
        if (!HostStatvfs(path, vfs)) {
            return false;
        }
        // f_bavail leaves out the blocks reserved for privileged users, which f_bfree below
        // includes. The counts are in units of f_frsize and are widened before multiplying, so
        // that the product is 64-bit.
        freeToCaller = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
        totalFree = static_cast<std::uint64_t>(vfs.f_bfree) * vfs.f_frsize;
        return true;
    };
    q.GetDiskFreeSpace = [](const std::string& path, std::uint32_t& sectorsPerCluster,
                            std::uint32_t& bytesPerSector, std::uint32_t& freeClusters,
                            std::uint32_t& totalClusters) {
        struct statvfs vfs {};
        if (!HostStatvfs(path, vfs)) {
            return false;
        }
        constexpr std::uint64_t kMax = 0xFFFFFFFFu;
        // One cluster is one sector of f_frsize bytes, so the product of the three values is still
        // a byte count.
        sectorsPerCluster = 1;
        bytesPerSector = static_cast<std::uint32_t>(std::min<std::uint64_t>(vfs.f_frsize, kMax));
        // Counts too large for 32 bits are held at the maximum instead of wrapping round to a
        // small number.
        freeClusters = static_cast<std::uint32_t>(std::min<std::uint64_t>(vfs.f_bfree, kMax));
        totalClusters = static_cast<std::uint32_t>(std::min<std::uint64_t>(vfs.f_blocks, kMax));
        return true;
    };
    return q;
}

} // namespace host

} // namespace setup
