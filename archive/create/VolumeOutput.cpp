// One archive volume being written.
#include "archive/create/VolumeOutput.h"

#include <cerrno>
#include <cstring>

#include "archive/format/ErrorCodes.h"
#include "platform/TreeWalk.h"

namespace setup {

void ThrowCannotReplace(const std::string& hostPath, const std::string& why) {
    const bool existed = HostKind(hostPath, false) != HostFileKind::Missing;
    throw EArchiveWriteError(existed ? BackupErrorMessage(ecOverwriteFailed)
                                     : BackupErrorMessage(ecCannotWriteArchive),
                             hostPath + ": " + why);
}

void ThrowCannotWrite(const std::string& detail) {
    throw EArchiveWriteError(BackupErrorMessage(4), detail);
}

void CheckWritable(const std::string& hostPath) {
    try {
        FileStream::OpenHost(hostPath, FileMode::OpenWrite);
    } catch (const EFOpenError& e) {
        throw EArchiveWriteError(BackupErrorMessage(ecOverwriteFailed), e.what());
    }
}

VolumeOutput::VolumeOutput(const std::string& hostPath, unsigned char* buffer, std::size_t capacity,
                           const std::string& writePath)
    : hostPath_(hostPath), buf_(buffer), capacity_(capacity) {
    const std::string& path = writePath.empty() ? hostPath : writePath;
    const bool existed = HostKind(hostPath, false) != HostFileKind::Missing;
    try {
        file_ = std::make_unique<FileStream>(FileStream::OpenHost(path, FileMode::Create));
    } catch (const EFOpenError& e) {
        throw EArchiveWriteError(existed ? BackupErrorMessage(ecOverwriteFailed)
                                         : BackupErrorMessage(ecCannotWriteArchive),
                                 e.what());
    }
    regular_ = HostKind(path, true) == HostFileKind::Regular;
}

std::int64_t VolumeOutput::Write(const void* data, std::int64_t count) {
    const auto size = static_cast<std::size_t>(count);
    if (used_ + size > capacity_) {
        Flush();
        if (size >= capacity_) {
            WriteOut(data, size);
            return count;
        }
    }
    std::memcpy(buf_ + used_, data, size);
    used_ += size;
    return count;
}

void VolumeOutput::PatchInt32(std::int64_t at, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                static_cast<unsigned char>(u >> 16),
                                static_cast<unsigned char>(u >> 24)};
    if (at >= flushed_) {
        std::memcpy(buf_ + (at - flushed_), b, 4);
        return;
    }
    Flush();
    file_->Seek(at, SeekOrigin::Begin);
    WriteOut(b, 4);
    file_->Seek(0, SeekOrigin::End);
    flushed_ -= 4; // WriteOut counted the patch as new bytes
}

void VolumeOutput::Close() {
    Flush();
    // On the disk before it takes its name, so that a power loss cannot leave a name on a file
    // whose data never arrived.
    if (regular_) {
        if (const std::string why = file_->Sync(); !why.empty()) {
            throw EArchiveWriteError(BackupErrorMessage(4), hostPath_ + ": " + why);
        }
    }
    file_.reset();
}

void VolumeOutput::Flush() {
    if (used_ != 0) {
        WriteOut(buf_, used_);
        used_ = 0;
    }
}

void VolumeOutput::WriteOut(const void* data, std::size_t size) {
    errno = 0;
    try {
        file_->WriteBuffer(data, static_cast<std::int64_t>(size));
    } catch (const EWriteError&) {
        const int err = errno;
        throw EArchiveWriteError(BackupErrorMessage(ecCannotWriteArchive),
                                 hostPath_ + ": " +
                                     (err != 0 ? std::strerror(err) : "short write"));
    }
    flushed_ += static_cast<std::int64_t>(size);
}

} // namespace setup
