// Tests of the LZRW1-KH decompressor (against a plain reference decoder) and of the compressor.
#include "archive/codec/LZRW1KH.h"
#include "archive/codec/Lzrw1KHCompress.h"
#include "tests/archive/lzrw1kh_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace setup {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Repeat(std::string_view pattern, std::size_t count) {
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) {
        out.insert(out.end(), pattern.begin(), pattern.end());
    }
    return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds a compressed chunk item by item, placing the control words where the decoder expects
// them. Copy and Run take the encoded fields as they are, valid or not.
class ChunkBuilder {
public:
    ChunkBuilder& Literal(std::uint8_t b) { return Item(false, {b}); }
    ChunkBuilder& Literals(std::string_view s) {
        for (char ch : s) {
            Literal(std::uint8_t(ch));
        }
        return *this;
    }
    ChunkBuilder& Literals(const Bytes& s) {
        for (std::uint8_t b : s) {
            Literal(b);
        }
        return *this;
    }
    ChunkBuilder& Copy(unsigned distance, unsigned length) {
        return Item(true, {std::uint8_t(distance >> 4),
                           std::uint8_t((distance & 0x0F) << 4 | ((length - 3) & 0x0F))});
    }
    ChunkBuilder& Run(unsigned count, std::uint8_t value) {
        const unsigned n = count - 16;
        return Item(true, {0x00, std::uint8_t(n >> 8), std::uint8_t(n), value});
    }
    const Bytes& Build() const { return bytes_; }

private:
    ChunkBuilder& Item(bool copy, std::initializer_list<std::uint8_t> item) {
        if (items_ == 16) {
            controlPos_ = bytes_.size();
            bytes_.push_back(0);
            bytes_.push_back(0);
            items_ = 0;
        }
        if (copy) {
            const unsigned bit = 0x8000u >> items_;
            bytes_[controlPos_] |= std::uint8_t(bit >> 8);
            bytes_[controlPos_ + 1] |= std::uint8_t(bit);
        }
        ++items_;
        bytes_.insert(bytes_.end(), item);
        return *this;
    }

    Bytes bytes_{0x00, 0x00, 0x00};
    std::size_t controlPos_ = 1;
    int items_ = 0;
};

constexpr std::uint8_t kCanary = 0xCD;
constexpr std::size_t kCanaryBytes = 64;

// Runs the fast decoder with an output buffer of `capacity` bytes followed by canary bytes,
// which must come back untouched whatever the chunk holds.
std::optional<Bytes> Decode(const Bytes& chunk, std::size_t capacity = kLzrwBufferSize) {
    EXPECT_LE(chunk.size(), 65535u);
    Bytes output(capacity + kCanaryBytes, kCanary);
    const int n =
        Lzrw1KHDecompress(chunk.data(), output.data(), std::uint16_t(chunk.size()), capacity);
    EXPECT_TRUE(std::all_of(output.begin() + std::ptrdiff_t(capacity), output.end(),
                            [](std::uint8_t b) { return b == kCanary; }))
        << "wrote past the output capacity";
    if (n == kLzrwInvalidChunk) {
        return std::nullopt;
    }
    EXPECT_GE(n, 0);
    EXPECT_LE(std::size_t(n), capacity);
    output.resize(std::size_t(n));
    return output;
}

// Fast and reference decoder must agree on acceptance and, when accepted, on every byte.
void ExpectSameAsReference(const Bytes& chunk, std::size_t capacity, const std::string& what) {
    const auto fast = Decode(chunk, capacity);
    const auto reference = ReferenceLzrw1KHDecompress(chunk.data(), chunk.size(), capacity);
    ASSERT_EQ(fast.has_value(), reference.has_value()) << what;
    if (fast) {
        ASSERT_EQ(*fast, *reference) << what;
    }
}

struct ValidCase {
    const char* name;
    Bytes chunk;
    Bytes expected;
};

Bytes Literals4095() {
    Bytes b(4095);
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = std::uint8_t(i * 7 + i / 256);
    }
    return b;
}

// Items filling the last group exactly: no control word follows the 16th item.
Bytes ThirtyTwoLiterals() {
    Bytes b;
    for (int i = 0; i < 32; ++i) {
        b.push_back(std::uint8_t('A' + i % 26));
    }
    return b;
}

