// The prefetch queue decodes the pieces of a batch on decoder threads, and the run takes them in
// archive order: with any number of decoders, in either mode, it must read a volume exactly as
// the records read on the spot do - the same bytes, the same zlib failure after the same bytes,
// the same raised failure at the same record, nothing after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/codec/Lzrw1KHCompress.h"
#include "archive/restore/PrefetchQueue.h"
#include "fuzz/RecordTrace.h"
#include "tests/support/ArchiveBuilder.h"

namespace setup {
namespace {

using fuzzing::TraceRecords;
using testing::Ec2Entry;
using testing::VolumeBuilder;

// Text that deflates well, different in every entry, so a piece in the wrong place shows.
std::string Text(int file, int entry, std::size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i) {
        s += "Datei " + std::to_string(file) + "." + std::to_string(entry) + " Zeile " +
             std::to_string(i * 7 % 1000) + "; ";
    }
    s.resize(n);
    return s;
}

std::string Chunk(const std::string& data) {
    std::string out(data.size() + 1, '\0');
    out.resize(Lzrw1KHCompress(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                               reinterpret_cast<std::uint8_t*>(out.data())));
    return out;
}

// Files enough for many batches (each batch sets aside 16 KiB per compressed entry), with
// stored and compressed entries mixed; `damage` changes what the file at `at` holds.
enum class Damage { None, BadChecksum, BadHeader, CutVolume, BadChunk, BadTag };
std::string Volume(bool lzrw, int files, Damage damage, int at) {
    VolumeBuilder b;
    b.Header("Lumaxon99", 0);
    for (int f = 0; f < files; ++f) {
        b.FileRecord("C:\\APP\\F" + std::to_string(f) + ".TXT", 0x2A210000 + f);
        if (f == at && damage == Damage::BadTag) {
            b.Raw(std::string("EC3\0", 4));
            break;
        }
        if (lzrw) {
            std::vector<std::string> chunks;
            for (int c = 0; c < 1 + f % 3; ++c) {
                chunks.push_back(Chunk(Text(f, c, 32768 - 100 * c)));
            }
            if (f == at && damage == Damage::BadChunk) {
                // A copy item that reaches before the output's start.
                chunks.insert(chunks.begin() + 1, std::string("\x00\x80\xFF\xF0\x41", 5));
            }
            b.EcsBlock(chunks);
        } else {
            std::vector<Ec2Entry> entries;
            for (int e = 0; e < 1 + f % 4; ++e) {
                const std::string data = Text(f, e, e == 2 ? 900 : 16384 - 37 * e);
                entries.push_back(e == 1 ? Ec2Entry::Stored(data) : Ec2Entry::Compressed(data));
            }
            if (f == at && damage == Damage::BadChecksum) {
                entries[0].bytes.back() ^= 0x01; // every byte decodes, then the check fails
            }
            if (f == at && damage == Damage::BadHeader) {
                entries[0].bytes[0] = 0x79; // not the deflate method
            }
            b.Ec2Block(entries);
        }
        if (f == at && damage == Damage::CutVolume) {
            return b.Bytes().substr(0, b.Size() - 3000);
        }
    }
    b.End();
    return b.Bytes();
}

std::string Sequential(const std::string& bytes) {
    MemoryStream source(bytes.data(), bytes.size());
    ReadArchiveHeader(source);
    SequentialRecords records(source);
    return TraceRecords(records);
}

std::string Prefetched(const std::string& bytes, bool decodeFiles, int decoders) {
    MemoryStream source(bytes.data(), bytes.size());
    ReadArchiveHeader(source);
    PrefetchQueue records(source, decodeFiles, decoders);
    return TraceRecords(records);
}

TEST(PrefetchQueue, DecodersHandOverWhatReadingOnTheSpotGives) {
    const struct {
        const char* what;
        bool lzrw;
        Damage damage;
        const char* ending; // how the on-the-spot trace ends, so that both cannot go wrong alike
    } cases[] = {
        {"deflate", false, Damage::None, "record 0 "},
        {"lzrw1kh", true, Damage::None, "record 0 "},
        {"deflate, a wrong checksum", false, Damage::BadChecksum, "error 6 steps 1 bytes "},
        {"deflate, not the deflate method", false, Damage::BadHeader, "error 6 steps 1 bytes \n"},
        {"deflate, the volume cut", false, Damage::CutVolume, "Stream read error"},
        {"lzrw1kh, the volume cut", true, Damage::CutVolume, "Stream read error"},
        {"lzrw1kh, a chunk that does not expand", true, Damage::BadChunk, "does not expand"},
        {"an invalid tag", false, Damage::BadTag, "Invalid archive type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Past the third batch, and not the third file (read past, whatever it holds).
        const std::string bytes = Volume(c.lzrw, 60, c.damage, 43);
        const std::string expected = Sequential(bytes);
        ASSERT_NE(expected.find(c.ending), std::string::npos)
            << expected.substr(expected.size() - 200);
        for (const bool decodeFiles : {true, false}) {
            for (const int decoders : {0, 1, 3}) {
                SCOPED_TRACE(std::to_string(decoders) + " decoders" +
                             (decodeFiles ? ", decoding ahead" : ""));
                const std::string trace = Prefetched(bytes, decodeFiles, decoders);
                ASSERT_EQ(trace.size(), expected.size());
                ASSERT_TRUE(trace == expected);
            }
        }
    }
}

} // namespace
} // namespace setup
