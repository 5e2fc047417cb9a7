// HKEY_CURRENT_USER of a Wine prefix: its user.reg, read into memory and never written back.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Registry.h"

namespace setup {

// Largest user.reg read; a longer file is read up to here, as if cut off.
inline constexpr std::size_t kMaxUserRegBytes = 64u << 20;

// Adds the keys and values of a user.reg text (Wine's "WINE REGISTRY Version 2" format) to
// `into`. Key lines are bracketed paths with Wine's escapes, followed by a stamp; values are
// `"name"=` or `@=` (the default value) with "text", str(n):"text", dword:XXXXXXXX, hex:.. or
// hex(n):.. data, hex lists continuing over lines that end in '\'. Texts arrive as UTF-16 escapes
// and are stored as UTF-8 with one terminating zero. A text without the header adds nothing; a
// line that does not parse is skipped, and so are the values of a key line that does not parse.
void ParseUserReg(std::string_view text, MemoryRegistry& into);

// A store holding the prefix's user.reg as it was when the store was made. Keys created through
// it live in memory only: the prefix's wineserver owns the file and rewrites it. A missing or
// unreadable file gives an empty store.
std::shared_ptr<MemoryRegistry> MakeWineRegistry(const std::string& userRegHostPath);

} // namespace setup
