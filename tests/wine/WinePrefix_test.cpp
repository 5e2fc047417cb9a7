// Installing into a fresh Wine prefix, end to end: the wizard walked on the offscreen platform over
// the real medium, the files in drive_c, both shortcuts where the prefix's Shell Folders say, the
// desktop entries that Wine's menu builder makes of them, and the installed program started from
// its menu entry under a virtual X server.
//
// It points HOME, the XDG folders and WINEPREFIX at the suite's one prefix (made by the fixture
// test wine_prefix_create) before anything is used, so the program makes its start-up choice from
// the environment as a user's would.
#include <dirent.h>

#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/Diags.h"
#include "app/Main.h"
#include "platform/DriveMap.h"
#include "platform/Registry.h"
#include "platform/WinePrefix.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/ExternalTool.h"

namespace setup::testing {
namespace {

namespace fs = std::filesystem;

// Waits a bounded while (Wine works in the background) for `done`.
bool Eventually(const std::function<bool()>& done, int seconds = 180) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// The pids of this process's children, from every thread's list.
std::vector<std::string> Children() {
    std::vector<std::string> pids;
    const std::unique_ptr<DIR, int (*)(DIR*)> tasks(opendir("/proc/self/task"), closedir);
    while (const dirent* task = tasks ? readdir(tasks.get()) : nullptr) {
        if (task->d_name[0] == '.') {
            continue;
        }
        std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
        for (std::string pid; list >> pid;) {
            pids.push_back(pid);
        }
    }
    return pids;
}

// A desktop entry's key, its string escapes (\s \n \t \r \\) undone.
std::string EntryValue(const fs::path& entry, const std::string& key) {
    std::ifstream file(entry);
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(key + "=", 0) != 0) {
            continue;
        }
        std::string value;
        for (std::size_t i = key.size() + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                const char e = line[++i];
                value += e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
            } else {
                value += line[i];
            }
        }
        return value;
    }
    return "";
}

// Splits an Exec command into arguments as a launcher does: blanks separate, double quotes group
// (with \" \` \$ \\ inside), and a backslash outside quotes takes the next character as it is.
std::vector<std::string> ExecArguments(const std::string& command) {
    std::vector<std::string> args;
    std::string arg;
    bool inArg = false, quoted = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < command.size() &&
                       std::string("\"`$\\").find(command[i + 1]) != std::string::npos) {
                arg += command[++i];
            } else {
                arg += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (inArg) {
                args.push_back(arg);
                arg.clear();
                inArg = false;
            }
        } else {
            inArg = true;
            if (c == '"') {
                quoted = true;
            } else if (c == '\\' && i + 1 < command.size()) {
                arg += command[++i];
            } else {
                arg += c;
            }
        }
    }
    if (inArg) {
        args.push_back(arg);
    }
    return args;
}

class WinePrefixInstall : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OnPath("wine") || !OnPath("wineboot")) {
            GTEST_SKIP() << "SKIPPED LOUDLY: Wine is not installed, so nothing was installed into "
                            "a prefix (scripts/install-deps.sh installs it)";
        }
        // The user of the suite's prefix, set before anything makes the start-up choice.
        const fs::path run = SETUP_WINE_RUN_DIR;
        home_ = (run / "home").string();
        dataHome_ = home_ + "/.local/share";
        prefix_ = (run / "prefix").string();
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
        setenv("WINEPREFIX", prefix_.c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        unsetenv("SETUP_DRIVE_MAP");
        ASSERT_TRUE(IsWinePrefix(prefix_))
            << "no prefix at " << prefix_ << ": the fixture test wine_prefix_create makes it";
    }

    static void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    fs::path Host(const std::string& winPath) const {
        return CurrentDriveMap().ToHost(winPath).value_or(std::string());
    }

    std::string prefix_, home_, dataHome_;
};

