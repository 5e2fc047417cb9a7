// File functions over Windows paths (through the drive map), with the results the restore run
// and the installation step rely on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "DosDate.h"

namespace setup {

class FileStream;

// True only for an existing file; a directory counts as no file.
bool FileExists(std::string_view path);
// Last-write time in local time as a DOS date-time; -1 when there is no such file.
DosDateTime FileAge(std::string_view path);
// Sets the last-write time of an open file, keeping its access time; failure is ignored.
void FileSetDate(const FileStream& file, DosDateTime date);
// True only for an existing directory.
bool DirectoryExists(std::string_view path);
// Creates a directory and all missing parents from the top down; a trailing '\' is ignored.
// Returns whether the directory exists afterwards; an empty path raises EInOutError
// "Unable to create directory". When it does not and `why` is given, `why` receives the first
// folder that could not be made with the system's reason ("Cannot create the folder "C:\a".
// Permission denied").
bool ForceDirectories(std::string_view dir, std::string* why = nullptr);
// Creates one directory whose parent exists; false when it exists already or cannot be made.
bool CreateDir(std::string_view dir);
// Removes a file; false when there is no such file (a directory or a device counts as none) or
// it cannot be removed.
bool RemoveFile(std::string_view path);

// "C:\Windows": only its drive letter is used.
std::string GetWindowsDirectory();

// The two free-space queries (the extended one and the cluster-based one). They are asked with
// the destination path itself, not its drive root: one drive letter can span several mounted
// file systems, and the one that will hold the destination is that of its nearest existing
// folder. Tests replace them to make them fail; an empty GetDiskFreeSpaceEx stands for an
// extended query that the system does not offer.
struct DiskFreeQueries {
    std::function<bool(const std::string& path, std::uint64_t& freeToCaller,
                       std::uint64_t& totalBytes, std::uint64_t& totalFree)>
        GetDiskFreeSpaceEx;
    std::function<bool(const std::string& path, std::uint32_t& sectorsPerCluster,
                       std::uint32_t& bytesPerSector, std::uint32_t& freeClusters,
                       std::uint32_t& totalClusters)>
        GetDiskFreeSpace;
};
// The queries in force; by default both read statvfs of the nearest existing host folder of
// the path (false when the path's drive is not mapped or its root does not exist).
DiskFreeQueries& DiskFree();
void ResetDiskFree();

} // namespace setup
