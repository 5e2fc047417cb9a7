// The restore run over whole archives on a temporary drive: events, decisions, dates, volume
// changes, the failure table and names that try to leave the destination.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "archive/restore/backup.h"
#include "platform/DosDate.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempDir.h"

namespace setup {
namespace {

using testing::DosDate;
using testing::Ec2Entry;
using testing::ReadHostFile;
using testing::TempDir;
using testing::VolumeBuilder;
using testing::WriteHostFile;

// Both times use even seconds, 26 and 0, because the DOS date format counts seconds in steps of
// two. An odd second could not come back unchanged when DestDate is compared with these constants.
const std::int32_t kDate1 = DosDate(1999, 3, 14, 15, 9, 26);
const std::int32_t kDate2 = DosDate(2001, 12, 24, 18, 0, 0);

// A drive C: for the archive and D: for the destination, both temporary.
class RestoreTest : public ::testing::Test {
protected:
    // MakeMap runs here, before the members declared after scope_ exist, so it may touch nothing
    // but c and d. The handlers capture this and write to events, which ties the engine's
    // callbacks to one fixture object.
    RestoreTest() : scope_(MakeMap()) {
        engine.Ui.ShowError = [this](const std::string& m) { Log("box " + m); };
        // With no answer queued the prompt is cancelled. A test that reaches a volume change
        // without preparing for it therefore ends with Restore returning false instead of asking
        // for ever.
        engine.Ui.AskOkCancel = [this](const std::string& text) {
            Log("prompt " + text);
            return promptAnswers.empty() ? false : TakeAnswer();
        };
        // The closing report carries an empty file name, so it is logged as "progress  100" with
        // two spaces. Tests use that exact text to tell it from a file's own 100 percent step.
        engine.OnProgress = [this](TBackupFile*, const std::string& f, TPercentage p, bool& cont) {
            Log("progress " + f + " " + std::to_string(p));
            // A countdown: with 1 the first progress event cancels, with 2 the second. Zero means
            // no cancelling, and the first operand keeps a spent counter from running below zero.
            if (stopAfterProgress && --stopAfterProgress == 0) {
                cont = false;
            }
        };
    }

    DriveMap MakeMap() {
        DriveMap map;
        map.Map('C', c.Str());
        map.Map('D', d.Str());
        return map;
    }
    void Log(const std::string& s) { events.push_back(s); }
    // Needs a non-empty queue, since front() on an empty vector is undefined; the AskOkCancel
    // handler checks that first. Answers are used up in the order the test lists them.
    bool TakeAnswer() {
        const bool a = promptAnswers.front();
        promptAnswers.erase(promptAnswers.begin());
        return a;
    }
    // Writes the volume straight to the host directory behind C:, past the drive map. The name is
    // UTF-8, which lets a test create a volume whose extension is not ASCII.
    void Write(const std::string& name, const VolumeBuilder& v) {
        v.WriteTo(c.Path() / std::filesystem::u8path(name));
    }
    // Takes a host path with forward slashes and reads below the temporary directory directly, so
    // the check does not depend on the path translation that the engine itself uses.
    std::string Dest(const std::string& rel) {
        return ReadHostFile(d.Path() / std::filesystem::u8path(rel));
    }
    bool DestExists(const std::string& rel) {
        return std::filesystem::exists(d.Path() / std::filesystem::u8path(rel));
    }
    // Unlike Dest and DestExists this goes through the mapped drive D:, so rel is written with
    // backslashes. The result is directly comparable with the dates given to the archive builder.
    std::int32_t DestDate(const std::string& rel) { return FileAge("D:\\" + rel); }

    // The declaration order matters: members are initialised from top to bottom, and the
    // initialiser of scope_ calls MakeMap, which reads both directories. Moving scope_ above this
    // line would read them before they are constructed.
    TempDir c, d;
    testing::ScopedDriveMap scope_;
    TBackupFile engine;
    std::vector<std::string> events;
    std::vector<bool> promptAnswers;
    int stopAfterProgress = 0;
};

// A handler for files is set as well, so the empty event list rules out an announcement, a
// progress step, a prompt and an error box. The only sign of the missing archive is the return
// value.
TEST_F(RestoreTest, MissingArchiveReturnsFalseWithoutAnyEvent) {
    engine.OnRestoreFile = [this](TBackupFile*, std::string&, std::int32_t, bool&) { Log("file"); };
    EXPECT_FALSE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_TRUE(events.empty());
}

TEST_F(RestoreTest, ArchiveWithoutFilesReportsOnce) {
    // The total is 0 here, and the closing 100 must still come. The text behind the end record
    // shows that reading stops at that record: anything made of those bytes would add an event or
    // fail the run.
    Write("setup.wi_", VolumeBuilder().Header("", 0).Filler().Filler(-7).End().Raw("ignored"));
    EXPECT_TRUE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_EQ(events, std::vector<std::string>{"progress  100"});
}

// B.BIN is split over the volumes: "wor" comes from the first and "ld!!" from the second, in a
// different block type. The second part has to be appended to the open target, and the date has to
// hold after the last byte is written.
TEST_F(RestoreTest, TwoVolumesInOrderWithDatesAndEvents) {
    // The flag arrives holding the decision already taken from the restore mode, so logging it on
    // entry shows what the engine would do if the handler left it alone.
    engine.OnRestoreFile = [this](TBackupFile*, std::string& f, std::int32_t fa, bool& r) {
        Log("file " + f +
            (fa == kDate1   ? " date1"
             : fa == kDate2 ? " date2"
                            : " ?") +
            (r ? " yes" : " no"));
    };
    // With this handler set the built-in prompt is not used, which is why no "prompt" line appears
    // in the expected events. Leaving the flag untouched lets the run go on.
    engine.OnNeedDisk = [this](TBackupFile*, std::uint16_t id, bool&) {
        Log("disk " + std::to_string(id));
    };
    Write("setup.wi_",
          VolumeBuilder()
              .Header("Demo", 12)
              .StoredFile("C:\\APP\\A.TXT", kDate1, "hello")
              .FileFromBlock("C:\\APP\\SUB\\B.BIN", kDate2,
                             [](VolumeBuilder& v) { v.Ec2Block({Ec2Entry::Compressed("wor")}); })
              .VolumeChange("002"));
    Write("setup.002", VolumeBuilder().EcsBlock({VolumeBuilder::StoredChunk("ld!!")}).End());
    EXPECT_TRUE(engine.Restore("C:\\setup.wi_", "D:\\Inst"));
    // Percentages are bytes done over the header's total of 12, rounded down: 5 of 12 gives 41, 8
    // of 12 gives 66 and 12 of 12 gives 100. The last line is the separate closing report, sent
    // although 100 was already reached.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "file D:\\Inst\\A.TXT date1 yes",
                          "progress D:\\Inst\\A.TXT 41",
                          "file D:\\Inst\\B.BIN date2 yes",
                          "progress D:\\Inst\\B.BIN 66",
                          "disk 2",
                          "progress D:\\Inst\\B.BIN 100",
                          "progress  100",
                      }));
    EXPECT_EQ(Dest("Inst/A.TXT"), "hello");
    EXPECT_EQ(Dest("Inst/B.BIN"), "world!!");
    EXPECT_EQ(DestDate("Inst\\A.TXT"), kDate1);
    EXPECT_EQ(DestDate("Inst\\B.BIN"), kDate2);
    EXPECT_EQ(engine.TotalSize(), 12);
    // The name of the last file stays readable after the run; the closing report with its empty
    // name does not clear it.
    EXPECT_EQ(engine.FileName(), "D:\\Inst\\B.BIN");
}

