// The command line on Windows: the wide command line split as the C runtime splits it; the
// console.
#include "CommandLine.h"

#include "Wide.h"

// shellapi.h needs the declarations of windows.h before it.
#include <windows.h>

#include <shellapi.h>

namespace setup {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    // The texts the program writes are UTF-8; a console shows them so only when told.
    SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc)
                        : std::vector<std::string>();
    }
    std::vector<std::string> words;
    for (int k = 1; k < count; ++k) {
        words.push_back(win32::Narrow(wide[k]));
    }
    LocalFree(wide);
    return words;
}

bool ErrorOutputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void IgnoreFileSizeSignal() {}

void ReadTimeZoneOnce() {}

} // namespace setup
