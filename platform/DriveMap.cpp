// The drive map between Windows paths and host paths.
#include "DriveMap.h"
#include "WinePrefix.h"

#include <cctype>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "WinPath.h"

namespace setup {

namespace {

char UpperLetter(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Host path components: split on '/', dropping empty and "." components and resolving ".."
// lexically without ever climbing above "/". (Windows paths have their own splitter.)
std::vector<std::string> HostComponents(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        const auto j = path.find('/', i);
        const auto part = path.substr(i, (j == std::string_view::npos ? path.size() : j) - i);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        if (j == std::string_view::npos) {
            break;
        }
        i = j + 1;
    }
    return parts;
}

std::string HostCwd() {
    std::string buf(4096, '\0');
    if (getcwd(buf.data(), buf.size()) == nullptr) {
        return "/";
    }
    buf.resize(buf.find('\0'));
    return buf;
}

std::string HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return home;
    }
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/";
}

std::string NormalHostRoot(std::string root) {
    auto parts = HostComponents(root);
    std::string out;
    for (const auto& p : parts) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}

} // namespace

DriveMap DriveMap::Default() {
    DriveMap map;
    map.Map('C', HomeDirectory());
    map.Map('Z', "/");
    return map;
}

void DriveMap::Map(char letter, std::string hostRoot) {
    roots_[UpperLetter(letter)] = NormalHostRoot(std::move(hostRoot));
}

void DriveMap::Unmap(char letter) {
    roots_.erase(UpperLetter(letter));
}

bool DriveMap::HasDrive(char letter) const {
    return roots_.count(UpperLetter(letter)) != 0;
}

std::vector<char> DriveMap::Letters() const {
    std::vector<char> letters;
    for (const auto& [letter, root] : roots_) {
        letters.push_back(letter);
    }
    return letters;
}

std::string DriveMap::HostRoot(char letter) const {
    const auto it = roots_.find(UpperLetter(letter));
    return it == roots_.end() ? std::string() : it->second;
}

std::optional<std::string> DriveMap::ToHost(std::string_view winPath) const {
    if (winPath.empty()) {
        return std::nullopt;
    }
    WinPathParts parts = SplitWinPath(winPath);
    if (parts.drive == '\0') {
        if (parts.rooted) {
            parts.drive = CurrentDrive();
        } else {
            // Against the working directory, so that a leading ".." can take away its folders.
            const auto cwd = ToWindows(HostCwd());
            if (!cwd) {
                return std::nullopt;
            }
            parts = SplitWinPath(*cwd + "\\" + std::string(winPath));
        }
    }
    const auto it = roots_.find(parts.drive);
    if (it == roots_.end()) {
        return std::nullopt;
    }
    std::string host = it->second == "/" ? std::string() : it->second;
    for (const auto& part : parts.components) {
        host += '/';
        host += part;
    }
    return host.empty() ? std::string("/") : host;
}

std::optional<std::string> DriveMap::ToWindows(std::string_view hostPath) const {
    std::string absolute;
    if (hostPath.empty() || hostPath[0] != '/') {
        absolute = HostCwd() + "/" + std::string(hostPath);
        hostPath = absolute;
    }
    const auto parts = HostComponents(hostPath);
    char best = 0;
    std::size_t bestDepth = 0;
    for (const auto& [letter, root] : roots_) {
        const auto rootParts = HostComponents(root);
        if (rootParts.size() > parts.size() || (best != 0 && rootParts.size() <= bestDepth)) {
            continue;
        }
        bool prefix = true;
        for (std::size_t k = 0; k < rootParts.size() && prefix; ++k) {
            prefix = rootParts[k] == parts[k];
        }
        if (prefix) {
            best = letter;
            bestDepth = rootParts.size();
        }
    }
    if (best == 0) {
        return std::nullopt;
    }
    std::string win{best, ':', '\\'};
    for (std::size_t k = bestDepth; k < parts.size(); ++k) {
        if (k > bestDepth) {
            win += '\\';
        }
        win += parts[k];
    }
    return win;
}

char DriveMap::CurrentDrive() const {
    const auto cwd = ToWindows(HostCwd());
    return cwd ? (*cwd)[0] : 'C';
}

namespace {
DriveMap& GlobalMap() {
    // A Wine prefix's drive table or the home map, decided once (see WinePrefix.h).
    static DriveMap map = StartupDriveMap();
    return map;
}
} // namespace

const DriveMap& CurrentDriveMap() {
    return GlobalMap();
}

void SetCurrentDriveMap(DriveMap map) {
    GlobalMap() = std::move(map);
}

} // namespace setup
