// The command line on Windows: the wide command line split as the C runtime splits it; the
// console.
#include "CommandLine.h"

#include <algorithm>
#include <iostream>
#include <streambuf>

#include "Wide.h"

// shellapi.h needs the declarations of windows.h before it.
#include <windows.h>

#include <shellapi.h>

namespace setup {

namespace {

// The program's UTF-8 text written to a console as UTF-16. The C runtime hands narrow text to a
// console byte by byte as characters of the C locale (so "ö" showed as "Ã¶"), and a console
// told to take UTF-8 instead would keep that code page for the user's later programs. Output
// redirected to a file or a pipe stays UTF-8 bytes.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }

    // Written at once, as the C runtime writes an unbuffered stream, so that standard output
    // and standard error keep their order on the screen; a character cut at the end of one
    // write waits for its rest.
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pending_.append(text, static_cast<std::size_t>(count));
        std::size_t whole = pending_.size();
        std::size_t lead = whole;
        while (lead > 0 && whole - lead < 3 &&
               (static_cast<unsigned char>(pending_[lead - 1]) & 0xC0) == 0x80) {
            --lead;
        }
        if (lead > 0) {
            const auto b = static_cast<unsigned char>(pending_[lead - 1]);
            const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (whole - (lead - 1) < length) {
                whole = lead - 1;
            }
        }
        const std::wstring wide = win32::Wide(std::string_view(pending_).substr(0, whole));
        pending_.erase(0, whole);
        DWORD written = 0;
        for (std::size_t at = 0; at < wide.size(); at += written) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
            if (!WriteConsoleW(console_, wide.data() + at, chunk, &written, nullptr) ||
                written == 0) {
                break;
            }
        }
        return count;
    }

private:
    HANDLE console_;
    std::string pending_;
};

void ShowOnConsole(std::ostream& stream, DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        // Never deleted: the standard streams are flushed after every static is gone.
        stream.rdbuf(new ConsoleBuffer(handle));
    }
}

} // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    ShowOnConsole(std::cout, STD_OUTPUT_HANDLE);
    ShowOnConsole(std::cerr, STD_ERROR_HANDLE);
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