std::vector<ValidCase> ValidCases() {
    std::vector<ValidCase> cases = {
        {"WorkedExample",
         {0x00, 0x50, 0x00, 0x61, 0x00, 0x12, 0x62, 0x00, 0x00, 0x04, 0x63},
         Concat(Concat(Bytes(6, 0x61), Bytes{0x62}), Bytes(20, 0x63))},
        {"SeventeenLiteralsSecondControlWordBeforeLast",
         // flag, control word 0000, 16 literals, control word 0000, the 17th literal
         Concat(Concat({0x00, 0x00, 0x00}, Repeat("ABCDEFGHIJKLMNOP", 1)), {0x00, 0x00, 'Q'}),
         Repeat("ABCDEFGHIJKLMNOPQ", 1)},
        {"LongestBackReferenceRepeatsPattern",
         {0x00, 0x10, 0x00, 'a', 'b', 'c', 0x00, 0x3F},
         Repeat("abc", 7)},
        {"LargestDistanceCopiesFromFirstByte",
         ChunkBuilder().Literals(Literals4095()).Copy(4095, 3).Build(),
         Concat(Literals4095(), {Literals4095()[0], Literals4095()[1], Literals4095()[2]})},
        {"LongestRun", {0x00, 0x80, 0x00, 0x00, 0x0F, 0xFF, 'v'}, Bytes(4111, 'v')},
        {"ShortestRun", {0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 'w'}, Bytes(16, 'w')},
        {"OverlappingDistanceOne", {0x00, 0x40, 0x00, 'x', 0x00, 0x1F}, Bytes(19, 'x')},
        {"OverlappingDistanceTwo", {0x00, 0x20, 0x00, 'a', 'b', 0x00, 0x2F}, Repeat("ab", 10)},
        {"LoneStoredFlag", {0x80}, {}},
        {"StoredChunkCopiedInOrder", {0x80, 'x', 0x00, 0x80, 'y'}, {'x', 0x00, 0x80, 'y'}},
        {"CompressedFlagOnly", {0x00}, {}},
        {"CompressedFlagAndHalfControlWord", {0x40, 0xFF}, {}},
        {"CompressedFlagAndControlWordOnly", {0x00, 0xFF, 0xFF}, {}},
        {"AnyOtherFlagIsCompressed", {0x7F, 0x00, 0x00}, {}},
        {"Flag40IsCompressed", {0x40, 0x00, 0x00, 'a'}, {'a'}},
        {"FlagFFIsCompressed", {0xFF, 0x00, 0x00, 'a', 'b'}, {'a', 'b'}},
        {"UnusedLowControlBitsIgnored", {0x00, 0x3F, 0xFF, 'a'}, {'a'}},
        {"LastGroupFullNoTrailingControlWord", ChunkBuilder().Literals(ThirtyTwoLiterals()).Build(),
         ThirtyTwoLiterals()},
        {"RunsFillBufferExactly",
         ChunkBuilder()
             .Run(4111, 1)
             .Run(4111, 2)
             .Run(4111, 3)
             .Run(4111, 4)
             .Run(4111, 5)
             .Run(4111, 6)
             .Run(4111, 7)
             .Run(32783 - 7 * 4111, 8)
             .Build(),
         [] {
             Bytes b;
             for (int v = 1; v <= 7; ++v) {
                 b.insert(b.end(), 4111, std::uint8_t(v));
             }
             b.insert(b.end(), 32783 - 7 * 4111, 8);
             return b;
         }()},
    };
    Bytes fullStored(kLzrwBufferSize + 1, 0x5A);
    fullStored[0] = 0x80;
    cases.push_back({"StoredChunkFillsBuffer", fullStored, Bytes(kLzrwBufferSize, 0x5A)});
    return cases;
}

class LzrwValidChunk : public ::testing::TestWithParam<ValidCase> {};

TEST_P(LzrwValidChunk, ExpandsToExpectedBytes) {
    const ValidCase& c = GetParam();
    const auto out = Decode(c.chunk);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, c.expected);
    ExpectSameAsReference(c.chunk, kLzrwBufferSize, c.name);
}

INSTANTIATE_TEST_SUITE_P(Table, LzrwValidChunk, ::testing::ValuesIn(ValidCases()),
                         [](const auto& tested) { return std::string(tested.param.name); });

struct RejectedCase {
    const char* name;
    Bytes chunk;
    std::size_t capacity;
};

// A chunk of 16 literals "0123456789abcdef" after flag and control word 0000 (19 bytes).
Bytes SixteenLiterals() {
    return ChunkBuilder().Literals("0123456789abcdef").Build();
}

