// LZRW1-KH compressor: greedy hash matching (fastest, default) or the cheapest parse over every
// match in reach (max), with run items, and the stored form when nothing is gained.
#include "archive/codec/Lzrw1KHCompress.h"

#include "archive/codec/LZRW1KH.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace setup {
namespace {

constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 18;
constexpr std::size_t kMaxDistance = 4095;
constexpr std::size_t kMinRun = 16;
constexpr std::size_t kMaxRun = 4111;
constexpr int kItemsPerGroup = 16;
// Room one more copy or run item needs in the worst case: a run (4 bytes) opening a new control
// word (2).
constexpr std::size_t kMaxItemWithControl = 6;
// The greedy loops load 4 bytes at a position and compare 8 at a time, so they stop this far
// from the end; the rest goes out as literals.
constexpr std::size_t kGreedyTail = 8;
// Largest hash table of the greedy levels: two entries per byte of the largest chunk.
constexpr int kGreedyHashBits = 16;

static_assert(kLzrwMaxChunkInput + 1 <= kLzrwBufferSize);
static_assert(kLzrwMaxChunkInput <= 65535, "positions are held in 16 bits");

inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The first three bytes at a position as one number, the same on any byte order.
inline std::uint32_t First3(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
}

// The first kBytes (3 or 4) bytes at a position as one number, as First3 gives three; reads 4
// bytes either way, so the caller makes sure that there are.
template <std::size_t kBytes> inline std::uint32_t Head(const std::uint8_t* p) {
    if constexpr (kBytes == 4) {
        return Load32(p);
    } else if constexpr (std::endian::native == std::endian::little) {
        return Load32(p) & 0xFFFFFF;
    } else {
        return First3(p);
    }
}

template <int kBits> inline std::uint32_t Hash3(std::uint32_t first3) {
    return (first3 * 2654435761u) >> (32 - kBits);
}

// Hash3 for a table size chosen at run time: shift is 32 minus its bits.
inline std::uint32_t HashShifted(std::uint32_t head, int shift) {
    return (head * 2654435761u) >> shift;
}

// Number of equal leading bytes of a and b, at most `limit`.
inline std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
    std::size_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (n + 8 <= limit) {
            const std::uint64_t diff = Load64(a + n) ^ Load64(b + n);
            if (diff != 0) {
                return n + std::size_t(std::countr_zero(diff)) / 8;
            }
            n += 8;
        }
    }
    while (n < limit && a[n] == b[n]) {
        ++n;
    }
    return n;
}

// Length of the row of bytes equal to p[0], at most `limit`.
inline std::size_t RunLength(const std::uint8_t* p, std::size_t limit) {
    const std::uint64_t pattern = 0x0101010101010101ull * p[0];
    std::size_t n = 0;
    while (n + 8 <= limit && Load64(p + n) == pattern) {
        n += 8;
    }
    while (n < limit && p[n] == p[0]) {
        ++n;
    }
    return n;
}

// Whether a row of `run` bytes at p is better written as a run item than as copies. A short row
// right after an equal byte costs less as one distance-1 copy.
inline bool TakeRun(const std::uint8_t* p, std::size_t run, bool atStart) {
    return run >= kMinRun && !(run <= kMaxMatch && !atStart && p[-1] == p[0]);
}

std::size_t Store(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    out[0] = kLzrwStoredFlag;
    if (size > 0) {
        std::memcpy(out + 1, in, size);
    }
    return size + 1;
}

// Writes the items of a compressed chunk. A control word is opened only in front of an item
// that follows it: the decoder reads one whenever input remains, so a trailing one would be
// taken for items. The caller checks the room (Fits) before it writes.
class ChunkOut {
public:
    ChunkOut(std::uint8_t* out, std::size_t limit) : out_(out), limit_(limit) {}

    // Whether `literals` literals and one more item still leave the chunk shorter than `limit`.
    bool Fits(std::size_t literals) const {
        return op_ + literals + 2 * (literals / kItemsPerGroup + 1) + kMaxItemWithControl <= limit_;
    }