TEST_F(WinePrefixInstall, InstallsIntoThePrefixAndItsMenuEntryStartsTheProgram) {
    // The start-up choice: the prefix's drive table and its registry.
    ASSERT_EQ(StartupWinePrefix(), prefix_);
    EXPECT_EQ(CurrentDriveMap().HostRoot('C'), prefix_ + "/drive_c");
    EXPECT_EQ(CurrentDriveMap().HostRoot('Z'), "/");
    std::string programs, desktop;
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kShellFoldersKey, false));
        programs = reg.ReadString("Programs");
        desktop = reg.ReadString("Desktop");
    }
    ASSERT_EQ(programs.rfind("C:\\users\\", 0), 0u) << programs;
    ASSERT_EQ(desktop.rfind("C:\\users\\", 0), 0u) << desktop;

    // The wizard, started from the medium as the user starts it.
    const fs::path medium = SETUP_MEDIUM_DIR;
    ASSERT_TRUE(fs::exists(medium / "setup.wi_"));
    {
        TFMain backdrop((medium / "setup").string());
        EXPECT_EQ(ProgramsDir, programs);
        EXPECT_EQ(DesktopDir, desktop);
        ScriptedBoxes boxes;
        TFDiags wizard;
        wizard.show();
        Click(wizard.btnNext);
        Click(wizard.BitBtn1);
        ASSERT_EQ(wizard.Page(), TPage::Destination);
        ASSERT_EQ(ToStd(wizard.Edit4->text()), "C:\\Talvern\\Lumaxon99");
        Click(wizard.btnNext2);
        ASSERT_EQ(wizard.Page(), TPage::Finish);
        Click(wizard.Button1);
        EXPECT_FALSE(wizard.isVisible());
        EXPECT_TRUE(boxes.Shown().empty());
    }
    EXPECT_TRUE(LiveWindows().isEmpty());

    // Every product file in drive_c, byte for byte.
    const fs::path installed = fs::path(prefix_) / "drive_c/Talvern/Lumaxon99";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(SETUP_PRODUCT_DIR)) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(ReadHostFile(installed / entry.path().filename()), ReadHostFile(entry.path()));
        ++files;
    }
    EXPECT_GE(files, 2);

    // Both links where the prefix's Shell Folders say.
    const std::string startLink = programs + "\\Talvern\\Lumaxon99\\Talvern Lumaxon99.LNK";
    const std::string deskLink = desktop + "\\Talvern Lumaxon99.LNK";
    EXPECT_TRUE(fs::is_regular_file(Host(startLink))) << Host(startLink);
    EXPECT_TRUE(fs::is_regular_file(Host(deskLink))) << Host(deskLink);

    // Wine's menu builder, started in the background, reads each link through Wine's shell and
    // writes an entry named after the link's target program.
    const fs::path menuEntry =
        fs::path(dataHome_) /
        "applications/wine/Programs/Talvern/Lumaxon99/Talvern Lumaxon99.desktop";
    const fs::path deskEntry = fs::path(home_) / "Desktop/Talvern Lumaxon99.desktop";
    ASSERT_TRUE(Eventually([&] { return fs::exists(menuEntry) && fs::exists(deskEntry); }))
        << "no desktop entries from Wine's menu builder";
    for (const fs::path& entry : {menuEntry, deskEntry}) {
        SCOPED_TRACE(entry.string());
        // Written in one go at the end, but give a slow writer a moment.
        ASSERT_TRUE(Eventually([&] { return !EntryValue(entry, "StartupWMClass").empty(); }, 30));
        EXPECT_EQ(EntryValue(entry, "StartupWMClass"), "lumaxon99.exe");
        EXPECT_EQ(EntryValue(entry, "Name"), "Talvern Lumaxon99");
    }
    // The program's icon, taken from the resource the links name.
    const std::string icon = EntryValue(menuEntry, "Icon");
    EXPECT_FALSE(icon.empty());
    // No child is left behind: the menu builder's process is collected once it ends.
    EXPECT_TRUE(Eventually([] { return Children().empty(); }))
        << Children().size() << " child process(es) left";

    // The menu entry's command, run as a launcher runs it, shows the program's window.
    if (!OnPath("xvfb-run") || !OnPath("xdotool")) {
        GTEST_SKIP()
            << "SKIPPED LOUDLY: xvfb-run or xdotool is missing; the program was not started";
    }
    const std::vector<std::string> exec = ExecArguments(EntryValue(menuEntry, "Exec"));
    ASSERT_GE(exec.size(), 3u);
    EXPECT_EQ(exec[0], "env");
    EXPECT_EQ(exec.back(), startLink);
    std::vector<std::string> args = {"xvfb-run",
                                     "-a",
                                     "-s",
                                     "-screen 0 1024x768x24",
                                     SETUP_WINE_TEST_DIR "/show-window.sh",
                                     "Lumaxon99",
                                     (fs::path(SETUP_WINE_RUN_DIR) / "Lumaxon99.png").string(),
                                     (fs::path(SETUP_WINE_RUN_DIR) / "program.log").string(),
                                     "--"};
    args.insert(args.end(), exec.begin(), exec.end());
    // The menu builder ran without a display; a Wine server it left running would hand the
    // program that display-less session, so wait until the prefix's server has ended.
    RunTool({"wineserver", "-w"});
    const ToolResult shown = RunTool(args);
    EXPECT_EQ(shown.status, 0) << "no window \"Lumaxon99\" appeared; see "
                               << SETUP_WINE_RUN_DIR "/program.log";
}

