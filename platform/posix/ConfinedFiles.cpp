// Folders and files below a root: openat2 beneath the root's descriptor, or the component walk.
#include "ConfinedFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "Exceptions.h"
#include "platform/HostFile.h"

namespace setup {

namespace {

// An open descriptor closed on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

const char* const kLinkText = "A symbolic link stands in its path inside the destination";

int OpenAt(int dir, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dir, name, flags | O_CLOEXEC | O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR && !host::StopRequested());
    return fd;
}

bool IsLinkAt(int dir, const char* name) {
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// `path` (relative, '/'-separated) beneath `dir`, refusing every symbolic link on the way and
// any way out of `dir`: ELOOP for a link. ENOSYS where the kernel has no openat2.
int OpenBeneath(int dir, const std::string& path, int flags, mode_t mode = 0) {
#if defined(__linux__) && defined(SYS_openat2)
    open_how how{};
    how.flags = static_cast<decltype(how.flags)>(static_cast<unsigned>(flags | O_CLOEXEC));
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = static_cast<decltype(how.resolve)>(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS |
                                                     RESOLVE_NO_MAGICLINKS);
    int fd;
    int tries = 0;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how));
        // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for another try.
    } while (fd < 0 &&
             ((errno == EINTR && !host::StopRequested()) || (errno == EAGAIN && ++tries < 64)));
    return fd;
#else
    (void)dir, (void)path, (void)flags, (void)mode;
    errno = ENOSYS;
    return -1;
#endif
}

std::string Joined(const std::vector<std::string>& parts, std::size_t count);

// The folder `parts` beneath `root` (the root itself for none), for *at calls.
int OpenFolderBeneath(int root, const std::vector<std::string>& parts) {
    return parts.empty() ? ::fcntl(root, F_DUPFD_CLOEXEC, 0)
                         : OpenBeneath(root, Joined(parts, parts.size()), O_PATH | O_DIRECTORY);
}

std::string Joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) {
            path += '/';
        }
        path += parts[i];
    }
    return path;
}

// Walks (and with `make`, creates) the folders `parts[0, count)` below the folder `root`.
// Returns the descriptor of the last one, or -1 with errno set (ELOOP when a link stands in
// the way).
int WalkFolders(int root, const std::vector<std::string>& parts, std::size_t count, bool make,
                std::vector<std::size_t>* made = nullptr) {
    const int flags = O_RDONLY | O_DIRECTORY;
    Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (dir.Get() < 0) {
        return -1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = parts[i].c_str();
        Fd next(OpenAt(dir.Get(), name, flags));
        if (next.Get() < 0 && errno == ENOENT && make) {
            if (::mkdirat(dir.Get(), name, 0777) == 0) {
                if (made != nullptr) {
                    made->push_back(i + 1);
                }
            } else if (errno != EEXIST) {
                return -1;
            }
            next = Fd(OpenAt(dir.Get(), name, flags));
        }
        if (next.Get() < 0) {
            const int err = errno;
            // O_NOFOLLOW with O_DIRECTORY gives ENOTDIR or ELOOP for a link; tell it apart.
            errno = IsLinkAt(dir.Get(), name) ? ELOOP : err;
            return -1;
        }
        dir = std::move(next);
    }
    return dir.Release();
}

} // namespace

struct ConfinedFolder::Host {
    Fd root;            // the root, opened once
    bool kernel = true; // openat2 works here
    // The last folder known to exist, and for the component walk its descriptor.
    std::vector<std::string> lastParts;
    bool haveLast = false;
    Fd lastDir;
    // With openat2: the descriptors of the last folder's leading folders that were opened to
    // make folders in them (-1 where none was), so that the next folder made beside or below
    // them starts there. A folder is reached by name, beneath the root, only once per run of
    // files in and below it.
    std::vector<Fd> held;
    // Whether the last folder made was there already, as on a second extraction over the same
    // tree: then the whole path is looked up first, which finds it in one call.
    bool lastExisted = true;

    // The folder that files are written aside in and looked at, kept for the next file in it.
    std::vector<std::string> asideParts;
    bool haveAside = false;
    Fd asideDir;
    // Files made aside without a name, and given one through their descriptor, work here.
    bool unnamed = true;
    bool linkEmptyPath = true;
    // The run's mark, held locked.
    Fd mark;
    std::string markName;