// With a destination, the stored drive is dropped and RestoreFullPath decides whether the folders
// A\B are kept. With an empty destination the stored path is used as it stands, whatever the flag
// says. A trailing backslash on the destination must not be doubled.
TEST_F(RestoreTest, TargetPaths) {
    const struct {
        std::string dest;
        bool fullPath;
        std::string expected;
    } cases[] = {
        {"D:\\X", false, "D:\\X\\F.TXT"},      {"D:\\X\\", false, "D:\\X\\F.TXT"},
        {"D:\\X", true, "D:\\X\\A\\B\\F.TXT"}, {"", false, "D:\\A\\B\\F.TXT"},
        {"", true, "D:\\A\\B\\F.TXT"},
    };
    // The stored name is on D: rather than C: so that the two cases without a destination also
    // land in the temporary drive of the fixture.
    Write("setup.wi_",
          VolumeBuilder().Header("", 1).StoredFile("D:\\A\\B\\F.TXT", kDate1, "f").End());
    for (const auto& tc : cases) {
        engine.RestoreFullPath = tc.fullPath;
        ASSERT_TRUE(engine.Restore("C:\\setup.wi_", tc.dest));
        EXPECT_EQ(engine.FileName(), tc.expected);
        EXPECT_TRUE(FileExists(tc.expected));
    }
}

// Without full paths both entries lose their folders and meet at D:\F.TXT. The second one replaces
// the first and is not appended to it, so the content is "2" and not "12".
TEST_F(RestoreTest, SamePlainNameTwiceTheSecondWins) {
    Write("setup.wi_", VolumeBuilder()
                           .Header("", 2)
                           .StoredFile("C:\\ONE\\F.TXT", kDate1, "1")
                           .StoredFile("C:\\TWO\\F.TXT", kDate2, "2")
                           .End());
    ASSERT_TRUE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_EQ(Dest("F.TXT"), "2");
}

TEST_F(RestoreTest, RestoreModesAgainstExistingFiles) {
    // The archive holds four files dated kDate1 + 1 hour; the destination has an older, an
    // equal and a newer one, and one is missing.
    const std::int32_t archived = DosDate(2000, 6, 1, 12, 0, 0);
    const std::int32_t older = DosDate(2000, 6, 1, 11, 0, 0);
    const std::int32_t newer = DosDate(2000, 6, 1, 13, 0, 0);
    VolumeBuilder v;
    v.Header("", 12);
    for (const char* name : {"OLDER", "EQUAL", "NEWER", "MISSING"}) {
        v.StoredFile(std::string("C:\\") + name, archived, "new");
    }
    Write("setup.wi_", v.End());
    const struct {
        TRestoreMode mode;
        const char* written; // O E N M: which of the four get the archived content
    } cases[] = {
        {rmAll, "OENM"},     {rmNoOverwrite, "M"},   {rmNewer, "OM"},
        {rmExisting, "OEN"}, {rmExistingNewer, "O"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.mode);
        std::filesystem::remove_all(d.Path() / "T");
        const std::pair<const char*, std::int32_t> present[] = {
            {"OLDER", older}, {"EQUAL", archived}, {"NEWER", newer}};
        for (const auto& [name, date] : present) {
            WriteHostFile(d.Path() / "T" / name, "old");
            FileStream f("D:\\T\\" + std::string(name), FileMode::OpenWrite);
            FileSetDate(f, date);
        }
        engine.RestoreMode = tc.mode;
        ASSERT_TRUE(engine.Restore("C:\\setup.wi_", "D:\\T"));
        const std::string w = tc.written;
        EXPECT_EQ(Dest("T/OLDER"), w.find('O') != std::string::npos ? "new" : "old");
        EXPECT_EQ(Dest("T/EQUAL"), w.find('E') != std::string::npos ? "new" : "old");
        EXPECT_EQ(Dest("T/NEWER"), w.find('N') != std::string::npos ? "new" : "old");
        EXPECT_EQ(DestExists("T/MISSING"), w.find('M') != std::string::npos);
    }
    // Existing-only modes never create a missing file's directory either.
    engine.RestoreMode = rmExisting;
    engine.RestoreFullPath = true;
    Write("setup.wi_",
          VolumeBuilder().Header("", 1).StoredFile("C:\\NEWDIR\\F", archived, "x").End());
    ASSERT_TRUE(engine.Restore("C:\\setup.wi_", "D:\\T"));
    EXPECT_FALSE(DestExists("T/NEWDIR"));
}

