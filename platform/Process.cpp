// Starting an outside program with posix_spawn and collecting it on a waiting thread.
#include "Process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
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

std::optional<int> StartDetached(const std::vector<std::string>& argv,
                                 const std::vector<std::pair<std::string, std::string>>& setEnv) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        return std::nullopt;
    }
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
    std::vector<char*> argp;
    for (const auto& a : argv) {
        argp.push_back(const_cast<char*>(a.c_str()));
    }
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    SpawnSetup setup;
    if (!setup.ok) {
        return std::nullopt;
    }
    for (int fd = 0; fd <= 2; ++fd) {
        if (posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0) != 0) {
            return std::nullopt;
        }
    }
    // The child starts with no signal blocked, whatever the calling thread blocks.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0].c_str(), &setup.actions, &setup.attr, argp.data(),
                    envp.data()) != 0) {
        return std::nullopt;
    }
    // Collecting the exit on a thread of its own keeps the caller's loop free; nothing waits for
    // the thread, and a program ending first leaves the child to the system.
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the child stays unreaped until the program ends.
    }
    return static_cast<int>(pid);
}

} // namespace setup
