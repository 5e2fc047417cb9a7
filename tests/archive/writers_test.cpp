// The restore run with writers: whatever fails where, on however many writers, what stays is
// what one writer in archive order leaves: the files before the failure, put in place in order;
// nothing of the files after it (no file, no temporary, no folder made for them, no note).
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "archive/restore/backup.h"
#include "platform/DosDate.h"
#include "platform/Exceptions.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/TempDir.h"

namespace setup {
namespace {

using testing::DosDate;
using testing::TempDir;
using testing::VolumeBuilder;

// A destination in memory, shared by the writers: what is in place, what lies aside, the
// folders made, and the failures to inject, each at one file (by its target path).
struct FakeDisk {
    std::mutex mutex;
    std::map<std::string, std::pair<std::string, DosDateTime>> placed;
    std::vector<std::string> placedOrder;
    std::set<int> aside;
    std::set<std::string> folders;
    int nextAside = 0;
    std::string failOpen, failWrite, failPlace, skip;
    bool skipAll = false;

    void Reset() {
        placed.clear();
        placedOrder.clear();
        aside.clear();
        folders.clear();
        failOpen.clear();
        failWrite.clear();
        failPlace.clear();
        skip.clear();
    }

    static std::string FolderOf(const std::string& path) {
        return path.substr(0, path.rfind('\\'));
    }
    bool Holds(const std::string& folder) const {
        for (const auto& [path, content] : placed) {
            if (FolderOf(path) == folder) {
                return true;
            }
        }
        return false;
    }
};

class FakeFile : public PlacedFile {
public:
    FakeFile(FakeDisk& disk, std::string path) : disk_(disk), path_(std::move(path)) {}
    bool Open(std::string& note) override {
        std::lock_guard lock(disk_.mutex);
        if (path_ == disk_.skip || disk_.skipAll) {
            note = "skipped " + path_;
            return false;
        }
        const std::string folder = FakeDisk::FolderOf(path_);
        if (disk_.folders.insert(folder).second) {
            madeFolder_ = folder;
        }
        if (path_ == disk_.failOpen) {
            throw EFOpenError("cannot open " + path_);
        }
        aside_ = disk_.nextAside++;
        disk_.aside.insert(aside_);
        return true;
    }
    void Write(const unsigned char* data, std::size_t size) override {
        if (path_ == disk_.failWrite) {
            throw EWriteError("cannot write " + path_);
        }
        content_.append(reinterpret_cast<const char*>(data), size);
    }
    void Close(DosDateTime date) override { date_ = date; }
    void PutInPlace() override {
        std::lock_guard lock(disk_.mutex);
        if (path_ == disk_.failPlace) {
            throw EFOpenError("cannot place " + path_);
        }
        disk_.aside.erase(aside_);
        disk_.placed[path_] = {content_, date_};
        disk_.placedOrder.push_back(path_);
    }
    void Drop(bool folders) noexcept override {
        std::lock_guard lock(disk_.mutex);
        disk_.aside.erase(aside_);
        if (folders && !madeFolder_.empty() && !disk_.Holds(madeFolder_)) {
            disk_.folders.erase(madeFolder_);
        }
    }

private:
    FakeDisk& disk_;
    std::string path_, content_, madeFolder_;
    DosDateTime date_ = 0;
    int aside_ = -1;
};

class FakePlacer : public FilePlacer {
public:
    explicit FakePlacer(FakeDisk& disk) : disk_(disk) {}
    std::unique_ptr<PlacedFile> Prepare(const std::string& path) override {
        return std::make_unique<FakeFile>(disk_, path);
    }

private:
    FakeDisk& disk_;
};

const std::int32_t kDate = DosDate(2003, 5, 6, 7, 8, 10);
constexpr int kFiles = 12;

std::string Content(int i) {
    return std::string(static_cast<std::size_t>(i) * 7000 + 1, static_cast<char>('a' + i));
}
std::string Stored(int i) {
    return "C:\\f" + std::to_string(i % 4) + "\\n" + std::to_string(i) + ".txt";
}
std::string Target(int i) {
    return "D:\\f" + std::to_string(i % 4) + "\\n" + std::to_string(i) + ".txt";
}

class WritersTest : public ::testing::TestWithParam<std::size_t> {
protected:
    WritersTest()
        : scope_([this] {
              DriveMap map;
              map.Map('C', c_.Str());
              return map;
          }()) {
        // Each file in pieces of 16 KiB at most, so that a big one spans several hand-overs.
        VolumeBuilder v;
        std::int32_t total = 0; // the header's total binds: what every file holds
        for (int i = 0; i < kFiles; ++i) {
            total += static_cast<std::int32_t>(Content(i).size());
        }
        v.Header("", total);
        for (int i = 0; i < kFiles; ++i) {
            v.FileFromBlock(Stored(i), kDate + i, [&](VolumeBuilder& b) {
                std::vector<testing::Ec2Entry> entries;
                const std::string data = Content(i);
                for (std::size_t at = 0; at < data.size(); at += 16000) {
                    entries.push_back(testing::Ec2Entry::Stored(data.substr(at, 16000)));
                }
                b.Ec2Block(entries);
            });
        }
        v.End().WriteTo(c_.Path() / "setup.wi_");

        engine.RestoreFullPath = true;
        FileWriterHost host;
        host.writers = GetParam();
        host.makePlacer = [this] { return std::make_unique<FakePlacer>(disk); };
        host.skipped = [this](const std::string& note) { notes.push_back(note); };
        host.cut = [this](const std::string& path) { cut.push_back(path); };
        engine.Targets.Writers = host;
        engine.Ui.ShowError = [this](const std::string& message) { boxes.push_back(message); };
    }

