// The instance lock on Linux: flock on a file of the user's runtime folder (or home).
#include "SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace setup {

struct InstanceLock::Host {
    std::string path;
    int fd = -1;
    State state = State::Unusable;
    std::string problem;
};

namespace {

bool IsFolder(const char* path) {
    struct stat st {};
    return path != nullptr && path[0] == '/' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// $XDG_RUNTIME_DIR/NAME.lock, or ~/.NAME.lock; empty when neither folder is there.
std::string LockPath(const std::string& name) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); IsFolder(runtime)) {
        return std::string(runtime) + "/" + name + ".lock";
    }
    if (const char* home = std::getenv("HOME"); IsFolder(home)) {
        return std::string(home) + "/." + name + ".lock";
    }
    return {};
}

} // namespace

InstanceLock::InstanceLock(const std::string& name) : host_(std::make_unique<Host>()) {
    host_->path = LockPath(name);
    if (host_->path.empty()) {
        host_->problem = "neither XDG_RUNTIME_DIR nor HOME names a folder";
        return;
    }
    // A holder removes the file as it ends (below), so a file locked here may have lost its name
    // in between: then the lock is taken again on the file that now has it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Never through a link: in the home folder another user's link could point it anywhere.
        host_->fd = open(host_->path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (host_->fd < 0) {
            host_->problem = host_->path + ": " + std::strerror(errno);
            return;
        }
        int result;
        do {
            result = flock(host_->fd, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            if (errno == EWOULDBLOCK) {
                host_->state = State::Taken;
            } else {
                host_->problem = host_->path + ": " + std::strerror(errno);
            }
            return;
        }
        struct stat locked {
        }, named{};
        if (fstat(host_->fd, &locked) == 0 && lstat(host_->path.c_str(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            host_->state = State::Holder;
            return;
        }
        close(host_->fd);
        host_->fd = -1;
    }
    host_->problem = host_->path + ": the lock file keeps changing";
}

InstanceLock::~InstanceLock() {
    if (host_->fd >= 0) {
        // Setup leaves nothing behind, not even its lock file (in the home folder, where no
        // runtime folder takes it away at logout); removed while still locked, so that no later
        // start holds a file without a name.
        if (host_->state == State::Holder) {
            unlink(host_->path.c_str());
        }
        close(host_->fd);
    }
}

InstanceLock::State InstanceLock::GetState() const {
    return host_->state;
}

const std::string& InstanceLock::Problem() const {
    return host_->problem;
}

std::string InstanceLock::RequestFile() const {
    return host_->state == State::Holder ? host_->path : std::string();
}

bool InstanceLock::AskHolderForward(const std::string&) const {
    // One byte written is a change the holder's file watch reports; the file's content means
    // nothing.
    if (host_->state != State::Taken) {
        return false;
    }
    const char mark = '\n';
    ssize_t written;
    do {
        written = pwrite(host_->fd, &mark, 1, 0);
    } while (written < 0 && errno == EINTR);
    return written == 1;
}

} // namespace setup
