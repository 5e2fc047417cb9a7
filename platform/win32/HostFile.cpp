// File streams' host calls on Windows: wide-character Win32 file handles.
#include "platform/HostFile.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "Wide.h"
#include "platform/FileStream.h"

namespace setup::host {

namespace {
// Set from the console's handler thread; the calls it breaks off are cancelled there.
volatile long stopRequested = 0;
} // namespace

void NoteStopRequest() noexcept {
    stopRequested = 1;
}

bool StopRequested() noexcept {
    return stopRequested != 0;
}

FileHandle OpenFile(const std::string& hostPath, FileMode mode, std::string& error) {
    DWORD access = 0, disposition = 0;
    // Others may read and write a file that is being read, as with the POSIX descriptors.
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    switch (mode) {
    case FileMode::ReadRegular:
    case FileMode::OpenRead:
        access = GENERIC_READ;
        disposition = OPEN_EXISTING;
        break;
    case FileMode::Create:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        break;
    case FileMode::OpenWrite:
        access = GENERIC_WRITE;
        disposition = OPEN_EXISTING;
        break;
    }
    const std::wstring name = win32::Wide(hostPath);
    HANDLE h = CreateFileW(name.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        const DWORD attributes = GetFileAttributesW(name.c_str());
        error = mode == FileMode::ReadRegular && attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                    ? "It is a folder, not a file"
                    : win32::ErrorText(err);
        return h;
    }
    // A regular file only: a console, a port or a pipe is no volume (a read of one waits).
    if (mode == FileMode::ReadRegular) {
        const DWORD type = GetFileType(h);
        if (type != FILE_TYPE_DISK) {
            CloseHandle(h);
            error = type == FILE_TYPE_PIPE ? "It is a named pipe, not a file"
                                           : "It is a device, not a file";
            return INVALID_HANDLE_VALUE;
        }
    }
    return h;
}

void CloseFile(FileHandle file) {
    CloseHandle(file);
}

namespace {
// ReadFile and WriteFile take 32-bit counts.
constexpr std::int64_t kMaxChunk = 1 << 30;

// A failed read or write leaves its reason in errno, where the callers look for it as on POSIX
// systems (a full disk reads "No space left on device" on both).
void KeepReason() {
    const int err = win32::ErrnoOf(GetLastError());
    errno = err != 0 ? err : EIO;
}
} // namespace

std::int64_t ReadFile(FileHandle file, void* buffer, std::int64_t count) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer, static_cast<DWORD>(std::min(count, kMaxChunk)), &got, nullptr)) {
        KeepReason();
        return 0;
    }
    return got;
}

std::int64_t WriteFile(FileHandle file, const void* buffer, std::int64_t count) {
    DWORD put = 0;
    if (!::WriteFile(file, buffer, static_cast<DWORD>(std::min(count, kMaxChunk)), &put, nullptr)) {
        KeepReason();
        return 0;
    }
    return put;
}

void SeekFile(FileHandle file, std::int64_t position) {
    LARGE_INTEGER to;
    to.QuadPart = position;
    SetFilePointerEx(file, to, nullptr, FILE_BEGIN);
}

bool SyncFile(FileHandle file) {
    if (FlushFileBuffers(file)) {
        return true;
    }
    // A console or a pipe has nothing to sync.
    const DWORD err = GetLastError();
    if (err == ERROR_INVALID_HANDLE || err == ERROR_INVALID_FUNCTION) {
        return true;
    }
    KeepReason();
    return false;
}

std::int64_t FileSize(FileHandle file) {
    LARGE_INTEGER size;
    return GetFileSizeEx(file, &size) ? size.QuadPart : 0;
}

} // namespace setup::host
