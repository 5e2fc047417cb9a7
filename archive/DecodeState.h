// Decoding data blocks with a plain state object that anyone can drive, as zlib's z_stream:
// the continue flag, the error code and the callbacks run after each entry or chunk. The
// restore engine fills one from its run state for every block; the archive tool, the tests
// and the fuzzers make their own. One walker decodes a block or reads past it.
#pragma once

#include <cstdint>
#include <functional>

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
