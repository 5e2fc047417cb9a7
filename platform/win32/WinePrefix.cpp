// The start-up choice on Windows: there is no prefix to choose, the program runs in the system
// it installs into (Windows itself, or a prefix that Wine runs it in). The drive map is the
// system's drives, the registry the system's, and the shell announces its own links.
#include "WinePrefix.h"

namespace setup {

const InstallTarget& StartupTarget() {
    static const InstallTarget none;
    return none;
}

const std::string& StartupWinePrefix() {
    return StartupTarget().winePrefix;
}

void BeginMakingPrefix() {}

PrefixOutcome FinishMakingPrefix(const std::function<void()>&, const std::function<bool()>&) {
    return PrefixOutcome::NothingToMake;
}

bool MakingPrefix() {
    return false;
}

void AbandonMakingPrefix() {}

DriveMap StartupDriveMap() {
    return DriveMap::Default();
}

std::shared_ptr<RegistryStore> StartupRegistry() {
    return MakeHostRegistry();
}

void AnnounceLinkSaved(std::string_view) {}

bool WaitForMenuBuilders(std::chrono::milliseconds) {
    return true;
}

} // namespace setup
