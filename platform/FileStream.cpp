// File and memory streams.
#include "FileStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "DriveMap.h"
#include "Exceptions.h"

namespace setup {

// A zero count never reaches Read, so the buffer may then be null. On a short read the bytes that
// did arrive are already in the buffer and the position has moved past them.
void Stream::ReadBuffer(void* buffer, std::int64_t count) {
    if (count != 0 && Read(buffer, count) != count) {
        throw EReadError();
    }
}

void Stream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count != 0 && Write(buffer, count) != count) {
        throw EWriteError();
    }
}

std::int32_t Stream::ReadInt32() {
    unsigned char b[4];
    ReadBuffer(b, 4);
    // The bytes are put together low byte first whatever the host's byte order: 78 56 34 12 gives
    // 0x12345678. The shifts are done unsigned because a high byte of 0x80 or more would not fit a
    // signed int.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
        (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24));
}

void Stream::WriteInt32(std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                static_cast<unsigned char>(u >> 16),
                                static_cast<unsigned char>(u >> 24)};
    WriteBuffer(b, 4);
}

namespace {

// Both the size of the read-ahead buffer and the limit from which a read goes straight into the
// caller's memory.
constexpr std::size_t kReadAhead = std::size_t{64} * 1024;

// The drive map is consulted once, when the stream is built; installing another map later does not
// affect streams already open. The message quotes the Windows path, as there is no host path to
// show.
std::string HostPathOf(std::string_view winPath, FileMode mode) {
    const auto host = CurrentDriveMap().ToHost(winPath);
    if (!host) {
        throw EFOpenError(std::string(mode == FileMode::Create ? "Cannot create file \""
                                                               : "Cannot open file \"") +
                          std::string(winPath) + "\". The path is on no drive of this machine");
    }
    return *host;
}

} // namespace

FileStream::FileStream(std::string_view winPath, FileMode mode)
    : FileStream(HostTag{}, HostPathOf(winPath, mode), std::string(winPath), mode) {}

FileStream FileStream::OpenHost(const std::string& hostPath, FileMode mode) {
    return FileStream(HostTag{}, hostPath, hostPath, mode);
}

// The stream takes over the descriptor and closes it when destroyed. Here the mode opens nothing;
// it only decides whether there is a read-ahead buffer.
FileStream FileStream::Adopt(host::FileHandle fd, const std::string& hostPath, FileMode mode) {
    return FileStream(HostTag{}, fd, hostPath, mode);
}

FileStream::FileStream(HostTag, host::FileHandle fd, const std::string& hostPath, FileMode mode)
    : fd_(fd), hostPath_(hostPath) {
    // In the other modes the buffer stays empty, which makes Read go directly to the file.
    if (mode == FileMode::OpenRead || mode == FileMode::ReadRegular) {
        buf_.resize(kReadAhead);
    }
}

FileStream::FileStream(HostTag, const std::string& hostPath, const std::string& shownName,
                       FileMode mode)
    : hostPath_(hostPath) {
    std::string error;
    const host::FileHandle fd = host::OpenFile(hostPath, mode, error);
    // Thrown before fd_ is set, so no handle is left behind by the failed construction. The
    // message carries shownName, which for a Windows path differs from the host path opened.
    if (fd == host::kNoFile) {
        throw EFOpenError(std::string(mode == FileMode::Create ? "Cannot create file \""
                                                               : "Cannot open file \"") +
                          shownName + "\". " + error);
    }
    fd_ = fd;
    if (mode == FileMode::OpenRead || mode == FileMode::ReadRegular) {
        buf_.resize(kReadAhead);
    }
}

// The source is left with kNoFile, so its destructor does not close the handle that this stream
// now owns.
FileStream::FileStream(FileStream&& other) noexcept
    : fd_(std::exchange(other.fd_, host::kNoFile)), hostPath_(std::move(other.hostPath_)),
      buf_(std::move(other.buf_)), bufPos_(other.bufPos_), bufEnd_(other.bufEnd_),
      pos_(other.pos_) {}

host::FileHandle FileStream::ReleaseHandle() {
    // Must come before the handle is given away: the host's file offset may be ahead of pos_ by
    // the unread part of the buffer, and the new holder should go on from pos_.
    DropReadBuffer();
    return std::exchange(fd_, host::kNoFile);
}

FileStream::~FileStream() {
    if (fd_ != host::kNoFile) {
        host::CloseFile(fd_);
    }
}

void FileStream::DropReadBuffer() {
    // Unread bytes mean the host's offset has run ahead. After a fill of 65536 bytes from the
    // start and a read of 10, the host stands at 65536 and pos_ at 10; without this seek a write
    // would land at 65536. With nothing unread the two agree and the call is spared.
    if (bufPos_ != bufEnd_) {
        host::SeekFile(fd_, pos_);
    }
    bufPos_ = bufEnd_ = 0;
}

