// The host's folder tree for the archive writer, over POSIX lstat and std::filesystem.
#include "platform/TreeWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/Exceptions.h"
#include "platform/HostFile.h"

namespace setup {

namespace fs = std::filesystem;

namespace {

// A link shows up here only if the mode came from lstat; stat has already followed it, so its mode
// gives the kind of the target.
HostFileKind KindOf(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
        return HostFileKind::SymbolicLink;
    }
    if (S_ISDIR(st.st_mode)) {
        return HostFileKind::Directory;
    }
    return S_ISREG(st.st_mode) ? HostFileKind::Regular : HostFileKind::Other;
}

} // namespace

// The visitor moves each entry into the list, which keeps the order of the walk: a folder comes
// before what it holds.
std::vector<TreeEntry> WalkHostTree(const std::string& root) {
    std::vector<TreeEntry> entries;
    WalkHostTree(root, [&](TreeEntry& entry) { entries.push_back(std::move(entry)); });
    return entries;
}

// Reports everything below the root but not the root itself, and throws at the first entry or
// folder it cannot read, by when earlier entries have already been visited.
void WalkHostTree(const std::string& root, const std::function<void(TreeEntry&)>& visit) {
    const fs::path base = fs::absolute(root).lexically_normal();
    std::error_code ec;
    if (!fs::is_directory(base, ec)) {
        throw Exception("The source folder " + root + " does not exist or is no folder");
    }
    // The folder the next step reads: the one just met (the walk goes into it), else the one
    // being listed. A failure names it, not only the source folder.
    fs::path reading = base;
    // Without the follow option, a link to a folder is reported as a link and not entered, so link
    // cycles cannot trap the walk.
    fs::recursive_directory_iterator it(base, fs::directory_options::none, ec);
    // A failed step also ends the iteration, so ec has to be checked after the loop to tell a
    // failure from a finished walk.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            throw Exception("Cannot read " + path.string() + ": " + std::strerror(errno));
        }
        TreeEntry entry;
        entry.hostPath = path.string();
        // With base /a/b, the file /a/b/c/d.txt becomes c/d.txt.
        entry.relPath = path.lexically_relative(base).generic_string();
        entry.kind = KindOf(st);
        entry.size = entry.kind == HostFileKind::Regular ? st.st_size : 0;
        entry.modified = st.st_mtim.tv_sec;
        reading = entry.kind == HostFileKind::Directory ? path : path.parent_path();
        visit(entry);
    }
    if (ec) {
        throw Exception("Cannot read the folder " + reading.string() + ": " + ec.message());
    }
}

// Any failed lookup counts as Missing, not only an absent name. A dangling link is Missing when
// links are followed and SymbolicLink when they are not.
HostFileKind HostKind(const std::string& hostPath, bool followLinks) {
    struct stat st {};
    const int r = followLinks ? ::stat(hostPath.c_str(), &st) : ::lstat(hostPath.c_str(), &st);
    return r != 0 ? HostFileKind::Missing : KindOf(st);
}

// Works on the text alone: /a/link/../b becomes /a/b, wherever the link leads.
std::string AbsoluteHostPath(const std::string& hostPath) {
    return fs::absolute(hostPath).lexically_normal().string();
}

std::string CanonicalHostPath(const std::string& hostPath) {
    std::error_code ec;
    // Links are resolved in the leading part that exists; the rest may be absent and is appended.
    const fs::path canonical = fs::weakly_canonical(fs::absolute(hostPath), ec);
    return ec ? AbsoluteHostPath(hostPath) : canonical.lexically_normal().string();
}

// Compares whole components, so /a/bc is not inside /a/b, while a folder counts as inside itself.
// Neither path is resolved here, so both must come in the same form.
bool HostPathInside(const std::string& path, const std::string& dir) {
    const fs::path p(path), d(dir);
    const auto [di, pi] = std::mismatch(d.begin(), d.end(), p.begin(), p.end());
    // A trailing separator of `dir` is an empty last component.
    return di == d.end() || (std::next(di) == d.end() && di->empty());
}

bool SameHostName(const std::string& a, const std::string& b) {
    return a == b;
}

// Both /a/b and /a/b/ give b; the root gives an empty string.
std::string HostBaseName(const std::string& hostPath) {
    fs::path p(hostPath);
    if (!p.has_filename()) {
        p = p.parent_path();
    }
    return p == p.root_path() ? std::string() : p.filename().string();
}

// Empty for a regular file, a link to one, or a path that cannot be looked up.
std::string HostKindName(const std::string& hostPath) {
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
        return {};
    }
    return host::KindName(st.st_mode);
}

void RemoveHostFile(const std::string& hostPath) noexcept {
    ::unlink(hostPath.c_str());
}

// An existing file at the target is replaced in one step; a move to another file system fails.
// Empty means success.
std::string RenameHostFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::string() : std::strerror(errno);
}

std::string CopyHostPermissions(const std::string& from, const std::string& to) {
    struct stat st {};
    // The mask drops the file type bits: 0100755 becomes 0755.
    if (::stat(from.c_str(), &st) != 0 || ::chmod(to.c_str(), st.st_mode & 07777) != 0) {
        return std::strerror(errno);
    }
    return {};
}

// A file already gone counts as deleted.
std::string DeleteHostFile(const std::string& hostPath) {
    return ::unlink(hostPath.c_str()) == 0 || errno == ENOENT ? std::string()
                                                              : std::strerror(errno);
}

std::string SyncHostFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    // Some file systems cannot sync a folder and say so; their names last as they may.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
    // Kept before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    return ok ? std::string() : std::strerror(err);
}

} // namespace setup