    void ForgetLast() {
        haveLast = false;
        held.clear();
    }
    void ForgetAside() {
        haveAside = false;
        asideDir.Reset();
    }
};

namespace {

// Makes the folders `parts` beneath the root with openat2: 0, or -1 with errno (ELOOP for a
// link). A new folder is made relative to its parent's held descriptor and needs no look-up
// of its own; it is opened (never followed) only to make a folder inside it, or to check what
// stood at its name already. The way starts below the part shared with the last folder made,
// which exists.
int MakeBeneath(ConfinedFolder::Host& h, const std::vector<std::string>& parts,
                std::vector<std::size_t>* madeDepths) {
    const int root = h.root.Get();
    std::size_t have = 0;
    while (h.haveLast && have < parts.size() && have < h.lastParts.size() &&
           parts[have] == h.lastParts[have]) {
        ++have;
    }
    // The descriptors below the shared part lead away from this folder.
    if (h.held.size() > have) {
        h.held.resize(have);
    }
    if (have == parts.size()) {
        return 0; // one of the last folder's own folders
    }
    if (h.lastExisted) {
        if (Fd whole(OpenFolderBeneath(root, parts)); whole.Get() >= 0 || errno != ENOENT) {
            if (whole.Get() < 0) {
                return -1;
            }
            // Kept for the files written aside in it: the folder is not looked up again.
            h.asideDir = std::move(whole);
            h.asideParts = parts;
            h.haveAside = true;
            return 0;
        }
    }
    int at = root;
    if (have > 0) {
        h.held.resize(have);
        Fd& base = h.held[have - 1];
        if (base.Get() < 0) {
            base = Fd(OpenFolderBeneath(
                root, {parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(have)}));
        }
        if (base.Get() >= 0) {
            at = base.Get();
        } else if (errno != ENOENT) {
            return -1;
        } else {
            // Gone meanwhile: from the root.
            have = 0;
            h.held.clear();
        }
    }
    for (; have < parts.size(); ++have) {
        const char* name = parts[have].c_str();
        const bool made = ::mkdirat(at, name, 0777) == 0;
        if (!made && errno != EEXIST) {
            return -1;
        }
        h.lastExisted = !made;
        if (made && madeDepths != nullptr) {
            madeDepths->push_back(have + 1);
        }
        if (made && have + 1 == parts.size()) {
            h.held.emplace_back(-1);
            break;
        }
        Fd next(OpenBeneath(at, name, O_PATH | O_DIRECTORY));
        if (next.Get() < 0) {
            return -1;
        }
        at = next.Get();
        h.held.push_back(std::move(next));
    }
    return 0;
}

// A target file of Open: where it lies below the root, and how it is opened.
struct Target {
    const std::vector<std::string>& parts;
    int flags;
    bool create;