    // `n` literals from p; `readable` bytes from p on may be read (at least n).
    void Literals(const std::uint8_t* p, std::size_t n, std::size_t readable) {
        while (n > 0) {
            Open();
            const std::size_t k = std::min<std::size_t>(n, std::size_t(kItemsPerGroup - items_));
            if (readable >= kItemsPerGroup && op_ + kItemsPerGroup <= limit_) {
                // One fixed block, most of the time: the bytes past k are overwritten next.
                std::memcpy(out_ + op_, p, kItemsPerGroup);
            } else {
                std::memcpy(out_ + op_, p, k);
            }
            readable -= k;
            op_ += k;
            p += k;
            n -= k;
            items_ += int(k);
        }
    }

    void Copy(std::size_t distance, std::size_t length) {
        Open();
        out_[op_] = std::uint8_t(distance >> 4);
        out_[op_ + 1] = std::uint8_t((distance & 0x0F) << 4 | (length - kMinMatch));
        op_ += 2;
        Mark();
    }

    void Run(std::size_t count, std::uint8_t value) {
        Open();
        const std::size_t n = count - kMinRun;
        out_[op_] = 0;
        out_[op_ + 1] = std::uint8_t(n >> 8);
        out_[op_ + 2] = std::uint8_t(n);
        out_[op_ + 3] = value;
        op_ += 4;
        Mark();
    }

    // The chunk's length, or 0 when it is not shorter than `limit`.
    std::size_t Finish() {
        if (op_ >= limit_) {
            return 0;
        }
        out_[0] = 0x00;
        PutControl();
        return op_;
    }

private:
    void Open() {
        if (items_ == kItemsPerGroup) {
            PutControl();
            controlPos_ = op_;
            op_ += 2;
            control_ = 0;
            items_ = 0;
        }
    }
    void Mark() {
        control_ |= 0x8000u >> items_;
        ++items_;
    }
    void PutControl() {
        out_[controlPos_] = std::uint8_t(control_ >> 8);
        out_[controlPos_ + 1] = std::uint8_t(control_);
    }

    std::uint8_t* out_;
    std::size_t limit_;
    std::size_t op_ = 3;         // 0 is the flag, 1..2 the first control word
    std::size_t controlPos_ = 1; // where the current group's control word goes
    unsigned control_ = 0;
    int items_ = 0; // items in the current group
};

