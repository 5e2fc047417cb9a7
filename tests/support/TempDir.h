// Temporary folders and drive maps for tests.
#pragma once

#include <filesystem>
#include <string>

#include "platform/DriveMap.h"

namespace setup::testing {

// A fresh host folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // UTF-8, as every path inside the program (on Windows string() would be the ANSI code page).
    std::string Str() const {
        const auto u8 = path_.u8string();
        return std::string(u8.begin(), u8.end());
    }

private:
    std::filesystem::path path_;
};

// Installs a drive map for the lifetime of the object and restores the previous one after.
class ScopedDriveMap {
public:
    explicit ScopedDriveMap(DriveMap map);
    ~ScopedDriveMap();

private:
    DriveMap previous_;
};

// Writes a host file (creating parent folders).
void WriteHostFile(const std::filesystem::path& path, const std::string& bytes);
// Reads a whole host file.
std::string ReadHostFile(const std::filesystem::path& path);

} // namespace setup::testing
