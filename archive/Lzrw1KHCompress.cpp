// LZRW1-KH compressor: greedy hash matching with run items, stored form when nothing is gained.
#include "archive/Lzrw1KHCompress.h"

#include "archive/LZRW1KH.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace setup {
namespace {

constexpr int kHashBits = 13;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 18;
constexpr std::size_t kMaxDistance = 4095;
constexpr std::size_t kMinRun = 16;
constexpr std::size_t kMaxRun = 4111;
constexpr int kItemsPerGroup = 16;
// Positions without a match after which literals are taken in growing rows unsearched.
constexpr std::size_t kSkipAfter = 32;
// Room one more item needs in the worst case: a run (4 bytes) opening a new control word (2).
constexpr std::size_t kMaxItemWithControl = 6;

static_assert(kLzrwMaxChunkInput + 1 <= kLzrwBufferSize);
static_assert(kLzrwMaxChunkInput <= 65536, "hash table holds 16-bit positions");

inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline std::uint32_t Hash3(const std::uint8_t* p) {
    const std::uint32_t v =
        std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
    return (v * 2654435761u) >> (32 - kHashBits);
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

std::size_t Store(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    out[0] = kLzrwStoredFlag;
    if (size > 0) {
        std::memcpy(out + 1, in, size);
    }
    return size + 1;
}

} // namespace

std::size_t Lzrw1KHCompress(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    if (size > kLzrwMaxChunkInput) {
        throw std::length_error("LZRW1-KH chunk input larger than 32768 bytes");
    }
    // The compressed form must end up shorter than the stored one, which is size + 1 bytes and
    // is all the room the caller promises.
    const std::size_t limit = size + 1;

    // Candidate positions by hash of their next three bytes. A stale or colliding entry is
    // harmless: every candidate is verified against the input before it is used.
    std::uint16_t table[std::size_t(1) << kHashBits] = {};

    std::size_t op = 3;         // next output byte; 0 is the flag, 1..2 the first control word
    std::size_t controlPos = 1; // where the current group's control word goes
    unsigned control = 0;
    int items = 0; // items in the current group

    // Positions searched in a row without a match.
    std::size_t misses = 0;

    std::size_t p = 0;
    while (p < size) {
        if (op + kMaxItemWithControl > limit) {
            return Store(in, size, out);
        }
        // A control word is written only in front of an item that follows it: the decoder
        // reads one whenever input remains, so a trailing one would be taken for items.
        if (items == kItemsPerGroup) {
            out[controlPos] = std::uint8_t(control >> 8);
            out[controlPos + 1] = std::uint8_t(control);
            controlPos = op;
            op += 2;
            control = 0;
            items = 0;
        }
        const std::size_t left = size - p;

        if (left >= kMinRun && in[p] == in[p + 1]) {
            const std::size_t run = RunLength(in + p, left < kMaxRun ? left : kMaxRun);
            // A short row right after an equal byte costs less as one distance-1 copy.
            const bool copyIsCheaper = run <= kMaxMatch && p > 0 && in[p - 1] == in[p];
            if (run >= kMinRun && !copyIsCheaper) {
                const std::size_t count = run - kMinRun;
                out[op] = 0;
                out[op + 1] = std::uint8_t(count >> 8);
                out[op + 2] = std::uint8_t(count);
                out[op + 3] = in[p];
                op += 4;
                control |= 0x8000u >> items;
                ++items;
                p += run;
                misses = 0;
                continue;
            }
        }

        if (left >= kMinMatch) {
            const std::uint32_t h = Hash3(in + p);
            const std::size_t candidate = table[h];
            table[h] = std::uint16_t(p);
            const std::size_t distance = p - candidate;
            if (candidate < p && distance <= kMaxDistance) {
                const std::size_t length =
                    MatchLength(in + candidate, in + p, left < kMaxMatch ? left : kMaxMatch);
                if (length >= kMinMatch) {
                    out[op] = std::uint8_t(distance >> 4);
                    out[op + 1] = std::uint8_t((distance & 0x0F) << 4 | (length - kMinMatch));
                    op += 2;
                    control |= 0x8000u >> items;
                    ++items;
                    // Of the positions inside the match only the second is hashed: that keeps
                    // most of the gain of hashing them all at a third of the cost.
                    const std::size_t end = p + length;
                    if (p + 1 + kMinMatch <= size) {
                        table[Hash3(in + p + 1)] = std::uint16_t(p + 1);
                    }
                    p = end;
                    misses = 0;
                    continue;
                }
            }
        }

        out[op++] = in[p++];
        ++items;
        // After a long stretch without a match the data is probably incompressible here: take
        // growing rows of literals without searching at their positions.
        if (++misses >= kSkipAfter) {
            for (std::size_t extra = misses / kSkipAfter; extra > 0 && p < size; --extra) {
                if (items == kItemsPerGroup || op + 1 > limit) {
                    break; // the loop's head opens the next group and watches the room
                }
                out[op++] = in[p++];
                ++items;
            }
        }
    }

    if (op >= limit) {
        return Store(in, size, out);
    }
    out[0] = 0x00;
    out[controlPos] = std::uint8_t(control >> 8);
    out[controlPos + 1] = std::uint8_t(control);
    return op;
}

} // namespace setup