// The exact name FILE:LIST marks a special record. A name that merely contains it behind a drive,
// such as C:\FILE:LIST2, is an ordinary file and is restored.
TEST_F(RestoreTest, FileListIsNeverWrittenNorAnnounced) {
    engine.OnRestoreFile = [this](TBackupFile*, std::string& f, std::int32_t, bool&) {
        Log("file " + f);
    };
    Write("setup.wi_", VolumeBuilder()
                           .Header("", 2)
                           .StoredFile("FILE:LIST", kDate1, "list")
                           .StoredFile("C:\\FILE:LIST2", kDate1, "l2")
                           .End());
    ASSERT_TRUE(engine.Restore("C:\\setup.wi_", "D:\\"));
    // Looking at the very first event also shows that no progress step was reported for the list
    // before the first real file.
    EXPECT_EQ(events[0], "file D:\\LIST2"); // the plain name comes after the last colon
    EXPECT_FALSE(DestExists("FILE:LIST"));
    EXPECT_EQ(Dest("LIST2"), "l2");
}

// The handler gets the target path and the decision by reference, and what it leaves there is
// final. The redirected folders do not exist beforehand, so they are created for the new path and
// not for the old one.
TEST_F(RestoreTest, HandlerRedirectsAndOverrules) {
    engine.RestoreMode = rmNoOverwrite;
    WriteHostFile(d.Path() / "KEEP", "old");
    engine.OnRestoreFile = [](TBackupFile*, std::string& f, std::int32_t, bool& r) {
        if (f == "D:\\MOVE") {
            f = "D:\\elsewhere\\deep\\MOVED";
        }
        r = true; // overrides rmNoOverwrite for KEEP
    };
    // MOVE goes on over a volume change, so the second part must follow the redirected path too:
    // "abc" and "def" end up together in MOVED, and nothing appears under the original name.
    Write("setup.wi_", VolumeBuilder()
                           .Header("", 9)
                           .StoredFile("C:\\KEEP", kDate1, "new")
                           .StoredFile("C:\\MOVE", kDate2, "abc")
                           .VolumeChange("002"));
    Write("setup.002", VolumeBuilder().Ec2Block({Ec2Entry::Stored("def")}).End());
    // No OnNeedDisk handler is set, so the change to volume 002 goes through the prompt. One
    // queued OK covers it; an empty queue would cancel the run.
    promptAnswers = {true};
    ASSERT_TRUE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_EQ(Dest("KEEP"), "new");
    EXPECT_EQ(Dest("elsewhere/deep/MOVED"), "abcdef");
    EXPECT_EQ(DestDate("elsewhere\\deep\\MOVED"), kDate2);
    EXPECT_FALSE(DestExists("MOVE"));
}

TEST_F(RestoreTest, DiskPromptRepeatsUntilTheVolumeExistsAndNamesTheDisk) {
    // The record's "010" keeps its leading zero in the file name setup.010 but loses it in the
    // prompt, which speaks of disk 10.
    Write("setup.wi_",
          VolumeBuilder().Header("", 2).StoredFile("C:\\F", kDate1, "a").VolumeChange("010"));
    // First OK with the volume still missing: the prompt comes again; the test puts the volume
    // in place before answering the second time.
    int asked = 0;
    // Replaces the fixture's handler. The first OK finds no setup.010, so the engine asks again,
    // and the file is written during the second call, before that call returns.
    engine.Ui.AskOkCancel = [&](const std::string& text) {
        Log("prompt " + text);
        if (++asked == 2) {
            VolumeBuilder().Ec2Block({Ec2Entry::Stored("b")}).End().WriteTo(c.Path() / "setup.010");
        }
        return true;
    };
    ASSERT_TRUE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_EQ(std::count(events.begin(), events.end(),
                         "prompt Please insert disk 10 and click OK to continue."),
              2);
    EXPECT_EQ(Dest("F"), "ab");

    // Even a volume already in place is asked for once.
    events.clear();
    // In this run asked goes on from 2 to 3, so the handler creates nothing; the volume is there
    // from before. The single prompt shows that the engine asks before it looks for the file.
    ASSERT_TRUE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_EQ(std::count(events.begin(), events.end(),
                         "prompt Please insert disk 10 and click OK to continue."),
              1);
}

// A cancelled disk change counts as a stopped run and not as an error: Restore returns false and
// the closing progress is sent, but no box follows it. The bytes written so far stay in place with
// the archived date.
TEST_F(RestoreTest, CancelledPromptKeepsThePartDatedAndReportsNothing) {
    Write("setup.wi_",
          VolumeBuilder().Header("", 2).StoredFile("C:\\F", kDate1, "a").VolumeChange("002"));
    promptAnswers = {false};
    EXPECT_FALSE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_EQ(events.back(), "progress  100");
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(), [](auto& e) { return e.rfind("box", 0) == 0; }),
        0);
    EXPECT_EQ(Dest("F"), "a");
    EXPECT_EQ(DestDate("F"), kDate1);

    // OnNeedDisk may cancel too; a disk text that is no number raises.
    engine.OnNeedDisk = [](TBackupFile*, std::uint16_t, bool& cont) { cont = false; };
    EXPECT_FALSE(engine.Restore("C:\\setup.wi_", "D:\\"));
    // The OnNeedDisk handler from above is still set and would cancel. The exception shows that
    // "x1" is converted to a number before the handler gets a chance to answer.
    Write("setup.wi_",
          VolumeBuilder().Header("", 2).StoredFile("C:\\F", kDate1, "a").Name("NEXT:DISKx1"));
    EXPECT_THROW(engine.Restore("C:\\setup.wi_", "D:\\"), EConvertError);
}

