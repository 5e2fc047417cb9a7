// The data-block walker: EC2 entries through zlib, ECS chunks through LZRW1-KH, or reading past.
#include "archive/DecodeState.h"

#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "archive/LZRW1KH.h"
#include "platform/Exceptions.h"

namespace setup {

namespace {

voidpf ZAlloc(voidpf, uInt items, uInt size) {
    return std::malloc(static_cast<std::size_t>(items) * size);
}

void ZFree(voidpf, voidpf block) {
    std::free(block);
}

// Inflates one compressed entry into `out` (kDeflateEntryMax bytes). Returns the bytes produced
// and whether the entry was a complete zlib stream of at most kDeflateEntryMax bytes; a stream
// that is cut short, asks for a dictionary or decodes to more is a failure, not a success.
std::pair<std::size_t, bool> InflateEntry(unsigned char* in, std::size_t size, unsigned char* out) {
    z_stream zs{};
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    zs.opaque = Z_NULL;
    if (inflateInit(&zs) < 0) {
        return {0, false};
    }
    zs.next_in = in;
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = out;
    zs.avail_out = kDeflateEntryMax;
    int ret = inflate(&zs, Z_NO_FLUSH);
    std::size_t produced = zs.total_out;
    if (ret == Z_OK && zs.avail_out == 0) {
        // The output is full: the stream may still end here (its last code and checksum
        // unread), or it holds more than an entry may.
        unsigned char extra;
        zs.next_out = &extra;
        zs.avail_out = 1;
        ret = inflate(&zs, Z_NO_FLUSH);
        if (zs.total_out > static_cast<uLong>(kDeflateEntryMax)) {
            ret = Z_DATA_ERROR;
        }
    }
    inflateEnd(&zs);
    return {produced, ret == Z_STREAM_END};
}

void AfterPiece(DecodeState& state, Stream* target, std::int64_t written) {
    if (state.ProcessMessages) {
        state.ProcessMessages();
    }
    if (target != nullptr && state.Progress) {
        state.Progress(written, state.Continue);
    }
}

} // namespace

BlockSummary DecodeFileData(DecodeState& state, Stream& source, Stream* target) {
    BlockSummary summary;
    summary.method = ReadMethodTag(source);
    if (summary.method == DataMethod::Lzrw1KH) {
        DecodeLzrwData(state, source, target, summary);
    } else {
        DecodeDeflateData(state, source, target, summary);
    }
    return summary;
}

void DecodeDeflateData(DecodeState& state, Stream& source, Stream* target, BlockSummary& summary) {
    std::unique_ptr<unsigned char[]> in, out;
    if (target != nullptr) {
        in = std::make_unique_for_overwrite<unsigned char[]>(kDeflateEntryMax);
        out = std::make_unique_for_overwrite<unsigned char[]>(kDeflateEntryMax);
    }
    std::int32_t n = 1;
    while (n != 0 && state.Continue) {
        n = source.ReadInt32();
        if (n == 0) {
            // The end entry: the message pump runs, no progress step.
            if (state.ProcessMessages) {
                state.ProcessMessages();
            }
            break;
        }
        if (n < -kDeflateEntryMax || n > kDeflateEntryMax) {
            throw Exception(DamagedEntryMessage(n));
        }
        const std::int32_t size = n < 0 ? -n : n;
        std::size_t written = 0;
        if (target != nullptr) {
            source.ReadBuffer(in.get(), size);
            if (n > 0) {
                bool ok;
                std::tie(written, ok) = InflateEntry(in.get(), static_cast<std::size_t>(size), out.get());
                if (!ok) {
                    state.ErrorCode = ecCompression;
                    state.Continue = false;
                }
                target->WriteBuffer(out.get(), static_cast<std::int64_t>(written));
            } else {
                written = static_cast<std::size_t>(size);
                target->WriteBuffer(in.get(), size);
            }
        } else {
            source.Seek(size, SeekOrigin::Current);
        }
        summary.packedBytes += size;
        if (n < 0) {
            summary.storedBytes += size;
        }
        ++summary.pieces;
        AfterPiece(state, target, static_cast<std::int64_t>(written));
    }
}

void DecodeLzrwData(DecodeState& state, Stream& source, Stream* target, BlockSummary& summary) {
    auto in = std::make_unique_for_overwrite<unsigned char[]>(kLzrwChunkMax);
    std::unique_ptr<unsigned char[]> out;
    if (target != nullptr) {
        out = std::make_unique_for_overwrite<unsigned char[]>(kLzrwChunkMax);
    }
    std::int32_t remaining = source.ReadInt32();
    while (remaining > 0 && state.Continue) {
        const std::int32_t m = source.ReadInt32();
        if (m < 1 || m > kLzrwChunkMax) {
            throw Exception(DamagedChunkMessage(m));
        }
        // Read in full also when reading past: the chunks carry no position of their own.
        source.ReadBuffer(in.get(), m);
        int written = 0;
        if (target != nullptr) {
            written = Lzrw1KHDecompress(in.get(), out.get(), static_cast<std::uint16_t>(m),
                                        kLzrwChunkMax);
            if (written < 0) {
                throw Exception("Damaged archive: an LZRW1-KH chunk of " + std::to_string(m) +
                                " bytes does not expand");
            }
            target->WriteBuffer(out.get(), written);
        }
        remaining -= m + 4;
        summary.packedBytes += m;
        ++summary.pieces;
        AfterPiece(state, target, written);
    }
}

BlockSummary SkipDataBlock(Stream& source) {
    DecodeState state;
    return DecodeFileData(state, source, nullptr);
}

} // namespace setup
