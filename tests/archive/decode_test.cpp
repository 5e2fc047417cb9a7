// Decoding single data blocks: tags, EC2 entries through zlib, ECS chunks, reading past,
// the continue flag, progress and damaged data.
#include <gtest/gtest.h>
#include <zlib.h>

#include "archive/backup.h"
#include "platform/Exceptions.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/ExpectThrow.h"

namespace setup {
namespace {

using testing::Ec2Entry;
using testing::VolumeBuilder;

// Opens the engine's run state for single-block tests.
class Engine : public TBackupFile {
public:
    Engine() {
        FContinue = true;
        Ui.ProcessMessages = [this] { ++messageRounds; };
        OnProgress = [this](TBackupFile*, const std::string&, TPercentage p, bool&) {
            progress.push_back(FDoneSize);
            percents.push_back(p);
        };
    }
    void SetContinue(bool value) { FContinue = value; }
    void SetTotal(std::int32_t total) { FTotalSize = total; }
    void Step(std::int64_t bytes) { Progress(bytes); }
    using TBackupFile::ReportError;

    int messageRounds = 0;
    std::vector<std::int32_t> progress; // FDoneSize after each step
    std::vector<int> percents;
};

MemoryStream SourceOf(const VolumeBuilder& b) {
    return MemoryStream(b.Bytes().data(), b.Size());
}

std::string Written(const MemoryStream& target) {
    return std::string(target.Data().begin(), target.Data().end());
}

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>("Lumaxon99 setup "[i % 16] + (i / 4096));
    }
    return s;
}