std::vector<RejectedCase> RejectedCases() {
    Bytes storedTooLong(kLzrwBufferSize + 2, 0x11);
    storedTooLong[0] = 0x80;
    // 200 literals keep the decoder on its fast path when the fault comes.
    Bytes many(200);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i] = std::uint8_t(i);
    }
    return {
        {"EmptyChunk", {}, kLzrwBufferSize},
        // 0: flag 80, 1..32784: content one byte longer than the buffer.
        {"StoredContentLargerThanBuffer", storedTooLong, kLzrwBufferSize},
        // 0: flag 80, 1..2: content; the caller's buffer holds one byte.
        {"StoredContentLargerThanCapacity", {0x80, 'a', 'b'}, 1},
        // 0..18: flag, control word, 16 literals; 19: the high byte of a control word, cut off.
        {"ControlWordCutOff", Concat(SixteenLiterals(), {0x00}), kLzrwBufferSize},
        // 19..20: a whole control word, but the chunk ends before the item it announces.
        {"ControlWordWithoutItem", Concat(SixteenLiterals(), {0x00, 0x00}), kLzrwBufferSize},
        // 19..20: control word 8000 announcing a copy; 21: only the copy's first byte.
        {"CopyAfterControlWordCutOff", Concat(SixteenLiterals(), {0x80, 0x00, 0x01}),
         kLzrwBufferSize},
        // 0: flag; 1..2: control word 4000 (literal, copy); 3: 'a'; 4: first byte of the copy.
        {"CopyItemCutOff", {0x00, 0x40, 0x00, 'a', 0x00}, kLzrwBufferSize},
        // 0: flag; 1..2: control word 8000 (run); 3..5: three of the run's four bytes.
        {"RunItemCutOff", {0x00, 0x80, 0x00, 0x00, 0x00, 0x41}, kLzrwBufferSize},
        // 0: flag; 1..2: control word 8000 (copy); 3..4: distance 1 with nothing written yet.
        {"BackReferenceBeforeStart", {0x00, 0x80, 0x00, 0x00, 0x10}, kLzrwBufferSize},
        // 0: flag; 1..2: 4000; 3: 'a'; 4..5: distance 2 after one byte of output.
        {"BackReferenceOneBeforeStart", {0x00, 0x40, 0x00, 'a', 0x00, 0x20}, kLzrwBufferSize},
        // Same fault after 200 literals: distance 201.
        {"BackReferenceBeforeStartOnFastPath",
         ChunkBuilder().Literals(many).Copy(201, 3).Literals(many).Build(), kLzrwBufferSize},
        // Eight runs of 4111 bytes expand to 32888 bytes, more than the buffer.
        {"RunsOverflowBuffer",
         ChunkBuilder()
             .Run(4111, 1)
             .Run(4111, 2)
             .Run(4111, 3)
             .Run(4111, 4)
             .Run(4111, 5)
             .Run(4111, 6)
             .Run(4111, 7)
             .Run(4111, 8)
             .Build(),
         kLzrwBufferSize},
        // One run of 16 into a buffer of 15.
        {"RunOverflowsCapacity", {0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 'r'}, 15},
        // Two literals into a buffer of one.
        {"LiteralOverflowsCapacity", {0x00, 0x00, 0x00, 'a', 'b'}, 1},
        // A literal and a 3-byte copy (4 bytes) into a buffer of 3.
        {"CopyOverflowsCapacity", {0x00, 0x40, 0x00, 'a', 0x00, 0x10}, 3},
        // 400 bytes of literals into a buffer of 300: the fast path hands over near the end.
        {"LiteralsOverflowCapacityOnFastPath", ChunkBuilder().Literals(many).Literals(many).Build(),
         300},
        // 200 literals, then a run of 4111 into a buffer of 4000 while still on the fast path.
        {"RunOverflowsCapacityOnFastPath",
         ChunkBuilder().Literals(many).Run(4111, 0).Literals(many).Build(), 4000},
        // A run and 200 literals (4311 bytes, past the largest distance), then a run of 4111
        // into a buffer of 8000.
        {"RunOverflowsCapacityFarIntoOutput",
         ChunkBuilder().Run(4111, 0).Literals(many).Run(4111, 1).Literals(many).Build(), 8000},
        // 192 literals (12 groups), then a group of 15 literals and a run that fills the buffer
        // exactly as its last item, then more literals: nothing may be written at the full
        // buffer's end when the group closes.
        {"RunClosingGroupFillsCapacityOnFastPath",
         ChunkBuilder()
             .Literals(many)
             .Literals(Bytes(7, 'k'))
             .Run(4111, 'r')
             .Literals(many)
             .Build(),
         192 + 15 + 4111},
    };
}

