// The drive map on Windows: Windows paths are host paths, so the default map takes every drive
// of the system onto itself. Tests install maps onto temporary folders as elsewhere.
#include "platform/DriveMap.h"

#include <cctype>

#include "Wide.h"
#include "platform/WinPath.h"

#include <windows.h>

namespace setup {

namespace {

bool IsUnc(std::string_view path) {
    return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
           (path[1] == '\\' || path[1] == '/');
}

// "\\?\C:\..." names the same file as "C:\...".
std::string_view WithoutExtendedPrefix(std::string_view path) {
    if (path.size() >= 6 && path.substr(0, 4) == "\\\\?\\" && path[5] == ':' &&
        std::isalpha(static_cast<unsigned char>(path[4]))) {
        path.remove_prefix(4);
    }
    return path;
}

// An absolute host path (drive letter first) of `path`, made absolute against the working
// directory by the system; nullopt for a UNC path or one the system cannot complete.
std::optional<WinPathParts> AbsoluteHostParts(std::string_view given) {
    const std::string_view path = WithoutExtendedPrefix(given);
    if (IsUnc(path)) {
        return std::nullopt;
    }
    WinPathParts parts = SplitWinPath(path);
    if (parts.drive == '\0' || !parts.rooted) {
        const std::wstring full = win32::FullPathName(win32::Wide(path));
        if (full.empty()) {
            return std::nullopt;
        }
        parts = SplitWinPath(win32::Narrow(full));
        if (parts.drive == '\0') {
            return std::nullopt;
        }
    }
    return parts;
}

// Host path components compare as the file system does: without regard to case.
bool SameComponent(const std::string& a, const std::string& b) {
    const std::wstring wa = win32::Wide(a), wb = win32::Wide(b);
    return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

std::string HostWorkingDirectory() {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring buf(n, L'\0');
    const DWORD got = n ? GetCurrentDirectoryW(n, buf.data()) : 0;
    if (got == 0 || got >= n) {
        return "C:\\";
    }
    buf.resize(got);
    return win32::Narrow(buf);
}

DriveMap DriveMap::Default() {
    DriveMap map;
    const DWORD drives = GetLogicalDrives();
    for (int k = 0; k < 26; ++k) {
        if (drives & (1u << k)) {
            const char letter = static_cast<char>('A' + k);
            map.Map(letter, std::string{letter, ':', '\\'});
        }
    }
    return map;
}

void DriveMap::Map(char letter, const std::string& hostRoot) {
    const auto parts = AbsoluteHostParts(hostRoot);
    // A root the system cannot place stays as given: ToHost then fails on the system's side.
    roots_[UpperLetter(letter)] = parts ? ExcludeTrailingBackslash(JoinWinPath(*parts)) : hostRoot;
}

std::optional<std::string> DriveMap::ToHost(std::string_view winPath) const {
    if (winPath.empty()) {
        return std::nullopt;
    }
    if (IsUnc(winPath)) {
        return std::string(winPath); // a network or device path has no drive to map
    }
    const auto parts = Resolve(winPath);
    if (!parts) {
        return std::nullopt;
    }
    const std::string& root = roots_.at(parts->drive);
    std::string host = root;
    for (const auto& part : parts->components) {
        host += '\\';
        host += part;
    }
    return host.size() == 2 ? host + '\\' : host; // "C:" alone would mean C:'s working folder
}

std::optional<std::string> DriveMap::ToWindows(std::string_view hostPath) const {
    const auto host = AbsoluteHostParts(hostPath);
    if (!host) {
        return std::nullopt;
    }
    char best = 0;
    std::size_t bestDepth = 0;
    for (const auto& [letter, root] : roots_) {
        const WinPathParts rootParts = SplitWinPath(root);
        if (rootParts.drive != host->drive ||
            rootParts.components.size() > host->components.size() ||
            (best != 0 && rootParts.components.size() <= bestDepth)) {
            continue;
        }
        bool prefix = true;
        for (std::size_t k = 0; k < rootParts.components.size() && prefix; ++k) {
            prefix = SameComponent(rootParts.components[k], host->components[k]);
        }
        if (prefix) {
            best = letter;
            bestDepth = rootParts.components.size();
        }
    }
    if (best == 0) {
        return std::nullopt;
    }
    std::string win{best, ':', '\\'};
    for (std::size_t k = bestDepth; k < host->components.size(); ++k) {
        if (k > bestDepth) {
            win += '\\';
        }
        win += host->components[k];
    }
    return win;
}

} // namespace setup
