// The archive writer: round trips through the restore engine in every method, level and a few
// volume sizes, the layout limits of what it writes, exact volume fills, and its refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <filesystem>
#include <random>

#include "archive/create/ArchiveWriter.h"
#include "archive/create/VolumeSet.h"
#include "archive/format/ArchiveFormat.h"
#include "archive/restore/VolumeReader.h"
#include "archive/restore/backup.h"
#include "platform/Cp1252.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/TreeWalk.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempDir.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using testing::DosDate;
using testing::ReadHostFile;
using testing::TempDir;
using testing::WriteHostFile;

struct TreeFile {
    std::string rel; // below the source folder, UTF-8
    std::string bytes;
    DosDateTime date;
};

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) {
        c = static_cast<char>(rng());
    }
    return s;
}

std::string Text(std::size_t n) {
    std::string s;
    for (int line = 0; s.size() < n; ++line) {
        s += "Zeile " + std::to_string(line) + " der Beispieldatei, " +
             std::to_string(line * 7919 % 1000) + " Einträge\n";
    }
    s.resize(n);
    return s;
}

// Compressible, incompressible, empty, one byte, exactly one EC2 entry, long runs, a name
// beyond ASCII and a nested folder.
std::vector<TreeFile> SampleTree() {
    return {
        {"a.txt", Text(70000), DosDate(2001, 2, 3, 4, 5, 6)},
        {"empty.dat", "", DosDate(1999, 12, 31, 23, 59, 58)},
        {"entry.bin", Text(16384), DosDate(2010, 6, 15, 12, 0, 0)},
        {"noise.cab", RandomBytes(40000, 7), DosDate(2020, 1, 1, 0, 0, 2)},
        {"one.bin", "x", DosDate(1980, 1, 1, 0, 0, 0)},
        {"runs.dat", std::string(50000, 'A') + std::string(3000, '\0'),
         DosDate(2005, 5, 5, 5, 5, 4)},
        {"sub/dir/Größe.txt", Text(3000), DosDate(2024, 7, 8, 9, 10, 12)},
    };
}

void SetHostTime(const fs::path& path, std::time_t t) {
    fs::last_write_time(
        path, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(t)));
}

void WriteTree(const fs::path& root, const std::vector<TreeFile>& files) {
    for (const auto& f : files) {
        const fs::path path = root / fs::u8path(f.rel);
        WriteHostFile(path, f.bytes);
        SetHostTime(path, TimeFromDosDateTime(f.date));
    }
}

// A test folder mapped as C:, with the source tree in C:\src.
class WriterTest : public ::testing::Test {
protected:
    WriterTest() : map_(MakeMap()) {}

    DriveMap MakeMap() const {
        DriveMap map;
        map.Map('C', dir_.Str());
        map.Map('Z', "/");
        return map;
    }

    fs::path Host(const std::string& rel) const { return dir_.Path() / fs::u8path(rel); }

    TempDir dir_;
    testing::ScopedDriveMap map_;
};

struct Walk {
    std::vector<std::string> names; // record names as UTF-8
    std::vector<std::int64_t> volumeSizes;
    std::int32_t totalSize = 0;
};

// Reads the archive's structure the way the restore run does; ReadPastBlock raises for an
// entry above 16384 bytes or a chunk above 32783.
Walk WalkArchive(const std::string& firstVolumeWin) {
    Walk walk;
    VolumeReader volumes(firstVolumeWin);
    walk.volumeSizes.push_back(volumes.Source().Size());
    walk.totalSize = ReadArchiveHeader(volumes.Source()).totalSize;
    for (;;) {
        const RecordHead head = ReadRecordHead(volumes.Source());
        if (head.kind == RecordKind::End) {
            break;
        }
        if (head.kind == RecordKind::VolumeChange) {
            // Nobody is asked for a disk: a missing volume ends the walk.
            if (!volumes.Advance(head.name,
                                 [](const std::string& next) { return FileExists(next); })) {
                throw Exception("missing volume after " + volumes.VolumeName());
            }
            walk.volumeSizes.push_back(volumes.Source().Size());
        } else {
            walk.names.push_back(Cp1252ToUtf8(head.name));
        }
        StreamPieces pieces(volumes.Source());
        ReadPastBlock(pieces);
    }
    return walk;
}

bool RestoreInto(const std::string& archiveWin, const std::string& destWin) {
    TBackupFile engine;
    engine.RestoreFullPath = true;
    engine.OnNeedDisk = [](TBackupFile*, std::uint16_t, bool&) {};
    engine.Ui.ShowError = [](const std::string& message) { ADD_FAILURE() << message; };
    return engine.Restore(archiveWin, destWin);
}

std::vector<std::string> ExpectedNames(const std::string& root, const std::vector<TreeFile>& tree) {
    std::vector<std::string> names;
    for (const auto& f : tree) {
        std::string name = root + f.rel;
        std::replace(name.begin(), name.end(), '/', '\\');
        names.push_back(name);
    }
    return names;
}

// One method and level with one volume size (0: a single volume).
struct RoundTrip {
    DataMethod method;
    PackLevel level;
    std::int64_t maxSize;
};

