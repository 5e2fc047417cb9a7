// Windows path texts: name part, directory part, extension, as the system's file-name functions
// treat them. Pure text operations; nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>

namespace setup {

// True for the two characters that end a directory part: '\' and ':'.
constexpr bool IsPathDelimiter(char c) { return c == '\\' || c == ':'; }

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

// ASCII upper-casing: a..z become A..Z, every other byte is unchanged.
std::string UpperCase(std::string_view text);

// Removes leading and trailing blanks and control characters (bytes up to 0x20).
std::string Trim(std::string_view text);

} // namespace setup
