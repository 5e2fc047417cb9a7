// setup-archive attach and the single-file medium as the tool reads it: one file made of a
// program and an archive, read back by list, test and extract; copies cut or changed anywhere
// refused before anything is written; the inputs that cannot make a single file refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ArchiveBuilder.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/TempDir.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using testing::ReadHostFile;
using testing::RunOptions;
using testing::RunTool;
using testing::TempDir;
using testing::ToolResult;
using testing::WriteHostFile;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class AttachTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The tool itself is the program: a real executable of the system under test.
        fs::copy_file(fs::u8path(SETUP_ARCHIVE_TOOL), Host("program"));
        WriteHostFile(Host("src/a.txt"), std::string(70000, 'a') + "end");
        WriteHostFile(Host("src/sub/b.bin"), std::string("\x01\x02\x03", 3));
        ASSERT_EQ(Run({"create", "setup.wi_", "src"}).status, 0);
    }
    fs::path Host(const std::string& rel) const { return dir_.Path() / fs::u8path(rel); }
    ToolResult Run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{SETUP_ARCHIVE_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.workingDirectory = dir_.Path().string();
        options.environment = {{"HOME", dir_.Path().string()}};
        options.captureError = true;
        return RunTool(argv, options);
    }
    TempDir dir_;
};

TEST_F(AttachTool, TheSingleFileIsReadAsTheArchiveItCarries) {
    const ToolResult attach = Run({"attach", "program", "setup.wi_", "one"});
    ASSERT_EQ(attach.status, 0) << attach.err;
    EXPECT_FALSE(fs::exists(Host("one.part")));
    const std::string program = ReadHostFile(Host("program"));
    const std::string one = ReadHostFile(Host("one"));
    EXPECT_EQ(one.substr(0, program.size()), program);
#ifndef _WIN32
    EXPECT_EQ(fs::status(Host("one")).permissions(), fs::status(Host("program")).permissions());
#endif
    const ToolResult test = Run({"test", "one"});
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_TRUE(Contains(test.out, "2 files tested, 0 damaged")) << test.out;
    EXPECT_TRUE(Contains(Run({"list", "one"}).out, "C:\\src\\sub\\b.bin"));
    const ToolResult extract = Run({"extract", "--full-path", "one", "dest"});
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(ReadHostFile(Host("dest/src/a.txt")), ReadHostFile(Host("src/a.txt")));
    EXPECT_EQ(ReadHostFile(Host("dest/src/sub/b.bin")), ReadHostFile(Host("src/sub/b.bin")));
}

// A signed program: the single file takes its image without the signature, to be signed whole.
TEST_F(AttachTool, ASignedProgramGivesItsImageWithoutTheSignature) {
    const std::string image = testing::TinyPeProgram(0x1800);
    WriteHostFile(Host("signed.exe"), image + std::string(0x100, 'S'));
    const ToolResult attach = Run({"attach", "signed.exe", "setup.wi_", "one.exe"});
    ASSERT_EQ(attach.status, 0) << attach.err;
    EXPECT_TRUE(Contains(attach.err, "signed.exe is signed; its signature is left out of one.exe"))
        << attach.err;
    const std::string one = ReadHostFile(Host("one.exe"));
    EXPECT_EQ(one.substr(0, 0x1800), testing::TinyPeProgram());
    EXPECT_EQ(one.find(std::string(16, 'S')), std::string::npos);
    EXPECT_EQ(Run({"test", "one.exe"}).status, 0);
}

TEST_F(AttachTool, ACutOrChangedCopyIsDamagedAndNothingIsWritten) {
    ASSERT_EQ(Run({"attach", "program", "setup.wi_", "one"}).status, 0);
    const std::string one = ReadHostFile(Host("one"));
    const std::size_t image = ReadHostFile(Host("program")).size();
    const struct {
        const char* where;
        std::size_t size;    // the copy's length
        std::size_t flipped; // a byte changed, or npos
    } copies[] = {
        {"just after the program", image + 1, std::string::npos},
        {"inside the archive", image + (one.size() - image) / 2, std::string::npos},
        {"inside the trailer", one.size() - 16, std::string::npos},
        {"one byte short", one.size() - 1, std::string::npos},
        {"a byte of the archive changed", one.size(), image + 200},
        {"a byte of the trailer changed", one.size(), one.size() - 10},
    };
    for (const auto& copy : copies) {
        SCOPED_TRACE(copy.where);
        std::string bytes = one.substr(0, copy.size);
        if (copy.flipped != std::string::npos) {
            bytes[copy.flipped] = static_cast<char>(bytes[copy.flipped] ^ 0x20);
        }
        WriteHostFile(Host("damaged"), bytes);
        for (const char* command : {"test", "list"}) {
            const ToolResult run = Run({command, "damaged"});
            EXPECT_EQ(run.status, 3) << command;
            EXPECT_TRUE(Contains(run.err, "damaged archive")) << run.err;
        }
        const ToolResult extract = Run({"extract", "damaged", "dest"});
        EXPECT_EQ(extract.status, 3);
        EXPECT_FALSE(fs::exists(Host("dest")));
        fs::remove_all(Host("dest"));
    }
}

TEST_F(AttachTool, RefusesWhatCannotMakeASingleFile) {
    WriteHostFile(Host("big/data.bin"), std::string(3000, 'x'));
    ASSERT_EQ(Run({"create", "--level", "none", "--volume-size", "1024", "set.wi_", "big"}).status,
              0);
    ASSERT_TRUE(fs::exists(Host("set.002")));
    ASSERT_EQ(Run({"attach", "program", "setup.wi_", "one"}).status, 0);
    const struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"program", "set.wi_", "out"}, 3, "runs on to further volumes"},
        {{"program", "set.002", "out"}, 3, "continuation volume"},
        {{"one", "setup.wi_", "out"}, 3, "carries an archive already"},
        {{"program", "one", "out"}, 3, "it is a setup program"},
        {{"setup.wi_", "setup.wi_", "out"}, 3, "is no Windows or Linux program"},
        {{"program", "setup.wi_", "setup.wi_"}, 2, "is one of the inputs"},
        {{"program", "setup.wi_", "./program"}, 2, "is one of the inputs"},
        {{"program", "missing.wi_", "out"}, 3, "no file"},
        {{"program", "setup.wi_"}, 2, "expected PROGRAM, ARCHIVE and OUTPUT"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"attach"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolResult run = Run(args);
        EXPECT_EQ(run.status, c.status) << c.says;
        EXPECT_TRUE(Contains(run.err, c.says)) << run.err;
        EXPECT_FALSE(Contains(run.err, "damaged")) << run.err; // every input here is whole
        EXPECT_FALSE(fs::exists(Host("out")));
        EXPECT_FALSE(fs::exists(Host("out.part")));
    }
}

} // namespace
} // namespace setup