class WriterRoundTrip : public WriterTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(WriterRoundTrip, RestoresEveryFileWithItsDate) {
    const RoundTrip& c = GetParam();
    const auto tree = SampleTree();
    WriteTree(Host("src"), tree);
    std::int64_t expectedTotal = 0;
    for (const auto& f : tree) {
        expectedTotal += static_cast<std::int64_t>(f.bytes.size());
    }

    fs::create_directories(Host("out"));
    ArchiveOptions options;
    options.method = c.method;
    options.level = c.level;
    options.maxSize = c.maxSize;
    options.title = "Lumaxon99 – Größe";
    options.jobs = 3;
    const ArchiveResult result =
        CreateArchive(Host("out/setup.wi_").string(), Host("src").string(), options);
    EXPECT_EQ(result.files, tree.size());
    EXPECT_EQ(result.totalSize, expectedTotal);

    const Walk walk = WalkArchive("C:\\out\\setup.wi_");
    EXPECT_EQ(walk.names, ExpectedNames("C:\\src\\", tree));
    EXPECT_EQ(walk.totalSize, expectedTotal);
    EXPECT_EQ(walk.volumeSizes.size(), result.volumes.size());
    if (c.maxSize != 0) {
        EXPECT_GT(walk.volumeSizes.size(), 1u);
        for (const auto size : walk.volumeSizes) {
            EXPECT_LE(size, c.maxSize);
        }
    }

    ASSERT_TRUE(RestoreInto("C:\\out\\setup.wi_", "C:\\dest"));
    for (const auto& f : tree) {
        SCOPED_TRACE(f.rel);
        EXPECT_EQ(ReadHostFile(Host("dest/src/" + f.rel)), f.bytes);
        std::string win = "C:\\dest\\src\\" + f.rel;
        std::replace(win.begin(), win.end(), '/', '\\');
        EXPECT_EQ(FileAge(win), f.date);
    }
}

std::string RoundTripName(const ::testing::TestParamInfo<RoundTrip>& info) {
    const RoundTrip& c = info.param;
    const char* level = c.level == PackLevel::None      ? "Stored"
                        : c.level == PackLevel::Fastest ? "Fastest"
                        : c.level == PackLevel::Default ? "Default"
                                                        : "Max";
    return std::string(c.method == DataMethod::Deflate ? "Deflate" : "Lzrw") + level +
           (c.maxSize == 0 ? std::string("OneVolume") : "Volumes" + std::to_string(c.maxSize));
}