// Once, with Wine installed but no prefix yet, Setup installed into the home map, where nothing
// could start the program, and a later `wine` made ~/.wine beside it. Now Setup makes Wine's
// default prefix itself while the first pages are read, and installs there.
TEST(WineDefaultPrefix, IsMadeWhenWineHasNoneAndTheProductGoesThere) {
    if (!OnPath("wine") || !OnPath("wineboot") || !OnPath("wineserver")) {
        GTEST_SKIP() << "SKIPPED LOUDLY: Wine is not installed, so no prefix was made";
    }
    const fs::path home = fs::path(SETUP_WINE_RUN_DIR) / "fresh-home";
    fs::remove_all(home);
    fs::create_directories(home / "Desktop");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    // Quicker: no Gecko or Mono to offer, no menu entries for this throwaway prefix.
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=,winemenubuilder.exe=d", 1);
    unsetenv("WINEPREFIX");
    unsetenv("SETUP_DRIVE_MAP");
    const std::string prefix = (home / ".wine").string();

    const fs::path program = fs::path(SETUP_MEDIUM_DIR) / "setup";
    BeginMakingPrefix();
    ASSERT_EQ(StartupTarget().makePrefix, prefix);
    {
        TFMain backdrop(program.string());
        ScriptedBoxes boxes;
        TFDiags wizard;
        wizard.SettleTarget = [&](const std::function<bool()>& stop) {
            return SettleInstallTarget(&wizard, program.string(), stop);
        };
        wizard.show();
        QTest::mouseClick(wizard.btnNext, Qt::LeftButton);
        QTest::mouseClick(wizard.BitBtn1, Qt::LeftButton); // waits for the prefix
        ASSERT_EQ(wizard.Page(), TPage::Destination);
        EXPECT_TRUE(boxes.Shown().empty());
        ASSERT_EQ(StartupWinePrefix(), prefix);
        EXPECT_TRUE(IsWinePrefix(prefix));
        EXPECT_EQ(CurrentDriveMap().HostRoot('C'), prefix + "/drive_c");
        EXPECT_EQ(ProgramsDir.rfind("C:\\users\\", 0), 0u) << ProgramsDir;
        ASSERT_EQ(ToStd(wizard.Edit4->text()), "C:\\Talvern\\Lumaxon99");
        QTest::mouseClick(wizard.btnNext2, Qt::LeftButton);
        ASSERT_EQ(wizard.Page(), TPage::Finish);
        QTest::mouseClick(wizard.Button1, Qt::LeftButton);
    }
    const fs::path installed = fs::path(prefix) / "drive_c/Talvern/Lumaxon99";
    for (const auto& entry : fs::directory_iterator(SETUP_PRODUCT_DIR)) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(ReadHostFile(installed / entry.path().filename()), ReadHostFile(entry.path()));
    }
    EXPECT_FALSE(fs::exists(home / "Talvern")) << "nothing in the home map";
    // Setup's menu builders work in the prefix: they end before its server, which ends before
    // its folder goes (a builder whose server is gone waits for it for good).
    EXPECT_TRUE(WaitForMenuBuilders(std::chrono::minutes(5)));
    setenv("WINEPREFIX", prefix.c_str(), 1);
    RunTool({"wineserver", "-w"});
    fs::remove_all(home);
}