    bool Run() { return engine.Restore("C:\\setup.wi_", "D:\\"); }

    // Everything before file `k` is in place, in archive order, whole and dated; nothing after.
    void ExpectPlacedUpTo(int k) {
        std::vector<std::string> order;
        for (int i = 0; i < k; ++i) {
            if (Target(i) == disk.skip) {
                continue;
            }
            order.push_back(Target(i));
            ASSERT_TRUE(disk.placed.count(Target(i))) << Target(i);
            EXPECT_EQ(disk.placed[Target(i)].first, Content(i)) << Target(i);
            EXPECT_EQ(disk.placed[Target(i)].second, kDate + i) << Target(i);
        }
        EXPECT_EQ(disk.placedOrder, order);
        EXPECT_TRUE(disk.aside.empty()) << "a temporary stays";
        // The folders of the files up to the failing one, and no other.
        std::set<std::string> folders;
        for (int i = 0; i <= std::min(k, kFiles - 1); ++i) {
            if (Target(i) != disk.skip) {
                folders.insert(FakeDisk::FolderOf(Target(i)));
            }
        }
        EXPECT_EQ(disk.folders, folders);
    }

    TempDir c_;
    testing::ScopedDriveMap scope_;
    TBackupFile engine;
    FakeDisk disk;
    std::vector<std::string> notes, cut, boxes;
};

TEST_P(WritersTest, PlacesEveryFileInArchiveOrderAndGivesTheNotesInOrder) {
    disk.skip = Target(5);
    ASSERT_TRUE(Run());
    EXPECT_EQ(disk.placed.size(), static_cast<std::size_t>(kFiles - 1));
    ExpectPlacedUpTo(kFiles);
    EXPECT_EQ(notes, std::vector<std::string>{"skipped " + Target(5)});
    EXPECT_TRUE(cut.empty());
    EXPECT_TRUE(boxes.empty());
}

// The k-th open, write or rename fails: the run ends as if it had stopped there.
TEST_P(WritersTest, AFailureLeavesWhatOneWriterInOrderLeaves) {
    enum Where { OpenFails, WriteFails, PlaceFails };
    for (const Where where : {OpenFails, WriteFails, PlaceFails}) {
        for (const int k : {0, 1, 6, kFiles - 1}) {
            SCOPED_TRACE("failure " + std::to_string(where) + " at file " + std::to_string(k));
            disk.Reset();
            notes.clear();
            cut.clear();
            boxes.clear();
            // A skipped file before the failure is told; one after it never is.
            disk.skip = k > 2 ? Target(2) : Target(kFiles - 1);
            const std::string fail = Target(k);
            (where == OpenFails    ? disk.failOpen
             : where == WriteFails ? disk.failWrite
                                   : disk.failPlace) = fail;
            const int at = k;

            EXPECT_FALSE(Run());
            EXPECT_EQ(engine.ErrorCode(), ecCannotReadFile);
            EXPECT_EQ(engine.FileName(), fail);
            EXPECT_EQ(boxes, std::vector<std::string>{"Cannot read file"});
            ExpectPlacedUpTo(at);
            EXPECT_EQ(notes, at > 2 ? std::vector<std::string>{"skipped " + Target(2)}
                                    : std::vector<std::string>{});
            // The file cut short by a failed write is named; one never opened or whole is not.
            EXPECT_EQ(cut, where == WriteFails ? std::vector<std::string>{fail}
                                               : std::vector<std::string>{});
            ASSERT_TRUE(engine.FileFailure());
            try {
                std::rethrow_exception(engine.FileFailure());
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()).find(fail), std::string::npos) << e.what();
            }
        }
    }
}

