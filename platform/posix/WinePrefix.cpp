// The start-up choice between a Wine prefix and the home map, and the prefix's drive table.
#include "WinePrefix.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "Process.h"
#include "WineRegistry.h"

namespace setup {

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The target of a symbolic link; nullopt for anything else.
std::optional<std::string> LinkTarget(const std::string& path) {
    std::string buf(4096, '\0');
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) {
        return std::nullopt;
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// An absolute folder path in the drive map's normal form (single separators, no "." or "..",
// no trailing '/'), so that host paths from the map can be compared with it.
std::string NormalFolder(const std::string& path) {
    DriveMap normaliser;
    normaliser.Map('C', path);
    return normaliser.HostRoot('C');
}

} // namespace

bool IsWinePrefix(const std::string& dir) {
    return !dir.empty() && IsDirectory(dir + "/dosdevices") && IsFile(dir + "/user.reg");
}

DriveMap WinePrefixDriveMap(const std::string& prefix) {
    DriveMap map;
    const std::string devices = prefix + "/dosdevices";
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(devices.c_str()), closedir);
    if (!dir) {
        return map;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name.size() != 2 || name[1] != ':' ||
            std::isalpha(static_cast<unsigned char>(name[0])) == 0) {
            continue;
        }
        const std::string path = devices + "/" + std::string(name);
        if (!IsDirectory(path)) {
            continue;
        }
        const auto target = LinkTarget(path);
        if (!target) {
            map.Map(name[0], path); // a folder standing there itself
        } else {
            map.Map(name[0], (*target)[0] == '/' ? *target : devices + "/" + *target);
        }
    }
    return map;
}

InstallTarget ChooseInstallTarget(const StartupEnvironment& env) {
    InstallTarget target;
    target.wineMissing = !env.wineOnPath;
    if (env.driveMap != nullptr && *env.driveMap != '\0') {
        if (std::string_view(env.driveMap) == "home") {
            return target;
        }
        target.warning = std::string(kDriveMapVariable) + "=" + env.driveMap +
                         " is not understood (only \"home\" is); ignored.";
    }
    auto note = [&](const std::string& line) {
        target.warning += (target.warning.empty() ? "" : "\n") + line;
    };
    if (env.winePrefix != nullptr && *env.winePrefix != '\0') {
        const std::string prefix = env.winePrefix;
        if (prefix[0] != '/') {
            note("WINEPREFIX=" + prefix +
                 " is not an absolute path, so it names no Wine prefix; installing into the home "
                 "folder.");
        } else if (env.wineOnPath && !Exists(prefix)) {
            target.makePrefix = NormalFolder(prefix);
        } else if (!IsWinePrefix(prefix)) {
            note("WINEPREFIX=" + prefix +
                 " names no Wine prefix (it lacks a dosdevices folder or a user.reg); installing "
                 "into the home folder.");
        } else {
            target.winePrefix = NormalFolder(prefix);
        }
        return target;
    }
    if (!env.home.empty() && IsWinePrefix(env.home + "/.wine")) {
        target.winePrefix = NormalFolder(env.home + "/.wine");
    } else if (!env.home.empty() && env.wineOnPath && !Exists(env.home + "/.wine")) {
        target.makePrefix = NormalFolder(env.home + "/.wine");
    }
    return target;
}

namespace {

// The prefix the run works in, once chosen or made.
std::string& WorkingPrefix() {
    static std::string prefix = StartupTarget().winePrefix;
    return prefix;
}

std::unique_ptr<PrefixMaker>& StartupMaker() {
    static std::unique_ptr<PrefixMaker> maker;
    return maker;
}

} // namespace

const InstallTarget& StartupTarget() {
    static const InstallTarget target = [] {
        StartupEnvironment env;
        env.winePrefix = std::getenv("WINEPREFIX");
        env.driveMap = std::getenv(kDriveMapVariable);
        env.home = DriveMap::Default().HostRoot('C');
        env.wineOnPath = FindProgramOnPath("wine") && FindProgramOnPath("wineboot");
        InstallTarget chosen = ChooseInstallTarget(env);
        if (!chosen.warning.empty()) {
            std::cerr << "setup: " << chosen.warning << '\n';
        }
        return chosen;
    }();
    return target;
}

