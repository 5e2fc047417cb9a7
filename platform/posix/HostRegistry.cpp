// The host view of the registry: the user's XDG folders as the Shell Folders key.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "DriveMap.h"
#include "Registry.h"
#include "WinPath.h"

namespace setup {

namespace {

std::string HomeDir() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return home;
    }
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        return pw->pw_dir;
    }
    return "/";
}

// $NAME when it holds an absolute path (the XDG rule: relative values are ignored), else
// the home directory followed by `fallback`.
std::string XdgBase(const char* name, const char* fallback) {
    if (const char* value = std::getenv(name); value && value[0] == '/') {
        return value;
    }
    return HomeDir() + fallback;
}

// One entry of user-dirs.dirs, e.g. XDG_DESKTOP_DIR="$HOME/Schreibtisch". Only "$HOME/..." and
// absolute paths are valid there; anything else leaves the entry unset.
std::optional<std::string> UserDir(const std::string& key) {
    std::ifstream file(XdgBase("XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs");
    std::optional<std::string> found;
    std::string line;
    while (std::getline(file, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#' ||
            line.compare(start, key.size() + 1, key + "=") != 0) {
            continue;
        }
        std::string_view rest = std::string_view(line).substr(start + key.size() + 1);
        if (rest.empty() || rest[0] != '"') {
            continue;
        }
        std::string value;
        std::size_t i = 1;
        for (; i < rest.size() && rest[i] != '"'; ++i) {
            if (rest[i] == '\\' && i + 1 < rest.size()) {
                ++i;
            }
            value += rest[i];
        }
        if (i >= rest.size()) {
            continue; // no closing quote
        }
        if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
            value = HomeDir() + value.substr(5);
        } else if (value.empty() || value[0] != '/') {
            continue;
        }
        while (value.size() > 1 && value.back() == '/') {
            value.pop_back();
        }
        found = value; // the last entry wins, as in a shell
    }
    return found;
}

// Host folder behind each Shell Folders value of the host view; nullopt when absent.
std::optional<std::string> ShellFolderHostPath(const std::string& upperName) {
    if (upperName == "DESKTOP") {
        // The one folder the XDG rules give a fallback of its own.
        return UserDir("XDG_DESKTOP_DIR").value_or(HomeDir() + "/Desktop");
    }
    if (upperName == "PERSONAL") {
        return UserDir("XDG_DOCUMENTS_DIR");
    }
    if (upperName == "TEMPLATES") {
        return UserDir("XDG_TEMPLATES_DIR");
    }
    if (upperName == "PROGRAMS" || upperName == "START MENU") {
        return XdgBase("XDG_DATA_HOME", "/.local/share") + "/applications";
    }
    if (upperName == "STARTUP") {
        return XdgBase("XDG_CONFIG_HOME", "/.config") + "/autostart";
    }
    if (upperName == "FONTS") {
        return XdgBase("XDG_DATA_HOME", "/.local/share") + "/fonts";
    }
    return std::nullopt;
}

class HostRegistry : public MemoryRegistry {
public:
    HostRegistry() : shellFolders_(Normalise(kShellFoldersKey)) { CreateKey(kShellFoldersKey); }

    std::optional<ValueInfo> QueryValueInfo(RegKey key, const std::string& name) override {
        if (const auto data = Computed(key, name)) {
            return ValueInfo{REG_SZ, static_cast<std::uint32_t>(data->size() + 1)};
        }
        return MemoryRegistry::QueryValueInfo(key, name);
    }

    bool QueryValueData(RegKey key, const std::string& name, RegDataType& type,
                        std::uint8_t* buffer, std::uint32_t& size) override {
        if (const auto data = Computed(key, name)) {
            if (data->size() + 1 > size) {
                return false;
            }
            std::copy(data->begin(), data->end(), buffer);
            buffer[data->size()] = 0;
            size = static_cast<std::uint32_t>(data->size() + 1);
            type = REG_SZ;
            return true;
        }
        return MemoryRegistry::QueryValueData(key, name, type, buffer, size);
    }

private:
    // The Windows path of a computed Shell Folders value, worked out anew at each query so that
    // it follows the drive map and the XDG settings in force.
    std::optional<std::string> Computed(RegKey key, const std::string& name) const {
        if (PathOf(key) != shellFolders_) {
            return std::nullopt;
        }
        // Reading writes nothing: a fresh home may lack the folders, and the installation makes
        // those its shortcuts go into, once it writes them.
        const auto host = ShellFolderHostPath(UpperCase(name));
        return host ? CurrentDriveMap().ToWindows(*host) : std::nullopt;
    }

    std::string shellFolders_;
};

} // namespace

std::shared_ptr<RegistryStore> MakeHostRegistry() {
    return std::make_shared<HostRegistry>();
}

} // namespace setup
