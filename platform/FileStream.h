// Byte streams: the archive volumes and target files of the restore run, and memory streams for
// tests and fuzzing. Exact reads and writes raise EReadError / EWriteError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "HostFile.h"

namespace setup {

enum class SeekOrigin { Begin, Current, End };

class Stream {
public:
    virtual ~Stream() = default;

    // Reads up to `count` bytes; returns how many arrived (0 at the end).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    // Writes up to `count` bytes; returns how many were taken.
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Moves the position; a position past the end is allowed (the next read comes up short).
    virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;
    virtual std::int64_t Size() = 0;

    std::int64_t Position() { return Seek(0, SeekOrigin::Current); }
    void SetPosition(std::int64_t pos) { Seek(pos, SeekOrigin::Begin); }

    // Exactly `count` bytes, or EReadError "Stream read error".
    void ReadBuffer(void* buffer, std::int64_t count);
    // Exactly `count` bytes, or EWriteError "Stream write error".
    void WriteBuffer(const void* buffer, std::int64_t count);

    // Little-endian 32-bit signed integer (exact read).
    std::int32_t ReadInt32();
    void WriteInt32(std::int32_t value);
};

enum class FileMode {
    OpenRead,  // existing file, read only; others may read and write it meanwhile
    Create,    // create, or truncate an existing file; read and write
    OpenWrite, // existing file, write only, positioned at 0
    // An existing regular file, read only (shared as OpenRead), opened without blocking: a
    // folder, a named pipe or a device is refused, and the refusal says which it is.
    ReadRegular,
};

// A file of the host, named by a Windows path (through the drive map) or by a host path.
// Reads are buffered; writes go straight to the file. Failing to open raises EFOpenError.
class FileStream : public Stream {
public:
    FileStream(std::string_view winPath, FileMode mode);
    static FileStream OpenHost(const std::string& hostPath, FileMode mode);
    // Takes over a descriptor that other platform code opened (and checked) in `mode`.
    static FileStream Adopt(host::FileHandle fd, const std::string& hostPath, FileMode mode);
    ~FileStream() override;
    FileStream(FileStream&& other) noexcept;
    FileStream& operator=(FileStream&&) = delete;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override;

    host::FileHandle Handle() const { return fd_; }
    // Gives up the handle without closing it (the stream is closed afterwards).
    host::FileHandle ReleaseHandle();
    const std::string& HostPath() const { return hostPath_; }
    // Writes the file through to the disk; the system's reason when it cannot, empty on success.
    std::string Sync();
    // The system's reason why the last write took fewer bytes than it was given.
    const std::string& LastError() const { return lastError_; }

private:
    struct HostTag {};
    FileStream(HostTag, const std::string& hostPath, const std::string& shownName, FileMode mode);
    FileStream(HostTag, host::FileHandle fd, const std::string& hostPath, FileMode mode);
    void DropReadBuffer();

    host::FileHandle fd_ = host::kNoFile;
    std::string hostPath_;
    std::string lastError_;
    // Read-ahead: bytes [bufPos_, bufEnd_) of buf_ follow the logical position pos_.
    std::vector<unsigned char> buf_;
    std::size_t bufPos_ = 0, bufEnd_ = 0;
    std::int64_t pos_ = 0;
};

// A growable stream in memory.
class MemoryStream : public Stream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<unsigned char> data) : data_(std::move(data)) {}
    MemoryStream(const void* data, std::size_t size);

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }

    const std::vector<unsigned char>& Data() const { return data_; }

private:
    std::vector<unsigned char> data_;
    std::int64_t pos_ = 0;
};

} // namespace setup
