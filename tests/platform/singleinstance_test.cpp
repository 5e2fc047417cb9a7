// The instance lock: one holder per name at a time, freed when the holder goes, however it goes.
#include <gtest/gtest.h>

#include <string>

#include "platform/SingleInstance.h"
#include "tests/support/TempDir.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#endif

namespace setup::testing {
namespace {

using State = InstanceLock::State;

#ifndef _WIN32
// Sets (or, with nullptr, unsets) an environment variable for the object's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            saved_ = old;
            had_ = true;
        }
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { had_ ? setenv(name_, saved_.c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

// Each test locks in a runtime folder of its own, so that no real Setup meets it.
class InstanceLockTest : public ::testing::Test {
protected:
    TempDir runtime;
    ScopedEnv env{"XDG_RUNTIME_DIR", runtime.Str().c_str()};
};
#else
// The session's namespace: a name no Setup uses.
class InstanceLockTest : public ::testing::Test {};
#endif

TEST_F(InstanceLockTest, OneHolderPerNameUntilItGoes) {
    const std::string name = "SetupTest.InstanceLock";
    auto first = std::make_unique<InstanceLock>(name);
    ASSERT_EQ(first->GetState(), State::Holder) << first->Problem();
    {
        const InstanceLock second(name);
        EXPECT_EQ(second.GetState(), State::Taken);
        const InstanceLock other(name + ".other");
        EXPECT_EQ(other.GetState(), State::Holder) << "another name is another lock";
    }
    EXPECT_EQ(InstanceLock(name).GetState(), State::Taken)
        << "a later start that gave up frees nothing";
    first.reset();
    const InstanceLock next(name);
    EXPECT_EQ(next.GetState(), State::Holder) << "the holder gone, the next start holds it";
    EXPECT_EQ(next.Problem(), "");
}

#ifndef _WIN32
TEST_F(InstanceLockTest, AHolderKilledLeavesTheLockFree) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const InstanceLock lock("Crash");
        const char state = lock.GetState() == State::Holder ? 'H' : 'x';
        (void)!write(ready[1], &state, 1);
        pause(); // held until killed
        _exit(0);
    }
    close(ready[1]);
    char state = 0;
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    close(ready[0]);
    ASSERT_EQ(state, 'H');
    EXPECT_EQ(InstanceLock("Crash").GetState(), State::Taken);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The file stays behind, as after any crash; the lock on it went with the process.
    EXPECT_TRUE(std::filesystem::exists(runtime.Path() / "Crash.lock"));
    EXPECT_EQ(InstanceLock("Crash").GetState(), State::Holder);
}

TEST_F(InstanceLockTest, TheHomeFolderServesWithoutARuntimeFolder) {
    TempDir home;
    const ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    const ScopedEnv homeEnv("HOME", home.Str().c_str());
    const InstanceLock lock("Home");
    ASSERT_EQ(lock.GetState(), State::Holder) << lock.Problem();
    EXPECT_EQ(lock.RequestFile(), home.Str() + "/.Home.lock");
    {
        // A runtime folder that is none (a relative path) is passed over as unset.
        const ScopedEnv relative("XDG_RUNTIME_DIR", "run");
        EXPECT_EQ(InstanceLock("Home").GetState(), State::Taken);
    }
    const ScopedEnv noHome("HOME", nullptr);
    const InstanceLock none("Home");
    EXPECT_EQ(none.GetState(), State::Unusable);
    EXPECT_NE(none.Problem(), "");
}

// A holder that ends takes its file away (nothing is left in a home folder), and the next start
// holds the lock, also one that opened the file before it went.
TEST_F(InstanceLockTest, AHolderThatEndsLeavesNoFile) {
    auto holder = std::make_unique<InstanceLock>("Gone");
    ASSERT_EQ(holder->GetState(), State::Holder) << holder->Problem();
    const InstanceLock later("Gone");
    EXPECT_EQ(later.GetState(), State::Taken);
    holder.reset();
    EXPECT_FALSE(std::filesystem::exists(runtime.Path() / "Gone.lock"));
    const InstanceLock next("Gone");
    EXPECT_EQ(next.GetState(), State::Holder);
    EXPECT_TRUE(std::filesystem::exists(runtime.Path() / "Gone.lock"));
    EXPECT_EQ(InstanceLock("Gone").GetState(), State::Taken);
}

TEST_F(InstanceLockTest, NeverLocksThroughALink) {
    TempDir elsewhere;
    std::filesystem::create_symlink(elsewhere.Path() / "target", runtime.Path() / "Linked.lock");
    const InstanceLock lock("Linked");
    EXPECT_EQ(lock.GetState(), State::Unusable);
    EXPECT_NE(lock.Problem().find("Linked.lock"), std::string::npos) << lock.Problem();
    EXPECT_FALSE(std::filesystem::exists(elsewhere.Path() / "target"));
}

TEST_F(InstanceLockTest, ALaterStartChangesTheHoldersRequestFile) {
    const InstanceLock holder("Ask");
    ASSERT_EQ(holder.GetState(), State::Holder);
    const std::string file = holder.RequestFile();
    EXPECT_EQ(file, runtime.Str() + "/Ask.lock");
    EXPECT_FALSE(holder.AskHolderForward("Lumaxon99 Setup")) << "the holder asks nobody";
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    EXPECT_EQ(before.st_size, 0);
    const InstanceLock later("Ask");
    EXPECT_EQ(later.RequestFile(), "");
    EXPECT_TRUE(later.AskHolderForward("Lumaxon99 Setup"));
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, 1);
    EXPECT_EQ(after.st_mode & 0777, 0600u) << "the user's own";
}
#endif

} // namespace
} // namespace setup::testing
