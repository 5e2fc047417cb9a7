// Folders and files below a root, opened component by component without following links.
#include "ConfinedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Exceptions.h"

namespace setup {

namespace {

// An open descriptor closed on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

int OpenAt(int dir, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dir, name, flags | O_CLOEXEC | O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool IsLinkAt(int dir, const char* name) {
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Walks (and with `make`, creates) the folders `parts[0, count)` below `root`. Returns the
// descriptor of the last one, or -1 with errno set (ELOOP when a link stands in the way).
int WalkFolders(const std::string& root, const std::vector<std::string>& parts, std::size_t count,
                bool make) {
    int flags = O_RDONLY | O_DIRECTORY;
    Fd dir(::open(root.c_str(), flags | O_CLOEXEC));
    if (dir.Get() < 0) {
        return -1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = parts[i].c_str();
        Fd next(OpenAt(dir.Get(), name, flags));
        if (next.Get() < 0 && errno == ENOENT && make) {
            if (::mkdirat(dir.Get(), name, 0777) != 0 && errno != EEXIST) {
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

ConfinedFolder::ConfinedFolder(std::string hostRoot) : root_(std::move(hostRoot)) {
    while (root_.size() > 1 && root_.back() == '/') {
        root_.pop_back();
    }
}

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

ConfinedFolder::DirResult
ConfinedFolder::MakeDirectories(const std::vector<std::string>& parts) const {
    // The root is the user's own choice: made with its parents when missing, links followed.
    if (Fd probe(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); probe.Get() < 0) {
        for (std::size_t at = 1; at <= root_.size(); ++at) {
            if (at == root_.size() || root_[at] == '/') {
                ::mkdir(root_.substr(0, at).c_str(), 0777);
            }
        }
    }
    const int fd = WalkFolders(root_, parts, parts.size(), true);
    if (fd < 0) {
        return errno == ELOOP ? DirResult::Link : DirResult::CannotMake;
    }
    ::close(fd);
    return DirResult::Made;
}

FileStream ConfinedFolder::Open(const std::vector<std::string>& parts, FileMode mode,
                                const std::string& shownName) const {
    const bool create = mode == FileMode::Create;
    const auto fail = [&](int err) -> FileStream {
        const char* why = err == ELOOP ? "A symbolic link stands in its path inside the destination"
                                       : std::strerror(err);
        throw EFOpenError(std::string(create ? "Cannot create file \"" : "Cannot open file \"") +
                          shownName + "\". " + why);
    };
    if (parts.empty() || mode == FileMode::OpenRead) {
        return fail(EINVAL);
    }
    Fd dir(WalkFolders(root_, parts, parts.size() - 1, false));
    if (dir.Get() < 0) {
        return fail(errno);
    }
    const char* name = parts.back().c_str();
    Fd file(OpenAt(dir.Get(), name, create ? (O_RDWR | O_CREAT | O_TRUNC) : O_WRONLY, 0666));
    if (file.Get() < 0) {
        const int err = errno;
        return fail(IsLinkAt(dir.Get(), name) ? ELOOP : err);
    }
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    std::string hostPath = root_ == "/" ? std::string() : root_;
    for (const auto& part : parts) {
        hostPath += "/" + part;
    }
    return FileStream::Adopt(file.Release(), hostPath, mode);
}

} // namespace setup