std::vector<RoundTrip> RoundTrips() {
    const std::pair<DataMethod, PackLevel> kinds[] = {
        {DataMethod::Deflate, PackLevel::None},    {DataMethod::Deflate, PackLevel::Fastest},
        {DataMethod::Deflate, PackLevel::Default}, {DataMethod::Deflate, PackLevel::Max},
        {DataMethod::Lzrw1KH, PackLevel::None},    {DataMethod::Lzrw1KH, PackLevel::Fastest},
        {DataMethod::Lzrw1KH, PackLevel::Default}, {DataMethod::Lzrw1KH, PackLevel::Max},
    };
    // One volume; the smallest volume; volumes that cut entries and chunks; and a size that
    // cuts only a few of them.
    const std::int64_t volumeSizes[] = {0, kMinVolumeSize, 1500, 40000};
    std::vector<RoundTrip> cases;
    for (const auto& [method, level] : kinds) {
        for (const std::int64_t maxSize : volumeSizes) {
            cases.push_back({method, level, maxSize});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(MethodLevelVolumeSize, WriterRoundTrip, ::testing::ValuesIn(RoundTrips()),
                         RoundTripName);

// Parallel packing never changes the archive: the same tree packs into the same bytes with
// one worker and with several, also where volumes cut pieces apart.
TEST_F(WriterTest, WritesTheSameBytesWithAnyNumberOfJobs) {
    auto tree = SampleTree();
    // Long enough to keep every worker busy, mixing pieces that pack at different speeds.
    std::string mixed;
    for (unsigned i = 0; mixed.size() < 600000; ++i) {
        mixed += i % 3 == 0 ? RandomBytes(20000, i) : Text(25000 + i * 7);
    }
    tree.push_back({"mixed.bin", mixed, DosDate(2015, 3, 4)});
    WriteTree(Host("src"), tree);

    const struct {
        const char* what;
        DataMethod method;
        PackLevel level;
        std::int64_t maxSize;
    } cases[] = {
        {"deflate, one volume", DataMethod::Deflate, PackLevel::Fastest, 0},
        {"deflate, volumes", DataMethod::Deflate, PackLevel::Fastest, 70000},
        {"deflate max, volumes", DataMethod::Deflate, PackLevel::Max, 70000},
        {"lzrw1kh, one volume", DataMethod::Lzrw1KH, PackLevel::Fastest, 0},
        {"lzrw1kh, volumes", DataMethod::Lzrw1KH, PackLevel::Fastest, 70000},
        {"lzrw1kh stored, volumes", DataMethod::Lzrw1KH, PackLevel::None, 70000},
        {"lzrw1kh default, volumes", DataMethod::Lzrw1KH, PackLevel::Default, 70000},
        {"lzrw1kh max, volumes", DataMethod::Lzrw1KH, PackLevel::Max, 70000},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> reference;
        for (const int jobs : {1, 2, 3, 8}) {
            SCOPED_TRACE("jobs " + std::to_string(jobs));
            const std::string out = "out" + std::to_string(++run);
            fs::create_directories(Host(out));
            ArchiveOptions options;
            options.method = c.method;
            options.level = c.level;
            options.maxSize = c.maxSize;
            options.jobs = jobs;
            const auto result =
                CreateArchive(Host(out + "/setup.wi_").string(), Host("src").string(), options);
            std::vector<std::string> volumes;
            for (const auto& volume : result.volumes) {
                volumes.push_back(ReadHostFile(volume));
            }
            if (reference.empty()) {
                reference = volumes;
                EXPECT_EQ(volumes.size() > 1, c.maxSize != 0);
                ASSERT_TRUE(RestoreInto("C:\\" + out + "\\setup.wi_", "C:\\dest" + out));
                EXPECT_EQ(ReadHostFile(Host("dest" + out + "/src/mixed.bin")), mixed);
            } else {
                EXPECT_TRUE(volumes == reference) << "the archive differs";
            }
        }
    }
}

// Names are stored below a root of the maker's choice, never with the host folders above the
// source; the default root is C:\ and the source folder's own name.
TEST_F(WriterTest, StoresNamesBelowTheRoot) {
    const std::vector<TreeFile> tree = {{"a.txt", "a", DosDate(2000, 1, 1)},
                                        {"sub/b.txt", "b", DosDate(2000, 1, 1)}};
    WriteTree(Host("deep/build/Produkt"), tree);
    const struct {
        const char* root;
        const char* stored;   // the names' common front
        const char* restored; // where extracting with the full path puts a.txt below dest
    } cases[] = {
        {"", "C:\\Produkt\\", "Produkt/a.txt"},
        {"D:\\Talvern\\Lumaxon99", "D:\\Talvern\\Lumaxon99\\", "Talvern/Lumaxon99/a.txt"},
        {"c:/Talvern//Größe/", "c:\\Talvern\\Größe\\", "Talvern/Größe/a.txt"},
        {"C:\\", "C:\\", "a.txt"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        const std::string out = "out" + std::to_string(++run);
        fs::create_directories(Host(out));
        ArchiveOptions options;
        options.root = c.root;
        CreateArchive(Host(out + "/setup.wi_").string(), Host("deep/build/Produkt").string(),
                      options);
        EXPECT_EQ(WalkArchive("C:\\" + out + "\\setup.wi_").names, ExpectedNames(c.stored, tree));
        ASSERT_TRUE(RestoreInto("C:\\" + out + "\\setup.wi_", "C:\\dest" + out));
        EXPECT_EQ(ReadHostFile(Host("dest" + out + "/" + c.restored)), "a");
    }
}

TEST_F(WriterTest, RefusesARootThatIsNoDriveRootedWindowsPath) {
    const char* const refused[] = {
        "",          "Talvern",     "\\Talvern", "\\\\server\\share", "C:",
        "C:Talvern", "1:\\Talvern", "CD:\\x",    "C:\\a\\..\\b",      "C:\\.\\b",
        "C:\\a?b",   "C:\\a:b",     "C:\\a\tb",  "/srv/build",
    };
    for (const char* root : refused) {
        SCOPED_TRACE(root);
        EXPECT_FALSE(NormalRoot(root).has_value());
    }
    WriteTree(Host("src"), {{"a.txt", "a", DosDate(2000, 1, 1)}});
    fs::create_directories(Host("out"));
    ArchiveOptions options;
    options.root = "Talvern";
    EXPECT_THROW_MSG(
        CreateArchive(Host("out/setup.wi_").string(), Host("src").string(), options), Exception,
        "The root Talvern is no Windows folder path beginning with a drive (like C:\\Talvern)");
    EXPECT_TRUE(fs::is_empty(Host("out")));
}

// With stored data every size is known, so the volume size can be chosen to be hit exactly.
TEST_F(WriterTest, FillsAVolumeExactlyAtABlockBoundary) {
    const std::string a(3000, 'a'), b(100, 'b');
    const std::int64_t header = 12;
    const std::int64_t nameA = std::string("C:\\src\\a").size();
    const struct {
        const char* what;
        DataMethod method;
        bool bothFiles;
        std::int64_t maxSize;
        std::size_t volumes;
    } cases[] = {
        // a's block (tag, one stored entry, end entry) and the volume change end volume 1.
        {"EC2, volume change", DataMethod::Deflate, true,
         header + 4 + nameA + 4 + 4 + (4 + 3000) + 4 + 16, 2},
        // The only file's block and the end record fill the only volume.
        {"EC2, end record", DataMethod::Deflate, false,
         header + 4 + nameA + 4 + 4 + (4 + 3000) + 4 + 4, 1},
        // Tag, byte count, one stored chunk (length, flag, bytes), then the volume change.
        {"ECS, volume change", DataMethod::Lzrw1KH, true,
         header + 4 + nameA + 4 + 4 + 4 + (4 + 1 + 3000) + 16, 2},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = "out" + std::to_string(++run);
        fs::create_directories(Host(out));
        fs::remove_all(Host("src"));
        WriteTree(Host("src"), {{"a", a, DosDate(2002, 2, 2)}});
        if (c.bothFiles) {
            WriteTree(Host("src"), {{"b", b, DosDate(2003, 3, 3)}});
        }
        ArchiveOptions options;
        options.method = c.method;
        options.level = PackLevel::None;
        options.maxSize = c.maxSize;
        const auto result =
            CreateArchive(Host(out + "/setup.wi_").string(), Host("src").string(), options);
        ASSERT_EQ(result.volumes.size(), c.volumes);
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(result.volumes[0])), c.maxSize);
        if (c.volumes > 1) {
            // Volume 2 opens with a's continuation block, which carries nothing.
            const std::string second = ReadHostFile(result.volumes[1]);
            const std::string empty = c.method == DataMethod::Deflate
                                          ? std::string("EC2\0\0\0\0\0", 8)
                                          : std::string("ECS\0\0\0\0\0", 8);
            EXPECT_EQ(second.substr(0, 8), empty);
        }
        const std::string dest = "dest" + std::to_string(run);
        ASSERT_TRUE(RestoreInto("C:\\" + out + "\\setup.wi_", "C:\\" + dest));
        EXPECT_EQ(ReadHostFile(Host(dest + "/src/a")), a);
        if (c.bothFiles) {
            EXPECT_EQ(ReadHostFile(Host(dest + "/src/b")), b);
        }
    }
}

// An ECS block longer than the writer's output buffer gets its byte count written back into
// the part of the volume that is already on disk.
TEST_F(WriterTest, PatchesTheByteCountOfALongLzrwBlock) {
    const std::string noise = RandomBytes(1300000, 11);
    WriteTree(Host("src"), {{"big.bin", noise, DosDate(2011, 11, 11)}});
    ArchiveOptions options;
    options.method = DataMethod::Lzrw1KH;
    fs::create_directories(Host("out"));
    CreateArchive(Host("out/setup.wi_").string(), Host("src").string(), options);
    ASSERT_TRUE(RestoreInto("C:\\out\\setup.wi_", "C:\\dest"));
    EXPECT_EQ(ReadHostFile(Host("dest/src/big.bin")), noise);
}

// The tree keeps each folder's path once and each file's own name; it must still give every file
// its whole paths back and order the files by their whole path below the folder, byte by byte,
// as a sort of the paths spelt out would ("a/x" before "b", "a-" and "a.txt" before "a/").
TEST_F(WriterTest, KeepsTheOrderAndPathsOfWholeNamesAcrossFolders) {
    const std::vector<std::string> rels = {"b",     "ab/c/d",  "a0/x", "a/c",
                                           "a.txt", "a/b.txt", "a-",   "ab/c/e"};
    std::vector<TreeFile> tree;
    for (const auto& rel : rels) {
        tree.push_back({rel, "<" + rel + ">", DosDate(2001, 2, 3)});
    }
    WriteTree(Host("src"), tree);
    const SourceTree files = CollectSourceTree(Host("src").string(), "C:\\src\\");
    std::vector<std::string> sorted = rels;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(files.Count(), sorted.size());
    for (std::size_t i = 0; i < files.Count(); ++i) {
        const SourceFile file = files.File(i);
        SCOPED_TRACE(sorted[i]);
        EXPECT_EQ(file.displayPath, sorted[i]);
        std::string below = sorted[i];
        std::replace(below.begin(), below.end(), '/', '\\');
        EXPECT_EQ(file.name, "C:\\src\\" + below);
        EXPECT_EQ(ReadHostFile(fs::path(file.hostPath)), "<" + sorted[i] + ">");
        EXPECT_EQ(file.size, static_cast<std::int64_t>(sorted[i].size() + 2));
        EXPECT_EQ(files.Size(i), file.size);
        EXPECT_EQ(file.date, DosDate(2001, 2, 3));
    }
}

#ifndef _WIN32 // symbolic links and named pipes as POSIX systems have them
TEST_F(WriterTest, CollectsRegularFilesOnlySortedWithoutFollowingLinks) {
    WriteTree(Host("src"), {{"z.txt", "z", DosDate(2000, 1, 1)},
                            {"B/inner.txt", "i", DosDate(2000, 1, 1)},
                            {"a.txt", "a", DosDate(2000, 1, 1)}});
    WriteHostFile(Host("outside/secret.txt"), "secret");
    fs::create_directories(Host("src/empty"));
    fs::create_symlink(Host("outside"), Host("src/dirlink"));
    fs::create_symlink(Host("outside/secret.txt"), Host("src/filelink"));
    ASSERT_EQ(::mkfifo(Host("src/pipe").c_str(), 0600), 0);
    // Before 1980: stored as the first DOS date, with a warning.
    WriteHostFile(Host("src/old.txt"), "o");
    const struct timespec old[2] = {{86400, 0}, {86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Host("src/old.txt").c_str(), old, 0), 0);

    std::vector<std::string> warnings;
    ArchiveEvents events;
    events.warning = [&](const std::string& m) { warnings.push_back(m); };
    const auto files = CollectSourceFiles(Host("src").string(), "C:\\src\\", events);

    std::vector<std::string> names;
    for (const auto& f : files) {
        names.push_back(Cp1252ToUtf8(f.name));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"C:\\src\\B\\inner.txt", "C:\\src\\a.txt",
                                               "C:\\src\\old.txt", "C:\\src\\z.txt"}));
    EXPECT_EQ(files[2].date, DosDate(1980, 1, 1));
    EXPECT_EQ(warnings.size(), 4u); // two links, the pipe, the date
}

