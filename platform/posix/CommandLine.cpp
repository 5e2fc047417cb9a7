// The command line on POSIX hosts: argv as given (UTF-8 names and texts); the terminal.
#include "CommandLine.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>

namespace setup {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

bool ErrorOutputIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

void IgnoreFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

void ReadTimeZoneOnce() {
    // The zone the C library takes when TZ is unset, named so that it is read once.
    if (std::getenv("TZ") == nullptr) {
        ::setenv("TZ", ":/etc/localtime", 0);
    }
    ::tzset();
}

} // namespace setup
