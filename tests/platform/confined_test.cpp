// Folders and files below a root that no link inside it can redirect: both ways of reaching a
// target (the kernel's beneath-lookup and the component walk), replacing instead of
// truncating, reopening only the very file written before, and a swapper that races the run.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/ConfinedFiles.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "tests/support/TempDir.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using testing::ReadHostFile;
using testing::TempDir;
using testing::WriteHostFile;

using Parts = std::vector<std::string>;

void WriteTo(ConfinedFolder& folder, const Parts& parts, const std::string& bytes) {
    FileStream file = folder.Open(parts, FileMode::Create, "shown");
    file.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

class Confined : public ::testing::TestWithParam<ConfinedFolder::Resolve> {
protected:
    fs::path Dest() const { return dir_.Path() / "dest"; }
    fs::path Outside() const { return dir_.Path() / "outside"; }
    std::string DestStr() const { return dir_.Str() + "/dest"; }

    TempDir dir_;
};

TEST_P(Confined, MakesFoldersOnlyWhereMissingAndSaysWhyItCannot) {
    ConfinedFolder folder(DestStr(), GetParam());
    EXPECT_EQ(folder.MakeDirectories({"a", "b", "c"}), ConfinedFolder::DirResult::Made);
    EXPECT_EQ(folder.MakeDirectories({"a", "b", "d", "e"}), ConfinedFolder::DirResult::Made);
    WriteTo(folder, {"a", "b", "d", "e", "f.txt"}, "deep");
    EXPECT_EQ(ReadHostFile(Dest() / "a/b/d/e/f.txt"), "deep");

    WriteHostFile(Dest() / "plain", "a file where a folder should be");
    std::string why;
    EXPECT_EQ(folder.MakeDirectories({"plain", "x"}, &why), ConfinedFolder::DirResult::CannotMake);
    EXPECT_EQ(why, "Not a directory");

    // So is a root that is a file, for the files that go into it directly.
    ConfinedFolder onFile(DestStr() + "/plain", GetParam());
    why.clear();
    EXPECT_EQ(onFile.MakeDirectories({}, &why), ConfinedFolder::DirResult::CannotMake);
    EXPECT_EQ(why, "Not a directory");
}

// "f" and the number (formed so that GCC 12 sees no overlap in it).
std::string FileName(std::size_t i) {
    std::string name = "f";
    name += std::to_string(i);
    return name;
}

// Folders asked for in the order an archive's files may come: deeper, back up, beside, and
// deeper again where a folder was made last; first in a new tree, then again over it.
TEST_P(Confined, MakesEachFolderOfAWalkThroughATreeNewOrExisting) {
    const std::vector<Parts> walk = {{"a", "b", "c"}, {"a", "b"},      {"a", "b", "c", "d"},
                                     {"a", "x", "y"}, {"a", "x"},      {"a", "b", "c", "e"},
                                     {"z"},           {"a", "b", "c"}, {"a", "b", "c", "d", "f"}};
    for (int round = 0; round < 2; ++round) {
        ConfinedFolder folder(DestStr(), GetParam());
        for (std::size_t i = 0; i < walk.size(); ++i) {
            ASSERT_EQ(folder.MakeDirectories(walk[i]), ConfinedFolder::DirResult::Made)
                << "round " << round << ", folder " << i;
            Parts file = walk[i];
            file.push_back(FileName(i));
            WriteTo(folder, file, std::to_string(round));
        }
    }
    for (std::size_t i = 0; i < walk.size(); ++i) {
        fs::path path = Dest();
        for (const auto& part : walk[i]) {
            path /= part;
        }
        EXPECT_EQ(ReadHostFile(path / FileName(i)), "1");
    }
}

// An existing target gets a new file under its name: another name of the old file (a hard
// link, here outside the destination) keeps its content.
TEST_P(Confined, CreateReplacesTheFileInsteadOfTruncatingIt) {
    fs::create_directories(Outside());
    WriteHostFile(Outside() / "shared", "outside's own");
    ConfinedFolder folder(DestStr(), GetParam());
    ASSERT_EQ(folder.MakeDirectories({"sub"}), ConfinedFolder::DirResult::Made);
    fs::create_hard_link(Outside() / "shared", Dest() / "sub/f");
    WriteTo(folder, {"sub", "f"}, "new");
    EXPECT_EQ(ReadHostFile(Dest() / "sub/f"), "new");
    EXPECT_EQ(ReadHostFile(Outside() / "shared"), "outside's own");

    fs::create_directories(Dest() / "sub/dir");
    EXPECT_THROW(WriteTo(folder, {"sub", "dir"}, "x"), EFOpenError);
}

#ifndef _WIN32 // symbolic links, hard links and FIFOs as POSIX systems make them
// A root that cannot be made is reported with the reason its making failed, not with the
// absence that follows from it. Run as another user where the test runs as root, whom
// permissions do not stop.
TEST_P(Confined, SaysWhyTheRootCannotBeMade) {
    const fs::path locked = dir_.Path() / "locked";
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    ::chmod(dir_.Path().c_str(), 0755);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(2);
        }
        ConfinedFolder folder((locked / "dest").string(), GetParam());
        std::string why;
        const bool told =
            folder.MakeDirectories({"a"}, &why) == ConfinedFolder::DirResult::CannotMake &&
            why == "Permission denied";
        ::_exit(told ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_P(Confined, NoLinkInsideTheRootIsFollowed) {
    fs::create_directories(Outside());
    ConfinedFolder folder(DestStr(), GetParam());
    ASSERT_EQ(folder.MakeDirectories({}), ConfinedFolder::DirResult::Made);
    fs::create_directory_symlink(Outside(), Dest() / "link");
    fs::create_directories(Dest() / "real");
    fs::create_symlink(Outside() / "f", Dest() / "real/f");

    EXPECT_EQ(folder.MakeDirectories({"link", "x"}), ConfinedFolder::DirResult::Link);
    const struct { Parts parts; } cases[] = {{{"link", "f"}}, {{"real", "f"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parts.front());
        try {
            WriteTo(folder, c.parts, "evil");
            ADD_FAILURE() << "written";
        } catch (const EFOpenError& e) {
            EXPECT_NE(std::string(e.what()).find("A symbolic link stands in its path"),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_TRUE(fs::is_empty(Outside()));
}

// A link that points inside the root is refused all the same: the kernel's lookup would only
// keep it beneath the root, and a file written through it lands where no stored name put it.
TEST_P(Confined, NoLinkIsFollowedEvenWhereItPointsInside) {
    ConfinedFolder folder(DestStr(), GetParam());
    ASSERT_EQ(folder.MakeDirectories({"real"}), ConfinedFolder::DirResult::Made);
    WriteHostFile(Dest() / "real/f", "real's own");
    fs::create_directory_symlink("real", Dest() / "inner");

    EXPECT_EQ(folder.MakeDirectories({"inner", "x"}), ConfinedFolder::DirResult::Link);
    for (const FileMode mode : {FileMode::Create, FileMode::OpenWrite}) {
        SCOPED_TRACE(mode == FileMode::Create ? "create" : "continue");
        try {
            folder.Open({"inner", "f"}, mode, "shown");
            ADD_FAILURE() << "opened through the link";
        } catch (const EFOpenError& e) {
            EXPECT_NE(std::string(e.what()).find("A symbolic link stands in its path"),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_EQ(ReadHostFile(Dest() / "real/f"), "real's own");
    EXPECT_FALSE(fs::exists(Dest() / "real/x"));
}

// A file's continuation opens the very file written before, and nothing that took its name
// meanwhile: not a hard link to a file outside, not a FIFO (whose open would block).
TEST_P(Confined, ContinuationOpensOnlyTheVeryFileWrittenBefore) {
    fs::create_directories(Outside());
    WriteHostFile(Outside() / "victim", "outside's own");
    ConfinedFolder folder(DestStr(), GetParam());
    ASSERT_EQ(folder.MakeDirectories({"sub"}), ConfinedFolder::DirResult::Made);
    FileIdentity written;
    {
        FileStream file = folder.Open({"sub", "f"}, FileMode::Create, "shown");
        file.WriteBuffer("part 1,", 7);
        written = ConfinedFolder::IdentityOf(file);
    }
    {
        FileStream file = folder.Open({"sub", "f"}, FileMode::OpenWrite, "shown", &written);
        file.Seek(0, SeekOrigin::End);
        file.WriteBuffer(" part 2", 7);
    }
    EXPECT_EQ(ReadHostFile(Dest() / "sub/f"), "part 1, part 2");

    // The file written stays (under another name): an identity is that of a living file.
    const struct {
        const char* what;
        void (*swap)(const fs::path& target, const fs::path& outside);
    } cases[] = {
        {"a hard link to a file outside",
         [](const fs::path& target, const fs::path& outside) {
             fs::rename(target, fs::path(target).replace_filename("kept"));
             fs::create_hard_link(outside / "victim", target);
         }},
        {"a FIFO",
         [](const fs::path& target, const fs::path&) {
             fs::remove(target);
             ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
         }},
        {"a new file of the same name",
         [](const fs::path& target, const fs::path&) {
             fs::remove(target);
             WriteHostFile(target, "new");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.swap(Dest() / "sub/f", Outside());
        EXPECT_THROW(folder.Open({"sub", "f"}, FileMode::OpenWrite, "shown", &written),
                     EFOpenError);
    }
    EXPECT_EQ(ReadHostFile(Outside() / "victim"), "outside's own");
}

TEST_P(Confined, RemoveTakesOnlyTheFileItWasGiven) {
    ConfinedFolder folder(DestStr(), GetParam());
    ASSERT_EQ(folder.MakeDirectories({"sub"}), ConfinedFolder::DirResult::Made);
    FileIdentity written;
    {
        FileStream file = folder.Open({"sub", "f"}, FileMode::Create, "shown");
        written = ConfinedFolder::IdentityOf(file);
    }
    fs::rename(Dest() / "sub/f", Dest() / "sub/g");
    WriteHostFile(Dest() / "sub/f", "another");
    EXPECT_FALSE(folder.Remove({"sub", "f"}, written));
    EXPECT_TRUE(fs::exists(Dest() / "sub/f"));
    EXPECT_TRUE(folder.Remove({"sub", "g"}, written));
    EXPECT_FALSE(fs::exists(Dest() / "sub/g"));
}

// A folder made earlier in the run is swapped for a link to a folder outside before the next
// folder is made in it: neither the folder nor a file gets there.
TEST_P(Confined, AFolderSwappedForALinkBetweenTwoFoldersIsNotEntered) {
    fs::create_directories(Outside());
    ConfinedFolder folder(DestStr(), GetParam());
    ASSERT_EQ(folder.MakeDirectories({"a", "b", "c"}), ConfinedFolder::DirResult::Made);
    WriteTo(folder, {"a", "b", "c", "f"}, "x");
    fs::rename(Dest() / "a/b", Dest() / "a/old");
    fs::create_directory_symlink(Outside(), Dest() / "a/b");

    for (const Parts& parts : {Parts{"a", "b", "e"}, Parts{"a", "b", "c", "d"}}) {
        if (folder.MakeDirectories(parts) == ConfinedFolder::DirResult::Made) {
            Parts file = parts;
            file.push_back("g");
            EXPECT_THROW(WriteTo(folder, file, "x"), EFOpenError);
        }
    }
    EXPECT_TRUE(fs::is_empty(Outside()));
}

// Another process swaps a folder of the destination for a link to a folder outside, over and
// over, while files are made in it: not one byte may land outside.
TEST_P(Confined, ARacingSwapperNeverGetsAFileOutside) {
    fs::create_directories(Outside());
    ConfinedFolder folder(DestStr(), GetParam());
    ASSERT_EQ(folder.MakeDirectories({"sub"}), ConfinedFolder::DirResult::Made);
    const std::string sub = (Dest() / "sub").string(), real = (Dest() / "real").string(),
                      link = (Dest() / "link").string();
    fs::create_directory_symlink(Outside(), link);

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        // sub is by turns the real folder, missing, and the link; failures are part of the race.
        while (!done.load()) {
            std::rename(sub.c_str(), real.c_str());
            std::rename(link.c_str(), sub.c_str());
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            std::rename(sub.c_str(), link.c_str());
            std::rename(real.c_str(), sub.c_str());
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    int written = 0;
    for (int i = 0; i < 3000; ++i) {
        try {
            if (folder.MakeDirectories({"sub"}) == ConfinedFolder::DirResult::Made) {
                WriteTo(folder, {"sub", "f" + std::to_string(i)}, "x");
                ++written;
            }
        } catch (const EFOpenError&) {
        }
    }
    done = true;
    swapper.join();
    EXPECT_GT(written, 0);
    for (const auto& entry : fs::recursive_directory_iterator(Outside())) {
        ADD_FAILURE() << "written outside: " << entry.path();
    }
}
#endif

// A path lies below the root by whole components: a sibling whose name begins with the root's
// ("destx" beside "dest") is outside, however alike the texts are.
TEST(ConfinedBelow, TakesWholeComponentsOnly) {
#ifdef _WIN32
    const std::string root = "C:\\x\\dest";
    const char sep = '\\';
#else
    const std::string root = "/x/dest";
    const char sep = '/';
#endif
    const auto path = [&](const std::string& tail) {
        std::string p = root;
        for (const char c : tail) {
            p += c == '/' ? sep : c;
        }
        return p;
    };
    ConfinedFolder folder(root);
    const struct {
        std::string path;
        std::optional<Parts> parts;
    } cases[] = {
        {path(""), Parts{}},
        {path("/"), Parts{}},
        {path("/f"), Parts{"f"}},
        {path("/a//b/"), Parts{"a", "b"}},
        {path("x/f"), std::nullopt},
        {path("x"), std::nullopt},
        {root.substr(0, root.size() - 1), std::nullopt},
        {path("/../destx/f"), std::nullopt},
        {path("/a/./b"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folder.Below(c.path), c.parts) << c.path;
    }
}

INSTANTIATE_TEST_SUITE_P(BothWays, Confined,
                         ::testing::Values(ConfinedFolder::Resolve::Kernel,
                                           ConfinedFolder::Resolve::ComponentWalk),
                         [](const auto& tested) {
                             return tested.param == ConfinedFolder::Resolve::Kernel
                                        ? std::string("Kernel")
                                        : std::string("ComponentWalk");
                         });

} // namespace
} // namespace setup
