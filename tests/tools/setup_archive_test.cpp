// setup-archive as a process: usage, create/list, test on damaged archives, extract exit codes
// and an archive whose names try to leave the destination.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/format/ArchiveFormat.h"
#include "platform/FileStream.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/TempDir.h"
#include "tools/Interrupt.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using testing::DosDate;
using testing::Ec2Entry;
using testing::ReadHostFile;
using testing::RunOptions;
using testing::RunTool;
using testing::TempDir;
using testing::ToolResult;
using testing::VolumeBuilder;
using testing::WriteHostFile;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs the tool with HOME (and so drive C:) in the test folder and the folder as working
// directory.
ToolResult RunArchiveTool(const fs::path& home, const std::vector<std::string>& args) {
    std::vector<std::string> argv{SETUP_ARCHIVE_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.workingDirectory = home.string();
    options.environment = {{"HOME", home.string()}};
    options.captureError = true;
    return RunTool(argv, options);
}

std::string Text(std::size_t n) {
    std::string s;
    for (int line = 0; s.size() < n; ++line) {
        s += "line " + std::to_string(line) + " of " + std::to_string(line * 31 % 977) + "\n";
    }
    s.resize(n);
    return s;
}

class SetupArchiveTool : public ::testing::Test {
protected:
    fs::path Host(const std::string& rel) const { return dir_.Path() / fs::u8path(rel); }
    ToolResult Run(const std::vector<std::string>& args) const {
        return RunArchiveTool(dir_.Path(), args);
    }

    // src/ with a compressible file, a name beyond ASCII and a nested one, packed by the tool.
    void MakeArchive(const std::vector<std::string>& options) {
        WriteHostFile(Host("src/a.txt"), Text(60000));
        WriteHostFile(Host("src/über.txt"), "groß");
        WriteHostFile(Host("src/sub/b.txt"), Text(5000));
        fs::create_directories(Host("out"));
        std::vector<std::string> args{"create"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"out/setup.wi_", "src"});
        const ToolResult run = Run(args);
        ASSERT_EQ(run.status, 0) << run.err;
    }

    // Flips a byte in the middle of the first entry of the first file's block.
    void DamageFirstEntry() {
        const std::string bytes = ReadHostFile(Host("out/setup.wi_"));
        MemoryStream volume(bytes.data(), bytes.size());
        ReadArchiveHeader(volume);
        ReadRecordHead(volume);
        ReadMethodTag(volume);
        const std::int32_t length = volume.ReadInt32();
        ASSERT_GT(length, 0) << "a compressed entry";
        std::string damaged = bytes;
        damaged[static_cast<std::size_t>(volume.Position() + length / 2)] ^= 0x55;
        WriteHostFile(Host("out/setup.wi_"), damaged);
    }

    TempDir dir_;
};

