// Windows path texts: name part, directory part, extension, as the system's file-name functions
// treat them. Pure text operations; nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace setup {

// The text after the last '\' or ':'; the whole text when it has neither.
std::string ExtractFileName(std::string_view path);

// Everything up to and including the last '\' or ':' (empty when there is neither).
std::string ExtractFilePath(std::string_view path);

// The directory part without its trailing '\', except that a drive root keeps it ("C:\").
std::string ExtractFileDir(std::string_view path);

// From the last '.' to the end, dot included, when that '.' follows every '\' and ':'; else empty.
std::string ExtractFileExt(std::string_view path);

// Replaces the extension (or appends when there is none); `ext` includes its dot.
std::string ChangeFileExt(std::string_view path, std::string_view ext);

// The path with a trailing '\' unless it already ends in one (an empty path stays empty).
std::string IncludeTrailingBackslash(std::string_view path);
// The path without a trailing '\'.
std::string ExcludeTrailingBackslash(std::string_view path);

// A Windows path taken apart the one way every mapping of Windows paths onto host folders
// reads it: both '\' and '/' separate, repeated separators collapse, "." is dropped and ".."
// removes the component before it but never climbs above the start.
struct WinPathParts {
    // The drive letter, upper case; '\0' when the path names none.
    char drive = '\0';
    // A separator follows the drive (or begins a path without one).
    bool rooted = false;
    // Never empty, "." or "..", and never holding a separator.
    std::vector<std::string> components;
    // A ".." was met (it removed the component before it, or there was none to remove).
    bool parentRef = false;
};

// Splits a whole path: an ASCII letter and ':' at its start are its drive.
WinPathParts SplitWinPath(std::string_view path);
// Splits a path that has no drive part, such as a stored name's tail that is appended to a
// folder: a leading "X:" is an ordinary component here.
WinPathParts SplitWinPathTail(std::string_view tail);
// "X:\a\b" for a path with a drive ("X:\" with no components); the components joined by '\'
// for one without, with a leading '\' when rooted, or ".\" when the first component would
// read as a drive.
std::string JoinWinPath(const WinPathParts& parts);

// Whether a host file name (one component) can be written as a Windows path component that
// leads back to it: not empty, not "." or "..", and holding neither '\' nor ':', which separate
// Windows paths ('/' cannot occur in a host name).
bool HasWindowsName(std::string_view hostName);

// ASCII upper-casing: a..z become A..Z, every other byte is unchanged.
std::string UpperCase(std::string_view text);

// Removes leading and trailing blanks and control characters (bytes up to 0x20).
std::string Trim(std::string_view text);

} // namespace setup
