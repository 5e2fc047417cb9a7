// One archive volume being written: buffered output with a back-patch for the ECS byte count,
// which is known only when its block is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Exceptions.h"
#include "platform/FileStream.h"

namespace setup {

// A volume could not be created or written. The message is the engine's ("Cannot write to
// archive", or "Overwriting file failed" for an existing file that cannot be replaced);
// Detail() names the volume and the system's reason.
class EArchiveWriteError : public Exception {
public:
    EArchiveWriteError(const std::string& message, std::string detail)
        : Exception(message), detail_(std::move(detail)) {}
    const std::string& Detail() const { return detail_; }

private:
    std::string detail_;
};

// Raises the EArchiveWriteError for a volume that cannot be made or replaced under `hostPath`.
[[noreturn]] void ThrowCannotReplace(const std::string& hostPath, const std::string& why);

// Raises the EArchiveWriteError "Cannot write to archive" with `detail`.
[[noreturn]] void ThrowCannotWrite(const std::string& detail);

// Raises the EArchiveWriteError of a volume written in place when the existing file `hostPath`
// cannot be written (read-only, say): a volume written aside must not replace what its owner
// protected.
void CheckWritable(const std::string& hostPath);

// Writes through `buffer` (`capacity` bytes, owned by the caller and reused volume after
// volume). As a Stream it only appends: Seek reports the position and moves nothing.
class VolumeOutput : public Stream {
public:
    // `writePath`, when given, is where the bytes go until the volume takes its name;
    // failures name `hostPath`.
    VolumeOutput(const std::string& hostPath, unsigned char* buffer, std::size_t capacity,
                 const std::string& writePath = {});

    // Whether the volume is an ordinary file (only those are removed after a failure).
    bool Regular() const { return regular_; }

    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* data, std::int64_t count) override;
    std::int64_t Seek(std::int64_t, SeekOrigin) override { return Written(); }
    std::int64_t Size() override { return Written(); }

    std::int64_t Written() const { return flushed_ + static_cast<std::int64_t>(used_); }

    // Overwrites the 32-bit word at `at`, which was written before.
    void PatchInt32(std::int64_t at, std::int32_t value);

    void Close();

private:
    void Flush();
    void WriteOut(const void* data, std::size_t size);

    std::string hostPath_;
    std::unique_ptr<FileStream> file_;
    unsigned char* buf_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::int64_t flushed_ = 0;
    bool regular_ = false;
};

} // namespace setup
