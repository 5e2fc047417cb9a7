// LZRW1-KH decompressor: a fast path for the bulk of a chunk, a checked path near its ends.
#include "archive/LZRW1KH.h"

#include <bit>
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
// bytes past its end when the row is empty. (A back-reference writes 32 bytes from its start,
// which the 16 bytes of the next item's slot and the literal block cover.)
constexpr std::size_t kFastOutputMargin = 16 * 18 + 16;

inline void Copy8(std::uint8_t* dst, const std::uint8_t* src) {
    std::memcpy(dst, src, 8);
}
inline void Copy16(std::uint8_t* dst, const std::uint8_t* src) {
    std::memcpy(dst, src, 16);
}

// Copies 18 bytes (and up to 6 more) of a back-reference with distance 2 to 7: four bytes one
// by one, four more from a source moved so that the pattern stays in phase, and then 8-byte
// blocks from a source at least 8 bytes behind, again a whole number of periods back.
inline void CopyShortDistance(std::uint8_t* dst, const std::uint8_t* src, std::size_t distance) {
    static constexpr int kForward[8] = {0, 0, 2, 1, 0, 4, 4, 4};
    static constexpr int kBack[8] = {0, 0, 0, -1, -4, 1, 2, 3};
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

struct Cursor {
    std::size_t pos;  // read position in the chunk
    std::size_t out;  // write position in the output
    unsigned control; // control word, the next item's bit at bit 15
    int bitsLeft;     // control bits not yet used
};

// Decodes the rest of a compressed chunk with every item tested against both buffer ends.
int DecodeChecked(const std::uint8_t* input, std::size_t size, std::uint8_t* output,
                  std::size_t capacity, Cursor c) {
    while (c.pos < size) {
        if (c.bitsLeft == 0) {
            // The decoder reads the item after a control word without testing the position
            // again, so a valid chunk always has an item there: a chunk that ends inside a
            // control word or right after one is cut off.
            if (size - c.pos < 3) {
                return kLzrwInvalidChunk;
            }
            c.control = unsigned(input[c.pos]) << 8 | input[c.pos + 1];
            c.pos += 2;
            c.bitsLeft = kItemsPerGroup;
        }
        if ((c.control & 0x8000) == 0) {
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
        c.control = (c.control << 1) & 0xFFFF;
        --c.bitsLeft;
    }
    return int(c.out);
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

    Cursor c{3, 0, unsigned(Input[1]) << 8 | Input[2], kItemsPerGroup};
    const std::uint8_t* in = Input;
    std::uint8_t* const outBase = Output;
    const std::size_t capacity = OutputCapacity;

    // Fast path: whole groups far from both ends of the chunk and of the output. At the top of
    // the loop the group's control word is loaded and c.pos is at its first item.
    while (size - c.pos >= kFastInputMargin && capacity - c.out >= kFastOutputMargin) {
        // The control bits sit at the top of a 32-bit word with a marker bit below them; when
        // only the marker is left, the group is done. The marker also ends a row of literals
        // at the group's end without a separate count. Each step is a row of literals (often
        // empty) followed by one copy item, so whether the next item is a literal or a copy is
        // never a branch: that choice is as good as random in real data.
        std::uint32_t bits = c.control << 16 | 0x8000u;
        std::size_t pos = c.pos;
        std::size_t out = c.out;
        for (;;) {
            // A row of literals, possibly empty, copied as one block: the bits are zero from
            // the top down to the next copy item or to the marker.
            const int literals = std::countl_zero(bits);
            Copy16(outBase + out, in + pos);
            pos += std::size_t(literals);
            out += std::size_t(literals);
            bits <<= literals;
            if (bits == 0x80000000u) {
                break;
            }
            bits <<= 1;
            std::uint8_t* const dst = outBase + out;
            const unsigned b1 = in[pos + 1];
            const std::size_t distance = std::size_t(in[pos]) << 4 | b1 >> 4;
            const std::size_t length = (b1 & 0x0F) + 3;
            if (distance >= 16 && distance <= out) {
                // The usual back-reference: source and destination blocks do not overlap.
                const std::uint8_t* const src = dst - distance;
                Copy16(dst, src);
                Copy16(dst + 16, src + 16);
                pos += 2;
                out += length;
            } else if (distance == 0) {
                const std::size_t count = (b1 << 8 | in[pos + 2]) + 16;
                if (count > capacity - out) {
                    return kLzrwInvalidChunk;
                }
                std::memset(dst, in[pos + 3], count);
                pos += 4;
                out += count;
                if (capacity - out < kFastOutputMargin) {
                    // The run left too little room for the group's other items (or for the
                    // block write that ends it): the checked path decodes the rest.
                    const int marker = std::countr_zero(bits);
                    return DecodeChecked(
                        in, size, outBase, capacity,
                        Cursor{pos, out, (bits & ~(1u << marker)) >> 16, 31 - marker});
                }
            } else {
                if (distance > out) {
                    return kLzrwInvalidChunk;
                }
                // Each block reads only bytes that are already final.
                const std::uint8_t* const src = dst - distance;
                if (distance >= 8) {
                    Copy8(dst, src);
                    Copy8(dst + 8, src + 8);
                    Copy8(dst + 16, src + 16);
                } else if (distance == 1) {
                    std::memset(dst, src[0], 18);
                } else {
                    CopyShortDistance(dst, src, distance);
                }
                pos += 2;
                out += length;
            }
        }
        c.pos = pos;
        c.out = out;
        // The group took at most 64 of the margin's 80 bytes, so the next control word and an
        // item after it are inside the chunk.
        c.control = unsigned(in[pos]) << 8 | in[pos + 1];
        c.pos += 2;
        c.bitsLeft = kItemsPerGroup;
    }
    return DecodeChecked(in, size, outBase, capacity, c);
}

} // namespace setup
