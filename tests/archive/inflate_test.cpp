// EC2 entries through the whole-buffer decoder must give exactly what zlib gives: the same
// bytes, and the same failure after the same bytes. libdeflate reads some streams that zlib
// refuses (more than 286 length codes, a code-length repeat past the end); those, built here
// bit by bit, and random damage to real entries are checked against zlib alone.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/codec/EntryInflater.h"
#include "archive/format/ArchiveFormat.h"
#include "tests/archive/zlib_alike_reference.h"

namespace setup {
namespace {

// Writes deflate bits, least significant first.
class BitWriter {
public:
    void Bits(unsigned value, int count) {
        for (int i = 0; i < count; ++i) {
            bits_.push_back((value >> i) & 1);
        }
    }
    // A Huffman code, most significant bit first.
    void Code(unsigned code, int length) {
        for (int i = length - 1; i >= 0; --i) {
            bits_.push_back((code >> i) & 1);
        }
    }
    void Append(const std::vector<int>& bits) {
        bits_.insert(bits_.end(), bits.begin(), bits.end());
    }
    std::string Bytes() const {
        std::string out((bits_.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < bits_.size(); ++i) {
            out[i / 8] = static_cast<char>(out[i / 8] | (bits_[i] << (i % 8)));
        }
        return out;
    }

private:
    std::vector<int> bits_;
};

std::string Adler32Of(const std::string& data) {
    const uLong a =
        adler32(1, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    return {static_cast<char>(a >> 24), static_cast<char>(a >> 16), static_cast<char>(a >> 8),
            static_cast<char>(a)};
}

std::string Zlib(const std::string& data, int level, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy);
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// "aaa...a" as one final dynamic block with the smallest complete codes: 'a' and end-of-block
// one bit each, two distance codes of one bit. `overrun` ends the code lengths with a repeat
// that runs one length past them, which zlib refuses and libdeflate takes.
std::string TinyDynamic(const std::string& data, bool overrun) {
    BitWriter w;
    w.Bits(1, 1); // final
    w.Bits(2, 2); // dynamic
    w.Bits(0, 5); // 257 length codes
    w.Bits(1, 5); // 2 distance codes
    // Code-length code: 0 -> "0", 1 -> "10", 16 -> "110", 18 -> "111".
    const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int pre[19] = {};
    pre[0] = 1, pre[1] = 2, pre[16] = 3, pre[18] = 3;
    w.Bits(18 - 4, 4); // HCLEN: up to symbol 1, the 18th in order
    for (int i = 0; i < 18; ++i) {
        w.Bits(static_cast<unsigned>(pre[order[i]]), 3);
    }
    const auto zeros = [&](int n) {
        while (n >= 11) {
            const int k = n > 138 ? 138 : n;
            w.Code(7, 3); // 18
            w.Bits(static_cast<unsigned>(k - 11), 7);
            n -= k;
        }
        while (n-- > 0) {
            w.Code(0, 1);
        }
    };
    zeros('a');
    w.Code(2, 2); // 'a': 1
    zeros(256 - 'a' - 1);
    w.Code(2, 2); // end-of-block: 1
    if (overrun) {
        w.Code(6, 3); // 16: three more 1s, for two distance lengths
        w.Bits(0, 2);
    } else {
        w.Code(2, 2);
        w.Code(2, 2);
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        w.Code(0, 1); // 'a'
    }
    w.Code(1, 1); // end-of-block
    return std::string("\x78\x01", 2) + w.Bytes() + Adler32Of(data);
}

// A fixed-code stream rewritten as a dynamic block that spells the fixed codes out, with all
// 288 length and 32 distance codes: libdeflate takes it, zlib refuses more than 286 and 30.
std::string FixedAsDynamic288(const std::string& data) {
    const std::string fixed = Zlib(data, 6, Z_FIXED);
    std::vector<int> body;
    for (std::size_t i = 2; i < fixed.size() - 4; ++i) {
        for (int b = 0; b < 8; ++b) {
            body.push_back((static_cast<unsigned char>(fixed[i]) >> b) & 1);
        }
    }
    body.erase(body.begin(), body.begin() + 3); // its final-block and type bits
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(2, 2);
    w.Bits(288 - 257, 5);
    w.Bits(32 - 1, 5);
    const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int pre[19] = {};
    pre[5] = pre[7] = pre[8] = pre[9] = 2; // codes 00, 01, 10, 11
    w.Bits(10 - 4, 4);
    for (int i = 0; i < 10; ++i) {
        w.Bits(static_cast<unsigned>(pre[order[i]]), 3);
    }
    const auto length = [&](int len) { w.Code(len == 5 ? 0 : len == 7 ? 1 : len == 8 ? 2 : 3, 2); };
    for (int s = 0; s < 288; ++s) {
        length(s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8);
    }
    for (int s = 0; s < 32; ++s) {
        length(5);
    }
    w.Append(body);
    return fixed.substr(0, 2) + w.Bytes() + fixed.substr(fixed.size() - 4);
}

void ExpectAsZlib(EntryInflater& inflater, const std::string& entry) {
    std::vector<unsigned char> fast(kDeflateEntryMax, 0xA5), slow(kDeflateEntryMax, 0x5A);
    const auto* in = reinterpret_cast<const unsigned char*>(entry.data());
    const auto a = inflater.Inflate(in, entry.size(), fast.data());
    const auto b = EntryInflater::InflateWithZlib(in, entry.size(), slow.data());
    ASSERT_EQ(a.ok, b.ok);
    ASSERT_EQ(a.produced, b.produced);
    ASSERT_EQ(std::memcmp(fast.data(), slow.data(), a.produced), 0);
}

TEST(EntryInflater, StreamsOnlyLibdeflateTakesFailAsInZlib) {
    const std::string as(300, 'a');
    const std::string text = "Lumaxon99 wird installiert. " + std::string(200, '-') + as;
    std::string varied;
    for (int i = 0; varied.size() < 8000; ++i) {
        varied += "Datei " + std::to_string(i * 7919 % 10007) + " von Talvern; ";
    }
    const struct {
        const char* what;
        std::string entry;
        bool zlibTakesIt;
        bool readsAlike; // goes to the whole-buffer decoder at all
    } cases[] = {
        {"smallest complete codes", TinyDynamic(as, false), true, true},
        {"a repeat past the code lengths", TinyDynamic(as, true), false, false},
        {"288 length and 32 distance codes", FixedAsDynamic288(text), false, false},
        {"fixed codes", Zlib(text, 6, Z_FIXED), true, false},
        {"stored block", Zlib(text, 0), true, false},
        {"dynamic codes", Zlib(varied, 9), true, true},
    };
    EntryInflater inflater;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> out(kDeflateEntryMax);
        const auto zlib = EntryInflater::InflateWithZlib(
            reinterpret_cast<const unsigned char*>(c.entry.data()), c.entry.size(), out.data());
        EXPECT_EQ(zlib.ok, c.zlibTakesIt);
        EXPECT_EQ(EntryInflater::ZlibReadsAlike(
                      reinterpret_cast<const unsigned char*>(c.entry.data()), c.entry.size()),
                  c.readsAlike);
        ExpectAsZlib(inflater, c.entry);
    }
}

// Random damage to real entries (flipped bits, cut ends, changed bytes): whatever zlib makes of
// them, the inflater makes the same.
TEST(EntryInflater, DamagedEntriesDecodeAsInZlib) {
    std::mt19937 rng(99);
    std::string sample;
    while (sample.size() < 20000) {
        sample += "Talvern Lumaxon99 " + std::to_string(rng() % 1000) +
                  (rng() % 3 ? " setup\n" : " \x01\x02\x03");
    }
    std::vector<std::string> entries;
    for (const int level : {1, 6, 9}) {
        entries.push_back(Zlib(sample.substr(0, 16384), level));
        entries.push_back(Zlib(sample.substr(0, 700), level));
    }
    entries.push_back(Zlib(sample.substr(0, 16385), 6)); // one byte more than an entry holds
    EntryInflater inflater;
    for (const auto& entry : entries) {
        ExpectAsZlib(inflater, entry);
        for (int round = 0; round < 1500; ++round) {
            std::string damaged = entry;
            switch (rng() % 3) {
            case 0:
                damaged[rng() % damaged.size()] ^= static_cast<char>(1u << (rng() % 8));
                break;
            case 1:
                damaged.resize(rng() % damaged.size());
                break;
            default:
                // The block header lies in the first bytes: damage it most.
                damaged[2 + rng() % std::min<std::size_t>(40, damaged.size() - 2)] =
                    static_cast<char>(rng());
                break;
            }
            SCOPED_TRACE(round);
            ExpectAsZlib(inflater, damaged);
        }
    }
}

// The check that sends an entry to libdeflate reads the header through tables; the plain
// bit-by-bit reading is the yardstick, on real headers and on every kind of damage to them.
TEST(EntryInflater, HeaderCheckAgreesWithThePlainReading) {
    std::mt19937 rng(31);
    std::string sample;
    while (sample.size() < 40000) {
        sample +=
            "Lumaxon99 " + std::to_string(rng() % 5000) + (rng() % 4 ? " Talvern " : "\x7f\x80");
    }
    std::vector<std::string> entries;
    for (const int level : {1, 6, 9}) {
        for (const std::size_t n : {20, 300, 5000, 16384}) {
            entries.push_back(Zlib(sample.substr(rng() % 20000, n), level));
        }
    }
    entries.push_back(TinyDynamic(std::string(50, 'a'), false));
    entries.push_back(TinyDynamic(std::string(50, 'a'), true));
    entries.push_back(FixedAsDynamic288(sample.substr(0, 3000)));
    int alike = 0, checked = 0;
    for (const auto& entry : entries) {
        for (int round = 0; round < 4000; ++round) {
            std::string damaged = entry;
            const std::size_t header = std::min<std::size_t>(damaged.size(), 80);
            switch (round % 4) {
            case 0:
                break; // as it is (and cut below)
            case 1:
                damaged[rng() % header] ^= static_cast<char>(1u << (rng() % 8));
                break;
            case 2:
                damaged[2 + rng() % (header - 2)] = static_cast<char>(rng());
                break;
            default:
                for (int k = 0; k < 3; ++k) {
                    damaged[rng() % header] ^= static_cast<char>(1u << (rng() % 8));
                }
                break;
            }
            if (round % 3 == 0) {
                damaged.resize(rng() % (header + 1)); // cut inside the header, or before it
            }
            const auto* in = reinterpret_cast<const unsigned char*>(damaged.data());
            const bool expected = reference::ReferenceZlibReadsAlike(in, damaged.size());
            ASSERT_EQ(EntryInflater::ZlibReadsAlike(in, damaged.size()), expected)
                << "entry of " << entry.size() << " bytes, round " << round;
            alike += expected;
            ++checked;
        }
    }
    // Both answers came up often enough to mean something.
    EXPECT_GT(alike, checked / 20);
    EXPECT_LT(alike, checked - checked / 20);
}

} // namespace
} // namespace setup
