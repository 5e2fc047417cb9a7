// UTF-8 inside, UTF-16 at every system call: the conversions the Win32 files share.
#pragma once

#include <string>
#include <string_view>

#include "platform/Cp1252.h"

namespace setup::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

inline std::wstring Wide(std::string_view utf8) {
    const std::u16string units = Utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

inline std::string Narrow(std::wstring_view wide) {
    return Utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

// The absolute path the system makes of `path`: against the working directory, its separators
// and "." and ".." resolved, and a trailing dot or space dropped as Windows drops it, so that
// "C:\Data " is the folder C:\Data, as every file call takes it; an extended-length drive path
// ("\\?\C:\Data") loses its prefix. Empty when the system cannot complete it.
std::wstring FullPathName(std::wstring_view path);

// The C runtime's error number of the common file errors, so that their texts read as on the
// other systems ("No such file or directory", ...); 0 for the others.
int ErrnoOf(unsigned long code);

// The text for a Win32 error code: for the common file errors the C runtime's text of the
// matching error number, as on POSIX systems; for the others the system's own text without its
// trailing line break and full stop.
std::string ErrorText(unsigned long code);

} // namespace setup::win32