class LzrwRejectedChunk : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(LzrwRejectedChunk, IsRefusedWithoutStrayWrites) {
    const RejectedCase& c = GetParam();
    EXPECT_FALSE(Decode(c.chunk, c.capacity).has_value());
    EXPECT_FALSE(ReferenceLzrw1KHDecompress(c.chunk.data(), c.chunk.size(), c.capacity));
}

INSTANTIATE_TEST_SUITE_P(Table, LzrwRejectedChunk, ::testing::ValuesIn(RejectedCases()),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(LzrwDecompress, EmptyChunkIsRefusedEvenWithNullBuffers) {
    EXPECT_EQ(Lzrw1KHDecompress(nullptr, nullptr, 0), kLzrwInvalidChunk);
}

// Every distance and length the fast path distinguishes (its block copies for far distances,
// memset for distance 1, the byte loop for short ones), each in a chunk long enough for the
// fast path, with literals after it that show whether the copy overwrote too much.
TEST(LzrwDecompress, EveryShortDistanceAndLengthMatchesReference) {
    Bytes prefix(64);
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        prefix[i] = std::uint8_t(i * 37 + 11);
    }
    for (unsigned distance = 1; distance <= 40; ++distance) {
        for (unsigned length = 3; length <= 18; ++length) {
            const Bytes chunk = ChunkBuilder()
                                    .Literals(prefix)
                                    .Copy(distance, length)
                                    .Copy(distance, length)
                                    .Literals(prefix)
                                    .Literals(prefix)
                                    .Build();
            ExpectSameAsReference(chunk, kLzrwBufferSize,
                                  "distance " + std::to_string(distance) + " length " +
                                      std::to_string(length));
        }
    }
}

// The same copies once more than the largest distance has been written, where no copy can
// reach before the output's start.
TEST(LzrwDecompress, EveryShortDistanceAndLengthFarIntoOutputMatchesReference) {
    Bytes prefix(64);
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        prefix[i] = std::uint8_t(i * 53 + 5);
    }
    for (unsigned distance = 1; distance <= 40; ++distance) {
        for (unsigned length = 3; length <= 18; ++length) {
            const Bytes chunk = ChunkBuilder()
                                    .Run(4111, 0x33)
                                    .Literals(prefix)
                                    .Copy(distance, length)
                                    .Copy(4095, length)
                                    .Copy(distance, length)
                                    .Literals(prefix)
                                    .Literals(prefix)
                                    .Build();
            ExpectSameAsReference(chunk, kLzrwBufferSize,
                                  "distance " + std::to_string(distance) + " length " +
                                      std::to_string(length));
        }
    }
}

// Each capacity up to past the output size: the chunk is accepted from its output size on and
// refused below it, and the canary bytes show that no block copy, run or row of literals spills
// over a tight buffer, wherever the end falls in a group.
TEST(LzrwDecompress, EveryCapacityUpToOutputSize) {
    Bytes text;
    for (int i = 0; i < 30; ++i) {
        text.insert(text.end(), {'t', 'h', 'e', ' ', 'c', 'a', 't', ' '});
    }
    ChunkBuilder builder;
    builder.Literals(text);
    for (unsigned i = 0; i < 40; ++i) {
        builder.Copy(17 + i % 50, 18);
    }
    builder.Run(40, 'z');
    for (unsigned i = 0; i < 20; ++i) {
        builder.Copy(8 + i % 8, 18);
    }
    builder.Copy(3, 18).Copy(1, 18).Copy(5, 18).Copy(100, 18).Copy(9, 5).Literal('!');
    builder.Run(16, 'y').Copy(40, 18).Copy(40, 18).Literals(text);
    const Bytes& chunk = builder.Build();
    const auto full = ReferenceLzrw1KHDecompress(chunk.data(), chunk.size());
    ASSERT_TRUE(full);
    const std::size_t n = full->size();
    for (std::size_t capacity = 0; capacity <= n + 400; ++capacity) {
        const auto out = Decode(chunk, capacity);
        ASSERT_EQ(out.has_value(), capacity >= n) << "capacity " << capacity;
        if (out) {
            ASSERT_EQ(*out, *full);
        }
    }
}

