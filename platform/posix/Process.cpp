// Starting an outside program with posix_spawn and collecting it on a waiting thread.
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

extern char** environ;

namespace setup {

std::optional<std::string> FindProgramOnPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = path;
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = std::string(dir) + "/" + std::string(name);
            struct stat st {};
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

namespace {

// RAII for the spawn attribute objects: released on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool ok = false;
    SpawnSetup() {
        if (posix_spawn_file_actions_init(&actions) != 0) {
            return;
        }
        if (posix_spawnattr_init(&attr) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        ok = true;
    }
    ~SpawnSetup() {
        if (ok) {
            posix_spawnattr_destroy(&attr);
            posix_spawn_file_actions_destroy(&actions);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

namespace {

// Spawns and then waits for the child, so that it is collected as soon as it ends. Returns the
// child's exit status when it exited normally.
std::optional<int> SpawnAndCollect(const std::vector<std::string>& argv,
                                   std::vector<std::string>& env,
                                   const std::function<void(std::optional<int>)>& started) {
    std::vector<char*> argp;
    argp.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        argp.push_back(const_cast<char*>(a.c_str()));
    }
    argp.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    bool spawned = false;
    {
        SpawnSetup setup;
        if (setup.ok) {
            bool ready = true;
            for (int fd = 0; fd <= 2 && ready; ++fd) {
                ready = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                                         fd == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
            }
            // The child starts with no signal blocked, whatever this thread blocks.
            sigset_t none;
            sigemptyset(&none);
            posix_spawnattr_setsigmask(&setup.attr, &none);
            posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK);
            spawned = ready && posix_spawn(&pid, argv[0].c_str(), &setup.actions, &setup.attr,
                                           argp.data(), envp.data()) == 0;
        }
    }
    if (started) {
        started(spawned ? std::optional<int>(pid) : std::nullopt);
    }
    if (!spawned) {
        return std::nullopt;
    }
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid || !WIFEXITED(status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

// The process environment with `setEnv` in place of variables of the same name.
std::vector<std::string>
EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& setEnv) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry = *e;
        bool replaced = false;
        for (const auto& [name, value] : setEnv) {
            replaced = replaced || (entry.size() > name.size() && entry[name.size()] == '=' &&
                                    entry.substr(0, name.size()) == name);
        }
        if (!replaced) {
            env.emplace_back(entry);
        }
    }
    for (const auto& [name, value] : setEnv) {
        env.push_back(name + "=" + value);
    }
    return env;
}

// The programs StartDetached is responsible for: counted from the call on (so that a wait right
// after a start includes it) until their collecting thread has reaped them.
struct StartedPrograms {
    std::mutex lock;
    std::condition_variable ended;
    int pending = 0;    // asked to start and not yet collected
    std::set<int> pids; // of those, the ones already running
};

StartedPrograms& Started() {
    // Never destroyed: a collecting thread may still report after static destruction began.
    static auto* started = new StartedPrograms;
    return *started;
}

void StartedProgramRuns(int pid) {
    StartedPrograms& programs = Started();
    const std::lock_guard hold(programs.lock);
    programs.pids.insert(pid);
}

// `pid` when it ran; nullopt when it never started.
void StartedProgramEnded(std::optional<int> pid) {
    StartedPrograms& programs = Started();
    {
        const std::lock_guard hold(programs.lock);
        if (pid) {
            programs.pids.erase(*pid);
        }
        --programs.pending;
    }
    programs.ended.notify_all();
}

} // namespace

std::optional<int> RunAndWait(const std::vector<std::string>& argv,
                              const std::vector<std::pair<std::string, std::string>>& setEnv,
                              const std::function<void(std::optional<int>)>& started) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        if (started) {
            started(std::nullopt);
        }
        return std::nullopt;
    }
    std::vector<std::string> env = EnvironmentWith(setEnv);
    return SpawnAndCollect(argv, env, started);
}

void StartDetached(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& setEnv,
                   std::function<void(std::optional<int>)> started) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        if (started) {
            started(std::nullopt);
        }
        return;
    }
    // The environment is read here, on the caller's thread, which is the one that changes it.
    std::vector<std::string> env = EnvironmentWith(setEnv);
    // Even a spawn can take tens of milliseconds on a busy machine (the parent waits for the
    // child's exec), so the caller's thread only starts a thread; nothing waits for that one.
    {
        StartedPrograms& programs = Started();
        const std::lock_guard hold(programs.lock);
        ++programs.pending;
    }
    try {
        std::thread([argv, env = std::move(env), started = std::move(started)]() mutable {
            std::optional<int> child;
            SpawnAndCollect(argv, env, [&](std::optional<int> pid) {
                child = pid;
                if (pid) {
                    StartedProgramRuns(*pid);
                }
                if (started) {
                    started(pid);
                }
            });
            StartedProgramEnded(child);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the program is not started.
        StartedProgramEnded(std::nullopt);
    }
}

std::vector<int> RunningStartedPrograms() {
    StartedPrograms& programs = Started();
    const std::lock_guard hold(programs.lock);
    return {programs.pids.begin(), programs.pids.end()};
}

bool WaitForStartedPrograms(std::optional<std::chrono::milliseconds> bound) {
    StartedPrograms& programs = Started();
    std::unique_lock hold(programs.lock);
    const auto none = [&] { return programs.pending == 0; };
    if (!bound) {
        programs.ended.wait(hold, none);
        return true;
    }
    return programs.ended.wait_for(hold, *bound, none);
}

} // namespace setup