TEST(DecodeFileData, TagSelectsTheMethod) {
    const struct {
        std::string tag;
        bool valid;
    } cases[] = {
        {std::string("ECS\0", 4), true}, {std::string("EC2\0", 4), true},
        {"ECS ", false},                 {std::string("ecs\0", 4), false},
        {std::string("EC3\0", 4), false}, {std::string("EC2\x01", 4), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        Engine e;
        // Both methods read an empty block from the same 4 zero bytes (end entry / T = 0).
        MemoryStream src(VolumeBuilder().Raw(c.tag).Int32(0).Bytes().data(), 8);
        MemoryStream target;
        if (c.valid) {
            e.DecodeFileData(src, &target, true);
            EXPECT_EQ(src.Position(), 8);
        } else {
            EXPECT_THROW_MSG(e.DecodeFileData(src, &target, true), Exception, "Invalid archive type");
            EXPECT_EQ(src.Position(), 4);
        }
    }
}

TEST(DeflateData, EndEntryOnlyWritesNothing) {
    Engine e;
    auto src = SourceOf(VolumeBuilder().Ec2Block({}));
    MemoryStream target;
    e.DecodeFileData(src, &target, true);
    EXPECT_EQ(src.Position(), 8);
    EXPECT_TRUE(target.Data().empty());
    EXPECT_TRUE(e.progress.empty());
    EXPECT_EQ(e.messageRounds, 1);
}

TEST(DeflateData, StoredAndCompressedEntriesInOrder) {
    Engine e;
    e.SetTotal(5 + 16384 + 3);
    const std::string big = Pattern(16384); // exactly one full entry
    auto src = SourceOf(VolumeBuilder().Raw("junk").Ec2Block(
        {Ec2Entry::Stored("hello"), Ec2Entry::Compressed(big, 9), Ec2Entry::Compressed("abc")}));
    src.SetPosition(4);
    MemoryStream target;
    e.DecodeFileData(src, &target, true);
    EXPECT_EQ(Written(target), "hello" + big + "abc");
    EXPECT_EQ(e.progress, (std::vector<std::int32_t>{5, 5 + 16384, 5 + 16384 + 3}));
    EXPECT_EQ(e.percents.back(), 100);
    EXPECT_EQ(e.messageRounds, 4); // three entries and the end entry
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_EQ(src.Position(), src.Size());
}

TEST(DeflateData, ReadingPastMovesOverEntriesWithoutDecoding) {
    Engine e;
    // The first entry is not even zlib data: reading past never looks at it.
    auto src = SourceOf(VolumeBuilder().Ec2Block({Ec2Entry::Raw("garbage"), Ec2Entry::Stored("xy")}).Raw("NEXT"));
    e.DecodeFileData(src, nullptr, false);
    EXPECT_EQ(src.Position(), src.Size() - 4);
    EXPECT_TRUE(e.progress.empty());
    EXPECT_EQ(e.messageRounds, 3);
}

// Failures of zlib: code 6, the loop ends after the failing entry, its decoded bytes written.
TEST(DeflateData, DecompressorFailuresEndTheBlock) {
    const std::string good = Ec2Entry::Compressed("payload").bytes;
    std::string badAdler = good;
    badAdler.back() ^= 0x01;
    std::string badMethod = good;
    badMethod[0] = 0x79; // low nibble 9: not deflate
    const std::string truncated = good.substr(0, good.size() - 4); // Adler-32 missing
    const std::string oversize = Ec2Entry::Compressed(std::string(16385, 'z')).bytes;
    std::string dict;
    {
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
        Engine e;
        const auto block = VolumeBuilder().Ec2Block({Ec2Entry::Raw(c.entry), Ec2Entry::Stored("never")});
        auto src = SourceOf(block);
        MemoryStream target;
        e.DecodeFileData(src, &target, true);
        EXPECT_EQ(e.ErrorCode(), 6);
        EXPECT_FALSE(e.ContinueFlag());
        EXPECT_EQ(Written(target), c.written);
        EXPECT_EQ(src.Position(), 8 + static_cast<std::int64_t>(c.entry.size()));
        EXPECT_EQ(e.progress.size(), 1u);
        EXPECT_EQ(e.messageRounds, 1);
    }
}

TEST(DeflateData, ContinueFlagStopsBetweenEntries) {
    Engine e;
    e.OnProgress = [](TBackupFile*, const std::string&, TPercentage, bool& cont) { cont = false; };
    const auto block = VolumeBuilder().Ec2Block(
        {Ec2Entry::Stored("one"), Ec2Entry::Stored("two"), Ec2Entry::Stored("three")});
    auto src = SourceOf(block);
    MemoryStream target;
    e.DecodeFileData(src, &target, true);
    EXPECT_EQ(Written(target), "one");
    EXPECT_EQ(src.Position(), 4 + 4 + 3);

    Engine stopped;
    stopped.SetContinue(false);
    auto src2 = SourceOf(block);
    stopped.DecodeFileData(src2, &target, true);
    EXPECT_EQ(src2.Position(), 4); // the tag only
}

TEST(DeflateData, ShortWriteRaises) {
    struct FullStream : MemoryStream {
        std::int64_t Write(const void*, std::int64_t) override { return 0; }
    };
    for (const auto& entry : {Ec2Entry::Stored("abc"), Ec2Entry::Compressed("abc")}) {
        Engine e;
        auto src = SourceOf(VolumeBuilder().Ec2Block({entry}));
        FullStream full;
        EXPECT_THROW_MSG(e.DecodeFileData(src, &full, true), EWriteError, "Stream write error");
    }
}

TEST(LzrwData, ChunksExpandAndCountDown) {
    Engine e;
    e.SetTotal(10);
    // The 11-byte compressed chunk expands to a, 5 x a, b, 20 x c.
    const std::string worked("\x00\x50\x00\x61\x00\x12\x62\x00\x00\x04\x63", 11);
    const auto block = VolumeBuilder().EcsBlock({VolumeBuilder::StoredChunk("xyz"), worked});
    ASSERT_EQ(block.Bytes().substr(4, 4), std::string("\x17\x00\x00\x00", 4)); // T = 4 + 4 + 11 + 4
    auto src = SourceOf(block);
    MemoryStream target;
    e.DecodeFileData(src, &target, true);
    EXPECT_EQ(Written(target), "xyz" + std::string(6, 'a') + "b" + std::string(20, 'c'));
    EXPECT_EQ(e.progress, (std::vector<std::int32_t>{3, 30}));
    EXPECT_EQ(e.percents, (std::vector<int>{30, 100}));
    EXPECT_EQ(src.Position(), src.Size());
    EXPECT_EQ(e.messageRounds, 2);
}

TEST(LzrwData, ReadingPastAndEmptyBlocks) {
    Engine e;
    auto src = SourceOf(VolumeBuilder().EcsBlock({VolumeBuilder::StoredChunk("abc"), "\x80"}));
    e.DecodeFileData(src, nullptr, false);
    EXPECT_EQ(src.Position(), src.Size());
    EXPECT_TRUE(e.progress.empty());

    auto empty = SourceOf(VolumeBuilder().EcsBlock({}).Raw("more"));
    e.DecodeFileData(empty, nullptr, false);
    EXPECT_EQ(empty.Position(), 8);

    Engine stopped;
    stopped.SetContinue(false);
    auto src2 = SourceOf(VolumeBuilder().EcsBlock({VolumeBuilder::StoredChunk("abc")}));
    stopped.DecodeFileData(src2, nullptr, false);
    EXPECT_EQ(src2.Position(), 8); // tag and byte count
}

// Lengths no valid archive holds, and chunks that do not expand, are damaged data.
TEST(DamagedData, RaisesInsteadOfOverrunningBuffers) {
    const struct {
        const char* what;
        VolumeBuilder block;
        bool restoring;
    } cases[] = {
        {"EC2 entry above 16384", VolumeBuilder().Raw(std::string("EC2\0", 4)).Int32(16385).Raw(std::string(16385, 'x')), true},
        {"EC2 stored entry above 16384, read past", VolumeBuilder().Raw(std::string("EC2\0", 4)).Int32(-16385), false},
        {"EC2 length of INT_MIN", VolumeBuilder().Raw(std::string("EC2\0", 4)).Int32(INT32_MIN), true},
        {"ECS chunk of 0 bytes", VolumeBuilder().Raw(std::string("ECS\0", 4)).Int32(8).Int32(0), true},
        {"ECS chunk of -1 bytes", VolumeBuilder().Raw(std::string("ECS\0", 4)).Int32(8).Int32(-1), false},
        {"ECS chunk above 32783", VolumeBuilder().Raw(std::string("ECS\0", 4)).Int32(40000).Int32(32784), true},
        {"ECS back-reference before the output", VolumeBuilder().EcsBlock({std::string("\x00\x80\x00\x00\x13", 5)}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Engine e;
        auto src = SourceOf(c.block);
        MemoryStream target;
        EXPECT_THROW(e.DecodeFileData(src, c.restoring ? &target : nullptr, c.restoring), Exception);
        EXPECT_TRUE(target.Data().empty());
    }
}

TEST(DamagedData, CutOffBlocksAreShortReads) {
    const std::string cuts[] = {
        std::string("EC", 2),
        std::string("EC2\0\x05\x00", 6),
        std::string("EC2\0\xfb\xff\xff\xff" "abc", 11),
        std::string("ECS\0\x10\x00\x00\x00\x05\x00\x00\x00\x80", 13),
    };
    for (const auto& cut : cuts) {
        Engine e;
        MemoryStream src(cut.data(), cut.size());
        MemoryStream target;
        EXPECT_THROW_MSG(e.DecodeFileData(src, &target, true), EReadError, "Stream read error");
    }
}

TEST(Engine, PublishedPropertiesAndErrorTable) {
    TBackupFile b;
    b.SetVersion("9.99");
    EXPECT_EQ(b.Version(), "3.00");
    EXPECT_EQ(b.TotalSize(), 0);
    b.SetBackupMode(bmIncremental);
    EXPECT_TRUE(b.SetArchiveFlag);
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
    for (int code = 0; code <= 8; ++code) {
        EXPECT_EQ(BackupErrorMessage(code), messages[code]);
    }
}

TEST(Engine, ReportErrorGoesToTheHandlerOrTheBox) {
    Engine e;
    std::vector<std::string> boxes;
    e.Ui.ShowError = [&](const std::string& m) { boxes.push_back(m); };
    e.ReportError(99);
    EXPECT_EQ(boxes, std::vector<std::string>{""});
    std::pair<int, std::string> got;
    e.OnError = [&](TBackupFile*, int code, const std::string& m) { got = {code, m}; };
    e.ReportError(6);
    EXPECT_EQ(got, (std::pair<int, std::string>{6, "Compression error"}));
    EXPECT_EQ(boxes.size(), 1u);
}

TEST(Engine, ProgressPercentageUses64BitsAndStaysInRange) {
    Engine e;
    e.SetTotal(100'000'000);
    e.Step(50'000'000);
    EXPECT_EQ(e.percents.back(), 50);
    e.Step(100'000'000);
    EXPECT_EQ(e.percents.back(), 100); // more written than the header promised
    e.SetTotal(0);
    e.Step(1);
    EXPECT_EQ(e.percents.back(), 100);
    e.OnProgress = nullptr;
    e.Step(7);
    EXPECT_EQ(e.DoneSize(), 150'000'008);
}

} // namespace
} // namespace setup
