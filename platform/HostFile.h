// The host's file calls under the file streams and the file functions: POSIX descriptors or Win32
// handles, chosen by the build (posix/HostFile.cpp, win32/HostFile.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace setup {

enum class FileMode;
struct DiskFreeQueries;

namespace host {

#ifdef _WIN32
using FileHandle = void*; // HANDLE
inline const FileHandle kNoFile = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
#else
using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;
#endif

#ifndef _WIN32
// What a file of this type is, as a refusal names it ("a named pipe"); for what is no regular
// file.
std::string KindName(unsigned mode);
#endif

// Opens `hostPath` in `mode` (a directory is refused); kNoFile on failure, with the system's
// reason in `error`.
FileHandle OpenFile(const std::string& hostPath, FileMode mode, std::string& error);
void CloseFile(FileHandle file);
// Up to `count` bytes at the file position; 0 at the end or on failure.
std::int64_t ReadFile(FileHandle file, void* buffer, std::int64_t count);
// Up to `count` bytes; how many were taken (0 on failure).
std::int64_t WriteFile(FileHandle file, const void* buffer, std::int64_t count);
void SeekFile(FileHandle file, std::int64_t position);
// Writes what the file holds through to the disk; false on failure (reason in LastErrorText).
bool SyncFile(FileHandle file);
// The system's reason for the last failed call of the calling thread ("No space left on
// device").
std::string LastErrorText();
std::int64_t FileSize(FileHandle file);

// A stop the tool was asked for (an interrupt), noted from its signal handler: from then on a
// host call that a signal broke off is not started again but fails, so that the tool ends even
// while it waits in one.
void NoteStopRequest() noexcept;
bool StopRequested() noexcept;

// The system's two free-space queries, as DiskFree() hands them out until a test replaces them.
DiskFreeQueries SystemDiskFreeQueries();

} // namespace host
} // namespace setup
