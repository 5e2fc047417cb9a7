// Installing into a Wine prefix: recognising one, its drive table, the choice made at start-up,
// and asking Wine's menu builder for the menu entry of a link saved there. The Windows build
// has only the start-up choice (no prefix: the system's drives and registry) and the
// announcement (nothing to do: the system's shell announces its links itself).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "DriveMap.h"
#include "Registry.h"

namespace setup {

// The variable that asks for the home map although a prefix exists: SETUP_DRIVE_MAP=home.
inline constexpr const char* kDriveMapVariable = "SETUP_DRIVE_MAP";

// Whether the host folder `dir` is a Wine prefix: it holds a dosdevices/ folder and a user.reg.
bool IsWinePrefix(const std::string& dir);

// The prefix's drive table: each entry "x:" of dosdevices/ that is or links to a folder is drive
// X:, with that folder as its root (relative links taken from dosdevices/). Device entries
// ("d::", "com1", ...) and links to nothing are left out.
DriveMap WinePrefixDriveMap(const std::string& prefix);

// What the start-up environment asks for.
struct StartupEnvironment {
    const char* winePrefix = nullptr; // $WINEPREFIX
    const char* driveMap = nullptr;   // $SETUP_DRIVE_MAP
    std::string home;                 // the user's home folder
};
struct InstallTarget {
    std::string winePrefix; // the prefix to work in; empty for the home map
    std::string warning;    // for standard error; empty when there is nothing to say
};
// SETUP_DRIVE_MAP=home: the home map. Else a non-empty WINEPREFIX: that prefix, or the home map
// with a warning when it names none. Else ~/.wine when it is a prefix, else the home map.
InstallTarget ChooseInstallTarget(const StartupEnvironment& env);

// The choice for this run, made once from the process environment (its warning written to
// standard error then); empty for the home map.
const std::string& StartupWinePrefix();
// The drive map and the registry store of the start-up choice.
DriveMap StartupDriveMap();
std::shared_ptr<RegistryStore> StartupRegistry();

// Tells the platform that a shell link was saved at `linkWinPath`. When the run works in a Wine
// prefix, the link lies inside it and `wine` is on PATH, this starts Wine's menu builder for the
// link in that prefix and returns without waiting; Wine then writes the desktop entry and icon.
// Failures are swallowed.
void AnnounceLinkSaved(std::string_view linkWinPath);

} // namespace setup
