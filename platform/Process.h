// Starting an outside program without waiting for it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace setup {

// The first executable file `name` in the absolute folders of PATH; relative entries (the
// working directory among them) are skipped, so a folder the user stands in cannot supply it.
std::optional<std::string> FindProgramOnPath(std::string_view name);

// Runs argv[0] (an absolute path) like StartDetached, but waits for it on the caller's thread.
// Returns its exit status, or nullopt when it could not be started or did not exit normally.
// `started`, when given, is called as StartDetached calls it, before the wait.
std::optional<int> RunAndWait(const std::vector<std::string>& argv,
                              const std::vector<std::pair<std::string, std::string>>& setEnv,
                              const std::function<void(std::optional<int>)>& started = {});

// Starts argv[0] (an absolute path) with `argv`, without a shell, with the process environment
// plus `setEnv` (replacing variables of the same name), and standard input, output and error on
// /dev/null. Returns at once: a thread of its own starts the program and then waits for it, so
// the caller's loop is not held up and no child is left as a zombie. That thread calls `started`,
// when given, with the child's pid, or with nullopt when the program could not be started.
void StartDetached(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& setEnv,
                   std::function<void(std::optional<int>)> started = {});

// The pids of the programs StartDetached started that have not ended yet.
std::vector<int> RunningStartedPrograms();
// Waits until every program StartDetached was asked to start has ended (or failed to start), at
// most `bound` when one is given. True when none is left running.
bool WaitForStartedPrograms(std::optional<std::chrono::milliseconds> bound = std::nullopt);

} // namespace setup