const std::string& StartupWinePrefix() {
    return WorkingPrefix();
}

PrefixMaker::PrefixMaker(std::string prefix) : prefix_(std::move(prefix)) {
    result_ = std::async(std::launch::async, [prefix = prefix_] {
        const auto wineboot = FindProgramOnPath("wineboot");
        if (!wineboot) {
            return false;
        }
        // Without a display: Wine would otherwise put up a window of its own saying that the
        // prefix is being updated, over the wizard the user is reading. The prefix comes out the
        // same either way.
        const std::vector<std::pair<std::string, std::string>> env = {
            {"WINEPREFIX", prefix}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
        const auto status = RunAndWait({*wineboot, "-i"}, env);
        // The registry files are written by the prefix's server when it is done with them.
        if (const auto server = FindProgramOnPath("wineserver")) {
            RunAndWait({*server, "-w"}, env);
        }
        return status && IsWinePrefix(prefix);
    });
}

PrefixMaker::~PrefixMaker() {
    if (result_.valid()) {
        result_.wait();
    }
}

bool PrefixMaker::Done() const {
    return made_.has_value() ||
           result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool PrefixMaker::Wait(const std::function<void()>& pump) {
    if (!made_) {
        while (result_.wait_for(std::chrono::milliseconds(pump ? 30 : 1000)) !=
               std::future_status::ready) {
            if (pump) {
                pump();
            }
        }
        made_ = result_.get();
    }
    return *made_;
}

void BeginMakingPrefix() {
    const InstallTarget& target = StartupTarget();
    if (!target.makePrefix.empty() && !StartupMaker()) {
        StartupMaker() = std::make_unique<PrefixMaker>(target.makePrefix);
    }
}

PrefixOutcome FinishMakingPrefix(const std::function<void()>& pump) {
    BeginMakingPrefix();
    PrefixMaker* maker = StartupMaker().get();
    if (maker == nullptr) {
        return PrefixOutcome::NothingToMake;
    }
    if (!maker->Wait(pump)) {
        return PrefixOutcome::Failed;
    }
    if (WorkingPrefix() != maker->Prefix()) {
        WorkingPrefix() = maker->Prefix();
        SetCurrentDriveMap(WinePrefixDriveMap(maker->Prefix()));
        SetCurrentRegistry(nullptr);
    }
    return PrefixOutcome::Made;
}

DriveMap StartupDriveMap() {
    const std::string& prefix = StartupWinePrefix();
    return prefix.empty() ? DriveMap::Default() : WinePrefixDriveMap(prefix);
}

std::shared_ptr<RegistryStore> StartupRegistry() {
    const std::string& prefix = StartupWinePrefix();
    if (prefix.empty()) {
        return MakeHostRegistry();
    }
    return MakeWineRegistry(prefix + "/user.reg");
}

void AnnounceLinkSaved(std::string_view linkWinPath) {
    const std::string& prefix = StartupWinePrefix();
    if (prefix.empty()) {
        return;
    }
    // Only links on the prefix's own drives: a test's drive map over other folders, or a link
    // that reached the host through z:, is none of Wine's menu's business.
    const DriveMap& map = CurrentDriveMap();
    const auto host = map.ToHost(linkWinPath);
    if (!host) {
        return;
    }
    const auto winPath = map.ToWindows(*host);
    const auto wine = FindProgramOnPath("wine");
    if (!winPath || !wine) {
        return;
    }
    const std::string inside = prefix + "/";
    // A drive of the prefix may lie outside its folder (c: set to another disk): its links are
    // the prefix's all the same, as long as the run works with the prefix's own drive table.
    const bool onOwnDrive = map.HostRoot((*winPath)[0]) != "/" && map == WinePrefixDriveMap(prefix);
    if (host->compare(0, inside.size(), inside) != 0 && !onOwnDrive) {
        return;
    }
    // Without -w: that waits for the whole menu update, which can take long in a fresh prefix.
    StartDetached({*wine, "winemenubuilder.exe", *winPath}, {{"WINEPREFIX", prefix}});
}

bool WaitForMenuBuilders(std::chrono::milliseconds bound) {
    return WaitForStartedPrograms(bound);
}

} // namespace setup
