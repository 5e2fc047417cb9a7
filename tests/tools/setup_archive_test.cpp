// setup-archive as a process: usage, create/list, test on damaged archives, extract exit codes
// and an archive whose names try to leave the destination.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "platform/FileStream.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/TempDir.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using testing::DosDate;
using testing::ReadHostFile;
using testing::TempDir;
using testing::VolumeBuilder;
using testing::WriteHostFile;

struct ToolRun {
    int code = -1;
    std::string out, err;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs the tool with HOME (and so drive C:) in the test folder and the folder as working
// directory.
ToolRun RunTool(const fs::path& home, const std::vector<std::string>& args) {
    const fs::path out = home / ".tool-out", err = home / ".tool-err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", home.c_str(), 1);
        if (::chdir(home.c_str()) != 0) {
            ::_exit(127);
        }
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        std::vector<char*> argv{const_cast<char*>(SETUP_ARCHIVE_TOOL)};
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(SETUP_ARCHIVE_TOOL, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ToolRun run;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadHostFile(out);
    run.err = ReadHostFile(err);
    return run;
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
    ToolRun Run(const std::vector<std::string>& args) const { return RunTool(dir_.Path(), args); }

    // src/ with a compressible file, a name beyond ASCII and a nested one, packed by the tool.
    void MakeArchive(const std::vector<std::string>& options) {
        WriteHostFile(Host("src/a.txt"), Text(60000));
        WriteHostFile(Host("src/über.txt"), "groß");
        WriteHostFile(Host("src/sub/b.txt"), Text(5000));
        fs::create_directories(Host("out"));
        std::vector<std::string> args{"create"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"out/setup.wi_", "src"});
        const ToolRun run = Run(args);
        ASSERT_EQ(run.code, 0) << run.err;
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
        int code;
        std::string shows; // in standard output for help, standard error otherwise
    } cases[] = {
        {{}, 2, "Usage: setup-archive COMMAND"},
        {{"--help"}, 0, "Usage: setup-archive COMMAND"},
        {{"create", "--help"}, 0, "Usage: setup-archive create"},
        {{"list", "--help"}, 0, "Usage: setup-archive list"},
        {{"test", "-h"}, 0, "Usage: setup-archive test"},
        {{"extract", "--help"}, 0, "Usage: setup-archive extract"},
        {{"unpack", "a", "b"}, 2, "unknown command 'unpack'"},
        {{"create", "--speed", "9", "a", "b"}, 2, "unknown option --speed"},
        {{"create", "--level=fast", "a", "b"}, 2, "unknown value 'fast' of --level"},
        {{"create", "--root", "Talvern", "a", "b"}, 2, "--root takes a Windows folder path"},
        {{"create", "--root=/srv/build", "a", "b"}, 2, "--root takes a Windows folder path"},
        {{"create", "--jobs", "0", "a", "b"}, 2, "--jobs takes a number from 1 to 16"},
        {{"create", "--jobs=17", "a", "b"}, 2, "--jobs takes a number from 1 to 16"},
        {{"create", "--volume-size", "1k", "a", "b"}, 2, "--volume-size takes a number"},
        {{"create", "a"}, 2, "expected ARCHIVE and SOURCE_DIR"},
        {{"extract", "--mode", "sometimes", "a", "b"}, 2, "unknown value 'sometimes' of --mode"},
        {{"extract", "--mode"}, 2, "--mode needs a value"},
        {{"list", "a", "b"}, 2, "expected ARCHIVE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ToolRun run = Run(c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_TRUE(Contains(c.code == 0 ? run.out : run.err, c.shows)) << run.out << run.err;
    }
}

TEST_F(SetupArchiveTool, CreatesListsAndExtractsOverVolumes) {
    MakeArchive({"--method", "lzrw1kh", "--volume-size", "3000", "--title", "Größe 1"});
    EXPECT_TRUE(fs::exists(Host("out/setup.002")));

    const ToolRun list = Run({"list", "out/setup.wi_"});
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_TRUE(Contains(list.out, "Title: Größe 1\n"));
    EXPECT_TRUE(Contains(list.out, "Total size: 65005 bytes\n"));
    EXPECT_TRUE(Contains(list.out, "lzrw1kh"));
    EXPECT_TRUE(Contains(list.out, "C:\\src\\über.txt\n"));
    EXPECT_TRUE(Contains(list.out, "C:\\src\\sub\\b.txt\n"));
    EXPECT_TRUE(Contains(list.out, "NEXT:DISK002 -> "));

    EXPECT_EQ(Run({"test", "out/setup.wi_"}).code, 0);

    const ToolRun extract = Run({"extract", "--full-path", "out/setup.wi_", "dest"});
    ASSERT_EQ(extract.code, 0) << extract.err;
    EXPECT_EQ(ReadHostFile(Host("dest/src/a.txt")), Text(60000));
    EXPECT_EQ(ReadHostFile(Host("dest/src/über.txt")), "groß");
    EXPECT_EQ(ReadHostFile(Host("dest/src/sub/b.txt")), Text(5000));
    // Without the full path every file lands in the destination itself.
    EXPECT_EQ(Run({"extract", "out/setup.wi_", "flat"}).code, 0);
    EXPECT_EQ(ReadHostFile(Host("flat/b.txt")), Text(5000));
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
            const ToolRun create = Run({"create", "--method", method, "--jobs", jobs,
                                        out + "/setup.wi_", "src"});
            ASSERT_EQ(create.code, 0) << create.err;
            const ToolRun test = Run({"test", out + "/setup.wi_"});
            EXPECT_EQ(test.code, 0) << test.out;
            const std::string bytes = ReadHostFile(Host(out + "/setup.wi_"));
            if (reference.empty()) {
                reference = bytes;
            } else {
                EXPECT_TRUE(bytes == reference) << "jobs " << jobs;
            }
        }
    }
}

