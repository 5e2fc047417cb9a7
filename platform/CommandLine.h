// A console program's command line, in the program's own encoding (UTF-8), and its console.
#pragma once

#include <string>
#include <vector>

namespace setup {

// The arguments after the program name. On Windows they come from the wide command line, since
// the narrow argv holds them in the ANSI code page; std::cout and std::cerr, where they are a
// console, then show the program's UTF-8 text as it is.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Whether standard error goes to a terminal (a console on Windows), where long work shows its
// progress.
bool ErrorOutputIsTerminal();

// Lets a write beyond the process's file-size limit fail with the system's reason, as any
// other failed write, instead of ending the program by a signal (SIGXFSZ; Windows has none).
void IgnoreFileSizeSignal();

// Reads the local time zone once for the whole run: with TZ unset, the C library looks at the
// zone file again for every date it converts (a status query per restored file).
void ReadTimeZoneOnce();

} // namespace setup