// The disk text (three characters, leading zeros removed) is read as a decimal number: digits
// only. A sign, a line break or a space in front is the conversion error, never a number.
TEST_F(RestoreTest, DiskNumberIsDigitsOnly) {
    const struct {
        const char* number; // characters 10 to 12 of the record name
        int disk;           // what OnNeedDisk gets; -1: EConvertError with this text
        const char* text;
    } cases[] = {
        {"002", 2, ""},       {"010", 10, ""},      {"999", 999, ""},   {"+5", -1, "'+5'"},
        {"\n5", -1, "'\n5'"}, {"\r5", -1, "'\r5'"}, {"-5", -1, "'-5'"}, {" 5", -1, "' 5'"},
        {"000", -1, "''"},    {"5x", -1, "'5x'"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.number);
        Write("setup.wi_", VolumeBuilder()
                               .Header("", 1)
                               .StoredFile("C:\\F", kDate1, "a")
                               .Name(std::string("NEXT:DISK") + one.number));
        int asked = -1;
        engine.OnNeedDisk = [&](TBackupFile*, std::uint16_t id, bool& cont) {
            asked = id;
            cont = false;
        };
        if (one.disk >= 0) {
            EXPECT_FALSE(engine.Restore("C:\\setup.wi_", "D:\\"));
            EXPECT_EQ(asked, one.disk);
        } else {
            EXPECT_THROW_MSG(engine.Restore("C:\\setup.wi_", "D:\\"), EConvertError,
                             std::string(one.text) + " is not a valid integer value");
        }
    }
}

// The block of F holds two entries, and each would be one progress step. Cancelling at the first
// leaves "ab" on disk with its date; "cd" is not written and G is not started. The error code
// stays 0 because a cancel is no failure.
TEST_F(RestoreTest, ProgressHandlerCancelStopsAfterTheCurrentEntry) {
    Write("setup.wi_",
          VolumeBuilder()
              .Header("", 6)
              .FileFromBlock("C:\\F", kDate1,
                             [](VolumeBuilder& v) {
                                 v.Ec2Block({Ec2Entry::Stored("ab"), Ec2Entry::Stored("cd")});
                             })
              .StoredFile("C:\\G", kDate1, "ef")
              .End());
    stopAfterProgress = 1;
    EXPECT_FALSE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_EQ(Dest("F"), "ab");
    EXPECT_EQ(DestDate("F"), kDate1);
    EXPECT_FALSE(DestExists("G"));
    EXPECT_EQ(engine.ErrorCode(), 0);
}