// Loops until count bytes are delivered or the host gives no more, so a result below count means
// end of file or a failure, not merely a short host read. ReadBuffer relies on this to raise
// EReadError.
std::int64_t FileStream::Read(void* buffer, std::int64_t count) {
    auto* dst = static_cast<unsigned char*>(buffer);
    std::int64_t total = 0;
    while (count > 0) {
        if (bufPos_ < bufEnd_) {
            const auto n =
                std::min<std::int64_t>(count, static_cast<std::int64_t>(bufEnd_ - bufPos_));
            std::memcpy(dst, buf_.data() + bufPos_, static_cast<std::size_t>(n));
            bufPos_ += static_cast<std::size_t>(n);
            dst += n;
            pos_ += n;
            total += n;
            count -= n;
            continue;
        }
        // The buffer is empty, so the file offset equals pos_.
        const bool direct = buf_.empty() || count >= static_cast<std::int64_t>(buf_.size());
        const std::int64_t r =
            direct ? host::ReadFile(fd_, dst, count)
                   : host::ReadFile(fd_, buf_.data(), static_cast<std::int64_t>(buf_.size()));
        if (r <= 0) {
            break;
        }
        if (direct) {
            dst += r;
            pos_ += r;
            total += r;
            count -= r;
        } else {
            // Filling the buffer does not move pos_; the next turn of the loop copies from it and
            // counts the bytes.
            bufPos_ = 0;
            bufEnd_ = static_cast<std::size_t>(r);
        }
    }
    return total;
}

std::int64_t FileStream::Write(const void* buffer, std::int64_t count) {
    DropReadBuffer();
    const auto* src = static_cast<const unsigned char*>(buffer);
    std::int64_t total = 0;
    while (count > 0) {
        const std::int64_t w = host::WriteFile(fd_, src, count);
        if (w <= 0) {
            // The reason is fetched at once, before another system call can replace it. The short
            // total returned is what makes WriteBuffer raise EWriteError.
            lastError_ = host::LastErrorText();
            break;
        }
        src += w;
        pos_ += w;
        total += w;
        count -= w;
    }
    return total;
}

std::int64_t FileStream::Seek(std::int64_t offset, SeekOrigin origin) {
    std::int64_t target = offset;
    if (origin == SeekOrigin::Current) {
        target = pos_ + offset;
    } else if (origin == SeekOrigin::End) {
        target = Size() + offset;
    }
    if (target == pos_) {
        return pos_;
    }
    if (target < 0) {
        target = 0;
    }
    // Stay inside the read-ahead when the target lies in it.
    const std::int64_t bufStart = pos_ - static_cast<std::int64_t>(bufPos_);
    if (bufEnd_ != 0 && target >= bufStart &&
        target < bufStart + static_cast<std::int64_t>(bufEnd_)) {
        bufPos_ = static_cast<std::size_t>(target - bufStart);
        pos_ = target;
        return pos_;
    }
    // The buffer is emptied directly rather than through DropReadBuffer, which might first seek to
    // the old position only for the next line to seek again.
    bufPos_ = bufEnd_ = 0;
    host::SeekFile(fd_, target);
    pos_ = target;
    return pos_;
}

std::int64_t FileStream::Size() {
    return host::FileSize(fd_);
}

std::string FileStream::Sync() {
    return host::SyncFile(fd_) ? std::string() : host::LastErrorText();
}

// Copies the bytes, so the caller's memory need not outlive the stream.
MemoryStream::MemoryStream(const void* data, std::size_t size)
    : data_(static_cast<const unsigned char*>(data),
            static_cast<const unsigned char*>(data) + size) {}

std::int64_t MemoryStream::Read(void* buffer, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(data_.size());
    // Seek can leave pos_ beyond the end; this test keeps size - pos_ positive below.
    if (count <= 0 || pos_ >= size) {
        return 0;
    }
    const auto n = std::min(count, size - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return n;
}

std::int64_t MemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) {
        return 0;
    }
    const auto end = static_cast<std::size_t>(pos_ + count);
    // Grows only when the write passes the end; bytes inside are overwritten. After a seek past
    // the end the gap is zero-filled: with 4 bytes held and pos_ 10, writing 2 makes the size 12
    // and bytes 4 to 9 zero.
    if (end > data_.size()) {
        data_.resize(end);
    }
    std::memcpy(data_.data() + pos_, buffer, static_cast<std::size_t>(count));
    pos_ += count;
    return count;
}

std::int64_t MemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
    std::int64_t target = offset;
    if (origin == SeekOrigin::Current) {
        target = pos_ + offset;
    } else if (origin == SeekOrigin::End) {
        target = static_cast<std::int64_t>(data_.size()) + offset;
    }
    // Clamped below but not above: with 8 bytes held, -3 from the end gives 5 and -20 gives 0,
    // while a target past the end stands and changes no data until a write.
    pos_ = std::max<std::int64_t>(target, 0);
    return pos_;
}

} // namespace setup
