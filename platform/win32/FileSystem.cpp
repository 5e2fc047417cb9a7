// File functions on Windows: the wide-character Win32 calls on the paths (through the drive map,
// which is the system's own drives unless a test installs another).
#include "platform/FileSystem.h"

#include <optional>

#include "Wide.h"
#include "platform/DriveMap.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/HostFile.h"
#include "platform/WinPath.h"

#include <windows.h>
// The names of the free-space queries are our own here, not the system's A/W macros.
#undef GetDiskFreeSpace
#undef GetDiskFreeSpaceEx
#undef GetWindowsDirectory

namespace setup {

namespace {

std::optional<std::wstring> HostName(std::string_view path) {
    const auto host = CurrentDriveMap().ToHost(path);
    return host ? std::optional<std::wstring>(win32::Wide(*host)) : std::nullopt;
}

// The attributes of the path; INVALID_FILE_ATTRIBUTES when there is nothing.
DWORD AttributesOf(std::string_view path) {
    const auto host = HostName(path);
    return host ? GetFileAttributesW(host->c_str()) : INVALID_FILE_ATTRIBUTES;
}

} // namespace

bool FileExists(std::string_view path) {
    const DWORD a = AttributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

DosDateTime FileAge(std::string_view path) {
    const auto host = HostName(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!host || !GetFileAttributesExW(host->c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return -1;
    }
    FILETIME local;
    WORD date = 0, time = 0;
    if (FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) &&
        FileTimeToDosDateTime(&local, &date, &time)) {
        return static_cast<DosDateTime>((static_cast<std::uint32_t>(date) << 16) | time);
    }
    // Outside 1980..2107: the nearest representable second, as on other systems.
    SYSTEMTIME st;
    const bool early = !FileTimeToSystemTime(&local, &st) || st.wYear < 1980;
    return early ? DosDateTime{(1 << 21) | (1 << 16)}
                 : static_cast<DosDateTime>((127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) |
                                            (59u << 5) | 29u);
}

void FileSetDate(const FileStream& file, DosDateTime date) {
    // A field out of range makes no date: the file keeps the one it has.
    if (TimeFromDosDateTime(date) == static_cast<std::time_t>(-1)) {
        return;
    }
    const auto u = static_cast<std::uint32_t>(date);
    FILETIME local, utc;
    if (DosDateTimeToFileTime(static_cast<WORD>(u >> 16), static_cast<WORD>(u), &local) &&
        LocalFileTimeToFileTime(&local, &utc)) {
        SetFileTime(file.Handle(), nullptr, nullptr, &utc);
    }
}

bool DirectoryExists(std::string_view path) {
    const DWORD a = AttributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDir(std::string_view dir) {
    const auto host = HostName(dir);
    return host && CreateDirectoryW(host->c_str(), nullptr);
}

bool RemoveFile(std::string_view path) {
    const auto host = HostName(path);
    if (!host) {
        return false;
    }
    const DWORD a = GetFileAttributesW(host->c_str());
    return a != INVALID_FILE_ATTRIBUTES &&
           (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
           DeleteFileW(host->c_str());
}

namespace {

// The host folder nearest to `path` that exists, as a wide path ending in '\': the path itself
// or its closest existing ancestor, never above the root of its drive.
std::optional<std::wstring> NearestExistingFolder(const std::string& path) {
    const DriveMap& map = CurrentDriveMap();
    const auto host = map.ToHost(path);
    const auto win = host ? map.ToWindows(*host) : std::nullopt;
    if (!win) {
        return std::nullopt;
    }
    std::string dir = *win;
    for (;;) {
        if (DirectoryExists(dir)) {
            const auto folder = map.ToHost(dir);
            return folder
                       ? std::optional<std::wstring>(win32::Wide(IncludeTrailingBackslash(*folder)))
                       : std::nullopt;
        }
        const std::string up = ExtractFileDir(dir);
        if (up == dir || up.empty()) {
            return std::nullopt; // the drive's own root is missing
        }
        dir = up;
    }
}

using GetDiskFreeSpaceExWFn = BOOL(WINAPI*)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER,
                                            PULARGE_INTEGER);

// The extended query exists from Windows 95 OSR2 on; it is looked up at run time, so that a
// system without it falls back on the cluster-based one.
GetDiskFreeSpaceExWFn LookUpGetDiskFreeSpaceEx() {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<GetDiskFreeSpaceExWFn>(
                        reinterpret_cast<void*>(GetProcAddress(kernel, "GetDiskFreeSpaceExW")))
                  : nullptr;
}

} // namespace

namespace host {

DiskFreeQueries SystemDiskFreeQueries() {
    DiskFreeQueries q;
    if (const GetDiskFreeSpaceExWFn ex = LookUpGetDiskFreeSpaceEx()) {
        q.GetDiskFreeSpaceEx = [ex](const std::string& path, std::uint64_t& freeToCaller,
                                    std::uint64_t& totalBytes, std::uint64_t& totalFree) {
            const auto folder = NearestExistingFolder(path);
            ULARGE_INTEGER caller, total, free;
            if (!folder || !ex(folder->c_str(), &caller, &total, &free)) {
                return false;
            }
            freeToCaller = caller.QuadPart;
            totalBytes = total.QuadPart;
            totalFree = free.QuadPart;
            return true;
        };
    }
    q.GetDiskFreeSpace = [](const std::string& path, std::uint32_t& sectorsPerCluster,
                            std::uint32_t& bytesPerSector, std::uint32_t& freeClusters,
                            std::uint32_t& totalClusters) {
        const auto folder = NearestExistingFolder(path);
        wchar_t root[MAX_PATH + 1];
        DWORD spc, bps, fc, tc;
        // The cluster-based query wants the root of the volume that holds the folder.
        if (!folder || !GetVolumePathNameW(folder->c_str(), root, MAX_PATH + 1) ||
            !GetDiskFreeSpaceW(root, &spc, &bps, &fc, &tc)) {
            return false;
        }
        sectorsPerCluster = spc;
        bytesPerSector = bps;
        freeClusters = fc;
        totalClusters = tc;
        return true;
    };
    return q;
}

} // namespace host

} // namespace setup