TEST_F(SetupArchiveTool, HelpAndUsageErrors) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string shows; // in standard output for help, standard error otherwise
    } cases[] = {
        {{}, 2, "Usage: setup-archive COMMAND"},
        {{"--help"}, 0, "Usage: setup-archive COMMAND"},
        {{"--version"}, 0, "setup-archive (Setup) " SETUP_VERSION "\n"},
        {{"create", "--help"}, 0, "Usage: setup-archive create"},
        {{"list", "--help"}, 0, "Usage: setup-archive list"},
        {{"test", "-h"}, 0, "Usage: setup-archive test"},
        {{"extract", "--help"}, 0, "Usage: setup-archive extract"},
        {{"unpack", "a", "b"}, 2, "unknown command 'unpack'"},
        {{"create", "--speed", "9", "a", "b"}, 2, "unknown option --speed"},
        {{"create", "--level=fast", "a", "b"}, 2, "unknown value 'fast' of --level"},
        {{"create", "--root", "Talvern", "a", "b"}, 2, "--root takes a Windows folder path"},
        {{"create", "--root=/srv/build", "a", "b"}, 2, "--root takes a Windows folder path"},
        {{"create", "--root", "C:\\日本", "a", "b"}, 2, "--root takes a Windows folder path"},
        {{"create", "--title", "日本", "a", "b"}, 2, "--title takes a text of code page 1252"},
        {{"create", "--jobs", "0", "a", "b"}, 2, "--jobs takes a number from 1 to 16"},
        {{"create", "--jobs=17", "a", "b"}, 2, "--jobs takes a number from 1 to 16"},
        {{"create", "--volume-size", "1k", "a", "b"}, 2, "--volume-size takes a number"},
        {{"create", "--volume-size", "-512", "a", "b"}, 2, "--volume-size takes a number"},
        {{"create", "--volume-size=511", "a", "b"},
         2,
         "--volume-size takes a number of bytes, at least 512 (or 0 for one volume), not '511'"},
        {{"create", "a"}, 2, "expected ARCHIVE and SOURCE_DIR"},
        {{"extract", "--mode", "sometimes", "a", "b"}, 2, "unknown value 'sometimes' of --mode"},
        {{"extract", "--mode"}, 2, "--mode needs a value"},
        {{"list", "a", "b"}, 2, "expected ARCHIVE"},
        // An empty path (an unset variable) is no working directory.
        {{"extract", "a", ""}, 2, "expected ARCHIVE and DEST_DIR, not an empty path"},
        {{"create", "", "src"}, 2, "expected ARCHIVE and SOURCE_DIR, not an empty path"},
        {{"test", ""}, 2, "expected ARCHIVE, not an empty path"},
#ifdef _WIN32
        // "C:\My Dir\" in quotes: the backslash keeps the closing quote.
        {{"extract", "a.wi_", "C:\\My Dir\""},
         2,
         "the path 'C:\\My Dir\"' holds a quote: before a closing quote, write a trailing "
         "backslash twice (\"C:\\My Dir\\\\\") or leave it out"},
        {{"list", "C:\\Medium\" C:\\x"}, 2, "the path 'C:\\Medium\" C:\\x' holds a quote"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ToolResult run = Run(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(Contains(c.status == 0 ? run.out : run.err, c.shows)) << run.out << run.err;
    }
}

// A missing ARCHIVE, a folder in its place or a continuation volume given for the first is named
// as the user gave it (not by the Windows path the engine reads it by, nor as a read error), the
// same way by every command.
TEST_F(SetupArchiveTool, EveryCommandNamesAMissingArchiveAsGiven) {
    fs::create_directories(Host("folder.wi_"));
    VolumeBuilder().Ec2Block({Ec2Entry::Stored("cde")}).End().WriteTo(Host("setup.002"));
    for (const char* command : {"list", "test", "extract"}) {
        for (const char* archive : {"missing.wi_", "folder.wi_", "setup.002"}) {
            SCOPED_TRACE(std::string(command) + " " + archive);
            std::vector<std::string> args{command, archive};
            if (std::string(command) == "extract") {
                args.push_back("dest");
            }
            const ToolResult run = Run(args);
            EXPECT_EQ(run.status, 3);
            EXPECT_TRUE(Contains(run.err, std::string("setup-archive: no archive ") + archive))
                << run.err;
            EXPECT_FALSE(Contains(run.err, ":\\")) << "no Windows path: " << run.err;
            EXPECT_FALSE(fs::exists(Host("dest")));
        }
    }
}

TEST_F(SetupArchiveTool, CreatesListsAndExtractsOverVolumes) {
    MakeArchive({"--method", "lzrw1kh", "--volume-size", "3000", "--title", "Größe 1"});
    EXPECT_TRUE(fs::exists(Host("out/setup.002")));

    const ToolResult list = Run({"list", "out/setup.wi_"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(Contains(list.out, "Title: Größe 1\n"));
    EXPECT_TRUE(Contains(list.out, "Total size: 65005 bytes\n"));
    // Every column has its heading.
    EXPECT_TRUE(Contains(list.out, "kind    date                 method       packed  name\n"))
        << list.out;
    EXPECT_TRUE(Contains(list.out, "lzrw1kh"));
    EXPECT_TRUE(Contains(list.out, "C:\\src\\über.txt\n"));
    EXPECT_TRUE(Contains(list.out, "C:\\src\\sub\\b.txt\n"));
    EXPECT_TRUE(Contains(list.out, "NEXT:DISK002 -> "));

    EXPECT_EQ(Run({"test", "out/setup.wi_"}).status, 0);

    const ToolResult extract = Run({"extract", "--full-path", "out/setup.wi_", "dest"});
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(ReadHostFile(Host("dest/src/a.txt")), Text(60000));
    EXPECT_EQ(ReadHostFile(Host("dest/src/über.txt")), "groß");
    EXPECT_EQ(ReadHostFile(Host("dest/src/sub/b.txt")), Text(5000));
    // Without the full path every file lands in the destination itself.
    EXPECT_EQ(Run({"extract", "out/setup.wi_", "flat"}).status, 0);
    EXPECT_EQ(ReadHostFile(Host("flat/b.txt")), Text(5000));
}

// A SOURCE_DIR that is no folder is said as such, the archive itself (the two given the wrong
// way round) included; the archive stays as it was.
TEST_F(SetupArchiveTool, CreateNamesASourceThatIsNoFolder) {
    MakeArchive({});
    const std::string before = ReadHostFile(Host("out/setup.wi_"));
    for (const char* source : {"out/setup.wi_", "src/a.txt", "missing"}) {
        SCOPED_TRACE(source);
        const ToolResult run = Run({"create", "out/setup.wi_", source});
        EXPECT_EQ(run.status, 3);
        EXPECT_TRUE(Contains(run.err, "does not exist or is no folder")) << run.err;
        EXPECT_EQ(ReadHostFile(Host("out/setup.wi_")), before);
    }
}

// A new archive over an earlier, longer one of the same name removes the earlier one's volumes
// after its own last one, with a warning each: left there, they were taken for part of the set
// (copied onto the medium with it, and shown beside it). A file of the user's that does not
// begin as a volume does is kept, and so is everything after it.
TEST_F(SetupArchiveTool, CreateRemovesTheVolumesAnEarlierLongerArchiveLeft) {
    const struct {
        const char* what;
        bool foreign; // the first stale name holds a file of the user's
    } cases[] = {{"stale volumes", false}, {"a file of the user's", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Host("src"));
        fs::remove_all(Host("out"));
        WriteHostFile(Host("src/big.txt"), Text(40000));
        fs::create_directories(Host("out"));
        ASSERT_EQ(
            Run({"create", "--level", "none", "--volume-size", "4000", "out/setup.wi_", "src"})
                .status,
            0);
        ASSERT_TRUE(fs::exists(Host("out/setup.011")));
        if (c.foreign) {
            WriteHostFile(Host("out/setup.003"), "my notes");
        }
        WriteHostFile(Host("src/big.txt"), Text(5000));

        const ToolResult run =
            Run({"create", "--level", "none", "--volume-size", "4000", "out/setup.wi_", "src"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::exists(Host("out/setup.002")));
        EXPECT_EQ(fs::exists(Host("out/setup.011")), c.foreign);
        if (c.foreign) {
            EXPECT_EQ(ReadHostFile(Host("out/setup.003")), "my notes");
            EXPECT_FALSE(Contains(run.err, "Removed")) << run.err;
        } else {
            EXPECT_FALSE(fs::exists(Host("out/setup.003")));
            EXPECT_TRUE(Contains(run.err, "warning: Removed " +
                                              Host("out/setup.011").make_preferred().string() +
                                              ", a volume left by an earlier archive"))
                << run.err;
        }
        const ToolResult test = Run({"test", "out/setup.wi_"});
        EXPECT_EQ(test.status, 0) << test.out;
    }
}

// Archives made with any number of workers are the same bytes, and each passes the tool's test.
TEST_F(SetupArchiveTool, CreatesTheSameArchiveWithAnyNumberOfJobs) {
    std::string mixed;
    for (int i = 0; mixed.size() < 400000; ++i) {
        mixed += Text(20000 + 13 * i);
        for (int j = 0; j < 5000; ++j) {
            mixed += static_cast<char>((i * 7919 + j * j * 31) >> 3);
        }
    }
    WriteHostFile(Host("src/mixed.bin"), mixed);
    for (const char* method : {"deflate", "lzrw1kh"}) {
        SCOPED_TRACE(method);
        std::string reference;
        for (const char* jobs : {"1", "2", "5"}) {
            const std::string out = std::string("out-") + method + jobs;
            fs::create_directories(Host(out));
            const ToolResult create =
                Run({"create", "--method", method, "--jobs", jobs, out + "/setup.wi_", "src"});
            ASSERT_EQ(create.status, 0) << create.err;
            const ToolResult test = Run({"test", out + "/setup.wi_"});
            EXPECT_EQ(test.status, 0) << test.out;
            const std::string bytes = ReadHostFile(Host(out + "/setup.wi_"));
            if (reference.empty()) {
                reference = bytes;
            } else {
                EXPECT_TRUE(bytes == reference) << "jobs " << jobs;
            }
        }
    }
}

// What an archive declares binds: extract stops with 3 once its files would hold more than the
// header's total (a few bytes of header must not fill the disk), removing the file it cut, and
// test reports bytes after the zlib stream inside an entry, which a restore never reads.
TEST_F(SetupArchiveTool, DeclaredSizesBind) {
    fs::create_directories(Host("x"));
    VolumeBuilder()
        .Header("", 3)
        .StoredFile("C:\\src\\a.txt", DosDate(2000, 1, 1), "abc")
        .StoredFile("C:\\src\\b.txt", DosDate(2000, 1, 1), "more")
        .End()
        .WriteTo(Host("x/over.wi_"));
    ToolResult run = Run({"extract", "x/over.wi_", "dest"});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_TRUE(Contains(run.err, "Damaged archive: its files hold more than the header's total "
                                  "size of 3 bytes"))
        << run.err;
    EXPECT_EQ(ReadHostFile(Host("dest/a.txt")), "abc");
    EXPECT_FALSE(fs::exists(Host("dest/b.txt"))) << "the file cut there is removed";

    std::string zlib = Ec2Entry::Compressed("hello, hello, hello").bytes;
    VolumeBuilder()
        .Header("", 19)
        .FileFromBlock("C:\\src\\h.txt", DosDate(2000, 1, 1),
                       [&](VolumeBuilder& v) { v.Ec2Block({Ec2Entry::Raw(zlib + "XY")}); })
        .End()
        .WriteTo(Host("x/tail.wi_"));
    run = Run({"test", "x/tail.wi_"});
    EXPECT_EQ(run.status, 3) << run.out;
    EXPECT_TRUE(Contains(run.out, "C:\\src\\h.txt: damaged (Damaged archive: 2 bytes after the "
                                  "zlib stream of a deflate entry)"))
        << run.out;
    run = Run({"extract", "x/tail.wi_", "dest2"});
    EXPECT_EQ(run.status, 0) << "a restore reads the stream and drops the rest, as ever";
    EXPECT_EQ(ReadHostFile(Host("dest2/h.txt")), "hello, hello, hello");
}

// A date no clock shows is listed as the bits it is, not as "2000-13-01".
TEST_F(SetupArchiveTool, ListShowsImpossibleDatesAsTheirBits) {
    fs::create_directories(Host("x"));
    const std::int32_t month13 = (20 << 25) | (13 << 21) | (1 << 16);
    const std::int32_t feb29 = (21 << 25) | (2 << 21) | (29 << 16); // 2001 is no leap year
    VolumeBuilder()
        .Header("", 3)
        .StoredFile("C:\\a", month13, "a")
        .StoredFile("C:\\b", feb29, "b")
        .StoredFile("C:\\c", (20 << 25) | (2 << 21) | (29 << 16), "c") // 2000 is
        .End()
        .WriteTo(Host("x/d.wi_"));
    const ToolResult run = Run({"list", "x/d.wi_"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "invalid 0x29A10000")) << run.out;
    EXPECT_TRUE(Contains(run.out, "invalid 0x2A5D0000")) << run.out;
    EXPECT_TRUE(Contains(run.out, "2000-02-29 00:00:00")) << run.out;
    EXPECT_FALSE(Contains(run.out, "2000-13-01")) << run.out;
}

// A failure inside a continuation volume is placed in that volume, at the offset where its
// continuation block begins, not at the volume-change record's offset in the volume before.
TEST_F(SetupArchiveTool, ExtractPlacesAFailureInTheContinuationVolume) {
    fs::create_directories(Host("x"));
    VolumeBuilder()
        .Header("", 6)
        .FileFromBlock("C:\\f", DosDate(2000, 1, 1),
                       [](VolumeBuilder& v) { v.Ec2Block({Ec2Entry::Stored("abc")}); })
        .VolumeChange("002")
        .WriteTo(Host("x/s.wi_"));
    VolumeBuilder().Raw("XYZ").Int32(0).WriteTo(Host("x/s.002")); // no method tag
    const ToolResult run = Run({"extract", "x/s.wi_", "dest"});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_TRUE(
        Contains(run.err, Host("x/s.002").make_preferred().string() + ", offset 0, record 2"))
        << run.err;
}

TEST_F(SetupArchiveTool, TestFindsAFlippedByteAndACutVolume) {
    MakeArchive({"--volume-size", "6000"});
    EXPECT_EQ(Run({"test", "out/setup.wi_"}).status, 0);

    const std::string first = ReadHostFile(Host("out/setup.wi_"));
    DamageFirstEntry();
    ToolResult run = Run({"test", "out/setup.wi_"});
    EXPECT_EQ(run.status, 3);
    EXPECT_TRUE(Contains(run.out, "C:\\src\\a.txt: damaged (Compression error)")) << run.out;
    EXPECT_TRUE(Contains(run.out, "3 files tested, 1 damaged")) << run.out;

    WriteHostFile(Host("out/setup.wi_"), first);
    const std::string second = ReadHostFile(Host("out/setup.002"));
    WriteHostFile(Host("out/setup.002"), second.substr(0, second.size() / 2));
    run = Run({"test", "out/setup.wi_"});
    EXPECT_EQ(run.status, 3);
    // Where it broke: the volume, the record's offset and the record.
    EXPECT_TRUE(Contains(run.out, "damaged archive at " +
                                      Host("out/setup.002").make_preferred().string() +
                                      ", offset "))
        << run.out;
    EXPECT_TRUE(Contains(run.out, ": Stream read error")) << run.out;

    // Cut inside a file's data: the file is named once, as the record that broke.
    MakeArchive({});
    const std::string one = ReadHostFile(Host("out/setup.wi_"));
    WriteHostFile(Host("out/setup.wi_"), one.substr(0, one.size() / 3));
    run = Run({"test", "out/setup.wi_"});
    EXPECT_EQ(run.status, 3);
    EXPECT_TRUE(Contains(run.out, " (C:\\src\\a.txt): Stream read error")) << run.out;
}

TEST_F(SetupArchiveTool, ExtractExitCodes) {
    MakeArchive({"--volume-size", "6000"});
    std::vector<std::pair<fs::path, std::string>> volumes;
    for (const char* name : {"setup.wi_", "setup.002", "setup.003", "setup.004", "setup.005"}) {
        if (fs::exists(Host("out") / name)) {
            volumes.emplace_back(Host("out") / name, ReadHostFile(Host("out") / name));
        }
    }
    ASSERT_GE(volumes.size(), 3u);
    // Plain copies: the damage lambdas below capture them.
    const std::string first = volumes.front().second;
    const fs::path lastPath = volumes.back().first;
    const std::string last = volumes.back().second;
    const struct {
        const char* what;
        std::function<void()> damage;
        int status;
        std::string message;
    } cases[] = {
        {"intact", [] {}, 0, ""},
        // What is wrong with the archive is 3, with the volume, offset and record.
        {"no archive", [&] { fs::remove(Host("out/setup.wi_")); }, 3, "no archive out/setup.wi_"},
        {"a missing volume", [&] { fs::remove(Host("out/setup.002")); }, 3,
         "the volume " + Host("out/setup.002").make_preferred().string() + " is missing"},
        {"a flipped byte", [&] { DamageFirstEntry(); }, 3,
         "Compression error (" + Host("dest/a.txt").make_preferred().string() + ")\n  " +
             Host("out/setup.wi_").make_preferred().string() + ", offset "},
        {"a cut header", [&] { WriteHostFile(Host("out/setup.wi_"), first.substr(0, 6)); }, 3,
         Host("out/setup.wi_").make_preferred().string() +
             ", offset 0, header: Cannot read archive"},
        {"no end record", [&] { WriteHostFile(lastPath, last.substr(0, last.size() - 4)); }, 3,
         fs::path(lastPath).make_preferred().string() + ", offset "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [path, bytes] : volumes) {
            WriteHostFile(path, bytes);
        }
        c.damage();
        fs::remove_all(Host("dest"));
        const ToolResult run = Run({"extract", "out/setup.wi_", "dest"});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    }
}

// One rule for a missing volume in every command: the archive fails (3) with the volume's host
// path, where list and test also say where in the archive it was wanted.
TEST_F(SetupArchiveTool, EveryCommandNamesAMissingVolumeAlike) {
    MakeArchive({"--volume-size", "6000"});
    fs::remove(Host("out/setup.002"));
    const std::string missing =
        "the volume " + Host("out/setup.002").make_preferred().string() + " is missing";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"list", "out/setup.wi_"},
                                                 {"test", "out/setup.wi_"},
                                                 {"extract", "out/setup.wi_", "dest"}}) {
        SCOPED_TRACE(args.front());
        const ToolResult run = Run(args);
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_TRUE(Contains(run.out + run.err, missing)) << run.out << run.err;
        if (args.front() != "extract") {
            EXPECT_TRUE(Contains(run.out + run.err,
                                 Host("out/setup.wi_").make_preferred().string() + ", offset "))
                << run.out << run.err;
        }
    }
}

// A chain of volumes that runs in a circle fails the archive (3) when the volume comes round
// again, naming it; the tool's own rule sees it before the engine's reader would.
TEST_F(SetupArchiveTool, ExtractEndsAVolumeChainThatRunsInACircle) {
    VolumeBuilder()
        .Header("", 2)
        .StoredFile("C:\\f.txt", DosDate(2000, 1, 1), "a")
        .VolumeChange("002")
        .WriteTo(Host("x/setup.wi_"));
    VolumeBuilder()
        .Ec2Block({Ec2Entry::Stored("b")})
        .VolumeChange("002")
        .WriteTo(Host("x/setup.002"));
    const ToolResult run = Run({"extract", "x/setup.wi_", "x/dest"});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_TRUE(Contains(run.err, "the volume " + Host("x/setup.002").make_preferred().string() +
                                      " is asked for twice; the archive is damaged"))
        << run.err;
}

// Stored names that climb out of the destination with "..", either part of the stored path
// (--full-path) or hidden behind a '/' in the plain name, must not write anything outside it.
TEST_F(SetupArchiveTool, ExtractNeverWritesOutsideTheDestination) {
    const struct {
        const char* name;
        bool fullPath;
    } cases[] = {
        {"C:\\..\\..\\evil.txt", true},
        {"C:\\dir\\..\\..\\..\\evil.txt", true},
        {"C:\\dir\\a/../../evil.txt", false},
        {"C:\\dir\\a/../../evil.txt", true},
        {"C:\\dir\\..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeBuilder volume;
        volume.Header("", 4).StoredFile(c.name, DosDate(2000, 1, 1), "evil").End();
        volume.WriteTo(Host("jail/hostile.wi_"));
        std::vector<std::string> args{"extract"};
        if (c.fullPath) {
            args.push_back("--full-path");
        }
        args.insert(args.end(), {"jail/hostile.wi_", "jail/a/b/dest"});
        const ToolResult run = Run(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(Contains(run.err, "setup-archive: not restored: ")) << run.err;
        EXPECT_FALSE(Contains(run.err, "Cannot read file")) << run.err;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) {
            const std::string rel = entry.path().lexically_relative(dir_.Path()).generic_string();
            if (entry.is_regular_file() && rel.rfind("jail/a/b/dest/", 0) != 0) {
                EXPECT_EQ(rel, "jail/hostile.wi_") << "written outside the destination";
            }
        }
        fs::remove_all(Host("jail"));
    }
}

// A record's volume number is used as it stands: NEXT:DISK2 leads to v.2, and list, test and
// extract all follow it to the same file.
TEST_F(SetupArchiveTool, EveryCommandFollowsTheVolumeTheRecordNames) {
    const struct {
        const char* number;
        const char* volume;
    } cases[] = {{"2", "v.2"}, {"12", "v.12"}, {"012", "v.012"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        fs::remove_all(Host("arc"));
        fs::remove_all(Host("dest"));
        VolumeBuilder()
            .Header("", 5)
            .StoredFile("C:\\F.TXT", DosDate(2000, 1, 1), "ab")
            .VolumeChange(c.number)
            .WriteTo(Host("arc/v.wi_"));
        VolumeBuilder().Ec2Block({Ec2Entry::Stored("cde")}).End().WriteTo(Host("arc") / c.volume);

        const ToolResult list = Run({"list", "arc/v.wi_"});
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_TRUE(Contains(list.out, std::string("NEXT:DISK") + c.number + " -> " +
                                           (Host("arc") / c.volume).string()))
            << list.out;
        const ToolResult test = Run({"test", "arc/v.wi_"});
        EXPECT_EQ(test.status, 0) << test.out;
        const ToolResult extract = Run({"extract", "arc/v.wi_", "dest"});
        EXPECT_EQ(extract.status, 0) << extract.err;
        EXPECT_EQ(ReadHostFile(Host("dest/F.TXT")), "abcde");
    }
}

// Extracting into the archive's own folder must not replace one of its volumes with a stored file
// of the same name: that destroyed the archive, and a continuation volume not yet read was read
// back from the file being written. Such a file is refused like one that cannot be created; the
// volumes stay as they were.
TEST_F(SetupArchiveTool, ExtractNeverReplacesAVolumeOfTheArchive) {
    const struct {
        const char* stored;
        const char* dest; // the archive's folder, spelt in another way
        const char* stem; // the archive's name: <stem>.wi_, <stem>.2
    } cases[] = {
        {"C:\\v.wi_", "arc", "v"},     // the first volume
        {"C:\\v.2", "arc/.", "v"},     // the continuation, not yet read when the file comes
        {"C:\\v.12", "x/../arc", "v"}, // a volume number the set does not have: the name is enough
#ifdef _WIN32
        // Windows takes names without regard to case beyond ASCII as well ("ä" in code page
        // 1252, as archives store it).
        {"C:\\\xe4.2", "arc", "Ä"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string first = std::string("arc/") + c.stem + ".wi_";
        const std::string second = std::string("arc/") + c.stem + ".2";
        fs::remove_all(Host("arc"));
        VolumeBuilder()
            .Header("", 4)
            .StoredFile("C:\\plain.txt", DosDate(2000, 1, 1), "ok")
            .StoredFile(c.stored, DosDate(2000, 1, 1), "a")
            .VolumeChange("2")
            .WriteTo(Host(first));
        VolumeBuilder().Ec2Block({Ec2Entry::Stored("b")}).End().WriteTo(Host(second));
        const std::string firstBytes = ReadHostFile(Host(first));
        const std::string secondBytes = ReadHostFile(Host(second));
        fs::create_directories(Host("x"));

        const ToolResult run = Run({"extract", first, c.dest});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(Contains(run.err, "It is a volume of the archive being read")) << run.err;
        EXPECT_EQ(ReadHostFile(Host("arc/plain.txt")), "ok") << "the file before is kept";
        EXPECT_EQ(ReadHostFile(Host(first)), firstBytes);
        EXPECT_EQ(ReadHostFile(Host(second)), secondBytes);
        EXPECT_FALSE(fs::exists(Host("arc/v.12")));
    }
}

#ifndef _WIN32 // symbolic links as POSIX systems make them (Windows needs a privilege for them)
// No symbolic link inside the destination is written through: the file is refused like one
// that cannot be created, named, and the run fails. The destination itself may be a link: the
// user chose it.
TEST_F(SetupArchiveTool, ExtractNeverWritesThroughALinkInsideTheDestination) {
    const struct {
        const char* what;
        const char* stored; // restored with --full-path into "dest"
        std::function<void(const fs::path& dest, const fs::path& outside)> prepare;
    } cases[] = {
        {"a folder link", "C:\\sub\\f.txt",
         [](const fs::path& dest, const fs::path& outside) {
             fs::create_directory_symlink(outside, dest / "sub");
         }},
        {"a folder link deeper down", "C:\\a\\b\\c\\f.txt",
         [](const fs::path& dest, const fs::path& outside) {
             fs::create_directories(dest / "a");
             fs::create_directory_symlink(outside, dest / "a" / "b");
         }},
        {"a link at the file's own name", "C:\\f.txt",
         [](const fs::path& dest, const fs::path& outside) {
             WriteHostFile(outside / "f.txt", "keep");
             fs::create_symlink(outside / "f.txt", dest / "f.txt");
         }},
        {"a dangling link at the file's own name", "C:\\f.txt",
         [](const fs::path& dest, const fs::path& outside) {
             fs::create_symlink(outside / "f.txt", dest / "f.txt");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Host("x"));
        const fs::path dest = Host("x/dest"), outside = Host("x/outside");
        fs::create_directories(dest);
        fs::create_directories(outside);
        c.prepare(dest, outside);
        const std::string before =
            fs::exists(outside / "f.txt") ? ReadHostFile(outside / "f.txt") : "";
        VolumeBuilder()
            .Header("", 4)
            .StoredFile(c.stored, DosDate(2000, 1, 1), "evil")
            .End()
            .WriteTo(Host("x/a.wi_"));

        const ToolResult run = Run({"extract", "--full-path", "x/a.wi_", "x/dest"});
        EXPECT_EQ(run.status, 1) << run.err;
        // A refusal, told as a file not restored: no "Cannot read file".
        EXPECT_TRUE(Contains(run.err, "setup-archive: not restored: ")) << run.err;
        EXPECT_FALSE(Contains(run.err, "Cannot read file")) << run.err;
        EXPECT_TRUE(Contains(run.err, "f.txt\n  Cannot create file \"")) << run.err;
        EXPECT_TRUE(Contains(run.err, "A symbolic link stands in its path")) << run.err;
        EXPECT_EQ(fs::exists(outside / "f.txt") ? ReadHostFile(outside / "f.txt") : "", before);
        EXPECT_FALSE(fs::exists(outside / "c"));
    }

    fs::remove_all(Host("x"));
    fs::create_directories(Host("x/real"));
    fs::create_directory_symlink(Host("x/real"), Host("x/dest"));
    VolumeBuilder()
        .Header("", 2)
        .StoredFile("C:\\sub\\f.txt", DosDate(2000, 1, 1), "ok")
        .End()
        .WriteTo(Host("x/a.wi_"));
    const ToolResult run = Run({"extract", "--full-path", "x/a.wi_", "x/dest"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadHostFile(Host("x/real/sub/f.txt")), "ok");
}
#endif

#ifndef _WIN32 // hard links, FIFOs, a file-size limit and the system's texts as POSIX has them
// An existing target is replaced by a new file, never rewritten in place: a hard link inside
// the destination to a file outside keeps the outside file's content and date, in every mode
// that writes it.
TEST_F(SetupArchiveTool, ExtractReplacesTargetsInsteadOfWritingThroughHardLinks) {
    for (const char* mode : {"all", "existing", "newer", "existing-newer"}) {
        SCOPED_TRACE(mode);
        fs::remove_all(Host("x"));
        const fs::path victim = Host("x/outside/victim");
        WriteHostFile(victim, "outside's own");
        // Older than the archived date, so that the newer modes write the file.
        fs::last_write_time(victim,
                            fs::last_write_time(victim) - std::chrono::hours(24 * 365 * 40));
        const auto victimDate = fs::last_write_time(victim);
        fs::create_directories(Host("x/dest"));
        fs::create_hard_link(victim, Host("x/dest/f.txt"));
        VolumeBuilder()
            .Header("", 3)
            .StoredFile("C:\\f.txt", DosDate(2000, 1, 1), "new")
            .End()
            .WriteTo(Host("x/a.wi_"));

        const ToolResult run = Run({"extract", "--mode", mode, "x/a.wi_", "x/dest"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadHostFile(Host("x/dest/f.txt")), "new");
        EXPECT_EQ(ReadHostFile(victim), "outside's own");
        EXPECT_TRUE(fs::last_write_time(victim) == victimDate);
    }
}

// A file whose folder cannot be made is skipped by the engine; the tool names it with the
// reason, restores the rest and fails the run with 1.
TEST_F(SetupArchiveTool, ExtractNamesTheFilesItCouldNotPlace) {
    const struct {
        const char* what;
        std::function<void(const fs::path& dest)> block;
        const char* reason;
    } cases[] = {
        {"a file where a folder should be",
         [](const fs::path& dest) { WriteHostFile(dest / "sub", "in the way"); },
         "Not a directory"},
        {"a FIFO where a folder should be",
         [](const fs::path& dest) { ASSERT_EQ(::mkfifo((dest / "sub").c_str(), 0600), 0); },
         "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Host("x"));
        fs::create_directories(Host("x/dest"));
        c.block(Host("x/dest"));
        VolumeBuilder()
            .Header("", 2)
            .StoredFile("C:\\sub\\f.txt", DosDate(2000, 1, 1), "a")
            .StoredFile("C:\\g.txt", DosDate(2000, 1, 1), "b")
            .End()
            .WriteTo(Host("x/a.wi_"));
        const ToolResult run = Run({"extract", "--full-path", "x/a.wi_", "x/dest"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(Contains(run.err, "not restored: " + Host("x/dest/sub/f.txt").string() +
                                          "\n  Cannot make the folder \"" +
                                          Host("x/dest/sub").string() + "\". " + c.reason))
            << run.err;
        EXPECT_EQ(ReadHostFile(Host("x/dest/g.txt")), "b");
    }
}

// A target that cannot be written fails the restore (1) with the system's reason and the host
// path, in a file's first block as in its continuation on the next volume; a file-size limit
// stands in for a full disk and must not kill the tool by its signal. The cut file is removed,
// so that a later run in a newer mode does not take it for whole.
TEST_F(SetupArchiveTool, ExtractReportsAFullDiskWhereverItStrikes) {
    const std::string big = Text(40000);
    const struct {
        const char* what;
        VolumeBuilder first;
        std::optional<VolumeBuilder> second;
    } cases[] = {
        {"in the first block",
         VolumeBuilder()
             .Header("", 40000)
             .FileFromBlock("C:\\big.txt", DosDate(2000, 1, 1),
                            [&](VolumeBuilder& v) {
                                v.Ec2Block({Ec2Entry::Stored(big.substr(0, 16000)),
                                            Ec2Entry::Stored(big.substr(16000, 16000)),
                                            Ec2Entry::Stored(big.substr(32000))});
                            })
             .End(),
         std::nullopt},
        {"in the continuation",
         VolumeBuilder()
             .Header("", 40000)
             .StoredFile("C:\\big.txt", DosDate(2000, 1, 1), big.substr(0, 1000))
             .VolumeChange("002"),
         VolumeBuilder()
             .Ec2Block(
                 {Ec2Entry::Stored(big.substr(1000, 16000)), Ec2Entry::Stored(big.substr(17000))})
             .End()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Host("x"));
        fs::create_directories(Host("x/dest"));
        c.first.WriteTo(Host("x/setup.wi_"));
        if (c.second) {
            c.second->WriteTo(Host("x/setup.002"));
        }
        // 16 blocks of 512 bytes: far below the file's 40,000 bytes.
        const ToolResult run = RunTool({"/bin/sh", "-c", "ulimit -f 16 && exec \"$0\" \"$@\"",
                                        SETUP_ARCHIVE_TOOL, "extract", "x/setup.wi_", "x/dest"},
                                       [&] {
                                           RunOptions options;
                                           options.workingDirectory = dir_.Path().string();
                                           options.environment = {{"HOME", dir_.Path().string()}};
                                           options.captureError = true;
                                           return options;
                                       }());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(Contains(run.err, "Cannot write file \"" + Host("x/dest/big.txt").string() +
                                          "\". File too large"))
            << run.err;
        EXPECT_TRUE(
            Contains(run.err, "removed the partly written " + Host("x/dest/big.txt").string()))
            << run.err;
        EXPECT_FALSE(fs::exists(Host("x/dest/big.txt")));
    }
}

// An interrupt in the middle of the work leaves nothing cut that looks whole: create removes the
// volumes it has written, extract the file it was writing (a later run in a newer mode would
// take it for whole), and the tool then ends by the signal. SIGTERM stands in for Ctrl-C's
// SIGINT, which a shell's background job ignores; both take the same road. It is sent as soon as
// the output appears, and a run that finished before it came is tried again.
TEST_F(SetupArchiveTool, AnInterruptLeavesNothingCut) {
    WriteHostFile(Host("src/big.txt"), Text(24 << 20));
    fs::create_directories(Host("arc"));
    ASSERT_EQ(Run({"create", "--volume-size", "4000000", "arc/setup.wi_", "src"}).status, 0);
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* watched; // interrupted once this has data (empty: see the script)
        const char* left;    // what must not be there after it
    } cases[] = {
        {"create",
         {"create", "--volume-size", "4000000", "out/setup.wi_", "src"},
         "out/setup.wi_.part", // a volume is written under this name until the archive is whole
         "out/setup.wi_"},
        // A file is written without a name (or under a temporary one) until it is whole: the
        // run is interrupted once it holds such a file open.
        {"extract", {"extract", "arc/setup.wi_", "dest"}, "", "dest/big.txt"},
    };
    const char* const script = R"(
"$0" "$@" & pid=$!
ready() {
  if [ -n "$WATCHED" ]; then [ -s "$WATCHED" ]; return; fi
  ls -l /proc/$pid/fd 2>/dev/null | grep -q -e '(deleted)' -e '\.setup-archive'
}
i=0
while ! ready && [ $i -lt 3000000 ]; do i=$((i + 1)); done
kill -TERM $pid
wait $pid
echo "status $?")";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ToolResult run;
        for (int attempt = 0; attempt < 10; ++attempt) {
            fs::remove_all(Host("out"));
            fs::remove_all(Host("dest"));
            fs::create_directories(Host("out"));
            std::vector<std::string> argv{"/bin/sh", "-c", script, SETUP_ARCHIVE_TOOL};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            RunOptions options;
            options.workingDirectory = dir_.Path().string();
            options.environment = {{"HOME", dir_.Path().string()}, {"WATCHED", c.watched}};
            options.captureError = true;
            run = RunTool(argv, options);
            if (!Contains(run.out, "status 0")) {
                break;
            }
        }
        EXPECT_TRUE(Contains(run.out, "status 143")) << run.out << run.err; // 128 + SIGTERM
        EXPECT_TRUE(Contains(run.err, "setup-archive: interrupted\n")) << run.err;
        EXPECT_FALSE(fs::exists(Host(c.left)));
        if (std::string(c.what) == "create") {
            EXPECT_FALSE(fs::exists(Host(c.watched)));
            EXPECT_TRUE(fs::is_empty(Host("out"))) << "every volume written is removed";
        } else {
            EXPECT_TRUE(fs::is_empty(Host("dest"))) << "nothing is left aside";
        }
    }
}

// Every target that cannot be made keeps the engine's words and gives its cause on the next line
// (a refusal of a link or a name that leaves the destination is told as a file not restored).
TEST_F(SetupArchiveTool, ExtractGivesTheCauseOfARefusal) {
    fs::create_directories(Host("x/dest/f.txt"));
    VolumeBuilder()
        .Header("", 1)
        .StoredFile("C:\\f.txt", DosDate(2000, 1, 1), "a")
        .End()
        .WriteTo(Host("x/a.wi_"));
    const ToolResult run = Run({"extract", "x/a.wi_", "x/dest"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "Cannot read file (" + Host("x/dest/f.txt").string() +
                                      ")\n  Cannot create file \"" + Host("x/dest/f.txt").string() +
                                      "\". Is a directory"))
        << run.err;
}

// Every file and folder below `root`, with a file's content.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        tree[name] = entry.is_directory() ? std::string("<folder>") : ReadHostFile(entry.path());
    }
    return tree;
}

// A file that cannot be written stops the run where one writer would stop it, whatever the
// writers did meanwhile: the files before it are whole, nothing after it is made or replaced,
// the targets it would have replaced are as they were, and the messages are those of one
// writer (the process on one CPU has one).
TEST_F(SetupArchiveTool, ExtractOnSeveralWritersEndsAsOneWriterEnds) {
    constexpr int kFiles = 60, kBig = 30;
    // The header declares what the files hold (a run writes no more than that).
    std::int32_t total = 4; // late
    for (int i = 0; i < kFiles; ++i) {
        total += static_cast<std::int32_t>(i == kBig ? 40000 : 5 + std::to_string(i).size());
    }
    VolumeBuilder v;
    v.Header("", total);
    for (int i = 0; i < kFiles; ++i) {
        // The big one is over the file-size limit below; the others far under it.
        const std::string content = i == kBig ? Text(40000) : "file " + std::to_string(i);
        v.FileFromBlock("C:\\d" + std::to_string(i % 7) + "\\f" + std::to_string(i) + ".txt",
                        DosDate(2000, 1, 1), [&](VolumeBuilder& b) {
                            std::vector<Ec2Entry> entries;
                            for (std::size_t at = 0; at < content.size(); at += 16000) {
                                entries.push_back(Ec2Entry::Stored(content.substr(at, 16000)));
                            }
                            b.Ec2Block(entries);
                        });
    }
    // Folders that only files after the failure need.
    v.StoredFile("C:\\late\\deep\\g.txt", DosDate(2000, 1, 1), "late").End();
    v.WriteTo(Host("x/setup.wi_"));

    const auto run = [&](bool oneCpu) {
        fs::remove_all(Host("x/dest"));
        // Targets that stand already: the failing one and one after it keep their content.
        WriteHostFile(Host("x/dest/d2/f30.txt"), "old 30");
        WriteHostFile(Host("x/dest/d3/f45.txt"), "old 45");
        const std::string tool = std::string(oneCpu ? "taskset -c 0 " : "") + "\"$0\"";
        RunOptions options;
        options.workingDirectory = dir_.Path().string();
        options.environment = {{"HOME", dir_.Path().string()}};
        options.captureError = true;
        const ToolResult result =
            RunTool({"/bin/sh", "-c", "ulimit -f 16 && exec " + tool + " \"$@\"",
                     SETUP_ARCHIVE_TOOL, "extract", "--full-path", "x/setup.wi_", "x/dest"},
                    options);
        return std::make_pair(result, TreeOf(Host("x/dest")));
    };
    const auto [many, manyTree] = run(false);
    const auto [one, oneTree] = run(true);

    EXPECT_EQ(many.status, 1) << many.err;
    EXPECT_EQ(many.err, one.err);
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(manyTree, oneTree);
    EXPECT_TRUE(Contains(many.err, "Cannot write file \"" + Host("x/dest/d2/f30.txt").string() +
                                       "\". File too large"))
        << many.err;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
        SCOPED_TRACE(name);
        if (i < kBig) {
            EXPECT_EQ(manyTree.count(name) ? manyTree.at(name) : "", "file " + std::to_string(i));
        } else if (i == kBig || i == 45) {
            EXPECT_EQ(manyTree.at(name), "old " + std::to_string(i));
        } else {
            EXPECT_FALSE(manyTree.count(name));
        }
    }
    EXPECT_FALSE(manyTree.count("late"));
    for (const auto& [name, content] : manyTree) {
        EXPECT_FALSE(Contains(name, ".setup-archive")) << name;
    }
}

// What a killed run left aside in DEST is removed by the next extract into it; what a running
// one holds there is left alone.
TEST_F(SetupArchiveTool, ExtractRemovesWhatAKilledRunLeftAside) {
    const std::string aside = ".setup-archive\xff";
    const std::string killed = "00000000000000aa", running = "00000000000000bb";
    WriteHostFile(Host("x/dest/" + aside + "run." + killed), "");
    WriteHostFile(Host("x/dest/a/" + aside + killed + ".3"), "cut");
    WriteHostFile(Host("x/dest/a/b/" + aside + killed + ".7"), "cut");
    WriteHostFile(Host("x/dest/" + aside + "run." + running), "");
    WriteHostFile(Host("x/dest/a/" + aside + running + ".1"), "being written");
    WriteHostFile(Host("x/dest/a/" + aside + "notes"), "another name");
    const int held = ::open(Host("x/dest/" + aside + "run." + running).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    VolumeBuilder()
        .Header("", 1)
        .StoredFile("C:\\f.txt", DosDate(2000, 1, 1), "a")
        .End()
        .WriteTo(Host("x/a.wi_"));

    const ToolResult run = Run({"extract", "x/a.wi_", "x/dest"});
    ::close(held);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::map<std::string, std::string> expected{
        {"f.txt", "a"},
        {"a", "<folder>"},
        {"a/b", "<folder>"},
        {aside + "run." + running, ""},
        {"a/" + aside + running + ".1", "being written"},
        {"a/" + aside + "notes", "another name"},
    };
    EXPECT_EQ(TreeOf(Host("x/dest")), expected);
}

// The modes that skip look at what stands at a target's name without following a link: a link
// there is no file of DEST, and replacing it is refused as writing through it is.
TEST_F(SetupArchiveTool, ExtractSkipModesFollowNoLink) {
    WriteHostFile(Host("x/outside.txt"), "outside's own");
    fs::create_directories(Host("x/dest"));
    fs::create_symlink(Host("x/outside.txt"), Host("x/dest/f.txt"));
    VolumeBuilder()
        .Header("", 3)
        .StoredFile("C:\\f.txt", DosDate(2000, 1, 1), "new")
        .End()
        .WriteTo(Host("x/a.wi_"));
    for (const char* mode : {"no-overwrite", "newer"}) {
        SCOPED_TRACE(mode);
        const ToolResult run = Run({"extract", "--mode", mode, "x/a.wi_", "x/dest"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(Contains(run.err, "A symbolic link stands in its path")) << run.err;
        EXPECT_EQ(ReadHostFile(Host("x/outside.txt")), "outside's own");
        EXPECT_TRUE(fs::is_symlink(Host("x/dest/f.txt")));
    }
}
#endif

#ifdef _WIN32 // paths as Windows reads them
// Every path is taken as Windows programs take it: a dot or a space that ends the last name is
// dropped (the archive stores "src", not "src."; a destination "dest " is the folder dest), and
// an extended-length prefix names the same drive path. A destination on no drive fails the
// destination (1), not the archive.
TEST_F(SetupArchiveTool, TakesPathsAsWindowsReadsThem) {
    WriteHostFile(Host("src/a.txt"), "a");
    // Absolute paths: a relative one was always completed by the system.
    const std::string here = fs::path(dir_.Path()).make_preferred().string();
    const std::string extended = "\\\\?\\" + here;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string shows; // in standard output on success, standard error otherwise
    } cases[] = {
        {{"create", "one.wi_", here + "\\src "}, 0, ""},
        {{"list", "one.wi_"}, 0, " C:\\src\\a.txt\n"},
        {{"create", "two.wi_", here + "\\src."}, 0, ""},
        {{"list", "two.wi_"}, 0, " C:\\src\\a.txt\n"},
        {{"extract", "one.wi_", here + "\\dest "}, 0, ""},
        {{"extract", extended + "\\one.wi_", extended + "\\long"}, 0, ""},
        {{"extract", "one.wi_", "\\\\server\\share\\dest"},
         1,
         "setup-archive: cannot restore into \\\\server\\share\\dest: it lies on no drive\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ToolResult run = Run(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(Contains(c.status == 0 ? run.out : run.err, c.shows)) << run.out << run.err;
    }
    EXPECT_EQ(ReadHostFile(Host("dest/a.txt")), "a");
    EXPECT_EQ(ReadHostFile(Host("long/a.txt")), "a");
}
#endif

#ifdef _WIN32 // names that only the literal form of a Windows path reaches
// Names that Windows reads as another in an ordinary path (a device, a name that loses its
// trailing dot), put there by another system, are packed with their own data: not the
// console's, nor a neighbour's of the same size.
TEST_F(SetupArchiveTool, CreatePacksNamesWindowsReadsAsOthersWithTheirOwnData) {
    const std::wstring literal =
        L"\\\\?\\" + fs::path(dir_.Path() / "src").make_preferred().wstring() + L"\\";
    fs::create_directories(Host("src"));
    ASSERT_TRUE(CreateDirectoryW((literal + L"AUX").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((literal + L"dir.").c_str(), nullptr));
    const struct {
        const wchar_t* name; // below src
        const char* data;
    } files[] = {
        {L"CON", "con's own"}, {L"nul.txt", "nul's own"},  {L"same.", "dotted!"},
        {L"same", "plain!!"},  {L"AUX\\in.txt", "in AUX"}, {L"dir.\\in.txt", "in dir."},
    };
    // Removed by the same form: the temporary folder's removal reaches them by ordinary paths.
    struct RemoveLiterally {
        const std::wstring& folder;
        ~RemoveLiterally() {
            for (const wchar_t* name :
                 {L"CON", L"nul.txt", L"same.", L"AUX\\in.txt", L"dir.\\in.txt"}) {
                DeleteFileW((folder + name).c_str());
            }
            RemoveDirectoryW((folder + L"AUX").c_str());
            RemoveDirectoryW((folder + L"dir.").c_str());
        }
    } removeLiterally{literal};
    for (const auto& f : files) {
        // Written by the literal form of the path, as the system's own calls take it.
        const HANDLE h = CreateFileW((literal + f.name).c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(h, f.data, static_cast<DWORD>(std::string(f.data).size()), &written, nullptr);
        CloseHandle(h);
    }
    const ToolResult run = Run({"create", "--level", "none", "out.wi_", "src"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string archive = ReadHostFile(Host("out.wi_"));
    for (const auto& f : files) {
        EXPECT_NE(archive.find(f.data), std::string::npos) << f.data;
    }
    const ToolResult list = Run({"list", "out.wi_"});
    for (const auto& f : files) {
        const std::wstring name = f.name;
        EXPECT_TRUE(Contains(list.out, " C:\\src\\" + std::string(name.begin(), name.end()) + "\n"))
            << list.out;
    }
}
#endif

// list shows a bounded part of a long header text and says how long it is.
TEST_F(SetupArchiveTool, ListShowsABoundedTitle) {
    VolumeBuilder().Header(std::string(5000, 'T'), 0).End().WriteTo(Host("t.wi_"));
    const ToolResult run = Run({"list", "t.wi_"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "Title: " + std::string(1024, 'T') + "... (5000 bytes)\n"))
        << run.out;
}

// Every request a terminal or a console can send is noted for the command to act on, none ends
// the process at once: on Windows Ctrl-Break too, whose default ends it without a word and would
// leave a volume or a file cut. (Raised here, in the test's own process, since Wine cannot send
// it to another.)
TEST(ToolInterrupts, EveryRequestIsNotedNotFatal) {
    tool::CatchInterrupts();
    const int requests[] = {
        SIGINT,
        SIGTERM,
#ifdef SIGHUP
        SIGHUP,
#endif
#ifdef SIGBREAK
        SIGBREAK,
#endif
    };
    for (const int request : requests) {
        SCOPED_TRACE(request);
        ASSERT_EQ(std::raise(request), 0);
        EXPECT_TRUE(tool::InterruptRequested());
    }
}

} // namespace
} // namespace setup