// A chunk of random items, mostly sensible but with faults mixed in: bad distances, random
// flags, truncation and flipped bytes. The capacity is sometimes tight.
struct RandomChunk {
    Bytes chunk;
    std::size_t capacity;
};

RandomChunk MakeRandomChunk(std::mt19937& rng) {
    auto pick = [&](unsigned lo, unsigned hi) {
        return std::uniform_int_distribution<unsigned>(lo, hi)(rng);
    };
    ChunkBuilder builder;
    std::size_t produced = 0;
    const unsigned items = pick(0, 600);
    const unsigned literalShare = pick(10, 90);
    for (unsigned i = 0; i < items; ++i) {
        const unsigned kind = pick(0, 99);
        if (kind < literalShare || produced == 0) {
            builder.Literal(std::uint8_t(pick(0, 3) == 0 ? pick(0, 255) : pick('a', 'e')));
            ++produced;
        } else if (kind < 97) {
            const unsigned length = pick(3, 18);
            unsigned distance;
            switch (pick(0, 9)) {
            case 0:
                distance = pick(1, 4095); // may reach before the start
                break;
            case 1:
            case 2:
            case 3:
                distance = pick(1, std::min<unsigned>(20, unsigned(produced)));
                break;
            default:
                distance = pick(1, std::min<unsigned>(4095, unsigned(produced)));
            }
            builder.Copy(distance, length);
            produced += length;
        } else {
            const unsigned count = pick(0, 9) == 0 ? pick(16, 4111) : pick(16, 60);
            builder.Run(count, std::uint8_t(pick(0, 255)));
            produced += count;
        }
    }
    Bytes chunk = builder.Build();
    if (chunk.size() > 65535) {
        chunk.resize(65535);
    }
    if (pick(0, 9) == 0) {
        chunk[0] = std::uint8_t(pick(0, 255));
    }
    if (pick(0, 4) == 0) {
        chunk.resize(pick(0, unsigned(chunk.size())));
    }
    if (!chunk.empty() && pick(0, 4) == 0) {
        for (unsigned k = pick(1, 3); k > 0; --k) {
            chunk[pick(0, unsigned(chunk.size() - 1))] ^= std::uint8_t(1u << pick(0, 7));
        }
    }
    const std::size_t capacity =
        pick(0, 3) == 0 ? pick(0, unsigned(std::min<std::size_t>(produced + 64, 40000)))
                        : kLzrwBufferSize;
    return {chunk, capacity};
}

TEST(LzrwDecompress, RandomItemChunksMatchReference) {
    std::mt19937 rng(20240611);
    for (int i = 0; i < 4000; ++i) {
        const RandomChunk r = MakeRandomChunk(rng);
        ExpectSameAsReference(r.chunk, r.capacity, "random chunk #" + std::to_string(i));
    }
}

TEST(LzrwDecompress, RandomBytesMatchReference) {
    std::mt19937 rng(77);
    for (int i = 0; i < 3000; ++i) {
        Bytes chunk(std::uniform_int_distribution<std::size_t>(1, 3000)(rng));
        for (auto& b : chunk) {
            b = std::uint8_t(rng());
        }
        // Mostly compressed, with small bytes so that distances stay reachable now and then.
        chunk[0] = i % 10 == 0 ? 0x80 : 0x00;
        if (i % 2 == 0) {
            for (auto& b : chunk) {
                b &= 0x0F;
            }
            chunk[0] = 0x00;
        }
        ExpectSameAsReference(chunk, kLzrwBufferSize, "random bytes #" + std::to_string(i));
    }
}

// ---- Compressor ----

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) {
        x = std::uint8_t(rng());
    }
    return b;
}

