// The host's folder tree as the archive writer sees it: a walk that never follows links, the
// kind of one host path, and the renaming and removal of a file the writer made.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace setup {

enum class HostFileKind { Missing, Regular, Directory, SymbolicLink, Other };

struct TreeEntry {
    std::string hostPath;
    std::string relPath; // below the walked folder, '/'-separated (host bytes, UTF-8)
    HostFileKind kind = HostFileKind::Other;
    std::int64_t size = 0; // regular files only
    std::time_t modified = 0;
};

// Every entry below `root` (a host folder), links reported as links and never followed, in no
// particular order. Raises Exception when `root` is no folder or a folder cannot be read.
std::vector<TreeEntry> WalkHostTree(const std::string& root);
// The same walk, each entry handed to `visit` as it is met and kept by nobody, so that a large
// tree costs no memory per entry.
void WalkHostTree(const std::string& root, const std::function<void(TreeEntry&)>& visit);

// The kind of a host path; `followLinks` asks about what a link points to.
HostFileKind HostKind(const std::string& hostPath, bool followLinks);

// What a host path that is no regular file is, as a refusal names it ("a folder", "a named
// pipe", "a device", "a socket"); empty for a regular file or nothing at all. Links are followed.
std::string HostKindName(const std::string& hostPath);

// The absolute, lexically normal form of a host path (no file system access but the working
// directory), and the same with links resolved as far as the path exists.
std::string AbsoluteHostPath(const std::string& hostPath);
std::string CanonicalHostPath(const std::string& hostPath);

// Whether `path` is `dir` or lies below it (both absolute, normal).
bool HostPathInside(const std::string& path, const std::string& dir);

// Whether two host names (or paths spelt alike) name the same file: byte for byte on POSIX
// systems; on Windows without regard to case, beyond ASCII too, as its file systems compare.
bool SameHostName(const std::string& a, const std::string& b);

// The last component of an absolute, normal host path ("" for "/").
std::string HostBaseName(const std::string& hostPath);

// Removes a file; failures are ignored (the caller is cleaning up after another failure).
void RemoveHostFile(const std::string& hostPath) noexcept;

// Gives the file `from` the name `to` in the same folder, replacing a file of that name in one
// step; the system's reason when it cannot, empty on success.
std::string RenameHostFile(const std::string& from, const std::string& to);

// Gives `to` the permissions of `from` (a program made from another stays one); the system's
// reason when it cannot, empty on success. Windows keeps no such bits: nothing to do there.
std::string CopyHostPermissions(const std::string& from, const std::string& to);

// Removes a file and says why it could not: the system's reason, empty when the name is free
// afterwards (a file that was not there counts as removed).
std::string DeleteHostFile(const std::string& hostPath);

// Makes the names given in `folder` last through a power loss (on POSIX systems fsync of the
// folder); the system's reason when it cannot, empty on success. On Windows the renames write
// through already and this does nothing.
std::string SyncHostFolder(const std::string& folder);

} // namespace setup
