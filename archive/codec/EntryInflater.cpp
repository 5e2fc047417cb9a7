// EC2 entries through libdeflate where zlib would read them alike, otherwise through zlib.
#include "archive/codec/EntryInflater.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>

#if defined(SETUP_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

namespace setup {

namespace {

voidpf ZAlloc(voidpf, uInt items, uInt size) {
    return std::malloc(static_cast<std::size_t>(items) * size);
}

void ZFree(voidpf, voidpf block) {
    std::free(block);
}

// Bits of a deflate stream, least significant first, from a 64-bit window refilled a byte at a
// time; past the end it reads zeros and counts them, so that one test at each point where the
// header could end tells whether it ran out.
class BitWindow {
public:
    BitWindow(const unsigned char* p, std::size_t n) : p_(p), end_(p + n) {}
    // The next `count` (at most 32) bits, without taking them.
    std::uint32_t Peek(int count) {
        while (have_ < count) {
            std::uint64_t byte = 0;
            if (p_ != end_) {
                byte = *p_++;
            } else {
                ++padded_;
            }
            window_ |= byte << have_;
            have_ += 8;
        }
        return static_cast<std::uint32_t>(window_ & ((std::uint64_t{1} << count) - 1));
    }
    void Take(int count) {
        window_ >>= count;
        have_ -= count;
    }
    unsigned Bits(int count) {
        const unsigned v = Peek(count);
        Take(count);
        return v;
    }
    // Whether a bit taken so far lay past the end.
    bool Over() const { return padded_ * 8 > have_; }

private:
    const unsigned char* p_;
    const unsigned char* end_;
    std::uint64_t window_ = 0;
    int have_ = 0;
    int padded_ = 0; // zero bytes read past the end
};

// Whether code lengths (0 = unused) form a complete prefix code: every bit pattern a codeword.
// Counted per length first: no branch per symbol, which the lengths would make unpredictable.
bool Complete(const unsigned char* lengths, int n, int maxBits) {
    std::uint32_t count[16] = {};
    for (int i = 0; i < n; ++i) {
        ++count[lengths[i] & 15];
    }
    std::uint32_t space = 0;
    for (int len = 1; len <= maxBits; ++len) {
        space += count[len] << (maxBits - len);
    }
    return space == (1u << maxBits);
}

// A complete canonical code of at most 7 bits (the code-length code) as one table over the next
// 7 bits: each entry the symbol and its length.
class SmallCode {
public:
    explicit SmallCode(const unsigned char (&lengths)[19]) {
        int count[8] = {};
        for (const unsigned char len : lengths) {
            ++count[len];
        }
        count[0] = 0;
        int next[8] = {};
        for (int len = 1, code = 0; len <= 7; ++len) {
            code = (code + count[len - 1]) << 1;
            next[len] = code;
        }
        for (int symbol = 0; symbol < 19; ++symbol) {
            const int len = lengths[symbol];
            if (len == 0) {
                continue;
            }
            // Codes are sent from their first bit on: the table is indexed by them reversed.
            const int code = next[len]++;
            int reversed = 0;
            for (int b = 0; b < len; ++b) {
                reversed |= ((code >> b) & 1) << (len - 1 - b);
            }
            for (int i = reversed; i < 128; i += 1 << len) {
                table_[i] = static_cast<std::uint8_t>(symbol | (len << 5));
            }
        }
    }
    int Decode(BitWindow& bits) const {
        const std::uint8_t entry = table_[bits.Peek(7)];
        bits.Take(entry >> 5);
        return entry & 31;
    }

private:
    std::uint8_t table_[128] = {};
};

} // namespace

EntryInflater::Result EntryInflater::InflateWithZlib(const unsigned char* in, std::size_t size,
                                                     unsigned char* out) {
    z_stream zs{};
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    zs.opaque = Z_NULL;
    if (inflateInit(&zs) < 0) {
        return {0, false};
    }
    zs.next_in = const_cast<unsigned char*>(in);
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = out;
    zs.avail_out = kInflateEntryMax;
    int ret = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = zs.total_out;
    if (ret == Z_OK && zs.avail_out == 0) {
        // The output is full: the stream may still end here (its last code and checksum
        // unread), or it holds more than an entry may.
        unsigned char extra;
        zs.next_out = &extra;
        zs.avail_out = 1;
        ret = inflate(&zs, Z_NO_FLUSH);
        if (zs.total_out > static_cast<uLong>(kInflateEntryMax)) {
            ret = Z_DATA_ERROR;
        }
    }
    const std::size_t trailing = ret == Z_STREAM_END ? zs.avail_in : 0;
    inflateEnd(&zs);
    // A stream that is cut short, asks for a dictionary or decodes to more is a failure.
    return {produced, ret == Z_STREAM_END, trailing};
}

// libdeflate is more lenient than zlib in a few places of a dynamic block's header: it takes
// more than 286 length or 30 distance codes, a code-length repeat that runs past the lengths,
// and incomplete codes, whose unused patterns it decodes as a symbol where zlib fails. With a
// valid checksum such a stream would succeed there and fail in zlib. Every entry our writers
// make is one final dynamic block with complete codes (or a small fixed one); those, checked
// here against zlib's rules, leave both decoders nothing to read differently.
bool EntryInflater::ZlibReadsAlike(const unsigned char* in, std::size_t size) {
    if (size < 2) {
        return false;
    }
    const unsigned cmf = in[0], flg = in[1];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) {
        return false;
    }
    BitWindow bits(in + 2, size - 2);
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
    if (bits.Over() || !Complete(pre, 19, 7)) {
        return false;
    }
    const SmallCode code(pre);
    unsigned char lengths[286 + 30] = {};
    int i = 0;
    while (i < nlen + ndist) {
        const int sym = code.Decode(bits);
        if (bits.Over()) {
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
        if (bits.Over() || i + repeat > nlen + ndist) {
            return false;
        }
        while (repeat-- > 0) {
            lengths[i++] = value;
        }
    }
    return lengths[256] != 0 && Complete(lengths, nlen, 15) && Complete(lengths + nlen, ndist, 15);
}

EntryInflater::EntryInflater() {
#if defined(SETUP_HAVE_LIBDEFLATE)
    whole_ = libdeflate_alloc_decompressor();
#endif
}

EntryInflater::~EntryInflater() {
#if defined(SETUP_HAVE_LIBDEFLATE)
    libdeflate_free_decompressor(static_cast<libdeflate_decompressor*>(whole_));
#endif
}

EntryInflater::Result EntryInflater::Inflate(const unsigned char* in, std::size_t size,
                                             unsigned char* out) {
#if defined(SETUP_HAVE_LIBDEFLATE)
    if (whole_ != nullptr && ZlibReadsAlike(in, size)) {
        std::size_t produced = 0, read = 0;
        if (libdeflate_zlib_decompress_ex(static_cast<libdeflate_decompressor*>(whole_), in, size,
                                          out, kInflateEntryMax, &read,
                                          &produced) == LIBDEFLATE_SUCCESS) {
            return {produced, true, size - read};
        }
        // Which bytes zlib writes before it fails is zlib's to say.
    }
#endif
    return InflateWithZlib(in, size, out);
}

} // namespace setup