Bytes TextLike(std::size_t n, std::uint32_t seed) {
    static const char* const kWords[] = {"the ",   "setup ", "archive ", "file ",  "volume ",
                                         "disk ",  "and ",   "of ",      "Daten ", "wird ",
                                         "nicht ", "der ",   "\r\n",     "copy ",  "run "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char* w = kWords[rng() % std::size(kWords)];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

// Rows of equal bytes with lengths around the run item's limits (15, 16, 17, 4111, 4112).
Bytes RowsAroundLimits() {
    Bytes b;
    std::uint8_t v = 1;
    for (std::size_t len : {1, 2, 3, 15, 16, 17, 18, 19, 4110, 4111, 4112, 4127, 4128, 8222}) {
        b.insert(b.end(), len, v);
        v = std::uint8_t(v * 3 + 1);
    }
    return b;
}

// A period just inside and just outside the largest distance.
Bytes Periodic(std::size_t period, std::size_t n, std::uint32_t seed) {
    const Bytes unit = RandomBytes(period, seed);
    Bytes b;
    while (b.size() < n) {
        b.insert(b.end(), unit.begin(), unit.end());
    }
    b.resize(n);
    return b;
}

Bytes Alternating(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = i % 2 ? 0xFF : 0x00;
    }
    return b;
}

struct RoundTripCase {
    const char* name;
    Bytes input;
};

std::vector<RoundTripCase> RoundTripCases() {
    return {
        {"Empty", {}},
        {"OneByte", {0x42}},
        {"TwoBytes", {0x80, 0x80}},
        {"ThreeEqualBytes", {7, 7, 7}},
        {"AllZeroFull", Bytes(kLzrwMaxChunkInput, 0)},
        {"AllSameFull", Bytes(kLzrwMaxChunkInput, 0xAA)},
        {"AlternatingFull", Alternating(kLzrwMaxChunkInput)},
        {"RandomFull", RandomBytes(kLzrwMaxChunkInput, 1)},
        {"RandomOneShort", RandomBytes(kLzrwMaxChunkInput - 1, 2)},
        {"TextFull", TextLike(kLzrwMaxChunkInput, 3)},
        {"TextOdd", TextLike(12345, 4)},
        {"RowsAroundRunLimits", RowsAroundLimits()},
        {"Period4095", Periodic(4095, kLzrwMaxChunkInput, 5)},
        {"Period4096", Periodic(4096, kLzrwMaxChunkInput, 6)},
        {"Period3", Periodic(3, 1000, 7)},
        {"TextThenRandom", Concat(TextLike(16384, 8), RandomBytes(16384, 9))},
        {"SixteenZeros", Bytes(16, 0)},
        {"StoredFlagBytes", Bytes(300, 0x80)},
    };
}

constexpr LzrwLevel kLevels[] = {LzrwLevel::Fastest, LzrwLevel::Default, LzrwLevel::Max};

std::string LevelName(LzrwLevel level) {
    return level == LzrwLevel::Fastest   ? "fastest"
           : level == LzrwLevel::Default ? "default"
                                         : "max";
}

// Compresses into a buffer of exactly size + 1 bytes followed by canaries, checks the bounds of
// the chunk and that both decoders give back the input.
void ExpectRoundTripAt(const Bytes& input, LzrwLevel level, const std::string& what) {
    Bytes out(input.size() + 1 + kCanaryBytes, kCanary);
    const std::size_t n = Lzrw1KHCompress(input.data(), input.size(), out.data(), level);
    ASSERT_TRUE(std::all_of(out.begin() + std::ptrdiff_t(input.size() + 1), out.end(),
                            [](std::uint8_t b) { return b == kCanary; }))
        << what << ": wrote past size + 1";
    ASSERT_GE(n, 1u) << what;
    ASSERT_LE(n, input.size() + 1) << what;
    ASSERT_LE(n, kLzrwBufferSize) << what;
    out.resize(n);
    if (out[0] == kLzrwStoredFlag) {
        ASSERT_EQ(n, input.size() + 1) << what << ": stored form has a fixed size";
    } else {
        ASSERT_LT(n, input.size() + 1) << what << ": compressed form must be the smaller";
    }
    const auto fast = Decode(out, input.size());
    ASSERT_TRUE(fast.has_value()) << what;
    ASSERT_EQ(*fast, input) << what;
    const auto reference = ReferenceLzrw1KHDecompress(out.data(), out.size(), input.size());
    ASSERT_TRUE(reference.has_value()) << what;
    ASSERT_EQ(*reference, input) << what;
}

// The same at every level.
void ExpectRoundTrip(const Bytes& input, const std::string& what) {
    for (const LzrwLevel level : kLevels) {
        ExpectRoundTripAt(input, level, what + " at " + LevelName(level));
    }
}

class LzrwRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(LzrwRoundTrip, DecompressesToInput) {
    ExpectRoundTrip(GetParam().input, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Table, LzrwRoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(LzrwCompress, EverySmallSizeRoundTrips) {
    for (std::size_t size = 0; size <= 300; ++size) {
        ExpectRoundTrip(TextLike(size, std::uint32_t(size)), "text size " + std::to_string(size));
        ExpectRoundTrip(Bytes(size, 0), "zeros size " + std::to_string(size));
    }
}

TEST(LzrwCompress, RandomMixturesRoundTrip) {
    std::mt19937 rng(4242);
    for (int i = 0; i < 200; ++i) {
        const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 32768)(rng);
        Bytes input;
        while (input.size() < size) {
            const Bytes piece = rng() % 3 == 0   ? RandomBytes(rng() % 500, rng())
                                : rng() % 2 == 0 ? TextLike(rng() % 2000, rng())
                                                 : Bytes(rng() % 5000, std::uint8_t(rng()));
            input.insert(input.end(), piece.begin(), piece.end());
        }
        input.resize(size);
        ExpectRoundTrip(input, "mixture #" + std::to_string(i));
    }
}

TEST(LzrwCompress, FormChosenByGain) {
    struct Case {
        const char* name;
        Bytes input;
        bool stored;
        std::size_t maxLength;
    };
    const Case cases[] = {
        {"EmptyGivesLoneFlag", {}, true, 1},
        {"RandomIsStored", RandomBytes(1000, 11), true, 1001},
        {"ZerosShrink", Bytes(kLzrwMaxChunkInput, 0), false, 40},
        {"TextShrinks", TextLike(kLzrwMaxChunkInput, 12), false, kLzrwMaxChunkInput / 2},
    };
    for (const Case& c : cases) {
        for (const LzrwLevel level : kLevels) {
            Bytes out(c.input.size() + 1);
            const std::size_t n =
                Lzrw1KHCompress(c.input.data(), c.input.size(), out.data(), level);
            EXPECT_EQ(out[0] == kLzrwStoredFlag, c.stored) << c.name << " " << LevelName(level);
            EXPECT_LE(n, c.maxLength) << c.name << " " << LevelName(level);
        }
    }
}

// Max searches every candidate the greedy levels see and parses at the lowest cost, so its
// chunks are never longer than theirs.
TEST(LzrwCompress, MaxIsNeverLongerThanTheGreedyLevels) {
    const Bytes inputs[] = {
        TextLike(kLzrwMaxChunkInput, 21), Concat(TextLike(3000, 22), RowsAroundLimits()),
        Periodic(700, 20000, 23), Concat(RandomBytes(3000, 24), Alternating(5000))};
    for (const Bytes& input : inputs) {
        std::size_t length[3];
        for (int i = 0; i < 3; ++i) {
            Bytes out(input.size() + 1);
            length[i] = Lzrw1KHCompress(input.data(), input.size(), out.data(), kLevels[i]);
        }
        EXPECT_LE(length[2], length[1]);
        EXPECT_LE(length[2], length[0]);
    }
}

TEST(LzrwCompress, RefusesOversizedInput) {
    Bytes input(kLzrwMaxChunkInput + 1);
    Bytes out(input.size() + 1);
    for (const LzrwLevel level : kLevels) {
        EXPECT_THROW(Lzrw1KHCompress(input.data(), input.size(), out.data(), level),
                     std::length_error);
    }
}

// Compressed chunks with flipped bits: the decoders must still agree.
TEST(LzrwDecompress, MutatedCompressorOutputMatchesReference) {
    std::mt19937 rng(99);
    const Bytes input = Concat(TextLike(20000, 13), RowsAroundLimits());
    const Bytes slice(input.begin(), input.begin() + kLzrwMaxChunkInput);
    std::vector<Bytes> chunks;
    for (const LzrwLevel level : kLevels) {
        Bytes chunk(slice.size() + 1);
        chunk.resize(Lzrw1KHCompress(slice.data(), slice.size(), chunk.data(), level));
        ASSERT_NE(chunk[0], kLzrwStoredFlag);
        chunks.push_back(std::move(chunk));
    }
    for (int i = 0; i < 300; ++i) {
        Bytes mutated = chunks[std::size_t(i) % chunks.size()];
        for (int k = 0; k < 1 + i % 4; ++k) {
            mutated[1 + rng() % (mutated.size() - 1)] ^= std::uint8_t(1u << (rng() % 8));
        }
        ExpectSameAsReference(mutated, kLzrwBufferSize, "mutation #" + std::to_string(i));
    }
}

} // namespace
} // namespace setup
