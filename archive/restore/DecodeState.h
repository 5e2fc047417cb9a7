// Decoding data blocks with a plain state object that anyone can drive, as zlib's z_stream:
// the continue flag, the error code and the callbacks run after each entry or chunk. The
// restore engine fills one from its run state for every block; the archive tool, the tests
// and the fuzzers make their own. One walker decodes a block or reads past it; the reading
// itself is BlockReader's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/format/ArchiveFormat.h"
#include "archive/format/ErrorCodes.h"
#include "archive/restore/BlockReader.h"
#include "platform/FileStream.h"

namespace setup {

struct DecodeState {
    // Tested before each entry or chunk; cleared by a decompressor failure or by Progress.
    bool Continue = true;
    // Set to ecCompression when zlib fails on an entry.
    int ErrorCode = ecNone;
    // Runs after every entry or chunk, written or read past (the window's message pump).
    std::function<void()> ProcessMessages;
    // Runs after every entry or chunk written to a target, with its byte count; the handler
    // may clear Continue.
    std::function<void(std::int64_t written, bool& Continue)> Progress;
    // The bytes the archive's header still allows to be written (its total size less what the
    // run wrote so far), or negative for no bound. A piece that would go beyond raises
    // Exception (MoreThanDeclaredMessage) before it is written: a damaged or forged archive
    // must not fill the disk past what it declared.
    std::int64_t Room = -1;
    std::int64_t TotalSize = 0; // for the message
    // Bytes after the zlib stream inside an entry raise Exception (TrailingBytesMessage); the
    // restore run drops them as ever, a check of the archive reports them.
    bool RefuseTrailingBytes = false;
};

std::string TrailingBytesMessage(std::size_t bytes);

// The failure of a block that holds more than the header's total `totalSize` declared.
std::string MoreThanDeclaredMessage(std::int64_t totalSize);

// Where the walker's pieces come from: read (and decoded) on the spot by a BlockReader over a
// stream, or ahead of time by the restore run's prefetch queue. Every call raises what reading
// the archive at that point raises; a piece's bytes stay valid until the next call.
class PieceSource {
public:
    virtual ~PieceSource() = default;
    // The tag (and an ECS block's byte count).
    virtual BlockStart Begin() = 0;
    // The next entry or chunk; `decode` false reads past it.
    virtual BlockPiece Next(bool decode) = 0;
};

// What reading past one data block found.
struct BlockSummary {
    DataMethod method = DataMethod::Deflate;
    std::int64_t packedBytes = 0; // bytes of entries or chunks, length words excluded
    std::int64_t storedBytes = 0; // EC2: bytes of stored entries (their decoded size)
    std::int32_t pieces = 0;      // entries (end entry excluded) or chunks
};

// The walker over any source of pieces: writes what was decoded, runs the message pump and the
// progress step after each piece, tests Continue before each.
BlockSummary DecodeBlock(DecodeState& state, PieceSource& pieces, Stream* target);

// Reads past the block whose pieces come next without decoding it: EC2 entries by position,
// ECS chunks one by one. Lengths outside the format's limits raise Exception (damaged data);
// short reads EReadError. It is the decoders' own walker with no target.
BlockSummary ReadPastBlock(PieceSource& pieces);

// The message of an LZRW1-KH chunk of `length` bytes that does not expand.
std::string UnexpandableChunkMessage(std::int32_t length);

// Decodes the data block at `source`'s position, its tag first, appending the bytes to
// `target`; with no target it reads past the block (EC2 entries by position, ECS chunks read
// but not expanded). Returns what the block held up to where it stopped. On return `source`
// stands after the block, or after the last entry or chunk handled when Continue turned false.
// An invalid tag raises Exception "Invalid archive type"; a length no valid archive holds and
// an LZRW1-KH chunk that does not expand raise Exception (damaged data); a short read
// EReadError; a short write EWriteError.
BlockSummary DecodeFileData(DecodeState& state, Stream& source, Stream* target);

// The pieces of the blocks of one stream, read on the spot, with buffers kept from block to
// block.
class StreamPieces : public PieceSource {
public:
    explicit StreamPieces(Stream& source) : source_(&source) {}
    void SetSource(Stream& source) { source_ = &source; }
    BlockStart Begin() override { return reader_.Begin(*source_); }
    BlockPiece Next(bool decode) override;

private:
    Stream* source_;
    BlockReader reader_;
    std::unique_ptr<unsigned char[]> out_;
};

} // namespace setup
