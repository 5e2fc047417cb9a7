// Plain yardstick for EntryInflater::ZlibReadsAlike: the same rules, read one bit at a time
// with every read tested, as simple as it can be written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setup::reference {

// Bits of a deflate stream, least significant first; reading past the end sets `over`.
class BitReader {
public:
    BitReader(const unsigned char* p, std::size_t n) : p_(p), end_(p + n) {}
    unsigned Bits(int count) {
        while (have_ < count) {
            if (p_ == end_) {
                over = true;
                return 0;
            }
            buffer_ |= static_cast<std::uint32_t>(*p_++) << have_;
            have_ += 8;
        }
        const unsigned v = buffer_ & ((1u << count) - 1);
        buffer_ >>= count;
        have_ -= count;
        return v;
    }
    bool over = false;

private:
    const unsigned char* p_;
    const unsigned char* end_;
    std::uint32_t buffer_ = 0;
    int have_ = 0;
};

// Whether code lengths (0 = unused) form a complete prefix code: every bit pattern a codeword.
inline bool Complete(const unsigned char* lengths, int n, int maxBits) {
    std::uint32_t space = 0;
    for (int i = 0; i < n; ++i) {
        if (lengths[i] != 0) {
            space += 1u << (maxBits - lengths[i]);
        }
    }
    return space == (1u << maxBits);
}

// A canonical code of at most 7 bits (the code-length code), decoded bit by bit.
class SmallCode {
public:
    explicit SmallCode(const unsigned char (&lengths)[19]) {
        for (const unsigned char len : lengths) {
            ++count_[len];
        }
        int offs[8] = {}, k = 0;
        for (int len = 1; len <= 7; ++len) {
            offs[len] = k;
            k += count_[len];
        }
        for (int i = 0; i < 19; ++i) {
            if (lengths[i] != 0) {
                symbols_[offs[lengths[i]]++] = i;
            }
        }
    }
    int Decode(BitReader& bits) const {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= 7; ++len) {
            code |= static_cast<int>(bits.Bits(1));
            if (code - count_[len] < first) {
                return symbols_[index + (code - first)];
            }
            index += count_[len];
            first = (first + count_[len]) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    int count_[8] = {};
    int symbols_[19] = {};
};

// Whether the stream is one final dynamic block whose header zlib accepts and whose three codes
// are complete.
inline bool ReferenceZlibReadsAlike(const unsigned char* in, std::size_t size) {
    if (size < 2) {
        return false;
    }
    const unsigned cmf = in[0], flg = in[1];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) {
        return false;
    }
    BitReader bits(in + 2, size - 2);
    const unsigned final = bits.Bits(1);
    const unsigned type = bits.Bits(2);
    if (final != 1 || type != 2) {
        return false;
    }
    const int nlen = static_cast<int>(bits.Bits(5)) + 257;
    const int ndist = static_cast<int>(bits.Bits(5)) + 1;
    const int ncode = static_cast<int>(bits.Bits(4)) + 4;
    if (nlen > 286 || ndist > 30) {
        return false;
    }
    static constexpr int kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
    unsigned char pre[19] = {};
    for (int i = 0; i < ncode; ++i) {
        pre[kOrder[i]] = static_cast<unsigned char>(bits.Bits(3));
    }
    if (bits.over || !Complete(pre, 19, 7)) {
        return false;
    }
    const SmallCode code(pre);
    unsigned char lengths[286 + 30] = {};
    int i = 0;
    while (i < nlen + ndist) {
        const int sym = code.Decode(bits);
        if (bits.over || sym < 0) {
            return false;
        }
        if (sym < 16) {
            lengths[i++] = static_cast<unsigned char>(sym);
            continue;
        }
        int repeat;
        unsigned char value = 0;
        if (sym == 16) {
            if (i == 0) {
                return false;
            }
            value = lengths[i - 1];
            repeat = 3 + static_cast<int>(bits.Bits(2));
        } else if (sym == 17) {
            repeat = 3 + static_cast<int>(bits.Bits(3));
        } else {
            repeat = 11 + static_cast<int>(bits.Bits(7));
        }
        if (bits.over || i + repeat > nlen + ndist) {
            return false;
        }
        while (repeat-- > 0) {
            lengths[i++] = value;
        }
    }
    return lengths[256] != 0 && Complete(lengths, nlen, 15) && Complete(lengths + nlen, ndist, 15);
}

} // namespace setup::reference
