// The drive map: Windows drive letters onto host directories, as an emulator's drive table.
// Every Windows path the program handles reaches the host file system through here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WinPath.h"

namespace setup {

// A drive letter in upper case, as the map keeps its letters.
inline char UpperLetter(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

class DriveMap {
public:
    DriveMap() = default;

    // C: is the user's home directory, Z: is "/".
    static DriveMap Default();

    // Maps `letter` (either case) to the host directory `hostRoot` (absolute, no trailing '/').
    void Map(char letter, const std::string& hostRoot);
    void Unmap(char letter);
    bool HasDrive(char letter) const;
    // Mapped letters, upper case, in alphabetical order.
    std::vector<char> Letters() const;
    // Host root of a mapped drive; empty when unmapped.
    std::string HostRoot(char letter) const;

    // Windows path -> host path. Both '\' and '/' separate, repeated separators collapse, "."
    // is dropped and ".." never climbs above the drive root. A path without a drive is taken
    // against the current drive (leading separator) or the working directory. nullopt when the
    // drive is not mapped or the path is empty.
    std::optional<std::string> ToHost(std::string_view winPath) const;

    // Host path -> Windows path, through the drive whose root is the longest prefix of the
    // absolute, normalised host path. nullopt when no drive covers it.
    std::optional<std::string> ToWindows(std::string_view hostPath) const;

    // The current drive: the drive of the host working directory, else 'C'.
    char CurrentDrive() const;

    bool operator==(const DriveMap&) const = default;

private:
    // The path taken apart with a mapped drive: one without a drive is taken against the
    // current drive (leading separator) or the working directory. nullopt when the drive is not
    // mapped.
    std::optional<WinPathParts> Resolve(std::string_view winPath) const;

    std::map<char, std::string> roots_;
};

// The host's working directory, in its own syntax (each platform's drive-map file).
std::string HostWorkingDirectory();

// The map that the file functions and streams use: at first the start-up choice (a Wine prefix's
// drive table or the home map, see WinePrefix.h). Tests install their own.
const DriveMap& CurrentDriveMap();
void SetCurrentDriveMap(DriveMap map);

} // namespace setup
