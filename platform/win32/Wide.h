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
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()),
                                           wide.size()));
}

// The system's text for a Win32 error code, without the trailing line break and full stop, in
// the way strerror gives it on POSIX.
std::string ErrorText(unsigned long code);

} // namespace setup::win32
