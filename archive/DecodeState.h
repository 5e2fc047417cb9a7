// Decoding data blocks with a plain state object that anyone can drive, as zlib's z_stream:
// the continue flag, the error code and the callbacks run after each entry or chunk. The
// restore engine fills one from its run state for every block; the archive tool, the tests
// and the fuzzers make their own. One walker decodes a block or reads past it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/ArchiveFormat.h"
#include "platform/FileStream.h"

namespace setup {

// The restore engine's error codes (their messages: BackupErrorMessage in backup.h). Restoring
// records only ecCannotReadFile and ecCompression; the others name the rest of the table.
enum TBackupErrorCode : int {
    ecNone = 0,
    ecCannotReadFile = 1,
    ecOverwriteFailed = 2,
    ecCannotReadArchive = 3,
    ecCannotWriteArchive = 4,
    ecInvalidArchiveType = 5,
    ecCompression = 6,
    ecFileIdTempFile = 7,
};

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
};

// One EC2 entry as the walker gets it: its length word and, when decoded, its bytes.
struct DeflatePiece {
    std::int32_t length = 0;             // 0 the end entry; negative a stored entry
    const unsigned char* data = nullptr; // decoded bytes (when decoding)
    std::size_t size = 0;                // bytes at `data`
    bool ok = true;                      // false: zlib failed on this compressed entry
};

// One ECS chunk as the walker gets it.
struct LzrwPiece {
    std::int32_t length = 0;             // the chunk's length word
    const unsigned char* data = nullptr; // the expanded bytes (when decoding)
    std::size_t size = 0;
};

// Where the walker's tag, entries and chunks come from: read (and decoded) on the spot from a
// stream, or ahead of time by the restore run's reader thread. Every call raises what reading
// the archive at that point raises; the bytes of a piece stay valid until the next call.
class PieceSource {
public:
    virtual ~PieceSource() = default;
    virtual DataMethod Tag() = 0;
    // The next entry; `decode` false reads past its bytes.
    virtual DeflatePiece NextEntry(bool decode) = 0;
    // An ECS block's byte count, then its chunks; `decode` false reads them unexpanded.
    virtual std::int32_t ChunkBytes() = 0;
    // Raises Exception for a chunk that does not expand, when decoding.
    virtual LzrwPiece NextChunk(bool decode) = 0;
};

// The walker over any source of pieces: DecodeFileData below with the reading done elsewhere.
BlockSummary DecodeBlock(DecodeState& state, PieceSource& pieces, Stream* target);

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
// The two methods, called right after the tag.
void DecodeDeflateData(DecodeState& state, Stream& source, Stream* target, BlockSummary& summary);
void DecodeLzrwData(DecodeState& state, Stream& source, Stream* target, BlockSummary& summary);

} // namespace setup
