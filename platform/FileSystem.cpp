// File functions over Windows paths: what the host's calls are combined into.
#include "FileSystem.h"

#include "Exceptions.h"
#include "HostFile.h"
#include "WinPath.h"

namespace setup {

bool ForceDirectories(std::string_view dir, std::string* why) {
    if (dir.empty()) {
        throw EInOutError("Unable to create directory");
    }
    const std::string d = ExcludeTrailingBackslash(dir);
    // A drive ("C:") or a root has nothing to create.
    if (d.size() < 3 || ExtractFilePath(d) == d) {
        const bool exists = DirectoryExists(dir);
        if (!exists && why != nullptr && why->empty()) {
            *why = "Cannot create the folder \"" + d + "\". The drive is not there";
        }
        return exists;
    }
    if (DirectoryExists(d)) {
        return true;
    }
    ForceDirectories(ExtractFilePath(d), why);
    // The reason is taken at once: the next call of the system replaces it.
    const std::string reason = CreateDir(d) ? std::string() : host::LastErrorText();
    const bool exists = DirectoryExists(d);
    if (!exists && why != nullptr && why->empty()) {
        *why = "Cannot create the folder \"" + d + "\". " + reason;
    }
    return exists;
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
