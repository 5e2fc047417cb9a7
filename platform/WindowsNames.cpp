// File and folder names as Windows reads them.
#include "WindowsNames.h"

#include <algorithm>
#include <cstring>

#include "WinPath.h"

namespace setup {

bool IsRefusedNameCharacter(char c) {
    // Unsigned, so that the bytes of UTF-8 text from 0x80 up do not count as negative and fall
    // below 0x20.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || (c != '\0' && std::strchr("<>:\"|?*", c) != nullptr);
}

bool IsDeviceName(std::string_view name) {
    name = WindowsReadName(name);
    // Cut at the first dot, not the last: "nul.tar.gz" gives "nul". Without a dot the whole name
    // stays.
    std::string_view base = name.substr(0, name.find('.'));
    // "CON .txt" is the console too: the blanks before the extension go as well.
    while (!base.empty() && base.back() == ' ') {
        base.remove_suffix(1);
    }
    const std::string upper = UpperCase(base);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") {
        return true;
    }
    // The length is tested first, so upper[3] exists; "COM10" and "COM0" are no devices.
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '1' && upper[3] <= '9';
}

std::string_view WindowsReadName(std::string_view name) {
    if (name == "." || name == "..") {
        return name;
    }
    const std::size_t end = name.find_last_not_of(". ");
    // A name of nothing but dots and blanks, such as "...", becomes empty. The result views the
    // caller's text.
    return end == std::string_view::npos ? std::string_view() : name.substr(0, end + 1);
}

WindowsNameFault CheckWindowsName(std::string_view name) {
    if (std::any_of(name.begin(), name.end(), IsRefusedNameCharacter)) {
        return WindowsNameFault::RefusedCharacter;
    }
    // "." and ".." are faulted here too, although WindowsReadName keeps them; an empty name
    // passes.
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        return WindowsNameFault::DroppedEnd;
    }
    if (IsDeviceName(name)) {
        return WindowsNameFault::DeviceName;
    }
    return WindowsNameFault::None;
}

std::string WindowsReadPath(std::string_view path) {
    std::string result;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find_first_of("\\/", start);
        // For the last name `end` is npos, and substr clamps the huge count to the rest. "a. \b."
        // becomes "a\b".
        result += WindowsReadName(path.substr(start, end - start));
        if (end == std::string_view::npos) {
            return result;
        }
        result += path[end];
        start = end + 1;
    }
}

} // namespace setup
