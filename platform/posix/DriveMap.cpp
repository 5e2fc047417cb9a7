// The drive map on POSIX hosts: Windows drives onto host directories.
#include "DriveMap.h"

#include <cctype>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "WinPath.h"

namespace setup {

namespace {

// Host path components: split on '/', dropping empty and "." components and resolving ".."
// lexically without ever climbing above "/". (Windows paths have their own splitter.)
std::vector<std::string> HostComponents(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    // The <= lets a path ending in '/' give one last, empty part, which is then dropped.
    // "/a//b/../c/" gives "a" and "c".
    while (i <= path.size()) {
        const auto j = path.find('/', i);
        const auto part = path.substr(i, (j == std::string_view::npos ? path.size() : j) - i);
        if (part == "..") {
            // A ".." with nothing left to remove is ignored, so "/../etc" is the same as "/etc".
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

// HOME counts only when it is absolute; otherwise the user's passwd entry is used, and "/" when
// that gives no directory.
std::string HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return home;
    }
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/";
}

std::string NormalHostRoot(const std::string& root) {
    auto parts = HostComponents(root);
    std::string out;
    for (const auto& p : parts) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}

} // namespace

std::string HostWorkingDirectory() {
    std::string buf(4096, '\0');
    if (getcwd(buf.data(), buf.size()) == nullptr) {
        return "/";
    }
    // getcwd ends the path with a null inside the larger buffer, so the string is cut there.
    buf.resize(buf.find('\0'));
    return buf;
}

DriveMap DriveMap::Default() {
    DriveMap map;
    map.Map('C', HomeDirectory());
    map.Map('Z', "/");
    return map;
}

void DriveMap::Map(char letter, const std::string& hostRoot) {
    roots_[UpperLetter(letter)] = NormalHostRoot(hostRoot);
}

std::optional<std::string> DriveMap::ToHost(std::string_view winPath) const {
    if (winPath.empty()) {
        return std::nullopt;
    }
    const auto parts = Resolve(winPath);
    if (!parts) {
        return std::nullopt;
    }
    const std::string& root = roots_.at(parts->drive);
    // The root "/" is taken as empty, since each component brings its own '/'. Otherwise a file
    // "etc" on that drive would become "//etc".
    std::string host = root == "/" ? std::string() : root;
    for (const auto& part : parts->components) {
        host += '/';
        host += part;
    }
    return host.empty() ? std::string("/") : host;
}

std::optional<std::string> DriveMap::ToWindows(std::string_view hostPath) const {
    std::string absolute;
    if (hostPath.empty() || hostPath[0] != '/') {
        absolute = HostWorkingDirectory() + "/" + std::string(hostPath);
        // The view now points into `absolute`, which is declared outside the block so that it
        // outlives it.
        hostPath = absolute;
    }
    const auto parts = HostComponents(hostPath);
    char best = 0;
    std::size_t bestDepth = 0;
    for (const auto& [letter, root] : roots_) {
        const auto rootParts = HostComponents(root);
        // The deepest root that holds the path wins. On equal depth the drive met first is kept.
        if (rootParts.size() > parts.size() || (best != 0 && rootParts.size() <= bestDepth)) {
            continue;
        }
        bool prefix = true;
        for (std::size_t k = 0; k < rootParts.size() && prefix; ++k) {
            // Whole components are compared, so "/home/user2" is not taken to lie under
            // "/home/user".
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
    // The root's own components are left out: with C on "/home/u", "/home/u/docs/a.txt" becomes
    // "C:\docs\a.txt", and "/home/u" itself becomes "C:\".
    std::string win{best, ':', '\\'};
    for (std::size_t k = bestDepth; k < parts.size(); ++k) {
        if (k > bestDepth) {
            win += '\\';
        }
        win += parts[k];
    }
    return win;
}

} // namespace setup
