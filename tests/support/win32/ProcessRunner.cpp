// Outside programs on Windows: CreateProcessW with the output read through pipes.
#include "tests/support/win32/ProcessRunner.h"

#include <windows.h>

#include <iostream>
#include <thread>

#include "platform/Cp1252.h"

namespace setup::testing::win32 {

namespace {

// Runs a program through CreateProcessW and returns its exit code and captured output. Run joins
// the arguments into one command line, makes the pipes and the environment block, starts the child
// and closes its own copies of the write ends. Drain then empties standard error on a second
// thread and standard output on the calling one, and only after that is the process waited for. If
// the start fails, the same path runs through with empty output and the status stays -1.
std::wstring Wide(const std::string& utf8) {
    const std::u16string units = Utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

// One argument as the C runtime's parser reads it back (backslashes double only before '"').
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes three: two stand for the backslash and the third
        // escapes the quote. Before any other character the count stays as it was.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// The environment block of this process with `changes` set or replaced.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a row of NUL-terminated strings closed by an empty one, so each step goes
        // past a text and its NUL.
        for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
            entries.emplace_back(e);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : changes) {
        const std::wstring prefix = Wide(name) + L"=";
        std::erase_if(entries, [&](const std::wstring& e) {
            // Compares without regard to case, as Windows treats variable names. The prefix
            // includes "=", so PATH does not match PATHEXT, and an entry shorter than the prefix
            // cannot be equal.
            return CompareStringOrdinal(
                       e.c_str(), static_cast<int>(std::min(e.size(), prefix.size())),
                       prefix.c_str(), static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
        });
        entries.push_back(prefix + Wide(value));
    }
    std::wstring block;
    for (const auto& e : entries) {
        block += e;
        block += L'\0';
    }
    // This extra NUL after the last entry's own marks the end of the block.
    block += L'\0';
    return block;
}

// A call that failed, with the system's reason, on standard error: a test that sees status -1
// then says why. Returns the reason.
DWORD ReportFailure(const char* call, const std::vector<std::string>& args) {
    const DWORD error = GetLastError();
    std::cerr << "RunTool: " << call << " failed for " << (args.empty() ? "" : args[0])
              << ": GetLastError " << error << '\n';
    return error;
}

void Drain(HANDLE pipe, std::string& sink) {
    char buffer[4096];
    DWORD got = 0;
    // ReadFile fails once the last write end is closed and the pipe is empty, which is the normal
    // way out. Drain then closes the handle, so the caller must not.
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        sink.append(buffer, got);
    }
    CloseHandle(pipe);
}

} // namespace

bool OnPath(const std::string& tool) {
    wchar_t found[MAX_PATH];
    // A path too long for the buffer still counts as found, since the result is then the size
    // needed, not 0.
    return SearchPathW(nullptr, Wide(tool).c_str(), L".exe", MAX_PATH, found, nullptr) != 0;
}

Output Run(const std::vector<std::string>& args, const std::string& workingDirectory,
           const std::vector<std::pair<std::string, std::string>>& environment, bool captureError) {
    Output result;
    if (args.empty()) {
        return result;
    }
    std::wstring line;
    for (const auto& a : args) {
        if (!line.empty()) {
            line += L' ';
        }
        AppendQuoted(line, Wide(a));
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        ReportFailure("CreatePipe", args);
        return result;
    }
    if (captureError) {
        if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
            ReportFailure("CreatePipe", args);
        }
    } else {
        errWrite = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
    }
    // Only the child's ends are inherited.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    if (errRead) {
        SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    std::wstring block = EnvironmentBlock(environment);
    const std::wstring cwd = Wide(workingDirectory);
    PROCESS_INFORMATION pi{};
    // Under load, Wine now and then loses a new process before it has started: the start fails
    // with ERROR_INTERNAL_ERROR (the child ended before its start-up was done; seen once in
    // twenty Windows stages on two loaded cores), and the program never ran. Such a start is
    // tried again; any other failure is the test's.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                 CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(),
                                 cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
        if (!started && ReportFailure("CreateProcessW", args) != ERROR_INTERNAL_ERROR) {
            break;
        }
    }
    CloseHandle(outWrite);
    if (errWrite && errWrite != INVALID_HANDLE_VALUE) {
        CloseHandle(errWrite);
    }
    // Both pipes are drained together, so that a full one cannot stall the program.
    std::thread errThread;
    if (errRead) {
        errThread = std::thread(Drain, errRead, std::ref(result.err));
    }
    Drain(outRead, result.out);
    if (errThread.joinable()) {
        errThread.join();
    }
    if (started) {
        if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0) {
            ReportFailure("WaitForSingleObject", args);
        }
        DWORD code = 0;
        if (GetExitCodeProcess(pi.hProcess, &code)) {
            result.status = static_cast<int>(code);
        } else {
            ReportFailure("GetExitCodeProcess", args);
        }
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    // Windows programs end their text lines with CR LF; the tests compare lines.
    for (std::string* text : {&result.out, &result.err}) {
        std::size_t kept = 0;
        for (std::size_t k = 0; k < text->size(); ++k) {
            if (!((*text)[k] == '\r' && k + 1 < text->size() && (*text)[k + 1] == '\n')) {
                (*text)[kept++] = (*text)[k];
            }
        }
        text->resize(kept);
    }
    return result;
}

} // namespace setup::testing::win32