// The header's total binds what a run writes: a piece that would go beyond it is refused before
// it is written (a forged header of a few bytes must not let a run fill the disk). Inside a
// file's own block it fails the file (code 1); in a continuation block it leaves the run as
// every failure there does. What fits exactly is restored as ever.
TEST_F(RestoreTest, WritingBeyondTheDeclaredTotalStopsTheRun) {
    engine.OnNeedDisk = [](TBackupFile*, std::uint16_t, bool&) {};
    const struct {
        const char* what;
        std::int32_t total;
        bool continued;     // the second file's data on the next volume
        const char* second; // what the second target holds afterwards; nullptr: not made
        bool raises;
    } cases[] = {
        {"exactly the total", 7, false, "defg", false},
        {"one byte beyond, in the file's block", 6, false, "", false},
        {"one byte beyond, in a continuation", 6, true, "", true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        std::filesystem::remove_all(d.Path() / "T");
        VolumeBuilder first;
        first.Header("", tc.total).StoredFile("C:\\A", kDate1, "abc");
        if (tc.continued) {
            first.FileFromBlock("C:\\B", kDate1, [](VolumeBuilder& v) { v.Ec2Block({}); });
            first.VolumeChange("002");
            Write("setup.002", VolumeBuilder().Ec2Block({Ec2Entry::Stored("defg")}).End());
        } else {
            first.StoredFile("C:\\B", kDate1, "defg");
        }
        Write("setup.wi_", first.End());
        bool result = false;
        if (tc.raises) {
            EXPECT_THROW_MSG(engine.Restore("C:\\setup.wi_", "D:\\T"), Exception,
                             "Damaged archive: its files hold more than the header's total size "
                             "of 6 bytes");
        } else {
            result = engine.Restore("C:\\setup.wi_", "D:\\T");
        }
        EXPECT_EQ(result, tc.second == std::string("defg"));
        EXPECT_EQ(engine.ErrorCode(), tc.raises || result ? 0 : 1);
        EXPECT_EQ(Dest("T/A"), "abc");
        EXPECT_EQ(Dest("T/B"), tc.second) << "nothing beyond the total is written";
        EXPECT_LE(engine.DoneSize(), tc.total);
    }
}

// Failures while a target is created or filled: code 1, the file dated, the run stopped.
TEST_F(RestoreTest, FailureWhileWritingATargetGivesCode1) {
    const struct {
        const char* what;
        std::function<void(VolumeBuilder&)> block;
        const char* written;
    } cases[] = {
        {"invalid tag",
         [](VolumeBuilder& v) {
             v.Raw("XYZ");
             v.Int32(0);
         },
         ""},
        {"cut-off volume",
         [](VolumeBuilder& v) { v.Raw(std::string("EC2\0", 4)).Int32(-3).Raw("ab"); }, ""},
        {"damaged entry length",
         [](VolumeBuilder& v) { v.Raw(std::string("EC2\0", 4)).Int32(-2).Raw("ok").Int32(99999); },
         "ok"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        events.clear();
        VolumeBuilder v;
        v.Header("", 5).StoredFile("C:\\FIRST", kDate2, "1st").FileRecord("C:\\F", kDate1);
        tc.block(v);
        Write("setup.wi_", v);
        EXPECT_FALSE(engine.Restore("C:\\setup.wi_", "D:\\"));
        EXPECT_EQ(engine.ErrorCode(), 1);
        EXPECT_EQ(events.back(), "box Cannot read file");
        EXPECT_EQ(events[events.size() - 2], "progress  100");
        EXPECT_EQ(Dest("FIRST"), "1st");
        EXPECT_EQ(Dest("F"), tc.written);
        EXPECT_EQ(DestDate("F"), kDate1);
    }
}

// F cannot be opened for writing, which must end the run with code 1. OK, restored before it,
// stays; AFTER is not reached. The handler receives the same text the error box shows in the other
// tests.
TEST_F(RestoreTest, ReadOnlyTargetStopsTheRunThroughOnError) {
#ifdef _WIN32
    // Wine keeps the read-only attribute in POSIX modes, which root writes through.
    constexpr bool kWritesThroughReadOnly = true;
#else
    // Asked at run time, because the same test program may be started by root or by an ordinary
    // user. Root is not held back by the permission bits, so the read-only file alone would not
    // make the open fail.
    const bool kWritesThroughReadOnly = geteuid() == 0;
#endif
    if (kWritesThroughReadOnly) {
        // Root writes through read-only modes; a directory in the target's place fails alike.
        std::filesystem::create_directories(d.Path() / "F");
    } else {
        WriteHostFile(d.Path() / "F", "ro");
        std::filesystem::permissions(d.Path() / "F", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
    }
    std::pair<int, std::string> reported;
    engine.OnError = [&](TBackupFile*, int code, const std::string& m) { reported = {code, m}; };
    Write("setup.wi_", VolumeBuilder()
                           .Header("", 2)
                           .StoredFile("C:\\OK", kDate1, "1")
                           .StoredFile("C:\\F", kDate1, "2")
                           .StoredFile("C:\\AFTER", kDate1, "3")
                           .End());
    EXPECT_FALSE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_EQ(reported, (std::pair<int, std::string>{1, "Cannot read file"}));
    EXPECT_EQ(Dest("OK"), "1");
    EXPECT_FALSE(DestExists("AFTER"));
}

TEST_F(RestoreTest, CompressionErrorIsReportedAsCode6) {
    std::string bad = Ec2Entry::Compressed("data").bytes;
    // Flipping all bits makes sure that the last byte differs, whatever it was. The expected
    // content is still the whole "data", so the damage comes to light only after the bytes have
    // been expanded and written.
    bad.back() ^= 0xFF;
    Write("setup.wi_",
          VolumeBuilder()
              .Header("", 4)
              .FileFromBlock("C:\\F", kDate1,
                             [&](VolumeBuilder& v) { v.Ec2Block({Ec2Entry::Raw(bad)}); })
              .End());
    EXPECT_FALSE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_EQ(engine.ErrorCode(), 6);
    EXPECT_EQ(events.back(), "box Compression error");
    EXPECT_EQ(Dest("F"), "data");
    EXPECT_EQ(DestDate("F"), kDate1);
}

// A directory that cannot be made is treated more mildly than a target file that cannot be opened:
// F is skipped, there is no error, G is still restored and Restore returns true.
TEST_F(RestoreTest, DirectoryThatCannotBeMadeSkipsTheFileSilently) {
    WriteHostFile(d.Path() / "BLOCK", "a file where a folder should be");
    engine.RestoreFullPath = true;
    Write("setup.wi_", VolumeBuilder()
                           .Header("", 2)
                           .StoredFile("C:\\BLOCK\\F", kDate1, "x")
                           .StoredFile("C:\\G", kDate1, "y")
                           .End());
    EXPECT_TRUE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_EQ(Dest("G"), "y");
}

// Structural failures leave Restore as exceptions, with no closing progress and no report.
TEST_F(RestoreTest, StructuralFailuresRaise) {
    // FILE:LIST is read past and not restored, so a bad tag in its data raises here, whereas the
    // same kind of damage in a file being restored gives code 1. The length 0x7FFFFFFF with three
    // bytes behind it must end like any other header cut short.
    const struct {
        const char* what;
        VolumeBuilder volume;
        const char* dest;
        bool targetGoneAtDiskChange; // the continued target vanishes while the disk is asked for
        const char* message;
    } cases[] = {
        {"header cut short", VolumeBuilder().Int32(10).Raw("abc"), "D:\\", false,
         "Cannot read archive"},
        {"empty file", VolumeBuilder(), "D:\\", false, "Cannot read archive"},
        {"header text near 2^31 bytes", VolumeBuilder().Int32(0x7FFFFFFF).Raw("abc"), "D:\\", false,
         "Cannot read archive"},
        {"no end record", VolumeBuilder().Header("", 1).StoredFile("C:\\F", kDate1, "x"), "D:\\",
         false, "Stream read error"},
        {"name cut short", VolumeBuilder().Header("", 1).Int32(100).Raw("C:\\"), "D:\\", false,
         "Stream read error"},
        {"bad tag read past",
         VolumeBuilder().Header("", 0).FileRecord("FILE:LIST", kDate1).Raw("BAD!").End(), "D:\\",
         false, "Invalid archive type"},
        {"bare name, no destination",
         VolumeBuilder().Header("", 1).StoredFile("BARE", kDate1, "x").End(), "", false,
         "Unable to create directory"},
        {"continued target gone",
         VolumeBuilder().Header("", 1).StoredFile("C:\\F", kDate1, "x").VolumeChange("002"), "D:\\",
         true, "Cannot open file \"D:\\F\". No such file or directory"},
    };
    // Only the last case gets as far as a second volume. It has to exist there, so that the
    // failure comes from the missing target and not from the missing volume.
    VolumeBuilder().Ec2Block({Ec2Entry::Stored("y")}).End().WriteTo(c.Path() / "setup.002");
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        events.clear();
        Write("setup.wi_", tc.volume);
        // Clears the handler left by an earlier pass, so that the removal of F is confined to the
        // case that asks for it.
        engine.OnNeedDisk = nullptr;
        if (tc.targetGoneAtDiskChange) {
            engine.OnNeedDisk = [this](TBackupFile*, std::uint16_t, bool&) {
                std::filesystem::remove(d.Path() / "F");
            };
        }
        EXPECT_THROW_MSG(engine.Restore("C:\\setup.wi_", tc.dest), Exception, tc.message);
        // Ordinary steps may still be logged. In the case without an end record F is written first
        // and gives "progress D:\F 100", which carries a name and so does not match the closing
        // report.
        EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](auto& e) {
            return e == "progress  100" || e.rfind("box", 0) == 0;
        }));
    }
}

