// Decoding single data blocks: tags, EC2 entries through zlib, ECS chunks, reading past,
// the continue flag, progress and damaged data.
#include <gtest/gtest.h>
#include <zlib.h>

#include "archive/restore/backup.h"
#include "platform/Exceptions.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/ExpectThrow.h"

namespace setup {
namespace {

using testing::Ec2Entry;
using testing::VolumeBuilder;

// A decoding state driven directly, as any host may: it counts the message rounds and keeps
// the bytes written so far after each progress step.
struct Decoder {
    // Both handlers capture this, so they keep pointing at the object they were made in. A copied
    // or moved Decoder would count into the old one, so construct it in place and use it there.
    Decoder() {
        state.ProcessMessages = [this] { ++messageRounds; };
        state.Progress = [this](std::int64_t written, bool&) {
            done += written;
            progress.push_back(done);
        };
    }
    // A null target means reading past: the source moves over the block, nothing is written and no
    // progress step is recorded.
    BlockSummary Decode(Stream& source, Stream* target) {
        return DecodeFileData(state, source, target);
    }

    DecodeState state;
    // Grows by one per EC2 entry or ECS chunk. An EC2 block adds one more for its end entry, while
    // an ECS block has none and ends by its byte count.
    int messageRounds = 0;
    // Progress hands over the bytes of one step, not a total, so the running sum is kept here.
    std::int64_t done = 0;
    std::vector<std::int64_t> progress; // bytes written after each step
};

MemoryStream SourceOf(const VolumeBuilder& b) {
    return MemoryStream(b.Bytes().data(), b.Size());
}

// Built from the iterator range, so zero bytes in the output are kept and count in comparisons.
std::string Written(const MemoryStream& target) {
    return std::string(target.Data().begin(), target.Data().end());
}

// The text repeats every 16 bytes, and each 4096-byte stretch adds one more to its characters:
// byte 0 is 'L', byte 4096 is 'M', byte 8192 is 'N'. Output that lost, repeated or swapped whole
// stretches would therefore not compare equal.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>("Lumaxon99 setup "[i % 16] + (i / 4096));
    }
    return s;
}