// The greedy levels: at each position the run there, the previous copy's distance right after
// a copy, or the one candidate that its first kMin bytes hash to, else a literal. Matches of at
// least kMin bytes count (4 makes fewer, longer items: faster, and on text not even larger).
// After a row of positions without a match the search steps over
// positions, further the longer the row: such data is probably incompressible here, and the
// positions stepped over go out as literals unsearched.
template <std::size_t kMin, int kSkipShift, bool kHashInside>
std::size_t CompressGreedy(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    // The compressed form must end up shorter than the stored one, which is size + 1 bytes and
    // is all the room the caller promises.
    ChunkOut chunk(out, size + 1);
    // Candidate positions by hash of their first kMin bytes. A stale or colliding entry is
    // harmless: every candidate is verified against the input before it is used. About two
    // entries per input byte: every collision hides a match and costs a search at the next
    // position, which weighs more than the cache a larger table takes (a 2^13 table made the
    // default level 20 % slower on programs, and 0.6 % larger). Only the part the input's size
    // calls for is cleared and used, so that a small file does not pay for a large table.
    std::uint16_t table[std::size_t(1) << kGreedyHashBits];
    const int hashBits = std::clamp(int(std::bit_width(size)) + 1, 12, kGreedyHashBits);
    const int hashShift = 32 - hashBits;
    std::fill_n(table, std::size_t(1) << hashBits, std::uint16_t(0));

    std::size_t anchor = 0; // first byte not yet written
    std::size_t p = 0;
    std::size_t misses = 0;       // positions searched in a row without a match
    std::size_t lastDistance = 0; // of the latest copy, 0 before the first
    const std::size_t end = size > kGreedyTail ? size - kGreedyTail : 0;
    while (p < end) {
        const std::uint32_t v = Load32(in + p);
        if (v == 0x01010101u * (v & 0xFF)) {
            const std::size_t run = RunLength(in + p, std::min(size - p, kMaxRun));
            if (TakeRun(in + p, run, p == 0)) {
                if (!chunk.Fits(p - anchor)) {
                    return Store(in, size, out);
                }
                chunk.Literals(in + anchor, p - anchor, size - anchor);
                chunk.Run(run, in[p]);
                p += run;
                anchor = p;
                misses = 0;
                continue;
            }
        }
        const std::uint32_t head = Head<kMin>(in + p);
        // Right after a copy, the same distance again: a long repeat goes on in copies of at
        // most 18 bytes, and this finds the next one without a table lookup.
        if (p == anchor && lastDistance != 0 && Head<kMin>(in + p - lastDistance) == head) {
            const std::size_t length =
                kMin + MatchLength(in + p - lastDistance + kMin, in + p + kMin,
                                   std::min(size - p, kMaxMatch) - kMin);
            if (!chunk.Fits(0)) {
                return Store(in, size, out);
            }
            chunk.Copy(lastDistance, length);
            p += length;
            anchor = p;
            continue;
        }
        const std::uint32_t h = HashShifted(head, hashShift);
        const std::size_t candidate = table[h];
        table[h] = std::uint16_t(p);
        const std::size_t distance = p - candidate;
        if (candidate < p && distance <= kMaxDistance && Head<kMin>(in + candidate) == head) {
            const std::size_t length = kMin + MatchLength(in + candidate + kMin, in + p + kMin,
                                                          std::min(size - p, kMaxMatch) - kMin);
            if (!chunk.Fits(p - anchor)) {
                return Store(in, size, out);
            }
            chunk.Literals(in + anchor, p - anchor, size - anchor);
            chunk.Copy(distance, length);
            lastDistance = distance;
            // Of the positions inside the match only the second is hashed: that keeps most of
            // the gain of hashing them all at a third of the cost.
            if (kHashInside) {
                table[HashShifted(Head<kMin>(in + p + 1), hashShift)] = std::uint16_t(p + 1);
            }
            p += length;
            anchor = p;
            misses = 0;
            continue;
        }
        ++misses;
        p += 1 + (misses >> kSkipShift);
    }
    if (!chunk.Fits(size - anchor)) {
        return Store(in, size, out);
    }
    chunk.Literals(in + anchor, size - anchor, size - anchor);
    const std::size_t n = chunk.Finish();
    return n > 0 ? n : Store(in, size, out);
}

// ---- Max: the cheapest parse ------------------------------------------------------------------
// Every item costs its bytes and one control bit, so in bits: a literal 9, a copy 17 and a run
// 33. The longest match at each position is found through hash chains over the whole window;
// every shorter length at the same distance is a match as well, and all distances cost the
// same, so the cheapest way from every position to the end follows from the one behind it.
constexpr std::uint32_t kLiteralBits = 9;
constexpr std::uint32_t kCopyBits = 17;
constexpr std::uint32_t kRunBits = 33;
constexpr int kChainHashBits = 15;
// Candidates looked at per position: enough to find the longest match nearly always in a
// 4095-byte window, few enough to keep the level's speed reasonable.
constexpr int kChainDepth = 64;

struct ParseState {
    std::uint16_t head[std::size_t(1) << kChainHashBits]; // position + 1 of the latest, 0 none
    std::uint16_t prev[kLzrwMaxChunkInput];               // the same, one link further back
    std::uint16_t matchDistance[kLzrwMaxChunkInput];
    std::uint8_t matchLength[kLzrwMaxChunkInput]; // 0: none
    std::uint16_t runLength[kLzrwMaxChunkInput];  // equal bytes from here, at most kMaxRun
    std::uint32_t cost[kLzrwMaxChunkInput + 1];   // bits from here to the end
    std::uint16_t step[kLzrwMaxChunkInput];       // the cheapest item's input bytes
};

