// File functions over Windows paths: what the host's calls are combined into.
#include "FileSystem.h"

#include "Exceptions.h"
#include "HostFile.h"
#include "WinPath.h"

namespace setup {

bool ForceDirectories(std::string_view dir) {
    if (dir.empty()) {
        throw EInOutError("Unable to create directory");
    }
    const std::string d = ExcludeTrailingBackslash(dir);
    // A drive ("C:") or a root has nothing to create.
    if (d.size() < 3 || ExtractFilePath(d) == d) {
        return DirectoryExists(dir);
    }
    if (DirectoryExists(d)) {
        return true;
    }
    ForceDirectories(ExtractFilePath(d));
    CreateDir(d);
    return DirectoryExists(d);
}

std::string GetWindowsDirectory() {
    return "C:\\Windows";
}

DiskFreeQueries& DiskFree() {
    static DiskFreeQueries queries = host::SystemDiskFreeQueries();
    return queries;
}

void ResetDiskFree() {
    DiskFree() = host::SystemDiskFreeQueries();
}

} // namespace setup