// All four tag bytes count, including case and the closing zero. The tags holding a zero need the
// explicit length 4, since a plain literal would end at that zero.
TEST(DecodeFileData, TagSelectsTheMethod) {
    const struct {
        std::string tag;
        bool valid;
    } cases[] = {
        {std::string("ECS\0", 4), true},
        {std::string("EC2\0", 4), true},
        {"ECS ", false},
        {std::string("ecs\0", 4), false},
        {std::string("EC3\0", 4), false},
        {std::string("EC2\x01", 4), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        Decoder e;
        // Both methods read an empty block from the same 4 zero bytes (end entry / T = 0).
        MemoryStream src(VolumeBuilder().Raw(c.tag).Int32(0).Bytes().data(), 8);
        MemoryStream target;
        if (c.valid) {
            e.Decode(src, &target);
            EXPECT_EQ(src.Position(), 8);
        } else {
            // A refused tag has already been consumed: the source stands at 4, behind the tag,
            // with the four zero bytes unread.
            EXPECT_THROW_MSG(e.Decode(src, &target), Exception, "Invalid archive type");
            EXPECT_EQ(src.Position(), 4);
        }
    }
}

// The block is the 4-byte tag and a zero length, 8 bytes in all. The message round still runs
// once, because the loop has to begin before it can read the end entry.
TEST(DeflateData, EndEntryOnlyWritesNothing) {
    Decoder e;
    auto src = SourceOf(VolumeBuilder().Ec2Block({}));
    MemoryStream target;
    e.Decode(src, &target);
    EXPECT_EQ(src.Position(), 8);
    EXPECT_TRUE(target.Data().empty());
    EXPECT_TRUE(e.progress.empty());
    EXPECT_EQ(e.messageRounds, 1);
}

TEST(DeflateData, StoredAndCompressedEntriesInOrder) {
    Decoder e;
    const std::string big = Pattern(16384); // exactly one full entry
    // The leading junk shows that decoding starts at the stream's current position. The two
    // compressed entries are separate zlib streams, so the decompressor has to start afresh for
    // each one.
    auto src = SourceOf(VolumeBuilder().Raw("junk").Ec2Block(
        {Ec2Entry::Stored("hello"), Ec2Entry::Compressed(big, 9), Ec2Entry::Compressed("abc")}));
    src.SetPosition(4);
    MemoryStream target;
    e.Decode(src, &target);
    EXPECT_EQ(Written(target), "hello" + big + "abc");
    EXPECT_EQ(e.progress, (std::vector<std::int64_t>{5, 5 + 16384, 5 + 16384 + 3}));
    EXPECT_EQ(e.messageRounds, 4); // three entries and the end entry
    EXPECT_EQ(e.state.ErrorCode, ecNone);
    EXPECT_EQ(src.Position(), src.Size());
}

// Only the size of a length matters here: positive means zlib data and negative means stored
// bytes. The source moves 4 + (4 + 7) + (4 + 2) + 4 = 25 bytes and stops right before NEXT.
TEST(DeflateData, ReadingPastMovesOverEntriesWithoutDecoding) {
    Decoder e;
    // The first entry is not even zlib data: reading past never looks at it.
    auto src = SourceOf(
        VolumeBuilder().Ec2Block({Ec2Entry::Raw("garbage"), Ec2Entry::Stored("xy")}).Raw("NEXT"));
    e.Decode(src, nullptr);
    EXPECT_EQ(src.Position(), src.Size() - 4);
    EXPECT_TRUE(e.progress.empty());
    EXPECT_EQ(e.messageRounds, 3);
}

// Failures of zlib: code 6, the loop ends after the failing entry, its decoded bytes written.
TEST(DeflateData, DecompressorFailuresEndTheBlock) {
    // The entries below are broken at different depths. Damage in the two header bytes stops zlib
    // before any output, while a wrong or missing Adler-32 at the end shows up only after all
    // seven bytes have been produced.
    const std::string good = Ec2Entry::Compressed("payload").bytes;
    std::string badAdler = good;
    badAdler.back() ^= 0x01;
    std::string badMethod = good;
    badMethod[0] = 0x79;                                           // low nibble 9: not deflate
    const std::string truncated = good.substr(0, good.size() - 4); // Adler-32 missing
    // Packed, this is far below 16384 bytes, so its length is accepted. Only the output overruns,
    // by one byte: the first 16384 are written and the stream has still not ended.
    const std::string oversize = Ec2Entry::Compressed(std::string(16385, 'z')).bytes;
    std::string dict;
    {
        // The dictionary must be set after deflateInit and before the first deflate call. It marks
        // the zlib header, so inflate asks for a dictionary before it gives out a byte. total_out
        // has to be read before deflateEnd.
        z_stream zs{};
        deflateInit(&zs, 6);
        deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>("payload"), 7);
        unsigned char out[64];
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>("payload"));
        zs.avail_in = 7;
        zs.next_out = out;
        zs.avail_out = sizeof out;
        deflate(&zs, Z_FINISH);
        dict.assign(reinterpret_cast<char*>(out), zs.total_out);
        deflateEnd(&zs);
    }
    const struct {
        const char* what;
        std::string entry;
        std::string written;
    } cases[] = {
        {"wrong Adler-32", badAdler, "payload"},
        {"not deflate", badMethod, ""},
        {"cut short", truncated, "payload"},
        {"more than an entry holds", oversize, std::string(16384, 'z')},
        {"preset dictionary", dict, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Decoder e;
        // The second entry must stay untouched. If the loop went on after the failure, its text
        // would appear in the target and the source would stand further on.
        const auto block =
            VolumeBuilder().Ec2Block({Ec2Entry::Raw(c.entry), Ec2Entry::Stored("never")});
        auto src = SourceOf(block);
        MemoryStream target;
        e.Decode(src, &target);
        // Bad zlib data is reported through the state and raises nothing, unlike a bad length,
        // which throws.
        EXPECT_EQ(e.state.ErrorCode, ecCompression);
        EXPECT_FALSE(e.state.Continue);
        EXPECT_EQ(Written(target), c.written);
        // Tag, length and the whole failing entry are consumed, even where zlib gave up at the
        // header.
        EXPECT_EQ(src.Position(), 8 + static_cast<std::int64_t>(c.entry.size()));
        // The failing entry still makes its one progress step, with 0 bytes when nothing came out.
        EXPECT_EQ(e.progress.size(), 1u);
        EXPECT_EQ(e.messageRounds, 1);
    }
}