    std::vector<std::string> Folder() const { return {parts.begin(), parts.end() - 1}; }
    const char* Name() const { return parts.back().c_str(); }
};

// Why a folder on the way to a target could not be opened, from errno.
std::string FolderFailure() {
    return errno == ELOOP || errno == EXDEV ? kLinkText : std::strerror(errno);
}

// Opens the target's name in its folder `dir` without following a link at the name. A new file
// replaces, never truncates, what stood there: the old name goes, a new file takes it; a link
// at the name is refused as on the way to it. On failure no descriptor, and `why`.
Fd OpenInFolder(int dir, const Target& target, std::string& why) {
    const char* name = target.Name();
    Fd file(OpenAt(dir, name, target.flags, 0666));
    int err = file.Get() < 0 ? errno : 0;
    if (target.create && err == EEXIST) {
        if (IsLinkAt(dir, name)) {
            why = kLinkText;
            return Fd();
        }
        if (::unlinkat(dir, name, 0) != 0) {
            why = std::strerror(errno);
            return Fd();
        }
        file = Fd(OpenAt(dir, name, target.flags, 0666));
        err = file.Get() < 0 ? errno : 0;
    }
    if (err == ELOOP || (err != 0 && IsLinkAt(dir, name))) {
        why = kLinkText;
    } else if (err != 0) {
        why = err == EXDEV ? kLinkText : std::strerror(err);
    }
    return file;
}

// The kernel's way: the whole path beneath the root in one openat2 call, which refuses every
// link. Only a new file whose name is taken needs its folder opened, to replace what stands
// there. nullopt where the kernel has no openat2.
std::optional<Fd> OpenByKernel(ConfinedFolder::Host& h, const Target& target, std::string& why) {
    Fd file(
        OpenBeneath(h.root.Get(), Joined(target.parts, target.parts.size()), target.flags, 0666));
    if (file.Get() >= 0) {
        return file;
    }
    const int err = errno;
    if (err == ENOSYS) {
        return std::nullopt;
    }
    if (!target.create || err != EEXIST) {
        why = err == ELOOP || err == EXDEV ? kLinkText : std::strerror(err);
        return Fd();
    }
    Fd parent(OpenFolderBeneath(h.root.Get(), target.Folder()));
    if (parent.Get() < 0) {
        why = FolderFailure();
        return Fd();
    }
    return OpenInFolder(parent.Get(), target, why);
}

// The component walk: the target's folder reached one component at a time, none followed, and
// kept for the next file in the same folder.
Fd OpenByWalk(ConfinedFolder::Host& h, const Target& target, std::string& why) {
    const std::vector<std::string> folder = target.Folder();
    if (h.haveLast && h.lastDir.Get() >= 0 && folder == h.lastParts) {
        return OpenInFolder(h.lastDir.Get(), target, why);
    }
    Fd parent(WalkFolders(h.root.Get(), folder, folder.size(), false));
    if (parent.Get() < 0) {
        why = FolderFailure();
        return Fd();
    }
    h.lastDir = Fd(::fcntl(parent.Get(), F_DUPFD_CLOEXEC, 0));
    h.lastParts = folder;
    h.haveLast = true;
    return OpenInFolder(parent.Get(), target, why);
}

// Whether the file opened to be continued is a regular file, and with `same` that very file;
// `why` when it is not.
bool IsFileWrittenBefore(int fd, const FileIdentity* same, std::string& why) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : std::string("It is not a regular file");
        return false;
    }
    if (same != nullptr && !(FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                                          static_cast<std::uint64_t>(st.st_ino)} == *same)) {
        why = "It is no longer the file written before";
        return false;
    }
    return true;
}

} // namespace

ConfinedFolder::ConfinedFolder(std::string hostRoot, Resolve resolve)
    : root_(std::move(hostRoot)), host_(std::make_unique<Host>()) {
    while (root_.size() > 1 && root_.back() == '/') {
        root_.pop_back();
    }
    host_->kernel = resolve == Resolve::Kernel;
}

ConfinedFolder::~ConfinedFolder() = default;

