// The one reader of a data block: its tag, an ECS block's byte count, each entry's or chunk's
// length word with its limits, and each piece's bytes, decoded or read past. Everything that
// reads data blocks (the decoders, the restore run's prefetch queue, list, test, the fuzzers)
// reads them through here, so they cannot disagree on where a block ends.
//
// EC2 (deflate)                       ECS (LZRW1-KH)
// Size  Field                         Size  Field
// 4     tag "EC2\0"                   4     tag "ECS\0"
// 4     n: >0 zlib entry, <0 stored,  4     T: bytes of chunks with their length words
//       0 end entry                   4     m: chunk length, 1..32783
// |n|   entry bytes (|n| <= 16384)    m     LZRW1-KH chunk
// ...   until n = 0                   ...   until T is used up
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/codec/EntryInflater.h"
#include "archive/format/ArchiveFormat.h"
#include "platform/FileStream.h"

namespace setup {

// What became of one entry or chunk.
enum class PieceState {
    ReadPast, // not decoded: read past, or the EC2 end entry
    Decoded,  // decoded whole
    // Decoded, but zlib refused the EC2 entry or the ECS chunk did not expand; the bytes zlib
    // produced before it failed are there all the same.
    Failed,
    // EC2, decoding: the volume ended inside the entry's bytes. Reading past would have moved
    // over them by position and failed only at the next read; the caller decides which it is.
    CutShort,
};

// One entry or chunk as read. `data`/`size` are the decoded bytes when it was decoded.
struct BlockPiece {
    std::int32_t length = 0;             // the length word: EC2 n (0 the end entry), ECS m
    const unsigned char* data = nullptr; // decoded bytes
    std::size_t size = 0;
    PieceState state = PieceState::ReadPast;
    // A decoded EC2 entry: its bytes after the end of its zlib stream (never read).
    std::size_t trailing = 0;
    // The block has no further piece after this one.
    bool last = false;
};

// What begins a block: its method, and whether it has no piece at all (an ECS byte count of 0
// or less).
struct BlockStart {
    DataMethod method = DataMethod::Deflate;
    bool empty = false;
};

class BlockReader {
public:
    BlockReader();
    ~BlockReader();
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // Starts the block at `source`'s position: reads the tag and, for ECS, the byte count. An
    // invalid tag raises Exception "Invalid archive type"; a short read EReadError.
    BlockStart Begin(Stream& source);
    DataMethod Method() const { return method_; }
    // Whether the block has no further piece: after the EC2 end entry, or when an ECS block's
    // byte count is used up.
    bool Done() const { return done_; }

    // Reads the next piece of the block begun last, decoded into `out` (which holds
    // kLzrwChunkMax bytes) or read past when `out` is null: EC2 entries by position, ECS chunks
    // read but not expanded. A length no valid archive holds raises Exception (damaged data);
    // a short read of a length word or a chunk EReadError.
    BlockPiece Next(Stream& source, unsigned char* out);

    // Next with the decoding left for later, so that another thread may do it: a compressed
    // EC2 entry or an ECS chunk is read into `packed` (which holds kLzrwChunkMax bytes) and
    // comes back with `pending` set; Decode then makes of it exactly what Next would have.
    // Stored entries, the end entry and cut-short entries come back as from Next.
    BlockPiece NextPacked(Stream& source, unsigned char* out, unsigned char* packed, bool& pending);
    // Decodes a piece that NextPacked left pending, from its `packed` bytes into `out` (which
    // holds kLzrwChunkMax bytes); EC2 entries with `inflater`, which ECS chunks do not need.
    static void Decode(DataMethod method, BlockPiece& piece, const unsigned char* packed,
                       unsigned char* out, EntryInflater& inflater);

private:
    static void Expand(BlockPiece& piece, const unsigned char* packed, unsigned char* out);
    BlockPiece Read(Stream& source, unsigned char* out, unsigned char* packed, bool* pending);

    DataMethod method_ = DataMethod::Deflate;
    std::int32_t remaining_ = 0; // ECS: bytes of the byte count not yet read
    bool done_ = true;
    std::unique_ptr<unsigned char[]> in_;
    std::unique_ptr<EntryInflater> inflater_;
};

} // namespace setup
