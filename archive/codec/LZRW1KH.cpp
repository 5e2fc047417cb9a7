// LZRW1-KH decompressor: a fast path for the bulk of a chunk, a checked path near its ends.
#include "archive/codec/LZRW1KH.h"

#include <cstring>

namespace setup {
namespace {

// Control bits per control word; an item is at most 4 bytes (a run).
constexpr int kItemsPerGroup = 16;
constexpr std::size_t kMaxItemSize = 4;
// The fast path copies literals 16 at a time, so it may read up to 16 bytes past its last item.
constexpr std::size_t kLiteralBlock = 16;
// Input the fast path needs in front of a group's first item: every item of the group and the
// over-read of a literal block are then inside the chunk without further tests.
constexpr std::size_t kFastInputMargin = kItemsPerGroup * kMaxItemSize + kLiteralBlock;
// Output room the fast path needs in front of a group: 16 items of at most 18 bytes (runs are
// checked on their own) and the literal block written after the last of them, which is 16
// bytes past its end when the row is empty. (A back-reference writes 24 bytes from its start,
// so the last one written by a group ends at most 15 * 18 + 24 bytes on, inside that room.)
constexpr std::size_t kFastOutputMargin = 16 * 18 + 16;

inline void Copy8(std::uint8_t* dst, const std::uint8_t* src) {
    std::memcpy(dst, src, 8);
}
inline void Copy16(std::uint8_t* dst, const std::uint8_t* src) {
    std::memcpy(dst, src, 16);
}

// Copies 18 bytes (and up to 6 more) of a back-reference with distance 1 to 7: four bytes one
// by one, four more from a source moved so that the pattern stays in phase, and then 8-byte
// blocks from a source no later than the destination's first byte, again a whole number of
// periods back, so that every block reads only bytes already written.
inline void CopyShortDistance(std::uint8_t* dst, std::size_t distance) {
    static constexpr int kForward[8] = {0, 1, 2, 1, 0, 4, 4, 4};
    static constexpr int kBack[8] = {0, 0, 0, -1, -4, 1, 2, 3};
    const std::uint8_t* src = dst - distance;
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    dst[3] = src[3];
    src += kForward[distance];
    std::memcpy(dst + 4, src, 4);
    src -= kBack[distance];
    Copy8(dst + 8, src);
    Copy8(dst + 16, src + 8);
}

// The control bits of a group in the order the items use them, the next item's bit at bit 0,
// with a marker bit above the last one: when only the marker is left (the word is 1), the
// group is done. Low-first order lets the fast path measure a row of literals with a trailing
// zero count: a fast instruction on current processors that even baseline x86-64 code gets
// (compilers emit it in an encoding that older processors read as a bit scan), where a leading
// zero count falls back to a slower bit scan.
constexpr std::uint32_t kGroupDone = 1;

constexpr auto kReversedBytes = [] {
    struct Table {
        std::uint8_t v[256];
    } t{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        for (int k = 0; k < 8; ++k) {
            r |= (b >> k & 1u) << (7 - k);
        }
        t.v[b] = std::uint8_t(r);
    }
    return t;
}();

// A control word as it stands in the chunk (2 bytes, the first item's bit the highest), as the
// bits of a new group.
inline std::uint32_t GroupBits(const std::uint8_t* controlWord) {
    return std::uint32_t(kReversedBytes.v[controlWord[0]]) |
           std::uint32_t(kReversedBytes.v[controlWord[1]]) << 8 | 1u << kItemsPerGroup;
}

// Literals at the start of the group's remaining bits: their trailing zeros. The marker keeps
// the word from being zero, which the builtin needs and the compiler cannot see for itself.
inline int CountLiterals(std::uint32_t bits) {
#if defined(__clang__) && (defined(__x86_64__) || defined(__i386__)) && !defined(__BMI__)
    // Clang writes a plain bit scan here, which halves the fast path's speed on current
    // processors; with the REP prefix the same instruction is the trailing zero count where
    // that exists (what GCC emits for the builtin), and for a word that is not zero both give
    // the same result.
    std::uint32_t n;
    __asm__("rep bsf %1, %0" : "=r"(n) : "r"(bits) : "cc");
    return int(n);
#else
    return __builtin_ctz(bits);
#endif
}

// Largest back-reference distance: 12 bits.
constexpr std::size_t kMaxDistance = 4095;

struct Cursor {
    std::size_t pos;    // read position in the chunk
    std::size_t out;    // write position in the output
    std::uint32_t bits; // control bits not yet used, as GroupBits gives them
};

// Decodes the rest of a compressed chunk with every item tested against both buffer ends.
int DecodeChecked(const std::uint8_t* input, std::size_t size, std::uint8_t* output,
                  std::size_t capacity, Cursor c) {
    while (c.pos < size) {
        if (c.bits == kGroupDone) {
            // The decoder reads the item after a control word without testing the position
            // again, so a valid chunk always has an item there: a chunk that ends inside a
            // control word or right after one is cut off.
            if (size - c.pos < 3) {
                return kLzrwInvalidChunk;
            }
            c.bits = GroupBits(input + c.pos);
            c.pos += 2;
        }
        if ((c.bits & 1) == 0) {
            if (c.out == capacity) {
                return kLzrwInvalidChunk;
            }
            output[c.out++] = input[c.pos++];
        } else {
            if (size - c.pos < 2) {
                return kLzrwInvalidChunk;
            }
            const unsigned b1 = input[c.pos + 1];
            const std::size_t distance = std::size_t(input[c.pos]) << 4 | b1 >> 4;
            if (distance == 0) {
                if (size - c.pos < 4) {
                    return kLzrwInvalidChunk;
                }
                const std::size_t count = (b1 << 8 | input[c.pos + 2]) + 16;
                if (count > capacity - c.out) {
                    return kLzrwInvalidChunk;
                }
                std::memset(output + c.out, input[c.pos + 3], count);
                c.pos += 4;
                c.out += count;
            } else {
                const std::size_t length = (b1 & 0x0F) + 3;
                if (distance > c.out || length > capacity - c.out) {
                    return kLzrwInvalidChunk;
                }
                for (std::size_t k = 0; k < length; ++k) {
                    output[c.out + k] = output[c.out - distance + k];
                }
                c.pos += 2;
                c.out += length;
            }
        }
        c.bits >>= 1;
    }
    return int(c.out);
}

// How a group of the fast path ended.
enum class GroupEnd {
    kDone,    // all its items decoded; the cursor is after the last of them
    kHandOff, // a run left too little output room: the checked path goes on from the cursor
    kInvalid, // a back-reference before the output's start or a run past its end
};

// Decodes the group at the cursor (its control bits loaded, pos at its first item) without
// testing positions: the caller has made sure that kFastInputMargin bytes of input and
// kFastOutputMargin bytes of output room lie ahead. With kFar, at least kMaxDistance bytes are
// already written, so no back-reference can reach before the output's start and that test
// falls away.
template <bool kFar>
[[gnu::always_inline]] inline GroupEnd FastGroup(const std::uint8_t* in, std::uint8_t* outBase,
                                                 std::size_t capacity, Cursor& c) {
    // Each step is a row of literals (often empty) followed by one copy item, so whether the
    // next item is a literal or a copy is never a branch: that choice is as good as random in
    // real data. The marker ends a row of literals at the group's end.
    // The bits stay where they are: clearing the lowest one is a shorter chain from step to
    // step than shifting by the row's length, and `at` is the group position of the next item.
    std::uint32_t bits = c.bits;
    unsigned at = 0;
    const std::uint8_t* ip = in + c.pos;
    std::uint8_t* op = outBase + c.out;
    for (;;) {
        // A row of literals, possibly empty, copied as one block.
        const unsigned next = unsigned(CountLiterals(bits));
        const std::size_t literals = next - at;
        Copy16(op, ip);
        ip += literals;
        op += literals;
        const std::uint32_t rest = bits & (bits - 1);
        if (rest == 0) {
            // Only the marker was left.
            bits >>= next;
            break;
        }
        bits = rest;
        at = next + 1;
        const unsigned item = unsigned(ip[0]) << 8 | ip[1];
        const std::size_t distance = item >> 4;
        const std::size_t length = (item & 0x0F) + 3;
        const std::size_t written = std::size_t(op - outBase);
        if (distance >= 8 && (kFar || distance <= written)) {
            // The usual back-reference: each 8-byte block reads only bytes that are final.
            const std::uint8_t* const src = op - distance;
            Copy8(op, src);
            Copy8(op + 8, src + 8);
            Copy8(op + 16, src + 16);
            ip += 2;
            op += length;
        } else if (distance == 0) {
            const std::size_t count = (item << 8 | ip[2]) + 16;
            if (count > capacity - written) {
                return GroupEnd::kInvalid;
            }
            std::memset(op, ip[3], count);
            ip += 4;
            op += count;
            if (capacity - written - count < kFastOutputMargin) {
                // The run left too little room for the group's other items (or for the block
                // write that ends it).
                c = Cursor{std::size_t(ip - in), std::size_t(op - outBase), bits >> at};
                return GroupEnd::kHandOff;
            }
        } else {
            if (!kFar && distance > written) {
                return GroupEnd::kInvalid;
            }
            CopyShortDistance(op, distance);
            ip += 2;
            op += length;
        }
    }
    c = Cursor{std::size_t(ip - in), std::size_t(op - outBase), bits};
    return GroupEnd::kDone;
}

} // namespace

int Lzrw1KHDecompress(const std::uint8_t* Input, std::uint8_t* Output, std::uint16_t InputSize,
                      std::size_t OutputCapacity) {
    if (InputSize == 0) {
        return kLzrwInvalidChunk;
    }
    const std::size_t size = InputSize;
    if (Input[0] == kLzrwStoredFlag) {
        const std::size_t count = size - 1;
        if (count > OutputCapacity) {
            return kLzrwInvalidChunk;
        }
        if (count > 0) {
            std::memcpy(Output, Input + 1, count);
        }
        return int(count);
    }
    // A flag and a control word alone expand to nothing. Chunks of one or two bytes hold only
    // part of a control word that no item would use; they expand to nothing as well, and the
    // missing bytes are not read.
    if (size <= 3) {
        return 0;
    }

    Cursor c{3, 0, GroupBits(Input + 1)};
    const std::uint8_t* in = Input;
    std::uint8_t* const outBase = Output;
    const std::size_t capacity = OutputCapacity;

    // Fast path: whole groups far from both ends of the chunk and of the output.
    while (size - c.pos >= kFastInputMargin && capacity - c.out >= kFastOutputMargin) {
        const GroupEnd end = c.out >= kMaxDistance ? FastGroup<true>(in, outBase, capacity, c)
                                                   : FastGroup<false>(in, outBase, capacity, c);
        if (end == GroupEnd::kInvalid) {
            return kLzrwInvalidChunk;
        }
        if (end == GroupEnd::kHandOff) {
            break;
        }
        // The group took at most 64 of the margin's 80 bytes, so the next control word and an
        // item after it are inside the chunk.
        c.bits = GroupBits(in + c.pos);
        c.pos += 2;
    }
    return DecodeChecked(in, size, outBase, capacity, c);
}

} // namespace setup
