// Block framing: the data blocks of the archive writer, entry by entry or chunk by chunk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/format/ArchiveFormat.h"

namespace setup {

class VolumeOutput;

// Frames one data block at a time in a volume: the tag (for ECS also the byte count, written as
// 0 and patched when the block closes, since only then is it known), then EC2 entries or ECS
// chunks, then what closes the block.
class BlockFramer {
public:
    explicit BlockFramer(DataMethod method) : method_(method) {}

    DataMethod Method() const { return method_; }
    bool IsOpen() const { return open_; }

    void Open(VolumeOutput& out);
    // An EC2 entry: a zlib stream of `length` > 0 bytes, or -`length` stored bytes.
    void PutEntry(VolumeOutput& out, std::int32_t length, const unsigned char* bytes);
    // An ECS chunk of `length` bytes, counted with its length word into the block's count.
    void PutChunk(VolumeOutput& out, const unsigned char* chunk, std::size_t length);
    void Close(VolumeOutput& out);

    // Bytes (length words included) the open ECS block can still count in its 32-bit word;
    // without bound for EC2.
    std::int64_t CountRoom() const;

private:
    DataMethod method_;
    bool open_ = false;
    std::int64_t countAt_ = 0; // where the open ECS block's byte count stands
    std::int64_t count_ = 0;   // its value so far
};

} // namespace setup