std::size_t CompressMax(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    // About 400 KiB; one per thread, kept for its next chunk.
    thread_local std::unique_ptr<ParseState> kept;
    if (!kept) {
        kept = std::make_unique<ParseState>();
    }
    ParseState& s = *kept;
    std::fill(std::begin(s.head), std::end(s.head), std::uint16_t(0));

    // Longest match at every position.
    for (std::size_t p = 0; p < size; ++p) {
        s.matchLength[p] = 0;
        if (size - p < kMinMatch) {
            continue;
        }
        const std::uint32_t h = Hash3<kChainHashBits>(First3(in + p));
        const std::size_t limit = std::min(size - p, kMaxMatch);
        std::size_t best = kMinMatch - 1;
        std::size_t bestDistance = 0;
        int depth = kChainDepth;
        for (std::size_t c = s.head[h]; c != 0 && depth > 0; c = s.prev[c - 1], --depth) {
            const std::size_t candidate = c - 1;
            const std::size_t distance = p - candidate;
            if (distance > kMaxDistance) {
                break;
            }
            if (in[candidate + best] != in[p + best]) {
                continue;
            }
            const std::size_t length = MatchLength(in + candidate, in + p, limit);
            if (length > best) {
                best = length;
                bestDistance = distance;
                if (best == limit) {
                    break;
                }
            }
        }
        if (best >= kMinMatch) {
            s.matchLength[p] = std::uint8_t(best);
            s.matchDistance[p] = std::uint16_t(bestDistance);
        }
        s.prev[p] = s.head[h];
        s.head[h] = std::uint16_t(p + 1);
    }

    // Rows of equal bytes, from the end.
    for (std::size_t p = size; p-- > 0;) {
        const bool same = p + 1 < size && in[p + 1] == in[p];
        s.runLength[p] =
            same ? std::uint16_t(std::min<std::size_t>(s.runLength[p + 1] + 1u, kMaxRun))
                 : std::uint16_t(1);
    }

    // The cheapest parse, from the end.
    s.cost[size] = 0;
    for (std::size_t p = size; p-- > 0;) {
        std::uint32_t best = s.cost[p + 1] + kLiteralBits;
        std::size_t bestStep = 1;
        for (std::size_t length = kMinMatch; length <= s.matchLength[p]; ++length) {
            const std::uint32_t c = s.cost[p + length] + kCopyBits;
            if (c < best) {
                best = c;
                bestStep = length;
            }
        }
        const std::size_t run = s.runLength[p];
        if (run >= kMinRun) {
            // A shorter run only pays when its end meets a cheaper place; those lie near the
            // row's end.
            for (std::size_t count = std::max(kMinRun, run > kMaxMatch ? run - kMaxMatch : 0);
                 count <= run; ++count) {
                const std::uint32_t c = s.cost[p + count] + kRunBits;
                if (c < best) {
                    best = c;
                    bestStep = count;
                }
            }
        }
        s.cost[p] = best;
        s.step[p] = std::uint16_t(bestStep);
    }

    ChunkOut chunk(out, size + 1);
    std::size_t anchor = 0;
    for (std::size_t p = 0; p < size;) {
        const std::size_t step = s.step[p];
        if (step == 1) {
            ++p;
            continue;
        }
        if (!chunk.Fits(p - anchor)) {
            return Store(in, size, out);
        }
        chunk.Literals(in + anchor, p - anchor, size - anchor);
        // A copy is at most kMaxMatch long, a run at least kMinRun; the two ranges overlap at
        // 16 to 18, where the cost decided on a copy whenever one was there.
        if (step <= s.matchLength[p]) {
            chunk.Copy(s.matchDistance[p], step);
        } else {
            chunk.Run(step, in[p]);
        }
        p += step;
        anchor = p;
    }
    if (!chunk.Fits(size - anchor)) {
        return Store(in, size, out);
    }
    chunk.Literals(in + anchor, size - anchor, size - anchor);
    const std::size_t n = chunk.Finish();
    return n > 0 ? n : Store(in, size, out);
}

} // namespace

std::size_t Lzrw1KHCompress(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                            LzrwLevel level) {
    if (size > kLzrwMaxChunkInput) {
        throw std::length_error("LZRW1-KH chunk input larger than 32768 bytes");
    }
    switch (level) {
    case LzrwLevel::Fastest:
        return CompressGreedy<4, 3, false>(in, size, out);
    case LzrwLevel::Max:
        return CompressMax(in, size, out);
    case LzrwLevel::Default:
        break;
    }
    return CompressGreedy<3, 3, true>(in, size, out);
}

} // namespace setup
