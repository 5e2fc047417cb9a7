// File streams' host calls on POSIX: descriptors.
#include "platform/HostFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/FileStream.h"

namespace setup::host {

namespace {
volatile std::sig_atomic_t stopRequested = 0;
} // namespace

void NoteStopRequest() noexcept {
    stopRequested = 1;
}

bool StopRequested() noexcept {
    return stopRequested != 0;
}

std::string KindName(unsigned mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "no regular file";
}

namespace {

// A regular file only: what is none is named before it is opened (opening a device may do
// something), and checked again on the open descriptor, which a swap after the first look cannot
// change; the open itself never waits (a named pipe without a writer would hold it for ever).
FileHandle OpenRegular(const std::string& hostPath, std::string& error) {
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = "It is " + KindName(st.st_mode) + ", not a file";
        return kNoFile;
    }
    int fd;
    do {
        fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR && !StopRequested());
    if (fd < 0) {
        error = std::strerror(errno);
        return kNoFile;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "It is " + KindName(st.st_mode) + ", not a file";
        ::close(fd);
        return kNoFile;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

FileHandle OpenFile(const std::string& hostPath, FileMode mode, std::string& error) {
    int flags = O_CLOEXEC;
    switch (mode) {
    case FileMode::ReadRegular:
        return OpenRegular(hostPath, error);
    case FileMode::OpenRead:
        flags |= O_RDONLY;
        break;
    case FileMode::Create:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    case FileMode::OpenWrite:
        flags |= O_WRONLY;
        break;
    }
    int fd;
    do {
        fd = ::open(hostPath.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR && !StopRequested());
    int err = errno;
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        fd = -1;
        err = EISDIR;
    }
    if (fd < 0) {
        error = std::strerror(err);
    }
    return fd;
}

void CloseFile(FileHandle file) {
    ::close(file);
}

std::int64_t ReadFile(FileHandle file, void* buffer, std::int64_t count) {
    ssize_t r;
    do {
        r = ::read(file, buffer, static_cast<std::size_t>(count));
    } while (r < 0 && errno == EINTR && !StopRequested());
    return r < 0 ? 0 : r;
}

std::int64_t WriteFile(FileHandle file, const void* buffer, std::int64_t count) {
    ssize_t w;
    do {
        w = ::write(file, buffer, static_cast<std::size_t>(count));
    } while (w < 0 && errno == EINTR && !StopRequested());
    return w < 0 ? 0 : w;
}

// Call it straight after the failed call, before another one changes errno.
std::string LastErrorText() {
    return std::strerror(errno);
}

void SeekFile(FileHandle file, std::int64_t position) {
    ::lseek(file, position, SEEK_SET);
}

bool SyncFile(FileHandle file) {
    int r;
    do {
        r = ::fsync(file);
    } while (r < 0 && errno == EINTR && !StopRequested());
    // A device or a pipe has nothing to sync.
    return r == 0 || errno == EINVAL || errno == ENOTSUP;
}

std::int64_t FileSize(FileHandle file) {
    struct stat st {};
    return fstat(file, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

} // namespace setup::host