std::optional<std::vector<std::string>> ConfinedFolder::Below(std::string_view hostPath) const {
    const std::string_view root = root_ == "/" ? std::string_view() : std::string_view(root_);
    if (hostPath.substr(0, root.size()) != root ||
        (hostPath.size() > root.size() && hostPath[root.size()] != '/')) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    std::string_view rest = hostPath.substr(root.size());
    while (!rest.empty()) {
        rest.remove_prefix(1); // the '/'
        const auto end = rest.find('/');
        const std::string_view part = rest.substr(0, end);
        if (part == "." || part == "..") {
            return std::nullopt;
        }
        if (!part.empty()) {
            parts.emplace_back(part);
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    return parts;
}

ConfinedFolder::DirResult ConfinedFolder::MakeDirectories(const std::vector<std::string>& parts,
                                                          std::string* why,
                                                          std::vector<std::size_t>* made) {
    const auto cannot = [why](int err) {
        if (why != nullptr) {
            *why = std::strerror(err);
        }
        return DirResult::CannotMake;
    };
    Host& h = *host_;
    if (h.root.Get() < 0) {
        // The root is the user's own choice: made with its parents when missing, links
        // followed; then held for the whole run.
        h.root = Fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (h.root.Get() < 0) {
            // The reason a folder on the way could not be made is the one to tell (a parent
            // without write permission, say), not the root's absence that follows from it.
            int madeNot = 0;
            for (std::size_t at = 1; at <= root_.size(); ++at) {
                if ((at == root_.size() || root_[at] == '/') &&
                    ::mkdir(root_.substr(0, at).c_str(), 0777) != 0 && errno != EEXIST) {
                    madeNot = errno;
                }
            }
            h.root = Fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (h.root.Get() < 0) {
                return cannot(errno == ENOENT && madeNot != 0 ? madeNot : errno);
            }
        }
    }
    if (h.haveLast && parts == h.lastParts) {
        return DirResult::Made;
    }
    if (parts.empty()) {
        return DirResult::Made;
    }
    if (h.kernel) {
        if (MakeBeneath(h, parts, made) == 0) {
            h.lastParts = parts;
            h.haveLast = true;
            return DirResult::Made;
        }
        const int err = errno;
        h.ForgetLast();
        errno = err;
        if (errno != ENOSYS) {
            return errno == ELOOP || errno == EXDEV ? DirResult::Link : cannot(errno);
        }
        h.kernel = false;
    }
    // The component walk: folders opened (and made where missing) one by one, none of them
    // followed.
    Fd dir(WalkFolders(h.root.Get(), parts, parts.size(), true, made));
    if (dir.Get() < 0) {
        return errno == ELOOP ? DirResult::Link : cannot(errno);
    }
    h.lastParts = parts;
    h.haveLast = true;
    if (!h.kernel) {
        h.lastDir = std::move(dir);
    }
    return DirResult::Made;
}

FileStream ConfinedFolder::Open(const std::vector<std::string>& parts, FileMode mode,
                                const std::string& shownName, const FileIdentity* same) {
    const bool create = mode == FileMode::Create;
    const auto fail = [&](const std::string& why) -> FileStream {
        const std::string message =
            std::string(create ? "Cannot create file \"" : "Cannot open file \"") + shownName +
            "\". " + why;
        if (why == kLinkText) {
            throw ELinkInTheWay(message);
        }
        throw EFOpenError(message);
    };
    if (parts.empty() || mode == FileMode::OpenRead) {
        return fail(std::strerror(EINVAL));
    }
    Host& h = *host_;
    if (h.root.Get() < 0 && MakeDirectories({}) != DirResult::Made) {
        return fail(std::strerror(ENOENT));
    }
    // A new regular file: O_EXCL never follows a link and never opens what stands there.
    const int createFlags = O_RDWR | O_CREAT | O_EXCL | O_NOCTTY;
    // The very file written before: no FIFO's open may block, no device becomes a terminal.
    const int continueFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY;
    const Target target{parts, create ? createFlags : continueFlags, create};

    Fd file;
    std::string why;
    if (h.kernel) {
        if (auto opened = OpenByKernel(h, target, why)) {
            file = std::move(*opened);
        } else {
            h.kernel = false;
            h.ForgetLast();
        }
    }
    if (!h.kernel) {
        file = OpenByWalk(h, target, why);
    }
    if (file.Get() < 0) {
        return fail(why);
    }
    if (!create) {
        if (!IsFileWrittenBefore(file.Get(), same, why)) {
            return fail(why);
        }
        // Writes to a regular file never block; the flag only guarded the open.
        ::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK);
    }
    std::string hostPath = root_ == "/" ? std::string() : root_;
    for (const auto& part : parts) {
        hostPath += "/" + part;
    }
    return FileStream::Adopt(file.Release(), hostPath, mode);
}

bool ConfinedFolder::Remove(const std::vector<std::string>& parts, const FileIdentity& identity) {
    Host& h = *host_;
    if (parts.empty() || h.root.Get() < 0) {
        return false;
    }
    const std::vector<std::string> folder(parts.begin(), parts.end() - 1);
    Fd dir(h.kernel ? OpenFolderBeneath(h.root.Get(), folder)
                    : WalkFolders(h.root.Get(), folder, folder.size(), false));
    struct stat st {};
    if (dir.Get() < 0 ||
        ::fstatat(dir.Get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) ||
        !(FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                       static_cast<std::uint64_t>(st.st_ino)} == identity)) {
        return false;
    }
    return ::unlinkat(dir.Get(), parts.back().c_str(), 0) == 0;
}

