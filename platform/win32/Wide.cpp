// The system's error texts and full path names.
#include "Wide.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

namespace setup::win32 {

std::wstring FullPathName(std::wstring_view path) {
    std::wstring given(path);
    // "\\?\" takes the rest literally; the tool's names go through the drive paths.
    if (given.size() >= 6 && given.compare(0, 4, L"\\\\?\\") == 0 && given[5] == L':' &&
        ((given[4] >= L'A' && given[4] <= L'Z') || (given[4] >= L'a' && given[4] <= L'z'))) {
        // Only a drive form such as "\\?\C:\Data" gets here, with the letter at index 4 and the
        // colon at 5; "\\?\UNC\..." has N at 5 and keeps its prefix.
        given.erase(0, 4);
    }
    // With no buffer the call returns the size needed including the terminating zero, 8 for
    // "C:\Data"; the second call returns 7, the length without it.
    const DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    const DWORD got = n ? GetFullPathNameW(given.c_str(), n, full.data(), nullptr) : 0;
    // A result of n or more means the path outgrew the buffer between the two calls, so its
    // contents can't be used.
    if (got == 0 || got >= n) {
        return {};
    }
    full.resize(got);
    return full;
}

int ErrnoOf(unsigned long code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    default:
        // Callers test for 0: ErrorText turns to the system's message, KeepReason in HostFile.cpp
        // to EIO.
        return 0;
    }
}

std::string ErrorText(unsigned long code) {
    if (const int err = ErrnoOf(code)) {
        return std::strerror(err);
    }
    wchar_t* buffer = nullptr;
    // The system allocates the buffer and stores its address through the cast pointer, so
    // LocalFree must release it after the copy. Inserts stay unexpanded because no arguments are
    // passed.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n != 0 && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) {
        LocalFree(buffer);
    }
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    return text.empty() ? "Error " + std::to_string(code) : Narrow(text);
}

} // namespace setup::win32
