// Runs an outside program (a parser that reads back what the system wrote) and captures its output.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace setup::testing {

// Whether an executable of that name is on PATH.
bool OnPath(const std::string& tool);

struct ToolResult {
    int status = -1; // exit status; -1 when it could not run or did not exit normally
    std::string out; // standard output
    std::string err; // standard error, when asked for (dropped otherwise)
};

struct RunOptions {
    std::string workingDirectory;                                 // empty: the test's own
    std::vector<std::pair<std::string, std::string>> environment; // set or replaced
    bool captureError = false;
};

// Runs args[0] (from PATH unless it holds a '/') with args, without a shell, under a UTF-8
// locale.
ToolResult RunTool(const std::vector<std::string>& args, const RunOptions& options = {});

// What lnkinfo prints of a shortcut: its "\tName\t\t: value" lines by name, and its
// "\tContains ..." lines.
struct LnkInfo {
    std::map<std::string, std::string> fields;
    std::set<std::string> contains;
};
LnkInfo ParseLnkInfo(const std::string& lnkinfoOutput);

} // namespace setup::testing