// The total counts from the moment it is read: a header cut after it still leaves it set.
TEST_F(RestoreTest, TotalSizeIsKeptBeforeTheReservedValueIsRead) {
    // The header is built by hand: text length 3, the text, the total 4242, then a single byte
    // where a longer value should follow. The read fails there, after the total has been stored.
    Write("setup.wi_", VolumeBuilder().Int32(3).Raw("abc").Int32(4242).Raw("\x01"));
    EXPECT_THROW_MSG(engine.Restore("C:\\setup.wi_", "D:\\"), Exception, "Cannot read archive");
    EXPECT_EQ(engine.TotalSize(), 4242);
}

// A volume is named by the record's own characters: NEXT:DISK2 leads to v.2, not v.002, and
// the disk handler can ask the engine for that very name.
TEST_F(RestoreTest, VolumeNumberAsTheRecordWritesIt) {
    std::vector<std::string> asked;
    engine.OnNeedDisk = [&](TBackupFile* sender, std::uint16_t id, bool&) {
        // The engine has already moved on to the wanted volume's name when it calls the handler,
        // so the sender answers with the path it is about to open.
        asked.push_back(std::to_string(id) + " " + sender->VolumeName());
    };
    Write("v.wi_",
          VolumeBuilder().Header("", 2).StoredFile("C:\\F", kDate1, "a").VolumeChange("2"));
    Write("v.2", VolumeBuilder().Ec2Block({Ec2Entry::Stored("b")}).End());
    ASSERT_TRUE(engine.Restore("C:\\v.wi_", "D:\\"));
    EXPECT_EQ(asked, std::vector<std::string>{"2 C:\\v.2"});
    EXPECT_EQ(Dest("F"), "ab");
}

// A disk text beyond ASCII: its three characters are taken from the stored CP1252 name, then
// converted, for the volume's name and the prompt alike.
TEST_F(RestoreTest, DiskTextBeyondAsciiStaysWhole) {
    // The literal is split after \xC4 because a hex escape takes in every hex digit that follows,
    // and "01" would become part of it. In UTF-8 the letter takes two bytes, so taking three
    // characters after the conversion would lose the final "1".
    Write("setup.wi_", VolumeBuilder()
                           .Header("", 2)
                           .StoredFile("C:\\F", kDate1, "a")
                           .Name("NEXT:DISK\xC4"
                                 "01"));
    Write("setup.\xC3\x84"
          "01",
          VolumeBuilder().Ec2Block({Ec2Entry::Stored("b")}).End());
    // The text is not a number, yet the run succeeds: without an OnNeedDisk handler it goes into
    // the prompt as text and needs no conversion.
    promptAnswers = {true};
    ASSERT_TRUE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_EQ(std::count(events.begin(), events.end(),
                         "prompt Please insert disk \xC3\x84"
                         "01 and click OK to continue."),
              1);
    EXPECT_EQ(Dest("F"), "ab");
}

#ifndef _WIN32 // symbolic links as POSIX systems make them (Windows needs a privilege for them)
// The wizard's engine follows links in the user's own folders, as any program of the user.
TEST_F(RestoreTest, DefaultTargetsFollowLinks) {
    std::filesystem::create_directories(d.Path() / "real");
    std::filesystem::create_directory_symlink(d.Path() / "real", d.Path() / "link");
    engine.RestoreFullPath = true;
    // The full path leads to D:\link\F. The existing link is accepted as the folder, and the data
    // arrives in the directory it points to.
    Write("setup.wi_", VolumeBuilder().Header("", 1).StoredFile("C:\\link\\F", kDate1, "x").End());
    ASSERT_TRUE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_EQ(Dest("real/F"), "x");
}
#endif

// The two files add up to 3 + 4 = 7 bytes while the header claims 10. DoneSize must show the bytes
// really written and must not be raised to the total at the end of the run.
TEST_F(RestoreTest, WithoutAProgressHandlerTheStepOnlyCounts) {
    engine.OnProgress = nullptr;
    Write("setup.wi_", VolumeBuilder()
                           .Header("", 10)
                           .StoredFile("C:\\F", kDate1, "abc")
                           .StoredFile("C:\\G", kDate1, "defg")
                           .End());
    ASSERT_TRUE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_EQ(engine.DoneSize(), 7);
}

// A chain of volumes that runs in a circle would append the same data for ever. The handler
// gives up after a few rounds, so that a broken check fails here at once instead of never
// ending.
TEST_F(RestoreTest, VolumeAskedForTwiceIsDamage) {
    int asks = 0;
    engine.OnNeedDisk = [&](TBackupFile*, std::uint16_t, bool& Continue) {
        Continue = ++asks <= 3;
    };
    Write("setup.wi_",
          VolumeBuilder().Header("", 2).StoredFile("C:\\F", kDate1, "a").VolumeChange("002"));
    Write("setup.002", VolumeBuilder().Ec2Block({Ec2Entry::Stored("b")}).VolumeChange("002"));
    EXPECT_THROW_MSG(engine.Restore("C:\\setup.wi_", "D:\\"), Exception,
                     "Damaged archive: volume C:\\setup.002 is asked for a second time");
    EXPECT_EQ(asks, 2);
    EXPECT_EQ(Dest("F"), "ab");
}

