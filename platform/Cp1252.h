// Code page 1252, the Windows ANSI code page of the archive's texts and of shortcut strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace setup {

// CP1252 bytes to UTF-8. The five undefined bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
// C1 control characters of the same value, as Windows does, so every byte converts.
std::string Cp1252ToUtf8(std::string_view cp1252);

// UTF-8 to CP1252; nullopt when a character has no CP1252 byte or the UTF-8 is malformed.
std::optional<std::string> Utf8ToCp1252(std::string_view utf8);

// UTF-8 to CP1252 with '?' for every character CP1252 cannot hold (for display-only texts).
std::string Utf8ToCp1252Lossy(std::string_view utf8);

// UTF-8 to UTF-16 code units (malformed sequences become U+FFFD).
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-16 code units to UTF-8 (unpaired surrogates become U+FFFD).
std::string Utf16ToUtf8(std::u16string_view utf16);

} // namespace setup
