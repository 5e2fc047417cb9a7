// The data-block walker: EC2 entries through zlib, ECS chunks through LZRW1-KH, or reading past.
// The walker does the writing, the message pump and the progress step; a PieceSource does the
// reading and decoding, here on the spot from a stream.
#include "archive/DecodeState.h"

#include <memory>
#include <string>

#include "archive/EntryInflater.h"
#include "archive/LZRW1KH.h"
#include "platform/Exceptions.h"

namespace setup {

namespace {

// Reads and decodes each piece when the walker asks for it, with buffers that live as long as
// the call: EC2 input and output only when decoding, the ECS input always (chunks are read in
// full also when reading past).
class StreamPieces : public PieceSource {
public:
    explicit StreamPieces(Stream& source) : source_(source) {}

    DataMethod Tag() override { return ReadMethodTag(source_); }

    DeflatePiece NextEntry(bool decode) override {
        DeflatePiece piece;
        piece.length = source_.ReadInt32();
        const std::int32_t n = piece.length;
        if (n == 0) {
            return piece;
        }
        if (n < -kDeflateEntryMax || n > kDeflateEntryMax) {
            throw Exception(DamagedEntryMessage(n));
        }
        const std::int32_t size = n < 0 ? -n : n;
        if (!decode) {
            source_.Seek(size, SeekOrigin::Current);
            return piece;
        }
        if (!in_) {
            in_ = std::make_unique_for_overwrite<unsigned char[]>(kLzrwChunkMax);
        }
        source_.ReadBuffer(in_.get(), size);
        if (n < 0) {
            piece.data = in_.get();
            piece.size = static_cast<std::size_t>(size);
            return piece;
        }
        if (!out_) {
            out_ = std::make_unique_for_overwrite<unsigned char[]>(kLzrwChunkMax);
            inflater_ = std::make_unique<EntryInflater>();
        }
        const auto result =
            inflater_->Inflate(in_.get(), static_cast<std::size_t>(size), out_.get());
        piece.data = out_.get();
        piece.size = result.produced;
        piece.ok = result.ok;
        return piece;
    }

    std::int32_t ChunkBytes() override { return source_.ReadInt32(); }

    LzrwPiece NextChunk(bool decode) override {
        LzrwPiece piece;
        piece.length = source_.ReadInt32();
        const std::int32_t m = piece.length;
        if (m < 1 || m > kLzrwChunkMax) {
            throw Exception(DamagedChunkMessage(m));
        }
        if (!in_) {
            in_ = std::make_unique_for_overwrite<unsigned char[]>(kLzrwChunkMax);
        }
        // Read in full also when reading past: the chunks carry no position of their own.
        source_.ReadBuffer(in_.get(), m);
        if (decode) {
            if (!out_) {
                out_ = std::make_unique_for_overwrite<unsigned char[]>(kLzrwChunkMax);
            }
            const int written = Lzrw1KHDecompress(in_.get(), out_.get(),
                                                  static_cast<std::uint16_t>(m), kLzrwChunkMax);
            if (written < 0) {
                throw Exception(UnexpandableChunkMessage(m));
            }
            piece.data = out_.get();
            piece.size = static_cast<std::size_t>(written);
        }
        return piece;
    }

private:
    Stream& source_;
    std::unique_ptr<unsigned char[]> in_, out_;
    std::unique_ptr<EntryInflater> inflater_;
};

void AfterPiece(DecodeState& state, Stream* target, std::int64_t written) {
    if (state.ProcessMessages) {
        state.ProcessMessages();
    }
    if (target != nullptr && state.Progress) {
        state.Progress(written, state.Continue);
    }
}

void WalkDeflate(DecodeState& state, PieceSource& pieces, Stream* target, BlockSummary& summary) {
    while (state.Continue) {
        const DeflatePiece piece = pieces.NextEntry(target != nullptr);
        const std::int32_t n = piece.length;
        if (n == 0) {
            // The end entry: the message pump runs, no progress step.
            if (state.ProcessMessages) {
                state.ProcessMessages();
            }
            break;
        }
        const std::int32_t size = n < 0 ? -n : n;
        if (target != nullptr) {
            if (!piece.ok) {
                state.ErrorCode = ecCompression;
                state.Continue = false;
            }
            // The bytes zlib produced are written also when it failed after producing some.
            target->WriteBuffer(piece.data, static_cast<std::int64_t>(piece.size));
        }
        summary.packedBytes += size;
        if (n < 0) {
            summary.storedBytes += size;
        }
        ++summary.pieces;
        AfterPiece(state, target, target != nullptr ? static_cast<std::int64_t>(piece.size) : 0);
    }
}

void WalkLzrw(DecodeState& state, PieceSource& pieces, Stream* target, BlockSummary& summary) {
    std::int32_t remaining = pieces.ChunkBytes();
    while (remaining > 0 && state.Continue) {
        const LzrwPiece piece = pieces.NextChunk(target != nullptr);
        if (target != nullptr) {
            target->WriteBuffer(piece.data, static_cast<std::int64_t>(piece.size));
        }
        remaining -= piece.length + 4;
        summary.packedBytes += piece.length;
        ++summary.pieces;
        AfterPiece(state, target, static_cast<std::int64_t>(piece.size));
    }
}

} // namespace

std::string UnexpandableChunkMessage(std::int32_t length) {
    return "Damaged archive: an LZRW1-KH chunk of " + std::to_string(length) +
           " bytes does not expand";
}

BlockSummary DecodeBlock(DecodeState& state, PieceSource& pieces, Stream* target) {
    BlockSummary summary;
    summary.method = pieces.Tag();
    if (summary.method == DataMethod::Lzrw1KH) {
        WalkLzrw(state, pieces, target, summary);
    } else {
        WalkDeflate(state, pieces, target, summary);
    }
    return summary;
}

BlockSummary DecodeFileData(DecodeState& state, Stream& source, Stream* target) {
    StreamPieces pieces(source);
    return DecodeBlock(state, pieces, target);
}

void DecodeDeflateData(DecodeState& state, Stream& source, Stream* target, BlockSummary& summary) {
    StreamPieces pieces(source);
    WalkDeflate(state, pieces, target, summary);
}

void DecodeLzrwData(DecodeState& state, Stream& source, Stream* target, BlockSummary& summary) {
    StreamPieces pieces(source);
    WalkLzrw(state, pieces, target, summary);
}

BlockSummary SkipDataBlock(Stream& source) {
    DecodeState state;
    return DecodeFileData(state, source, nullptr);
}

} // namespace setup