// The first run is cancelled in the middle of a file, with part of it still to come. Nothing of
// that may reach the next run on the same engine: not the continue flag, not the error code and
// not the old total of 1.
TEST_F(RestoreTest, SecondRunStartsAfresh) {
    Write("setup.wi_",
          VolumeBuilder().Header("", 1).StoredFile("C:\\F", kDate1, "x").VolumeChange("002"));
    EXPECT_FALSE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_FALSE(engine.ContinueFlag());
    Write("setup.wi_", VolumeBuilder().Header("", 77).End());
    std::int32_t totalBeforeHeader = -1;
    // The second archive has no files, so the handler runs just for the closing step. It must see
    // 77, the total of the new header.
    engine.OnProgress = [&](TBackupFile* s, const std::string&, TPercentage, bool&) {
        totalBeforeHeader = s->TotalSize();
    };
    EXPECT_TRUE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_EQ(engine.ErrorCode(), 0);
    EXPECT_EQ(totalBeforeHeader, 77);
}

// Names that would leave the destination are refused like a target that cannot be created.
TEST_F(RestoreTest, NamesThatLeaveTheDestinationAreRefused) {
    const struct {
        const char* name;
        bool fullPath;
    } cases[] = {
        {"C:\\..\\..\\ESCAPED", true},  {"C:\\A\\..\\..\\ESCAPED", true},
        {"C:\\A/../../ESCAPED", false}, {"C:\\A\\..", false},
        {"C:\\x/../../ESCAPED", true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        events.clear();
        engine.RestoreFullPath = tc.fullPath;
        Write("setup.wi_", VolumeBuilder()
                               .Header("", 1)
                               .StoredFile(tc.name, kDate1, "evil")
                               .StoredFile("C:\\NEXT", kDate1, "n")
                               .End());
        EXPECT_FALSE(engine.Restore("C:\\setup.wi_", "D:\\inner\\dest"));
        EXPECT_EQ(engine.ErrorCode(), 1);
        EXPECT_EQ(events.back(), "box Cannot read file");
        EXPECT_FALSE(DestExists("ESCAPED"));
        EXPECT_FALSE(DestExists("inner/ESCAPED"));
        EXPECT_FALSE(DestExists("inner/dest/NEXT"));
    }
#ifndef _WIN32 // Windows drops the trailing dots of a name
    // An ordinary name with dots is fine.
    engine.RestoreFullPath = true;
    Write("setup.wi_",
          VolumeBuilder().Header("", 2).StoredFile("C:\\a..b\\...\\f..", kDate1, "ok").End());
    EXPECT_TRUE(engine.Restore("C:\\setup.wi_", "D:\\dest"));
    EXPECT_EQ(Dest("dest/a..b/.../f.."), "ok");
#endif
}

TEST_F(RestoreTest, Cp1252NamesBecomeUtf8HostNames) {
    // The literal is split before "e.txt" because e is a hex digit and would otherwise be read as
    // part of \xdf. The CP1252 bytes FC and DF each become two bytes in the UTF-8 host name, C3 BC
    // and C3 9F.
    Write("setup.wi_", VolumeBuilder()
                           .Header("", 1)
                           .StoredFile("C:\\Gr\xfc\xdf"
                                       "e.txt",
                                       kDate1, "x")
                           .End());
    EXPECT_TRUE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_EQ(Dest("Gr\xc3\xbc\xc3\x9f"
                   "e.txt"),
              "x");
}

} // namespace
} // namespace setup

