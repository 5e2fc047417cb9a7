// Installing into a Wine prefix: recognising one, its drive table, the choice made at start-up,
// and asking Wine's menu builder for the menu entry of a link saved there. The Windows build
// has only the start-up choice (no prefix: the system's drives and registry) and the
// announcement (nothing to do: the system's shell announces its links itself).
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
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
    bool wineOnPath = false;          // `wine` and `wineboot` are on PATH
};
struct InstallTarget {
    std::string winePrefix; // the prefix to work in; empty for the home map
    std::string warning;    // for standard error; empty when there is nothing to say
    // WINEPREFIX as given, when it names no prefix (and none is to be made): the home map holds,
    // and the user is to be told so.
    std::string notAPrefix;
    // A prefix that does not exist yet and that Wine would make on first use: Setup makes it
    // and works there (until then, and if making it fails, the home map holds).
    std::string makePrefix;
    bool wineMissing = false; // no Wine to start the installed program with
};
// SETUP_DRIVE_MAP=home: the home map. Else a non-empty WINEPREFIX: that prefix; a folder that is
// not there yet, when Wine is on PATH, to be made; else the home map with a warning. Else
// ~/.wine when it is a prefix, or when it is not there yet and Wine is on PATH (to be made);
// else the home map.
InstallTarget ChooseInstallTarget(const StartupEnvironment& env);

// The choice for this run, made once from the process environment (its warning written to
// standard error then).
const InstallTarget& StartupTarget();
// The prefix the run works in; empty for the home map. A prefix being made counts once it is
// made (FinishMakingPrefix).
const std::string& StartupWinePrefix();

// Makes a Wine prefix as Wine does on first use (`wineboot -i`, then waiting for the prefix's
// server to write its registry), on a thread of its own from construction on. It is made in a
// private folder beside its place (PREFIX.setup-XXXXXX, on the same file system), so that it
// can be dropped whole until Place() moves it there; nothing of it lands outside that folder
// (Wine's menu builder, which writes into the home folder, does not run meanwhile).
class PrefixMaker {
public:
    explicit PrefixMaker(std::string prefix);
    ~PrefixMaker(); // Abandon()
    PrefixMaker(const PrefixMaker&) = delete;
    PrefixMaker& operator=(const PrefixMaker&) = delete;

    // Where the prefix is to be.
    const std::string& Prefix() const { return prefix_; }
    // Where it is being made; empty when no private folder could be made.
    const std::string& Folder() const { return folder_; }
    bool Done() const;
    // Waits until it is done, calling `pump` every few milliseconds meanwhile (so a window can
    // repaint), and giving up early, with false, once `stop` holds. True when a prefix was made.
    bool Wait(const std::function<void()>& pump = {}, const std::function<bool()>& stop = {});
    // Moves the prefix made into its place (after Wait gave true). True when Prefix() is a prefix
    // afterwards: this one, or one that appeared there meanwhile (this one is dropped then).
    bool Place();
    // Unless placed: stops Wine's processes in the private folder (wineboot, its server and what
    // it started), waits for the thread and removes the folder.
    void Abandon();

private:
    std::string prefix_;
    std::string folder_;
    std::future<bool> result_;
    std::optional<bool> made_;
    bool placed_ = false;
    bool abandoned_ = false;
    std::mutex mutex_; // guards the two below, between the thread and Abandon()
    int wineboot_ = 0; // pid of the running wineboot, 0 when none
    bool stopping_ = false;
};

// Starts making the start-up choice's prefix, when it has one to make; at most once.
void BeginMakingPrefix();
enum class PrefixOutcome { NothingToMake, Made, Failed, Stopped };
// Waits for the prefix begun above (pumping as PrefixMaker::Wait does) and moves it into its
// place. When it was made, the run works there from now on: its drive table becomes the current
// drive map and its user.reg the current registry. Failed leaves the home map; Stopped (`stop`
// held before the prefix was ready) leaves it being made.
PrefixOutcome FinishMakingPrefix(const std::function<void()>& pump = {},
                                 const std::function<bool()>& stop = {});
// Whether a prefix begun above is still being made (not ready yet).
bool MakingPrefix();
// Drops a prefix begun above that has not been moved into its place (Setup ends without the
// user's agreement): nothing of it is left, and no process of Wine's runs on for it.
void AbandonMakingPrefix();
// The drive map and the registry store of the start-up choice.
DriveMap StartupDriveMap();
std::shared_ptr<RegistryStore> StartupRegistry();

// Tells the platform that a shell link was saved at `linkWinPath`. When the run works in a Wine
// prefix, the link lies inside it or on one of its drives other than the one over "/", and
// `wine` is on PATH, this starts Wine's menu builder for the link in that prefix and returns
// without waiting; Wine then writes the desktop entry and icon. Failures are swallowed.
void AnnounceLinkSaved(std::string_view linkWinPath);
// Waits at most `bound` for the menu builders started above to end (Setup does so as it ends,
// so that none is left working in a prefix its user takes for finished). True when none is left.
bool WaitForMenuBuilders(std::chrono::milliseconds bound);

} // namespace setup
