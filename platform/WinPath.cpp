// Windows path texts.
#include "WinPath.h"

#include <algorithm>

namespace setup {

namespace {
// Index of the last '\' or ':', or npos.
std::size_t LastDelimiter(std::string_view path) {
    // A '/' is no delimiter here and stays part of a name, whereas SplitWinPathTail separates at
    // both slashes.
    return path.find_last_of("\\:");
}
} // namespace

std::string ExtractFileName(std::string_view path) {
    const auto i = LastDelimiter(path);
    // A path ending in a delimiter gives an empty name, since substr accepts a start equal to the
    // length.
    return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

std::string ExtractFilePath(std::string_view path) {
    const auto i = LastDelimiter(path);
    return i == std::string_view::npos ? std::string() : std::string(path.substr(0, i + 1));
}

std::string ExtractFileDir(std::string_view path) {
    auto i = LastDelimiter(path);
    if (i == std::string_view::npos) {
        return {};
    }
    // Keep the backslash of a drive root ("C:\") and the colon of a bare drive ("C:").
    if (i > 0 && path[i] == '\\' && path[i - 1] != ':' && path[i - 1] != '\\') {
        // "C:\a\b.txt" has its last delimiter at index 4 and gives "C:\a".
        return std::string(path.substr(0, i));
    }
    // A leading or doubled backslash is kept too: "\a" gives "\".
    return std::string(path.substr(0, i + 1));
}

std::string ExtractFileExt(std::string_view path) {
    // Searching for all three characters at once finds whichever comes last, so the dot in
    // "C:\v1.2\setup" is not taken for an extension.
    const auto dot = path.find_last_of(".\\:");
    if (dot == std::string_view::npos || path[dot] != '.') {
        return {};
    }
    return std::string(path.substr(dot));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
    // Only the last extension is replaced: "a.tar.gz" with ".zip" becomes "a.tar.zip".
    const auto dot = path.find_last_of(".\\:");
    const std::string_view stem =
        (dot != std::string_view::npos && path[dot] == '.') ? path.substr(0, dot) : path;
    std::string result(stem);
    result += ext;
    return result;
}

std::string IncludeTrailingBackslash(std::string_view path) {
    std::string result(path);
    if (!result.empty() && result.back() != '\\') {
        result += '\\';
    }
    return result;
}

std::string ExcludeTrailingBackslash(std::string_view path) {
    // One backslash at most goes, even that of a drive root: "C:\" becomes "C:".
    if (!path.empty() && path.back() == '\\') {
        path.remove_suffix(1);
    }
    return std::string(path);
}

WinPathParts SplitWinPathTail(std::string_view tail) {
    WinPathParts parts;
    parts.rooted = !tail.empty() && (tail[0] == '\\' || tail[0] == '/');
    std::size_t i = 0;
    while (i <= tail.size()) {
        // Capping npos at the length ends the last component there and keeps j + 1 from wrapping
        // to 0, which would restart the loop.
        const auto j = std::min(tail.find_first_of("\\/", i), tail.size());
        const std::string_view part = tail.substr(i, j - i);
        if (part == "..") {
            // Set even when nothing is left to remove: "a\..\..\b" leaves only "b", and this flag
            // alone tells that the path tried to climb.
            parts.parentRef = true;
            if (!parts.components.empty()) {
                parts.components.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.components.emplace_back(part);
        }
        i = j + 1;
    }
    return parts;
}

WinPathParts SplitWinPath(std::string_view path) {
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const bool hasDrive = path.size() >= 2 && path[1] == ':' && isLetter(path[0]);
    if (!hasDrive) {
        return SplitWinPathTail(path);
    }
    // The tail decides rooted, so "c:x" gives drive C, not rooted, with the component "x".
    WinPathParts parts = SplitWinPathTail(path.substr(2));
    parts.drive = UpperCase(path.substr(0, 1))[0];
    return parts;
}

std::string JoinWinPath(const WinPathParts& parts) {
    std::string path;
    if (parts.drive != '\0') {
        path += parts.drive;
        path += ":\\";
    } else if (parts.rooted) {
        path += '\\';
    } else if (!parts.components.empty() && SplitWinPath(parts.components[0]).drive != '\0') {
        path += ".\\"; // a relative first component "x:" must not read as a drive
    }
    for (std::size_t k = 0; k < parts.components.size(); ++k) {
        if (k > 0) {
            path += '\\';
        }
        path += parts.components[k];
    }
    return path;
}

bool HasWindowsName(std::string_view hostName) {
    return !hostName.empty() && hostName != "." && hostName != ".." &&
           hostName.find_first_of("\\:") == std::string_view::npos;
}

std::string UpperCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

std::string Trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
    // trimmed as blanks.
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') {
        ++b;
    }
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') {
        --e;
    }
    return std::string(text.substr(b, e - b));
}

} // namespace setup