// A file that goes on in the next volume is finished by the writer that began it; a writer's
// failure before the volume change ends the run without asking for the volume.
TEST_P(WritersTest, AContinuedFileStaysWithItsWriterAndAFailureAsksForNoVolume) {
    const std::string first(16000, 'x'), second(16000, 'y');
    VolumeBuilder()
        .Header("", 3 + 16000 + 16000 + 3)
        .StoredFile("C:\\a\\one.txt", kDate, "one")
        .StoredFile("C:\\a\\big.txt", kDate, first)
        .VolumeChange("002")
        .WriteTo(c_.Path() / "setup.wi_");
    VolumeBuilder()
        .Ec2Block({testing::Ec2Entry::Stored(second)})
        .StoredFile("C:\\b\\two.txt", kDate, "two")
        .End()
        .WriteTo(c_.Path() / "setup.002");
    int asked = 0;
    engine.OnNeedDisk = [&](TBackupFile*, std::uint16_t, bool&) { ++asked; };

    ASSERT_TRUE(Run());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(disk.placed["D:\\a\\big.txt"].first, first + second);
    EXPECT_EQ(disk.placedOrder,
              (std::vector<std::string>{"D:\\a\\one.txt", "D:\\a\\big.txt", "D:\\b\\two.txt"}));

    disk.Reset();
    asked = 0;
    disk.failOpen = "D:\\a\\one.txt";
    EXPECT_FALSE(Run());
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(engine.FileName(), "D:\\a\\one.txt");
    EXPECT_TRUE(disk.placed.empty());
    EXPECT_TRUE(disk.aside.empty());
}

// Far more files than may wait to be put in place, none of them written: the run never waits
// for room that is already there.
TEST_P(WritersTest, ManySkippedFilesPassTheBoundOfWaitingFiles) {
    VolumeBuilder v;
    v.Header("", 300);
    for (int i = 0; i < 300; ++i) {
        v.StoredFile("C:\\s\\" + std::to_string(i), kDate, "x");
    }
    v.End().WriteTo(c_.Path() / "setup.wi_");
    engine.Targets.Writers->waiting = 16;
    disk.skipAll = true;
    ASSERT_TRUE(Run());
    ASSERT_EQ(notes.size(), 300u);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(notes[static_cast<std::size_t>(i)], "skipped D:\\s\\" + std::to_string(i));
    }
    EXPECT_TRUE(disk.placed.empty());
}

INSTANTIATE_TEST_SUITE_P(Writers, WritersTest, ::testing::Values(1, 2, 4),
                         [](const auto& p) { return std::to_string(p.param) + "writers"; });

} // namespace
} // namespace setup
