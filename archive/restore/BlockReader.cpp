// Reading a data block piece by piece, with every length checked before anything is read.
#include "archive/restore/BlockReader.h"

#include "archive/codec/LZRW1KH.h"
#include "platform/Exceptions.h"

namespace setup {

// Walks a data block piece by piece: Begin reads the tag and sets the method and end state, then
// Next or NextPacked is called until a piece comes back with `last` set. Both go through Read,
// which checks the length, fetches the bytes and updates done_. Next decodes at once, while
// NextPacked hands compressed bytes back with `pending` set, for Decode to finish. A null `out`
// moves past a piece without decoding it.
BlockReader::BlockReader() : in_(std::make_unique_for_overwrite<unsigned char[]>(kLzrwChunkMax)) {}

BlockReader::~BlockReader() = default;

BlockStart BlockReader::Begin(Stream& source) {
    // Set first, so that if reading the tag or count throws, the reader stands as finished and not
    // in the previous block's state.
    done_ = true;
    method_ = ReadMethodTag(source);
    if (method_ == DataMethod::Lzrw1KH) {
        remaining_ = source.ReadInt32();
        // An ECS block states its byte count up front and may be empty; an EC2 block shows its end
        // only when Read meets the zero entry.
        done_ = remaining_ <= 0;
    } else {
        done_ = false;
    }
    return {method_, done_};
}

BlockPiece BlockReader::Next(Stream& source, unsigned char* out) {
    BlockPiece piece = Read(source, out, in_.get(), nullptr);
    // Copied after Read, which may just have changed done_.
    piece.last = done_;
    return piece;
}

BlockPiece BlockReader::NextPacked(Stream& source, unsigned char* out, unsigned char* packed,
                                   bool& pending) {
    pending = false;
    BlockPiece piece = Read(source, out, packed, &pending);
    piece.last = done_;
    return piece;
}

void BlockReader::Decode(DataMethod method, BlockPiece& piece, const unsigned char* packed,
                         unsigned char* out, EntryInflater& inflater) {
    // Works on its arguments alone, so a pending piece can be decoded after the reader has moved
    // on, given its own packed bytes and an inflater.
    if (method == DataMethod::Lzrw1KH) {
        Expand(piece, packed, out);
        return;
    }
    piece.data = out;
    const auto result = inflater.Inflate(packed, static_cast<std::size_t>(piece.length), out);
    piece.size = result.produced;
    piece.trailing = result.trailing;
    piece.state = result.ok ? PieceState::Decoded : PieceState::Failed;
}

void BlockReader::Expand(BlockPiece& piece, const unsigned char* packed, unsigned char* out) {
    piece.data = out;
    const int written =
        Lzrw1KHDecompress(packed, out, static_cast<std::uint16_t>(piece.length), kLzrwChunkMax);
    piece.state = written >= 0 ? PieceState::Decoded : PieceState::Failed;
    piece.size = written >= 0 ? static_cast<std::size_t>(written) : 0;
}

BlockPiece BlockReader::Read(Stream& source, unsigned char* out, unsigned char* packed,
                             bool* pending) {
    BlockPiece piece;
    piece.length = source.ReadInt32();
    const std::int32_t n = piece.length;
    if (method_ == DataMethod::Deflate) {
        if (n == 0) {
            done_ = true;
            return piece;
        }
        // Checked before the sign is dropped: negating the lowest 32-bit value would overflow.
        if (n < -kDeflateEntryMax || n > kDeflateEntryMax) {
            throw Exception(DamagedEntryMessage(n));
        }
        // The sign tells the form: -500 is 500 stored bytes, 500 is 500 compressed ones.
        const std::int32_t size = n < 0 ? -n : n;
        if (out == nullptr) {
            // Past the end of the volume raises nothing here; the next read comes up short.
            source.Seek(size, SeekOrigin::Current);
            return piece;
        }
        // Stored bytes go straight where they are wanted.
        unsigned char* in = n < 0 ? out : packed;
        if (source.Read(in, size) != size) {
            // A short EC2 entry is reported in the piece's state, whereas a short ECS chunk raises
            // from ReadBuffer.
            piece.state = PieceState::CutShort;
            return piece;
        }
        if (n < 0) {
            piece.state = PieceState::Decoded;
            piece.data = out;
            piece.size = static_cast<std::size_t>(size);
            return piece;
        }
        if (pending != nullptr) {
            *pending = true;
            return piece;
        }
        // Created at the first compressed entry decoded here and reused for later ones.
        if (!inflater_) {
            inflater_ = std::make_unique<EntryInflater>();
        }
        Decode(method_, piece, in, out, *inflater_);
        return piece;
    }

    if (n < 1 || n > kLzrwChunkMax) {
        throw Exception(DamagedChunkMessage(n));
    }
    // Read in full also when reading past: the chunks carry no position of their own. Read
    // past, the chunk lands in the reader's own buffer.
    unsigned char* in = out != nullptr ? packed : in_.get();
    source.ReadBuffer(in, n);
    // The block's count covers each chunk's 4-byte length word too: 1008 with two chunks of 500
    // goes to 504, then 0, which ends the block.
    remaining_ -= n + 4;
    done_ = remaining_ <= 0;
    if (out != nullptr) {
        if (pending != nullptr) {
            *pending = true;
            return piece;
        }
        Expand(piece, in, out);
    }
    return piece;
}

} // namespace setup
