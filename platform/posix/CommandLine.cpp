// The command line on POSIX hosts: argv as given (UTF-8 names and texts).
#include "CommandLine.h"

namespace setup {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

} // namespace setup