TEST(DeflateData, ContinueFlagStopsBetweenEntries) {
    Decoder e;
    // This replaces the recording handler, so done and progress stay unused in this test. The flag
    // is cleared during the first step, after "one" has been written.
    e.state.Progress = [](std::int64_t, bool& cont) { cont = false; };
    const auto block = VolumeBuilder().Ec2Block(
        {Ec2Entry::Stored("one"), Ec2Entry::Stored("two"), Ec2Entry::Stored("three")});
    auto src = SourceOf(block);
    MemoryStream target;
    e.Decode(src, &target);
    EXPECT_EQ(Written(target), "one");
    EXPECT_EQ(src.Position(), 4 + 4 + 3);

    Decoder stopped;
    stopped.state.Continue = false;
    auto src2 = SourceOf(block);
    // With the flag already false, an EC2 block is left before its first length is read. An ECS
    // block in the same state is left at 8, since its byte count comes first.
    stopped.Decode(src2, &target);
    EXPECT_EQ(src2.Position(), 4); // the tag only
}

// A Write that takes fewer bytes than it was given must raise, both for stored bytes and for
// inflated ones.
TEST(DeflateData, ShortWriteRaises) {
    struct FullStream : MemoryStream {
        std::int64_t Write(const void*, std::int64_t) override { return 0; }
    };
    for (const auto& entry : {Ec2Entry::Stored("abc"), Ec2Entry::Compressed("abc")}) {
        Decoder e;
        auto src = SourceOf(VolumeBuilder().Ec2Block({entry}));
        FullStream full;
        EXPECT_THROW_MSG(e.Decode(src, &full), EWriteError, "Stream write error");
    }
}

// In the worked chunk, flag 00 means compressed and control word 5000 starts with bits 0, 1, 0, 1.
// They select literal 61, then item 00 12 (distance 1, length 2 + 3 = 5), literal 62, and item 00
// 00 04 63. Distance 0 there marks a run of 4 + 16 = 20 bytes. That makes 27 bytes, so progress
// goes from 3 to 30.
TEST(LzrwData, ChunksExpandAndCountDown) {
    Decoder e;
    // The 11-byte compressed chunk expands to a, 5 x a, b, 20 x c.
    const std::string worked("\x00\x50\x00\x61\x00\x12\x62\x00\x00\x04\x63", 11);
    // The byte count covers each chunk's own 4-byte length too: 4 + 4 for the stored one (flag and
    // "xyz") and 4 + 11 for the other, 23 or hex 17.
    const auto block = VolumeBuilder().EcsBlock({VolumeBuilder::StoredChunk("xyz"), worked});
    ASSERT_EQ(block.Bytes().substr(4, 4), std::string("\x17\x00\x00\x00", 4)); // T = 4 + 4 + 11 + 4
    auto src = SourceOf(block);
    MemoryStream target;
    e.Decode(src, &target);
    EXPECT_EQ(Written(target), "xyz" + std::string(6, 'a') + "b" + std::string(20, 'c'));
    EXPECT_EQ(e.progress, (std::vector<std::int64_t>{3, 30}));
    EXPECT_EQ(src.Position(), src.Size());
    EXPECT_EQ(e.messageRounds, 2);
}

TEST(LzrwData, ReadingPastAndEmptyBlocks) {
    Decoder e;
    // The second chunk is a lone stored flag: a valid length of 1 that holds no data.
    auto src = SourceOf(VolumeBuilder().EcsBlock({VolumeBuilder::StoredChunk("abc"), "\x80"}));
    e.Decode(src, nullptr);
    EXPECT_EQ(src.Position(), src.Size());
    EXPECT_TRUE(e.progress.empty());

    // A byte count of 0 ends the block at once, so the bytes behind it are left for the next
    // reader.
    auto empty = SourceOf(VolumeBuilder().EcsBlock({}).Raw("more"));
    e.Decode(empty, nullptr);
    EXPECT_EQ(empty.Position(), 8);

    Decoder stopped;
    stopped.state.Continue = false;
    auto src2 = SourceOf(VolumeBuilder().EcsBlock({VolumeBuilder::StoredChunk("abc")}));
    stopped.Decode(src2, nullptr);
    EXPECT_EQ(src2.Position(), 8); // tag and byte count
}

