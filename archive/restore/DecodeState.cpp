// The data-block walker: what is done with each entry or chunk (writing, the message pump, the
// progress step, the failures of the decoders). The reading is BlockReader's.
#include "archive/restore/DecodeState.h"

#include <memory>
#include <string>

#include "platform/Exceptions.h"

namespace setup {

// The output buffer is made at the first decoded piece, so a source that only reads past blocks
// never allocates it. The same buffer serves piece after piece, which is why a piece's bytes must
// be used before the next call.
BlockPiece StreamPieces::Next(bool decode) {
    if (decode && !out_) {
        out_ = std::make_unique_for_overwrite<unsigned char[]>(kLzrwChunkMax);
    }
    return reader_.Next(*source_, decode ? out_.get() : nullptr);
}

std::string UnexpandableChunkMessage(std::int32_t length) {
    return "Damaged archive: an LZRW1-KH chunk of " + std::to_string(length) +
           " bytes does not expand";
}

std::string MoreThanDeclaredMessage(std::int64_t totalSize) {
    return "Damaged archive: its files hold more than the header's total size of " +
           std::to_string(totalSize) + " bytes";
}

std::string TrailingBytesMessage(std::size_t bytes) {
    return "Damaged archive: " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
           " after the zlib stream of a deflate entry";
}

BlockSummary DecodeBlock(DecodeState& state, PieceSource& pieces, Stream* target) {
    BlockSummary summary;
    const BlockStart start = pieces.Begin();
    summary.method = start.method;
    const bool deflate = start.method == DataMethod::Deflate;
    // An empty ECS block has no piece at all, so Next must not be called even once for it.
    bool done = start.empty;
    while (!done && state.Continue) {
        const BlockPiece piece = pieces.Next(target != nullptr);
        done = piece.last;
        // A zero length ends the block only for deflate. Leaving here keeps the end entry out of
        // the summary's counts.
        if (deflate && piece.length == 0) {
            // The end entry: the message pump runs, no progress step.
            if (state.ProcessMessages) {
                state.ProcessMessages();
            }
            break;
        }
        if (target != nullptr) {
            if (piece.state == PieceState::CutShort) {
                throw EReadError();
            }
            if (piece.state == PieceState::Failed) {
                if (!deflate) {
                    throw Exception(UnexpandableChunkMessage(piece.length));
                }
                // Unlike a chunk that does not expand, this does not throw: the piece is still
                // written and counted below, and the caller learns of the failure from ErrorCode.
                state.ErrorCode = ecCompression;
                state.Continue = false;
            }
            if (state.RefuseTrailingBytes && piece.trailing != 0) {
                throw Exception(TrailingBytesMessage(piece.trailing));
            }
            // Tested before the write, so a piece that does not fit leaves no part of itself in
            // the target. With Room 100, a piece of 60 bytes leaves 40, and a second one of 60
            // raises the exception.
            if (state.Room >= 0) {
                if (static_cast<std::int64_t>(piece.size) > state.Room) {
                    throw Exception(MoreThanDeclaredMessage(state.TotalSize));
                }
                state.Room -= static_cast<std::int64_t>(piece.size);
            }
            // The bytes zlib produced are written also when it failed after producing some.
            target->WriteBuffer(piece.data, static_cast<std::int64_t>(piece.size));
        }
        // A stored entry has a negative length: -500 adds 500 to both packedBytes and storedBytes,
        // while 500 adds to packedBytes alone.
        const std::int32_t size = piece.length < 0 ? -piece.length : piece.length;
        summary.packedBytes += size;
        if (piece.length < 0) {
            summary.storedBytes += size;
        }
        ++summary.pieces;
        if (state.ProcessMessages) {
            state.ProcessMessages();
        }
        if (target != nullptr && state.Progress) {
            state.Progress(static_cast<std::int64_t>(piece.size), state.Continue);
        }
    }
    return summary;
}

BlockSummary DecodeFileData(DecodeState& state, Stream& source, Stream* target) {
    StreamPieces pieces(source);
    return DecodeBlock(state, pieces, target);
}

// The default state has no callbacks and nothing that clears Continue, so the walk runs to the
// block's end or to an exception.
BlockSummary ReadPastBlock(PieceSource& pieces) {
    DecodeState state;
    return DecodeBlock(state, pieces, nullptr);
}

} // namespace setup