// Every path below a folder, links not followed.
std::vector<std::string> Tree(const fs::path& root) {
    std::vector<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        paths.push_back(it->path().lexically_relative(root).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The pids of processes whose WINEPREFIX lies inside `folder` (Wine's processes of a prefix
// there, its server among them: they are none of this process's children).
std::vector<std::string> WineProcessesIn(const fs::path& folder) {
    const std::string wanted = "WINEPREFIX=" + folder.string() + "/";
    std::vector<std::string> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        for (std::string var; std::getline(environ, var, '\0');) {
            if (var.rfind(wanted, 0) == 0) {
                pids.push_back(pid);
                break;
            }
        }
    }
    return pids;
}

// Setup starts making Wine's default prefix at once; cancelled on the welcome page, on the
// licence page, or on the destination page (after the licence was accepted and the prefix moved
// into place), it leaves the home folder as it was but for that prefix, and no process of its
// own or of Wine's. Once cancelling on the welcome page left a 695 MB ~/.wine, a desktop folder
// and an applications folder, and Setup ended seconds after its window.
enum class CancelOn { Welcome, Licence, Destination };

class WineCancel : public ::testing::TestWithParam<CancelOn> {};

TEST_P(WineCancel, LeavesTheHomeAsItWas) {
    if (!OnPath("wine") || !OnPath("wineboot") || !OnPath("wineserver")) {
        GTEST_SKIP() << "SKIPPED LOUDLY: Wine is not installed, so no prefix was made";
    }
    const CancelOn page = GetParam();
    const fs::path home =
        fs::path(SETUP_WINE_RUN_DIR) / ("cancel-home-" + std::to_string(static_cast<int>(page)));
    fs::remove_all(home);
    fs::create_directories(home / ".config");
    WriteHostFile(home / ".profile", "# the user's own\n");
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1); // quicker: no Gecko or Mono to offer
    unsetenv("WINEPREFIX");
    unsetenv("SETUP_DRIVE_MAP");
    const std::vector<std::string> before = Tree(home);

    const fs::path program = fs::path(SETUP_MEDIUM_DIR) / "setup";
    BeginMakingPrefix();
    ASSERT_EQ(StartupTarget().makePrefix, (home / ".wine").string());
    {
        TFMain backdrop(program.string());
        ScriptedBoxes boxes({IDYES});
        TFDiags wizard;
        wizard.SettleTarget = [&](const std::function<bool()>& stop) {
            return SettleInstallTarget(&wizard, program.string(), stop);
        };
        wizard.show();
        switch (page) {
        case CancelOn::Welcome:
            QTest::mouseClick(wizard.btnCancel, Qt::LeftButton);
            break;
        case CancelOn::Licence:
            QTest::mouseClick(wizard.btnNext, Qt::LeftButton);
            QTest::mouseClick(wizard.BitBtn2, Qt::LeftButton);
            break;
        case CancelOn::Destination:
            QTest::mouseClick(wizard.btnNext, Qt::LeftButton);
            QTest::mouseClick(wizard.BitBtn1, Qt::LeftButton); // waits for the prefix
            ASSERT_EQ(wizard.Page(), TPage::Destination);
            wizard.close();
            break;
        }
        EXPECT_FALSE(wizard.isVisible());
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_EQ(boxes.Shown()[0].Text,
                  "Sie haben das Programm nicht installiert. Möchten Sie die Installation "
                  "abbrechen?");
    }
    AbandonMakingPrefix(); // as the program does when its wizard has closed

    std::vector<std::string> after = Tree(home);
    if (page == CancelOn::Destination) {
        // Accepted: the prefix is in its place, and it is all that is new.
        EXPECT_TRUE(IsWinePrefix((home / ".wine").string()));
        std::erase_if(after, [](const std::string& path) {
            return path == ".wine" || path.rfind(".wine/", 0) == 0;
        });
    }
    EXPECT_EQ(after, before);
    EXPECT_TRUE(Children().empty()) << Children().size() << " child process(es) left";
    EXPECT_TRUE(WineProcessesIn(home).empty())
        << WineProcessesIn(home).size() << " Wine process(es) left in the home folder";

    setenv("WINEPREFIX", (home / ".wine").c_str(), 1);
    RunTool({"wineserver", "-k"});
    fs::remove_all(home);
}

INSTANTIATE_TEST_SUITE_P(EachPage, WineCancel,
                         ::testing::Values(CancelOn::Welcome, CancelOn::Licence,
                                           CancelOn::Destination),
                         [](const ::testing::TestParamInfo<CancelOn>& param) {
                             switch (param.param) {
                             case CancelOn::Welcome:
                                 return "Welcome";
                             case CancelOn::Licence:
                                 return "Licence";
                             case CancelOn::Destination:
                                 return "Destination";
                             }
                             return "";
                         });

} // namespace
} // namespace setup::testing