namespace {

// The root's descriptor, opened (never made) when the run has not opened it yet: -1 while the
// root does not exist.
int RootOf(ConfinedFolder::Host& h, const std::string& root) {
    if (h.root.Get() < 0) {
        h.root = Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return h.root.Get();
}

// The folder `folder` below the root, no link followed, kept for the next call about the same
// folder: -1 with errno (ELOOP for a link on the way).
int AsideFolder(ConfinedFolder::Host& h, const std::string& root,
                const std::vector<std::string>& folder) {
    if (h.haveAside && h.asideParts == folder) {
        return h.asideDir.Get();
    }
    h.ForgetAside();
    const int rootFd = RootOf(h, root);
    if (rootFd < 0) {
        return -1;
    }
    Fd dir(h.kernel ? OpenFolderBeneath(rootFd, folder) : -1);
    if (dir.Get() < 0 && (!h.kernel || errno == ENOSYS)) {
        h.kernel = h.kernel && errno != ENOSYS;
        dir = Fd(WalkFolders(rootFd, folder, folder.size(), false));
    }
    if (dir.Get() < 0) {
        return -1;
    }
    h.asideDir = std::move(dir);
    h.asideParts = folder;
    h.haveAside = true;
    return h.asideDir.Get();
}

std::vector<std::string> FolderOf(const std::vector<std::string>& parts) {
    return {parts.begin(), parts.end() - 1};
}

// Removes every regular file below `dir` whose name begins with `prefix`; folders are entered
// by descriptor, never through a link.
void RemoveBelow(int dir, const std::string& prefix, int depth) {
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) {
        return;
    }
    DIR* entries = ::fdopendir(listed);
    if (entries == nullptr) {
        ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR && depth < 256) {
            Fd sub(OpenAt(dir, entry->d_name, O_RDONLY | O_DIRECTORY));
            if (sub.Get() >= 0) {
                RemoveBelow(sub.Get(), prefix, depth + 1);
            }
        } else if (type == DT_REG && name.substr(0, prefix.size()) == prefix) {
            ::unlinkat(dir, entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

} // namespace

DosDateTime ConfinedFolder::AgeOf(const std::vector<std::string>& parts) {
    if (parts.empty()) {
        return -1;
    }
    const int dir = AsideFolder(*host_, root_, FolderOf(parts));
    struct stat st {};
    if (dir < 0 || ::fstatat(dir, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
        return -1;
    }
    return DosDateTimeFromTime(st.st_mtime);
}

FileStream ConfinedFolder::CreateAside(const std::vector<std::string>& folder,
                                       const std::string& temporary, const std::string& shownName,
                                       bool* named) {
    const auto fail = [&](int err) -> FileStream {
        if (err == ELOOP || err == EXDEV) {
            throw ELinkInTheWay("Cannot create file \"" + shownName + "\". " + kLinkText);
        }
        throw EFOpenError("Cannot create file \"" + shownName + "\". " + std::strerror(err));
    };
    Host& h = *host_;
    const int dir = AsideFolder(h, root_, folder);
    if (dir < 0) {
        return fail(errno);
    }
    std::string hostPath = root_ == "/" ? std::string() : root_;
    for (const auto& part : folder) {
        hostPath += "/" + part;
    }
#ifdef O_TMPFILE
    if (h.unnamed) {
        Fd file(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
        if (file.Get() >= 0) {
            *named = false;
            return FileStream::Adopt(file.Release(), hostPath + "/" + temporary, FileMode::Create);
        }
        // A file system (or kernel) without them: names, from now on.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return fail(errno);
        }
        h.unnamed = false;
    }
#endif
    Fd file(OpenAt(dir, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY, 0666));
    if (file.Get() < 0) {
        return fail(errno);
    }
    *named = true;
    return FileStream::Adopt(file.Release(), hostPath + "/" + temporary, FileMode::Create);
}

namespace {

// Gives the open file `fd` the name `name` in `dir`: false with errno.
bool LinkOpenFile(ConfinedFolder::Host& h, int fd, int dir, const char* name) {
    if (h.linkEmptyPath) {
        if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) {
            return true;
        }
        // Kernels before 6.10 allow it only to a privileged process; the descriptor's name in
        // /proc does the same for anyone.
        if (errno != ENOENT && errno != EPERM) {
            return false;
        }
        h.linkEmptyPath = false;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0;
}

} // namespace

void ConfinedFolder::PutInPlace(const std::vector<std::string>& folder, const FileStream& file,
                                const std::string& temporary, bool named, const std::string& name,
                                const std::string& shownName) {
    const auto fail = [&](const std::string& why) {
        if (why == kLinkText) {
            throw ELinkInTheWay("Cannot create file \"" + shownName + "\". " + why);
        }
        throw EFOpenError("Cannot create file \"" + shownName + "\". " + why);
    };
    Host& h = *host_;
    const int dir = AsideFolder(h, root_, folder);
    if (dir < 0) {
        fail(errno == ELOOP || errno == EXDEV ? kLinkText : std::strerror(errno));
    }
    // A new name, the common case, in one call; what stands at a taken one is looked at first.
    if (!named) {
        if (LinkOpenFile(h, file.Handle(), dir, name.c_str())) {
            return;
        }
        if (errno != EEXIST) {
            fail(std::strerror(errno));
        }
    }
#ifdef RENAME_NOREPLACE
    else if (::renameat2(dir, temporary.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    } else if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) {
        fail(std::strerror(errno));
    }
#endif
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
            fail(kLinkText);
        }
        if (S_ISDIR(st.st_mode)) {
            fail(std::strerror(EISDIR));
        }
    }
    // The old file goes and the new one comes in one step: by way of a name of its own.
    if (!named && !LinkOpenFile(h, file.Handle(), dir, temporary.c_str())) {
        fail(std::strerror(errno));
    }
    if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
        const int err = errno;
        if (!named) {
            ::unlinkat(dir, temporary.c_str(), 0);
        }
        fail(std::strerror(err));
    }
}

void ConfinedFolder::RemoveAside(const std::vector<std::string>& folder,
                                 const std::string& temporary) noexcept {
    const int dir = AsideFolder(*host_, root_, folder);
    if (dir >= 0) {
        ::unlinkat(dir, temporary.c_str(), 0);
    }
}

void ConfinedFolder::RemoveEmptyFolder(const std::vector<std::string>& parts) noexcept {
    if (parts.empty()) {
        return;
    }
    Host& h = *host_;
    const int dir = AsideFolder(h, root_, FolderOf(parts));
    if (dir >= 0 && ::unlinkat(dir, parts.back().c_str(), AT_REMOVEDIR) == 0) {
        // What was known of the folders below may be gone with it.
        h.ForgetLast();
        h.lastExisted = true;
        h.lastDir.Reset();
    }
}

bool ConfinedFolder::HoldMark(const std::string& name, const std::string& fresh) {
    Host& h = *host_;
    const int root = RootOf(h, root_);
    if (root < 0) {
        return false;
    }
    // Locked under a name of its own first, so that no other run ever sees it unlocked.
    Fd mark(OpenAt(root, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY, 0666));
    if (mark.Get() < 0) {
        return false;
    }
    if (::flock(mark.Get(), LOCK_EX | LOCK_NB) != 0 ||
        ::renameat(root, fresh.c_str(), root, name.c_str()) != 0) {
        ::unlinkat(root, fresh.c_str(), 0);
        return false;
    }
    h.mark = std::move(mark);
    h.markName = name;
    return true;
}

void ConfinedFolder::DropMark() noexcept {
    Host& h = *host_;
    if (h.mark.Get() >= 0 && h.root.Get() >= 0) {
        ::unlinkat(h.root.Get(), h.markName.c_str(), 0);
    }
    h.mark.Reset();
}

std::vector<std::string> ConfinedFolder::AbandonedMarks(const std::string& prefix) {
    std::vector<std::string> marks;
    const int root = RootOf(*host_, root_);
    const int listed = root < 0 ? -1 : ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (entries == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        return marks;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name(entry->d_name);
        if (name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        Fd mark(OpenAt(root, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
        struct stat st {};
        if (mark.Get() >= 0 && ::fstat(mark.Get(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::flock(mark.Get(), LOCK_EX | LOCK_NB) == 0) {
            marks.push_back(name);
        }
    }
    ::closedir(entries);
    return marks;
}

void ConfinedFolder::RemoveLeftovers(const std::string& prefix, const std::string& mark) noexcept {
    const int root = RootOf(*host_, root_);
    if (root < 0) {
        return;
    }
    RemoveBelow(root, prefix, 0);
    ::unlinkat(root, mark.c_str(), 0);
    host_->ForgetAside();
}

FileIdentity ConfinedFolder::IdentityOf(const FileStream& file) {
    struct stat st {};
    if (::fstat(file.Handle(), &st) != 0) {
        return {};
    }
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace setup
