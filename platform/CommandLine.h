// The command line of a console program, in the program's own encoding (UTF-8).
#pragma once

#include <string>
#include <vector>

namespace setup {

// The arguments after the program name. On Windows they come from the wide command line, since
// the narrow argv holds them in the ANSI code page; the console is then set to show UTF-8.
std::vector<std::string> ProgramArguments(int argc, char** argv);

} // namespace setup