TEST_F(SetupArchiveTool, TestFindsAFlippedByteAndACutVolume) {
    MakeArchive({"--volume-size", "6000"});
    EXPECT_EQ(Run({"test", "out/setup.wi_"}).code, 0);

    const std::string first = ReadHostFile(Host("out/setup.wi_"));
    DamageFirstEntry();
    ToolRun run = Run({"test", "out/setup.wi_"});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(Contains(run.out, "C:\\src\\a.txt: damaged (Compression error)")) << run.out;
    EXPECT_TRUE(Contains(run.out, "3 files tested, 1 damaged")) << run.out;

    WriteHostFile(Host("out/setup.wi_"), first);
    const std::string second = ReadHostFile(Host("out/setup.002"));
    WriteHostFile(Host("out/setup.002"), second.substr(0, second.size() / 2));
    run = Run({"test", "out/setup.wi_"});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(Contains(run.out, "setup.002: damaged archive (Stream read error)")) << run.out;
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
    const std::string& first = volumes.front().second;
    const auto& [lastPath, last] = volumes.back();
    const struct {
        const char* what;
        std::function<void()> damage;
        int code;
        std::string message;
    } cases[] = {
        {"intact", [] {}, 0, ""},
        {"no archive", [&] { fs::remove(Host("out/setup.wi_")); }, 1, "no archive out/setup.wi_"},
        {"a missing volume", [&] { fs::remove(Host("out/setup.002")); }, 1,
         "the volume " + Host("out/setup.002").string() + " is missing"},
        {"a flipped byte", [&] { DamageFirstEntry(); }, 1, "Compression error"},
        {"a cut header", [&] { WriteHostFile(Host("out/setup.wi_"), first.substr(0, 6)); }, 3,
         "Cannot read archive"},
        {"no end record", [&] { WriteHostFile(lastPath, last.substr(0, last.size() - 4)); }, 3,
         "Stream read error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [path, bytes] : volumes) {
            WriteHostFile(path, bytes);
        }
        c.damage();
        fs::remove_all(Host("dest"));
        const ToolRun run = Run({"extract", "out/setup.wi_", "dest"});
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    }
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
        const ToolRun run = Run(args);
        EXPECT_EQ(run.code, 1) << run.err;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) {
            const std::string rel = entry.path().lexically_relative(dir_.Path()).string();
            if (entry.is_regular_file() && rel.rfind("jail/a/b/dest/", 0) != 0) {
                EXPECT_TRUE(rel == ".tool-out" || rel == ".tool-err" || rel == "jail/hostile.wi_")
                    << "written outside the destination: " << rel;
            }
        }
        fs::remove_all(Host("jail"));
    }
}

} // namespace
} // namespace setup