namespace setup {
namespace {

// The run's reader decodes ahead of the writing. A write that fails stops the run at that very
// file: the files whose data was decoded ahead are neither announced nor created, and the
// report names the failing file.
TEST_F(RestoreTest, WriteFailureStopsAtItsFileWhateverWasDecodedAhead) {
    // /dev/full is a Linux device that opens normally and fails every write for lack of space.
    // That puts the failure in the writing and not in the creation of the target.
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const std::string big(40000, 'x');
    VolumeBuilder v;
    v.Header("", 200000).StoredFile("C:\\A", kDate1, "first");
    v.FileFromBlock("C:\\FULL", kDate1, [&](VolumeBuilder& b) {
        b.Ec2Block({Ec2Entry::Compressed(big.substr(0, 16384)),
                    Ec2Entry::Compressed(big.substr(0, 16384))});
    });
    // Twenty files of 9000 bytes follow the failing one, giving the reader 180000 bytes it could
    // decode while the write is still pending.
    for (int i = 0; i < 20; ++i) {
        v.StoredFile("C:\\LATER" + std::to_string(i), kDate1, big.substr(0, 9000));
    }
    Write("setup.wi_", v.End());
    std::vector<std::string> announced;
    engine.OnRestoreFile = [&](TBackupFile*, std::string& name, std::int32_t, bool&) {
        announced.push_back(name);
    };
    std::string failedIn;
    // The engine's file name is read at the moment of the report, so a name that had moved on with
    // the decoding would show up in the compared text.
    engine.Ui.ShowError = [&](const std::string& m) { failedIn = m + " " + engine.FileName(); };
    // Taken before OpenFile is replaced, so the other targets can still be opened in the usual
    // way. The replacement refers to this local by reference, so it has to outlive the call to
    // Restore.
    const auto defaults = RestoreTargets::Defaults();
    engine.Targets.OpenFile = [&](const std::string& path, FileMode mode) {
        if (path == "D:\\FULL") {
            return std::make_unique<FileStream>(
                FileStream::OpenHost("/dev/full", FileMode::OpenWrite));
        }
        return defaults.OpenFile(path, mode);
    };
    EXPECT_FALSE(engine.Restore("C:\\setup.wi_", "D:\\"));
    EXPECT_EQ(engine.ErrorCode(), 1);
    EXPECT_EQ(failedIn, "Cannot read file D:\\FULL");
    EXPECT_EQ(announced, (std::vector<std::string>{"D:\\A", "D:\\FULL"}));
    EXPECT_EQ(Dest("A"), "first");
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(DestExists("LATER" + std::to_string(i)));
    }
}

// Where reading stops on damage, the reader ahead must not move it: a volume cut off inside an
// entry fails a restored file at that entry (code 1, the bytes before it kept), and a file read
// past only at the length word after it (the run raises); a chunk that does not expand matters
// only when the file is restored.
// Many records and pieces, more than one hand-over of the run's reader holds, over a volume
// change, in a mode that decides without the target and one that looks at every target: every
// file whole, every written piece one progress step, in order.
TEST_F(RestoreTest, ManyFilesAcrossHandOversAndVolumes) {
    const std::string big(60000, 'b');
    // The total the header declares: the small files' digits, BIG's entries and chunks, LAST.
    std::int32_t total = 10 * 16384 + 8 * 30000 + 1;
    for (int i = 0; i < 1500; ++i) {
        total += static_cast<std::int32_t>(std::to_string(i).size());
    }
    VolumeBuilder first;
    first.Header("", total);
    std::int32_t pieces = 0;
    for (int i = 0; i < 1500; ++i) {
        first.StoredFile("C:\\M\\F" + std::to_string(i), kDate1, std::to_string(i));
        ++pieces;
    }
    // 600 KB in entries and chunks, continued on the next volume.
    first.FileFromBlock("C:\\M\\BIG", kDate2, [&](VolumeBuilder& v) {
        std::vector<Ec2Entry> entries;
        for (int k = 0; k < 10; ++k) {
            entries.push_back(Ec2Entry::Compressed(big.substr(0, 16384)));
        }
        v.Ec2Block(entries);
    });
    pieces += 10;
    first.VolumeChange("002");
    Write("setup.wi_", first);
    std::vector<std::string> chunks(8, VolumeBuilder::StoredChunk(std::string(30000, 'c')));
    Write("setup.002",
          VolumeBuilder().EcsBlock(chunks).StoredFile("C:\\M\\LAST", kDate1, "z").End());
    pieces += 8 + 1;
    engine.OnNeedDisk = [](TBackupFile*, std::uint16_t, bool&) {};

    for (const TRestoreMode mode : {rmAll, rmNewer}) {
        SCOPED_TRACE(mode == rmAll ? "rmAll" : "rmNewer");
        for (const auto& entry : std::filesystem::directory_iterator(d.Path())) {
            std::filesystem::remove_all(entry.path());
        }
        events.clear();
        engine.RestoreMode = mode;
        ASSERT_TRUE(engine.Restore("C:\\setup.wi_", "D:\\"));
        EXPECT_EQ(Dest("F0"), "0");
        EXPECT_EQ(Dest("F1499"), "1499");
        EXPECT_EQ(Dest("BIG"), std::string(163840, 'b') + std::string(240000, 'c'));
        EXPECT_EQ(Dest("LAST"), "z");
        EXPECT_EQ(static_cast<std::int32_t>(events.size()), pieces + 1); // and the closing one
        EXPECT_EQ(events[1500].rfind("progress D:\\BIG ", 0), 0u) << events[1500];
        EXPECT_EQ(events.back(), "progress  100");
    }
}

// The same damage has two outcomes. In a file being restored it is a failed target with code 1; in
// a file that is read past it either breaks the reading and raises, or, when the lengths are still
// sound, passes unnoticed and G is restored.
TEST_F(RestoreTest, DamageMeetsTheRunWhereReadingMeetsIt) {
    // The second entry announces ten stored bytes and has three. Restoring F keeps "ok" from the
    // first entry, and reading past F fails when the next length word is wanted.
    const std::string cutBlock =
        std::string("EC2\0", 4) + VolumeBuilder().Int32(-2).Raw("ok").Int32(-10).Raw("abc").Bytes();
    const std::string badChunk("\x00\x80\x00\x00\x13", 5); // copies from before the start
    const struct {
        const char* what;
        bool existing; // the target exists, so rmNoOverwrite reads past the block
        std::string block;
        bool cutOff; // the volume ends inside the block
        bool raises;
        int code;
        const char* written;
    } cases[] = {
        {"cut-off entry, restored", false, cutBlock, true, false, 1, "ok"},
        {"cut-off entry, read past", true, cutBlock, true, true, 0, "old"},
        {"unexpandable chunk, restored", false,
         VolumeBuilder().EcsBlock({VolumeBuilder::StoredChunk("ok"), badChunk}).Bytes(), false,
         false, 1, "ok"},
        {"unexpandable chunk, read past", true, VolumeBuilder().EcsBlock({badChunk}).Bytes(), false,
         false, 0, "old"},
    };
    for (const auto& tc : cases) {
        for (const TRestoreMode mode : {rmAll, rmNoOverwrite}) {
            // rmAll would overwrite the existing file instead of reading past its block, so these
            // cases make sense with rmNoOverwrite alone.
            if (tc.existing && mode == rmAll) {
                continue;
            }
            SCOPED_TRACE(std::string(tc.what) + (mode == rmAll ? " (rmAll)" : " (rmNoOverwrite)"));
            // Leftovers from the pass before would change the result: an existing F makes
            // rmNoOverwrite skip it, and an old G would look like one restored now.
            std::filesystem::remove(d.Path() / "F");
            std::filesystem::remove(d.Path() / "G");
            if (tc.existing) {
                WriteHostFile(d.Path() / "F", "old");
            }
            engine.RestoreMode = mode;
            VolumeBuilder v;
            v.Header("", 10).FileRecord("C:\\F", kDate1).Raw(tc.block);
            // Nothing may follow a block that is cut off. The entry still lacks seven bytes, and a
            // further record would supply them and hide the end of the volume.
            if (!tc.cutOff) {
                v.StoredFile("C:\\G", kDate1, "g").End();
            }
            Write("setup.wi_", v);
            if (tc.raises) {
                EXPECT_THROW_MSG(engine.Restore("C:\\setup.wi_", "D:\\"), EReadError,
                                 "Stream read error");
            } else {
                EXPECT_EQ(engine.Restore("C:\\setup.wi_", "D:\\"), tc.code == 0);
                EXPECT_EQ(engine.ErrorCode(), tc.code);
                EXPECT_EQ(DestExists("G"), tc.code == 0);
            }
            EXPECT_EQ(Dest("F"), tc.written);
        }
    }
}

} // namespace
} // namespace setup