// A name that Windows cannot hold as it is is archived (it restores on this host) with a warning
// that names it and says why: on Windows it could not be made, would be made under another name
// or would be written to a device.
TEST_F(WriterTest, WarnsOfNamesThatWindowsCannotHold) {
    const struct {
        const char* rel;
        const char* why; // empty: no warning
    } cases[] = {
        {"a?b.txt", "'a?b.txt' holds a character that Windows refuses in names"},
        {"x|y<z>", "'x|y<z>' holds a character that Windows refuses in names"},
        {"ctl\x01", "'ctl\x01' holds a character that Windows refuses in names"},
        {"trail.", "'trail.' ends in a dot or a space, which Windows drops"},
        {"dir /f.txt", "'dir ' ends in a dot or a space, which Windows drops"},
        {"con", "'con' is the name of a device on Windows"},
        {"NUL.txt", "'NUL.txt' is the name of a device on Windows"},
        {"sub/LPT9/f", "'LPT9' is the name of a device on Windows"},
        {"console.txt", ""},
        {"com10.log", ""},
        {"a.b c.txt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        fs::remove_all(Host("src"));
        WriteTree(Host("src"), {{c.rel, "x", DosDate(2000, 1, 1)}});
        std::vector<std::string> warnings;
        ArchiveEvents events;
        events.warning = [&](const std::string& m) { warnings.push_back(m); };
        const auto files = CollectSourceFiles(Host("src").string(), "C:\\src\\", events);
        ASSERT_EQ(files.size(), 1u) << "archived all the same";
        if (*c.why == '\0') {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        } else {
            EXPECT_EQ(warnings, std::vector<std::string>{"The name " + std::string(c.rel) +
                                                         " cannot be restored on Windows as it "
                                                         "is: " +
                                                         c.why});
        }
    }
}

#ifndef _WIN32 // names that differ only in case are one file there
// Names that differ only in case (beyond ASCII too) are one file on Windows: the later one is
// archived with the same warning as a device name, naming the one it meets.
TEST_F(WriterTest, WarnsOfNamesThatDifferOnlyInCase) {
    WriteTree(Host("src"), {{"ABC", "1", DosDate(2000, 1, 1)},
                            {"abc", "2", DosDate(2000, 1, 1)},
                            {"sub/größe.txt", "3", DosDate(2000, 1, 1)},
                            {"SUB/GRÖßE.TXT", "4", DosDate(2000, 1, 1)},
                            {"sub/gross.txt", "5", DosDate(2000, 1, 1)}});
    std::vector<std::string> warnings;
    ArchiveEvents events;
    events.warning = [&](const std::string& m) { warnings.push_back(m); };
    EXPECT_EQ(CollectSourceFiles(Host("src").string(), "C:\\src\\", events).size(), 5u);
    const std::string why = " cannot be restored on Windows as it is: it differs from ";
    const std::string one = " only in case, and Windows holds the two as one file";
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"The name abc" + why + "ABC" + one,
                                        "The name sub/größe.txt" + why + "SUB/GRÖßE.TXT" + one}));
}

