// Outside programs on Windows, for the test helpers that run them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace setup::testing::win32 {

struct Output {
    int status = -1;
    std::string out, err;
};

// Whether SearchPath finds the program (".exe" added when it has no extension).
bool OnPath(const std::string& tool);

// Runs args[0] (found as CreateProcess finds it) with args; texts in UTF-8, line ends as LF.
Output Run(const std::vector<std::string>& args, const std::string& workingDirectory,
           const std::vector<std::pair<std::string, std::string>>& environment, bool captureError);

} // namespace setup::testing::win32
