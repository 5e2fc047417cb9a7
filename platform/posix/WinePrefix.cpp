// The start-up choice between a Wine prefix and the home map, and the prefix's drive table.
#include "WinePrefix.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
            target.notAPrefix = prefix;
        } else if (env.wineOnPath && !Exists(prefix)) {
            target.makePrefix = NormalFolder(prefix);
        } else if (!IsWinePrefix(prefix)) {
            note("WINEPREFIX=" + prefix +
                 " names no Wine prefix (it lacks a dosdevices folder or a user.reg); installing "
                 "into the home folder.");
            target.notAPrefix = prefix;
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

namespace {

// The environment of Wine's tools for a prefix being made: without a display (Wine would put up
// a window of its own saying that the prefix is being updated, over the wizard the user is
// reading; the prefix comes out the same either way), and without the menu builder, which would
// write Wine's own menu entries and file types into the home folder before the user has agreed
// to anything.
std::vector<std::pair<std::string, std::string>> MakingEnvironment(const std::string& folder) {
    std::string overrides = "winemenubuilder.exe=d";
    if (const char* own = std::getenv("WINEDLLOVERRIDES"); own != nullptr && *own != '\0') {
        overrides = std::string(own) + ";" + overrides;
    }
    return {{"WINEPREFIX", folder},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"WINEDLLOVERRIDES", overrides}};
}

// Ends every process of Wine's in the prefix `folder` and waits until its server is gone.
void StopWine(const std::string& folder) {
    if (const auto server = FindProgramOnPath("wineserver")) {
        const std::vector<std::pair<std::string, std::string>> env = {{"WINEPREFIX", folder}};
        RunAndWait({*server, "-k"}, env);
        RunAndWait({*server, "-w"}, env);
    }
}

} // namespace

PrefixMaker::PrefixMaker(std::string prefix) : prefix_(std::move(prefix)) {
    // Beside its place, so that moving it there is a rename within one file system.
    std::string pattern = prefix_ + ".setup-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
        folder_ = pattern;
    }
    result_ = std::async(std::launch::async, [this] {
        const auto wineboot = FindProgramOnPath("wineboot");
        if (folder_.empty() || !wineboot) {
            return false;
        }
        const auto env = MakingEnvironment(folder_);
        const auto status = RunAndWait({*wineboot, "-i"}, env, [this](std::optional<int> pid) {
            const std::lock_guard lock(mutex_);
            wineboot_ = pid.value_or(0);
            if (stopping_ && wineboot_ != 0) {
                kill(wineboot_, SIGKILL);
            }
        });
        {
            const std::lock_guard lock(mutex_);
            wineboot_ = 0; // collected: its pid may be another process's now
            if (stopping_) {
                return false;
            }
        }
        // The registry files are written by the prefix's server when it is done with them.
        if (const auto server = FindProgramOnPath("wineserver")) {
            RunAndWait({*server, "-w"}, env);
        }
        return status && IsWinePrefix(folder_);
    });
}

PrefixMaker::~PrefixMaker() {
    Abandon();
}

bool PrefixMaker::Done() const {
    return made_.has_value() ||
           result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool PrefixMaker::Wait(const std::function<void()>& pump, const std::function<bool()>& stop) {
    if (!made_) {
        while (result_.wait_for(std::chrono::milliseconds(pump ? 30 : 1000)) !=
               std::future_status::ready) {
            if (pump) {
                pump();
            }
            if (stop && stop()) {
                return false;
            }
        }
        made_ = result_.get();
    }
    return *made_;
}

bool PrefixMaker::Place() {
    if (placed_) {
        return IsWinePrefix(prefix_);
    }
    if (abandoned_) {
        return false;
    }
    if (!Wait()) {
        Abandon(); // nothing of a prefix that failed stays
        return false;
    }
    if (std::rename(folder_.c_str(), prefix_.c_str()) == 0) {
        placed_ = true;
        return true;
    }
    // Something stands there now (made meanwhile by another program): a prefix is taken as it
    // is, anything else is left alone; this one goes either way.
    Abandon();
    return IsWinePrefix(prefix_);
}

void PrefixMaker::Abandon() {
    if (placed_ || abandoned_) {
        return;
    }
    abandoned_ = true;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        if (wineboot_ != 0) {
            kill(wineboot_, SIGKILL);
        }
    }
    if (folder_.empty()) {
        if (result_.valid()) {
            result_.wait();
        }
        return;
    }
    // wineboot's helpers (its server, services, devices) outlive it: they go with the server.
    StopWine(folder_);
    if (result_.valid()) {
        result_.wait();
    }
    StopWine(folder_); // a server that started after the first stop
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void BeginMakingPrefix() {
    const InstallTarget& target = StartupTarget();
    if (!target.makePrefix.empty() && !StartupMaker()) {
        StartupMaker() = std::make_unique<PrefixMaker>(target.makePrefix);
    }
}

bool MakingPrefix() {
    const PrefixMaker* maker = StartupMaker().get();
    return maker != nullptr && !maker->Done();
}

PrefixOutcome FinishMakingPrefix(const std::function<void()>& pump,
                                 const std::function<bool()>& stop) {
    BeginMakingPrefix();
    PrefixMaker* maker = StartupMaker().get();
    if (maker == nullptr) {
        return PrefixOutcome::NothingToMake;
    }
    if (!maker->Done() && !maker->Wait(pump, stop) && !maker->Done()) {
        return PrefixOutcome::Stopped;
    }
    if (!maker->Place()) {
        return PrefixOutcome::Failed;
    }
    if (WorkingPrefix() != maker->Prefix()) {
        WorkingPrefix() = maker->Prefix();
        SetCurrentDriveMap(WinePrefixDriveMap(maker->Prefix()));
        SetCurrentRegistry(nullptr);
    }
    return PrefixOutcome::Made;
}

void AbandonMakingPrefix() {
    if (PrefixMaker* maker = StartupMaker().get()) {
        maker->Abandon();
    }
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