// Every name that code page 1252 cannot hold is named at once, not one per run.
TEST_F(WriterTest, NamesEveryNameCodePage1252CannotHold) {
    WriteTree(Host("src"), {{"ok.txt", "1", DosDate(2000, 1, 1)},
                            {"Ω.txt", "2", DosDate(2000, 1, 1)},
                            {"日本.txt", "3", DosDate(2000, 1, 1)}});
    EXPECT_THROW_MSG(CollectSourceFiles(Host("src").string(), "C:\\src\\", {}), Exception,
                     "2 names cannot be written in code page 1252:\n  C:\\src\\Ω.txt\n  "
                     "C:\\src\\日本.txt");
}
#endif

// A folder below the source that cannot be read is named in the failure: naming only the source
// folder left the user to search a whole tree. Root reads every folder, so a run as root reads
// the tree as an ordinary user.
TEST_F(WriterTest, NamesTheFolderItCannotRead) {
    WriteTree(Host("src"), {{"a.txt", "a", DosDate(2000, 1, 1)},
                            {"sub/locked/b.txt", "b", DosDate(2000, 1, 1)},
                            {"sub/z.txt", "z", DosDate(2000, 1, 1)}});
    fs::permissions(Host("src/sub/locked"), fs::perms::none);
    fs::permissions(dir_.Path(), fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    struct AsOrdinaryUser {
        const bool root = ::geteuid() == 0;
        AsOrdinaryUser() {
            if (root) {
                EXPECT_EQ(::seteuid(65534), 0);
            }
        }
        ~AsOrdinaryUser() {
            if (root) {
                EXPECT_EQ(::seteuid(0), 0);
            }
        }
    };
    {
        AsOrdinaryUser user;
        EXPECT_THROW_MSG(CollectSourceFiles(Host("src").string(), "C:\\src\\"), Exception,
                         "Cannot read the folder " + Host("src/sub/locked").string() +
                             ": Permission denied");
    }
    fs::permissions(Host("src/sub/locked"), fs::perms::owner_all);
}
#endif

TEST_F(WriterTest, RefusesWhatTheFormatCannotHold) {
    ArchiveOptions defaults;
    ArchiveOptions tiny;
    tiny.maxSize = kMinVolumeSize - 1;
    const struct {
        const char* what;
        std::vector<TreeFile> tree;
        ArchiveOptions options;
        std::string archive; // below the test folder
        std::string message;
    } cases[] = {
        {"a name beyond code page 1252",
         {{"日本.txt", "x", DosDate(2000, 1, 1)}},
         defaults,
         "out/setup.wi_",
         "The name C:\\src\\日本.txt cannot be written in code page 1252"},
#ifndef _WIN32 // a host name that holds a backslash exists on POSIX systems only
        {"a backslash in a name",
         {{"a\\b.txt", "x", DosDate(2000, 1, 1)}},
         defaults,
         "out/setup.wi_",
         "The name a\\b.txt holds '\\' or ':', which separate Windows paths; rename it"},
        // Overlong UTF-8 for ".." and "/": no name of code page 1252, and never C:\src\..\x/y.
        {"overlong UTF-8 in a name",
         {{"\xc0\xae\xc0\xae/x\xc0\xafy", "x", DosDate(2000, 1, 1)}},
         defaults,
         "out/setup.wi_",
         ""},
#endif
        {"a volume size too small",
         {{"a.txt", "x", DosDate(2000, 1, 1)}},
         tiny,
         "out/setup.wi_",
         "The volume size 511 is too small for any volume: a volume needs at least 512 bytes"},
        {"the archive inside its source",
         {{"a.txt", "x", DosDate(2000, 1, 1)}},
         defaults,
         "src/setup.wi_",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Host("src"));
        fs::remove_all(Host("out"));
        fs::create_directories(Host("out"));
        WriteTree(Host("src"), c.tree);
        const std::string archive = Host(c.archive).string();
        try {
            CreateArchive(archive, Host("src").string(), c.options);
            ADD_FAILURE() << "nothing refused";
        } catch (const Exception& e) {
            if (!c.message.empty()) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
        EXPECT_TRUE(fs::is_empty(Host("out")));
        EXPECT_FALSE(fs::exists(Host("src/setup.wi_")));
    }
}

// A file that changed after the tree was collected: one that grew is stored with its collected
// size and a warning, one that shrank stops the run; in one piece and in several, both methods.
TEST_F(WriterTest, StoresTheCollectedSizeOfAFileThatGrewAndRefusesOneThatShrank) {
    struct Case {
        DataMethod method;
        std::size_t collected, actual;
    };
    const Case cases[] = {
        {DataMethod::Lzrw1KH, 1000, 1001},   {DataMethod::Lzrw1KH, 70000, 90000},
        {DataMethod::Lzrw1KH, 32768, 32769}, {DataMethod::Deflate, 16384, 16385},
        {DataMethod::Deflate, 40000, 40001}, {DataMethod::Lzrw1KH, 1000, 999},
        {DataMethod::Lzrw1KH, 70000, 65536}, {DataMethod::Deflate, 40000, 32768},
        {DataMethod::Lzrw1KH, 32768, 32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.collected) + " collected, " + std::to_string(c.actual) +
                     " read");
        fs::remove_all(Host("src"));
        fs::remove_all(Host("out"));
        fs::remove_all(Host("dest"));
        fs::create_directories(Host("out"));
        const std::string bytes = Text(c.actual);
        WriteTree(Host("src"),
                  {{"a.txt", bytes, DosDate(2000, 1, 1)}, {"b.txt", "b", DosDate(2000, 1, 1)}});
        std::vector<std::string> warnings;
        ArchiveEvents events;
        events.warning = [&](const std::string& m) { warnings.push_back(m); };
        auto files = CollectSourceFiles(Host("src").string(), "C:\\src\\", events);
        ASSERT_EQ(files.size(), 2u);
        files[0].size = static_cast<std::int64_t>(c.collected);
        ArchiveOptions options;
        options.method = c.method;
        options.jobs = 2;
        if (c.actual < c.collected) {
            EXPECT_THROW_MSG(WriteArchive(Host("out/setup.wi_").string(), files, options, events),
                             Exception,
                             "The file a.txt changed while it was being archived: it ended early");
            continue;
        }
        WriteArchive(Host("out/setup.wi_").string(), files, options, events);
        if (c.actual > c.collected) {
            EXPECT_EQ(warnings,
                      std::vector<std::string>{"The file a.txt grew while it was being "
                                               "archived; its first " +
                                               std::to_string(c.collected) + " bytes are stored"});
        } else {
            EXPECT_TRUE(warnings.empty());
        }
        ASSERT_TRUE(RestoreInto("C:\\out\\setup.wi_", "C:\\dest"));
        EXPECT_EQ(ReadHostFile(Host("dest/src/a.txt")), bytes.substr(0, c.collected));
        EXPECT_EQ(ReadHostFile(Host("dest/src/b.txt")), "b");
    }
}

TEST_F(WriterTest, RefusesTooLargeTotalsAndTooManyVolumes) {
    // The total is checked before any file is read.
    std::vector<SourceFile> huge(2);
    huge[0] = {"/nonexistent/a", "a", "C:\\a", 0, std::int64_t{1} << 30};
    huge[1] = {"/nonexistent/b", "b", "C:\\b", 0, std::int64_t{1} << 30};
    fs::create_directories(Host("out"));
    EXPECT_THROW_MSG(WriteArchive(Host("out/setup.wi_").string(), huge, {}), Exception,
                     "The files hold 2147483648 bytes; an archive holds at most 2147483647");

    // About 470 stored bytes fit a 512-byte volume: 600 000 random bytes need well over 999.
    WriteTree(Host("src"), {{"noise", RandomBytes(600000, 3), DosDate(2000, 1, 1)}});
    ArchiveOptions options;
    options.level = PackLevel::None;
    options.maxSize = kMinVolumeSize;
    EXPECT_THROW_MSG(CreateArchive(Host("out/setup.wi_").string(), Host("src").string(), options),
                     Exception,
                     "The archive needs more than 999 volumes; choose a larger volume size");
    EXPECT_TRUE(fs::is_empty(Host("out"))) << "the volumes written are removed";

    // setup.002 as the first volume would be overwritten by volume 2.
    options.maxSize = 100000;
    EXPECT_THROW(CreateArchive(Host("out/setup.002").string(), Host("src").string(), options),
                 Exception);
    EXPECT_TRUE(fs::is_empty(Host("out")));
}

// Volumes are written under other names until the archive is whole: an archive that fails
// leaves an earlier one of the same name as it was, and one that succeeds replaces it.
TEST_F(WriterTest, AFailedArchiveLeavesTheEarlierOneOfItsNameAsItWas) {
    WriteTree(Host("old"), {{"noise", RandomBytes(150000, 4), DosDate(2000, 1, 1)}});
    WriteTree(Host("big"), {{"noise", RandomBytes(600000, 5), DosDate(2000, 1, 1)}});
    ArchiveOptions options;
    options.level = PackLevel::None;
    options.maxSize = 100000;
    fs::create_directories(Host("out"));
    ASSERT_EQ(
        CreateArchive(Host("out/setup.wi_").string(), Host("old").string(), options).volumes.size(),
        2u);
    const std::string first = ReadHostFile(Host("out/setup.wi_"));
    const std::string second = ReadHostFile(Host("out/setup.002"));

    options.maxSize = kMinVolumeSize; // far more than 999 volumes: fails half way
    EXPECT_THROW(CreateArchive(Host("out/setup.wi_").string(), Host("big").string(), options),
                 Exception);
    EXPECT_EQ(ReadHostFile(Host("out/setup.wi_")), first);
    EXPECT_EQ(ReadHostFile(Host("out/setup.002")), second);
    EXPECT_EQ(std::distance(fs::directory_iterator(Host("out")), fs::directory_iterator()), 2);

    options.maxSize = 0;
    ASSERT_EQ(
        CreateArchive(Host("out/setup.wi_").string(), Host("big").string(), options).volumes.size(),
        1u);
    EXPECT_NE(ReadHostFile(Host("out/setup.wi_")), first);
    EXPECT_EQ(std::distance(fs::directory_iterator(Host("out")), fs::directory_iterator()), 1)
        << "the earlier archive's second volume goes with it";
}

// A set takes its names whole or not at all: whichever naming step fails (removing the earlier
// first volume, renaming any volume, syncing the folder), the archive's name holds the earlier
// set whole, the new one whole, or no first volume; a restore never brings a mix of the two.
// The next create over what is left succeeds and leaves the new set alone.
TEST_F(WriterTest, ANamingStepThatFailsLeavesOneWholeSetOrNone) {
    const struct {
        const char* what;
        std::size_t oldSize, newSize; // 100000-byte volumes of stored noise
    } cases[] = {{"a longer set over a shorter one", 250000, 350000},
                 {"a shorter set over a longer one", 350000, 150000},
                 {"one volume over several", 250000, 50000}};
    ArchiveOptions options;
    options.level = PackLevel::None;
    options.maxSize = 100000;
    const std::string archive = Host("out/setup.wi_").string();
    // What a restore of the archive's name brings: "old", "new", "none" or "mixed".
    const auto left = [&](const std::string& oldBytes, const std::string& newBytes) {
        if (!fs::exists(archive)) {
            return std::string("none");
        }
        fs::remove_all(Host("check"));
        fs::create_directories(Host("check"));
        TBackupFile engine;
        // Asked for the same disk twice in a row: it is missing.
        int asked = 0;
        engine.OnNeedDisk = [&](TBackupFile*, std::uint16_t disk, bool& go) {
            go = disk != asked;
            asked = disk;
        };
        engine.Ui.ShowError = [](const std::string&) {};
        try {
            if (!engine.Restore("C:\\out\\setup.wi_", "C:\\check")) {
                return std::string("mixed");
            }
        } catch (const std::exception&) {
            return std::string("mixed");
        }
        const std::string got = ReadHostFile(Host("check/noise"));
        return got == oldBytes   ? std::string("old")
               : got == newBytes ? std::string("new")
                                 : std::string("mixed");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string oldBytes = RandomBytes(c.oldSize, 11);
        const std::string newBytes = RandomBytes(c.newSize, 12);
        fs::remove_all(Host("old"));
        fs::remove_all(Host("new"));
        WriteTree(Host("old"), {{"noise", oldBytes, DosDate(2000, 1, 1)}});
        WriteTree(Host("new"), {{"noise", newBytes, DosDate(2001, 1, 1)}});
        // The steps a create over the earlier set takes, counted once.
        int steps = 0;
        const auto count = [&] {
            VolumeNaming().rename = [&](const std::string& from, const std::string& to) {
                ++steps;
                return RenameHostFile(from, to);
            };
            VolumeNaming().remove = [&](const std::string& path) {
                ++steps;
                return DeleteHostFile(path);
            };
            VolumeNaming().syncFolder = [&](const std::string& folder) {
                ++steps;
                return SyncHostFolder(folder);
            };
        };
        fs::remove_all(Host("out"));
        fs::create_directories(Host("out"));
        CreateArchive(archive, Host("old").string(), options);
        count();
        CreateArchive(archive, Host("new").string(), options);
        ResetVolumeNaming();
        ASSERT_GE(steps, 2);
        for (int k = 1; k <= steps; ++k) {
            SCOPED_TRACE("step " + std::to_string(k) + " of " + std::to_string(steps) + " fails");
            fs::remove_all(Host("out"));
            fs::create_directories(Host("out"));
            CreateArchive(archive, Host("old").string(), options);
            int step = 0;
            const auto fail = [&] { return ++step == k ? std::string("Input/output error") : ""; };
            VolumeNaming().rename = [&](const std::string& from, const std::string& to) {
                return fail().empty() ? RenameHostFile(from, to) : "Input/output error";
            };
            VolumeNaming().remove = [&](const std::string& path) {
                return fail().empty() ? DeleteHostFile(path) : "Input/output error";
            };
            VolumeNaming().syncFolder = [&](const std::string& folder) {
                return fail().empty() ? SyncHostFolder(folder) : "Input/output error";
            };
            try {
                CreateArchive(archive, Host("new").string(), options);
                ADD_FAILURE() << "the failed step was not reported";
            } catch (const EArchiveWriteError& e) {
                EXPECT_NE(e.Detail().find("Input/output error"), std::string::npos) << e.Detail();
            }
            ResetVolumeNaming();
            const std::string what = left(oldBytes, newBytes);
            EXPECT_NE(what, "mixed");
            if (k == 1) {
                EXPECT_EQ(what, "old") << "nothing is touched before the first step";
            }
            if (k == steps) {
                EXPECT_EQ(what, "new") << "only the last sync is left to fail";
            }
            for (const auto& entry : fs::directory_iterator(Host("out"))) {
                EXPECT_NE(entry.path().extension(), ".part") << entry.path();
            }
            // The next create takes the name over from whatever is left.
            CreateArchive(archive, Host("new").string(), options);
            EXPECT_EQ(left(oldBytes, newBytes), "new");
        }
    }
}

#ifndef _WIN32 // permissions as POSIX systems have them
// An archive its owner made read-only is not replaced by the volume written aside, although
// the folder would let it be renamed over: it is refused as a file written in place would be.
// Run as another user where the test runs as root, whom permissions do not stop.
TEST_F(WriterTest, AReadOnlyArchiveIsNotReplaced) {
    WriteTree(Host("src"), {{"a.txt", Text(1000), DosDate(2000, 1, 1)}});
    fs::create_directories(Host("out"));
    WriteHostFile(Host("out/setup.wi_"), "kept");
    ::chmod(Host("out/setup.wi_").c_str(), 0444);
    ::chmod(Host("out").c_str(), 0777);
    ::chmod(Host("").c_str(), 0755);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(2);
        }
        try {
            CreateArchive(Host("out/setup.wi_").string(), Host("src").string(), {});
        } catch (const EArchiveWriteError& e) {
            ::_exit(std::string(e.what()) == "Overwriting file failed" ? 0 : 3);
        } catch (...) {
            ::_exit(4);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadHostFile(Host("out/setup.wi_")), "kept");
    EXPECT_FALSE(fs::exists(Host("out/setup.wi_.part")));
}
#endif

TEST_F(WriterTest, ReportsWriteFailuresWithTheEngineMessages) {
    WriteTree(Host("src"), {{"a.txt", Text(100000), DosDate(2000, 1, 1)}});
    // No folder to create the archive in.
    try {
        CreateArchive(Host("missing/setup.wi_").string(), Host("src").string(), {});
        ADD_FAILURE() << "nothing raised";
    } catch (const EArchiveWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write to archive");
        EXPECT_NE(e.Detail().find("missing"), std::string::npos);
    }
    // Something that is there but cannot be replaced by a file.
    fs::create_directories(Host("out/setup.wi_"));
    EXPECT_THROW_MSG(CreateArchive(Host("out/setup.wi_").string(), Host("src").string(), {}),
                     EArchiveWriteError, "Overwriting file failed");
    // A full disk.
    if (fs::exists("/dev/full")) {
        try {
            CreateArchive("/dev/full", Host("src").string(), {});
            ADD_FAILURE() << "nothing raised";
        } catch (const EArchiveWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot write to archive");
            EXPECT_NE(e.Detail().find("No space left"), std::string::npos) << e.Detail();
        }
        EXPECT_TRUE(fs::exists("/dev/full")) << "a device is never removed";
    }
}

} // namespace
} // namespace setup
