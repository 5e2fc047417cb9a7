// Runs an outside program (a parser that reads back what the system wrote) and captures its output.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace setup::testing {

// Whether an executable of that name is on PATH.
bool OnPath(const std::string& tool);

struct ToolResult {
    int status = -1; // exit status; -1 when it could not run or did not exit normally
    std::string out; // standard output (standard error is dropped)
};

// Runs args[0] from PATH with args, without a shell, under a UTF-8 locale.
ToolResult RunTool(const std::vector<std::string>& args);

// What lnkinfo prints of a shortcut: its "\tName\t\t: value" lines by name, and its
// "\tContains ..." lines.
struct LnkInfo {
    std::map<std::string, std::string> fields;
    std::set<std::string> contains;
};
LnkInfo ParseLnkInfo(const std::string& lnkinfoOutput);

} // namespace setup::testing
