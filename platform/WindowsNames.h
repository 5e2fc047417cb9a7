// File and folder names as Windows reads them: the characters it refuses, the dots and blanks it
// drops from the end of a name, and the device names it finds in every folder. The one home of
// these rules for the archive writer, the tree walk on Windows and the wizard's destination.
#pragma once

#include <string>
#include <string_view>

namespace setup {

// A character Windows refuses in a name, besides the separators: a control character (below
// 0x20) or one of < > : " | ? *.
bool IsRefusedNameCharacter(char c);

// Whether Windows takes the name for a device: CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9,
// in any case, also with an extension ("nul.txt") and once the trailing dots and blanks that
// Windows drops are gone ("CON. ").
bool IsDeviceName(std::string_view name);

// The name without the dots and blanks that end it, which Windows drops ("Lumaxon99. ." is
// "Lumaxon99"). "." and ".." are steps of a path, not names, and stay as they are.
std::string_view WindowsReadName(std::string_view name);

// The first reason, in this order, why Windows cannot hold a name as it stands.
enum class WindowsNameFault {
    None,
    RefusedCharacter, // holds a character of IsRefusedNameCharacter
    DroppedEnd,       // ends in a dot or a blank, which Windows drops
    DeviceName,       // IsDeviceName
};
WindowsNameFault CheckWindowsName(std::string_view name);

// A path with each of its names, between '\' or '/', as WindowsReadName reads it; the separators
// stay as they stand.
std::string WindowsReadPath(std::string_view path);

} // namespace setup