// Lengths no valid archive holds, and chunks that do not expand, are damaged data. Reading past
// a block checks its lengths as decoding does: it is the same walker.
TEST(DamagedData, RaisesInsteadOfOverrunningBuffers) {
    // The cases that end right after a bad length show that it is refused before its data is read;
    // otherwise they would fail as short reads. INT_MIN has no positive counterpart in 32 bits, so
    // the limit must not depend on negating it there. The 32784 chunk lies well inside its count
    // of 40000 and fails on its own limit.
    const std::string ec2("EC2\0", 4), ecs("ECS\0", 4);
    const struct {
        const char* what;
        VolumeBuilder block;
        bool restoring;
        std::string message;
    } cases[] = {
        {"EC2 entry above 16384",
         VolumeBuilder().Raw(ec2).Int32(16385).Raw(std::string(16385, 'x')), true,
         "Damaged archive: deflate entry of 16385 bytes (at most 16384 allowed)"},
        {"EC2 stored entry above 16384, read past", VolumeBuilder().Raw(ec2).Int32(-16385), false,
         "Damaged archive: deflate entry of -16385 bytes (at most 16384 allowed)"},
        {"EC2 length of INT_MIN", VolumeBuilder().Raw(ec2).Int32(INT32_MIN), true,
         "Damaged archive: deflate entry of -2147483648 bytes (at most 16384 allowed)"},
        {"ECS chunk of 0 bytes", VolumeBuilder().Raw(ecs).Int32(8).Int32(0), true,
         "Damaged archive: LZRW1-KH chunk of 0 bytes (1 to 32783 allowed)"},
        {"ECS chunk of -1 bytes, read past", VolumeBuilder().Raw(ecs).Int32(8).Int32(-1), false,
         "Damaged archive: LZRW1-KH chunk of -1 bytes (1 to 32783 allowed)"},
        {"ECS chunk above 32783", VolumeBuilder().Raw(ecs).Int32(40000).Int32(32784), true,
         "Damaged archive: LZRW1-KH chunk of 32784 bytes (1 to 32783 allowed)"},
        {"ECS back-reference before the output",
         VolumeBuilder().EcsBlock({std::string("\x00\x80\x00\x00\x13", 5)}), true,
         "Damaged archive: an LZRW1-KH chunk of 5 bytes does not expand"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Decoder e;
        auto src = SourceOf(c.block);
        MemoryStream target;
        EXPECT_THROW_MSG(e.Decode(src, c.restoring ? &target : nullptr), Exception, c.message);
        EXPECT_TRUE(target.Data().empty());
        // Reading past never expands a chunk, so the back-reference case raises nothing there and
        // is left out. Its item 00 13 means distance 1 while the output is still empty. The cases
        // that are not restoring have just been read past through the null target.
        if (c.restoring && c.message.find("does not expand") == std::string::npos) {
            auto again = SourceOf(c.block);
            StreamPieces pieces(again);
            EXPECT_THROW_MSG(ReadPastBlock(pieces), Exception, c.message);
        }
    }
}

// The largest piece each method allows is data, not damage: an ECS chunk of 32783 bytes (the
// stored flag and 32782 bytes) and EC2 entries of 16384 bytes either way, decoded and read past.
TEST(DecodeFileData, TheLargestPiecesAreData) {
    const std::string big = Pattern(32782);
    const std::string entry = Pattern(16384);
    // zlib's stored form: a 2-byte head, one 5-byte block head, the bytes and a 4-byte check.
    const std::string packed = Pattern(16384 - 11);
    const Ec2Entry zlibEntry = Ec2Entry::Compressed(packed, 0);
    // The sum 2 + 5 + 16373 + 4 holds only if zlib writes a single stored block. A second block
    // head would push the entry over the limit, so the test stops here if that happens.
    ASSERT_EQ(zlibEntry.length, 16384);
    const struct {
        const char* what;
        VolumeBuilder block;
        std::string decoded;
    } cases[] = {
        {"ECS chunk of 32783 bytes", VolumeBuilder().EcsBlock({VolumeBuilder::StoredChunk(big)}),
         big},
        {"EC2 stored entry of 16384 bytes", VolumeBuilder().Ec2Block({Ec2Entry::Stored(entry)}),
         entry},
        {"EC2 zlib entry of 16384 bytes", VolumeBuilder().Ec2Block({zlibEntry}), packed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto src = SourceOf(c.block);
        Decoder e;
        MemoryStream target;
        e.Decode(src, &target);
        EXPECT_EQ(e.state.ErrorCode, ecNone);
        EXPECT_TRUE(Written(target) == c.decoded);
        EXPECT_EQ(src.Position(), c.block.Size());
        auto again = SourceOf(c.block);
        StreamPieces pieces(again);
        const BlockSummary past = ReadPastBlock(pieces);
        // The EC2 end entry is not counted as a piece.
        EXPECT_EQ(past.pieces, 1);
        EXPECT_EQ(again.Position(), c.block.Size());
    }
}

TEST(DamagedData, CutOffBlocksAreShortReads) {
    // The cuts fall inside the tag, inside the length, after 3 of 5 stored bytes (fb ff ff ff is
    // -5) and after 1 of 5 chunk bytes. The third literal is split because a hex escape takes
    // every hex digit that follows, so "abc" would be swallowed by the last ff.
    const std::string cuts[] = {
        std::string("EC", 2),
        std::string("EC2\0\x05\x00", 6),
        std::string("EC2\0\xfb\xff\xff\xff"
                    "abc",
                    11),
        std::string("ECS\0\x10\x00\x00\x00\x05\x00\x00\x00\x80", 13),
    };
    for (const auto& cut : cuts) {
        Decoder e;
        MemoryStream src(cut.data(), cut.size());
        MemoryStream target;
        EXPECT_THROW_MSG(e.Decode(src, &target), EReadError, "Stream read error");
    }
}

TEST(Engine, PublishedPropertiesAndErrorTable) {
    TBackupFile b;
    // Setting the version has no effect: the getter still gives 3.00.
    b.SetVersion("9.99");
    EXPECT_EQ(b.Version(), "3.00");
    EXPECT_EQ(b.TotalSize(), 0);
    b.SetBackupMode(bmIncremental);
    EXPECT_TRUE(b.SetArchiveFlag);
    // Going back to bmAll does not clear the archive flag.
    b.SetBackupMode(bmAll);
    EXPECT_TRUE(b.SetArchiveFlag);
    EXPECT_EQ(static_cast<int>(clNone), 1);
    EXPECT_EQ(static_cast<int>(rmExistingNewer), 4);

    const char* messages[] = {"",
                              "Cannot read file",
                              "Overwriting file failed",
                              "Cannot read archive",
                              "Cannot write to archive",
                              "Invalid archive type",
                              "Compression error",
                              "Cannot create temporary file to save the file IDs",
                              ""};
    // Codes 0 and 8 lie on either side of the seven real messages and give an empty text.
    for (int code = 0; code <= 8; ++code) {
        EXPECT_EQ(BackupErrorMessage(code), messages[code]);
    }
}

TEST(Engine, ReportErrorGoesToTheHandlerOrTheBox) {
    TBackupFile e;
    std::vector<std::string> boxes;
    e.Ui.ShowError = [&](const std::string& m) { boxes.push_back(m); };
    // With no handler set the box is used, and a code without a message still shows one, with
    // empty text.
    e.ReportError(99);
    EXPECT_EQ(boxes, std::vector<std::string>{""});
    std::pair<int, std::string> got;
    e.OnError = [&](TBackupFile*, int code, const std::string& m) { got = {code, m}; };
    // Once OnError is set it takes the box's place, so the number of boxes stays at 1.
    e.ReportError(ecCompression);
    EXPECT_EQ(got, (std::pair<int, std::string>{6, "Compression error"}));
    EXPECT_EQ(boxes.size(), 1u);
}

// A total of zero or less counts as finished and gives 100, and a share above the total is held at
// 100: 150 million of 100 million would otherwise be 150.
TEST(Engine, ProgressPercentageUses64BitsAndStaysInRange) {
    const struct {
        std::int32_t done, total;
        int percent;
    } cases[] = {
        {50'000'000, 100'000'000, 50}, // the product 5,000,000,000 does not fit 32 bits
        {3, 10, 30},
        {10, 10, 100},
        {150'000'000, 100'000'000, 100}, // more written than the header promised
        {1, 0, 100},                     // no total: no division by zero
        {5, -7, 100},
        {0, 16'387, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressPercent(c.done, c.total), c.percent) << c.done << " of " << c.total;
    }
}

// The engine's own DecodeFileData runs the walker on the run's state: on a fresh engine the
// continue flag is false, so a block is read no further than its tag (its run sets it).
TEST(Engine, DecodeFileDataUsesTheRunState) {
    TBackupFile fresh;
    auto src = SourceOf(VolumeBuilder().Ec2Block({Ec2Entry::Stored("abc")}));
    MemoryStream target;
    fresh.DecodeFileData(src, &target, true);
    EXPECT_EQ(src.Position(), 4);
    EXPECT_TRUE(target.Data().empty());
}

} // namespace
} // namespace setup
