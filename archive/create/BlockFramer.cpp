// Block framing: tags, entries and chunks, and the ECS byte count patched when a block closes.
#include "archive/create/BlockFramer.h"

#include <algorithm>
#include <limits>

#include "archive/create/VolumeOutput.h"

namespace setup {

void BlockFramer::Open(VolumeOutput& out) {
    WriteMethodTag(out, method_);
    if (method_ == DataMethod::Lzrw1KH) {
        // Taken before the placeholder goes out, so that Close patches that very word.
        countAt_ = out.Written();
        count_ = 0;
        out.WriteInt32(0);
    }
    open_ = true;
}

void BlockFramer::PutEntry(VolumeOutput& out, std::int32_t length, const unsigned char* bytes) {
    out.WriteInt32(length);
    // The sign only marks stored bytes: -500 writes 500. Widening before the negation keeps the
    // lowest 32-bit value from overflowing.
    out.Write(bytes, length < 0 ? -static_cast<std::int64_t>(length) : length);
}

void BlockFramer::PutChunk(VolumeOutput& out, const unsigned char* chunk, std::size_t length) {
    out.WriteInt32(static_cast<std::int32_t>(length));
    out.Write(chunk, static_cast<std::int64_t>(length));
    count_ += static_cast<std::int64_t>(length) + kWordSize;
}

void BlockFramer::Close(VolumeOutput& out) {
    if (method_ == DataMethod::Lzrw1KH) {
        // Fits the word only if the caller kept each chunk, with its length word, within
        // CountRoom.
        out.PatchInt32(countAt_, static_cast<std::int32_t>(count_));
    } else {
        // Entries have positive or negative lengths, so a zero length can end the block.
        out.WriteInt32(0);
    }
    open_ = false;
}

std::int64_t BlockFramer::CountRoom() const {
    // With 2147483000 bytes counted, 647 remain.
    return method_ == DataMethod::Lzrw1KH ? std::numeric_limits<std::int32_t>::max() - count_
                                          : std::numeric_limits<std::int64_t>::max();
}

} // namespace setup
