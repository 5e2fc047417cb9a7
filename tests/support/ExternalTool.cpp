// Runs an outside program and captures its output.
#include "ExternalTool.h"

#ifdef _WIN32
#include "tests/support/win32/ProcessRunner.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

// Runs a program and collects its exit status and output, on Windows through win32::Run and
// elsewhere through posix_spawnp and pipes. The POSIX branch builds the environment and argument
// arrays, lays out the child's descriptors, starts it, reads the pipes to their end and only then
// asks for the exit status. A program that cannot be started leaves the status at -1 and throws
// nothing. ParseLnkInfo stands apart: it works on text already captured.
extern char** environ;
#endif

namespace setup::testing {

#ifdef _WIN32

bool OnPath(const std::string& tool) {
    return win32::OnPath(tool);
}

ToolResult RunTool(const std::vector<std::string>& args, const RunOptions& options) {
    auto environment = options.environment;
    // Added last because win32::Run applies the changes in order, so this value replaces a
    // caller's own LC_ALL.
    environment.emplace_back("LC_ALL", "C.UTF-8");
    const win32::Output run =
        win32::Run(args, options.workingDirectory, environment, options.captureError);
    return ToolResult{run.status, run.out, run.err};
}

#else

bool OnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        const std::string candidate = dirs.substr(start, end - start) + "/" + tool;
        // Empty PATH elements, as in "/bin::/usr/bin" or after a last colon, are skipped; they
        // would otherwise make a candidate in the root folder.
        if (end > start && access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

ToolResult RunTool(const std::vector<std::string>& args, const RunOptions& options) {
    const auto replaced = [&](const std::string& entry) {
        if (entry.rfind("LC_ALL=", 0) == 0) {
            return true;
        }
        for (const auto& [name, value] : options.environment) {
            // The "=" belongs to the comparison, so that replacing HOME leaves a variable such as
            // HOMEPAGE alone.
            if (entry.rfind(name + "=", 0) == 0) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!replaced(*e)) {
            env.push_back(*e);
        }
    }
    env.push_back("LC_ALL=C.UTF-8");
    for (const auto& [name, value] : options.environment) {
        env.push_back(name + "=" + value);
    }
    // These arrays only point into args and env. env must be complete by now, since growing it
    // later could move its strings.
    std::vector<char*> argv, envp;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    for (const auto& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    ToolResult result;
    int out[2], err[2] = {-1, -1};
    if (pipe(out) != 0 || (options.captureError && pipe(err) != 0)) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.workingDirectory.empty()) {
        // The actions run in the child in the order added, before the program is loaded, so a
        // relative args[0] holding a '/' is looked up from this folder.
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    if (options.captureError) {
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        posix_spawn_file_actions_addclose(&actions, err[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write ends: while one is open, the reads below would not see
    // the end of the output and the loop would wait forever.
    close(out[1]);
    if (options.captureError) {
        close(err[1]);
    }
    // Both pipes are drained together, so that a full one cannot stall the program.
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = options.captureError ? 2 : 1;
    char buffer[4096];
    while (open > 0) {
        if (poll(fds, options.captureError ? 2 : 1, -1) < 0) {
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // Any event counts, not just POLLIN: a hang-up without data also has to reach read,
            // whose 0 then closes the pipe.
            if (fds[k].fd < 0 || fds[k].revents == 0) {
                continue;
            }
            const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[k]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[k].fd);
                // poll ignores a negative descriptor, so a finished pipe is left out while the
                // other is still read.
                fds[k].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // The spawn result is tested first because pid would still be 0, and waitpid would then wait
    // for any child of the process group. A program ended by a signal keeps the status -1.
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

#endif

LnkInfo ParseLnkInfo(const std::string& out) {
    LnkInfo info;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            end = out.size();
        }
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(": ");
        // Tested before the fields, since a "Contains" line may hold ": " as well.
        if (line.rfind("\tContains ", 0) == 0) {
            info.contains.insert(line.substr(1));
        } else if (!line.empty() && line[0] == '\t' && colon != std::string::npos) {
            // From "\tName\t\t: value" this takes "Name\t\t", the trim leaves "Name", and the
            // value starts two characters after the colon. A repeated name keeps its last value.
            std::string name = line.substr(1, colon - 1);
            name.erase(name.find_last_not_of(" \t") + 1);
            info.fields[name] = line.substr(colon + 2);
        }
    }
    return info;
}

} // namespace setup::testing
