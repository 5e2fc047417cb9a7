// The drive map: what does not depend on the host's path syntax.
#include "DriveMap.h"
#include "WinePrefix.h"

#include <cctype>

namespace setup {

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

std::optional<WinPathParts> DriveMap::Resolve(std::string_view winPath) const {
    WinPathParts parts = SplitWinPath(winPath);
    if (parts.drive == '\0') {
        if (parts.rooted) {
            parts.drive = CurrentDrive();
        } else {
            // Against the working directory, so that a leading ".." can take away its folders.
            const auto cwd = ToWindows(HostWorkingDirectory());
            if (!cwd) {
                return std::nullopt;
            }
            parts = SplitWinPath(*cwd + "\\" + std::string(winPath));
        }
    }
    if (!HasDrive(parts.drive)) {
        return std::nullopt;
    }
    return parts;
}

char DriveMap::CurrentDrive() const {
    const auto cwd = ToWindows(HostWorkingDirectory());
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
