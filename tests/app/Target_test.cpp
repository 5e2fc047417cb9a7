// Where Setup installs, settled before the destination page: a Wine prefix made in the
// background when Wine has none yet, and a word to the user when there is no Wine at all.
//
// Each test sets the environment (PATH, HOME, WINEPREFIX) before anything makes the start-up
// choice, which is made once per process; CTest runs every test in a process of its own.
#include <signal.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/Diags.h"
#include "app/Main.h"
#include "platform/DriveMap.h"
#include "platform/WinePrefix.h"
#include "tests/app/AppTestSupport.h"

namespace setup::testing {
namespace {

namespace fs = std::filesystem;

const std::string kWineMissing =
    "Lumaxon99 ist ein Windows-Programm und braucht Wine, um zu starten. Wine wurde auf diesem "
    "Rechner nicht gefunden. Sie können die Dateien trotzdem installieren: Klicken Sie auf OK, um "
    "fortzufahren, oder auf Abbrechen, um Setup zu beenden.";
const std::string kCancelQuestion =
    "Sie haben das Programm nicht installiert. Möchten Sie die Installation abbrechen?";

// A user's environment: a fresh home, and on PATH only what the test puts into `bin`.
class TargetTest : public ::testing::Test {
protected:
    // The wizard is made in Start(): making it makes the start-up choice.
    TargetTest() {
        fs::create_directories(bin());
        fs::create_directories(home());
        setenv("HOME", home().c_str(), 1);
        setenv("XDG_DATA_HOME", (home() / ".local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
        setenv("PATH", bin().c_str(), 1);
        unsetenv("WINEPREFIX");
        unsetenv(kDriveMapVariable);
    }

    fs::path bin() const { return temp_.Path() / "bin"; }
    fs::path home() const { return temp_.Path() / "home"; }

    void Tool(const std::string& name, const std::string& body) const {
        WriteHostFile(bin() / name, "#!/bin/sh\n" + body + "\n");
        fs::permissions(bin() / name, fs::perms::owner_all);
    }

    // Wine's tools, with a wineboot that runs `wineboot` (in /bin/sh) as the real one would.
    void FakeWine(const std::string& wineboot) const {
        Tool("wine", "exit 0");
        Tool("wineserver", "exit 0");
        Tool("wineboot", "PATH=/usr/bin:/bin\n" + wineboot);
    }

    // The wizard as the program sets it up, started from a medium folder in the home.
    void Start() {
        program_ = (home() / "medium/setup").string();
        fs::create_directories(home() / "medium");
        BeginMakingPrefix();
        ComputeStartupPaths(program_);
        wizard_.emplace();
        wizard_->SettleTarget = [this](const std::function<bool()>& stop) {
            return SettleInstallTarget(&*wizard_, program_, stop);
        };
        ASSERT_TRUE(ShowActive(*wizard_));
    }

    void AcceptLicence() {
        Click(wizard_->btnNext);
        ASSERT_EQ(wizard_->Page(), TPage::Licence);
        Click(wizard_->BitBtn1);
    }

    TempDir temp_;
    std::string program_;
    std::optional<TFDiags> wizard_;
};

TEST_F(TargetTest, WithoutWineTheUserIsToldOnceAndMayGoOn) {
    ScriptedBoxes boxes({IDOK});
    Start();
    AcceptLicence();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Title, "Setup-Information");
    EXPECT_EQ(boxes.Shown()[0].Text, kWineMissing);
    EXPECT_EQ(boxes.Shown()[0].Options, msgIconInformation | msgOkCancel);
    EXPECT_EQ(wizard_->Page(), TPage::Destination);
    // The home map: C: is the home folder.
    EXPECT_EQ(CurrentDriveMap().HostRoot('C'), home().string());

    // Back and forward again: said once only.
    Click(wizard_->btnBack2);
    Click(wizard_->BitBtn1);
    EXPECT_EQ(wizard_->Page(), TPage::Destination);
    EXPECT_EQ(boxes.Shown().size(), 1u);
}

// Cancel in the box about Wine (which Escape and the close box answer too) once ended Setup at
// once; it goes through the cancel question now, like every other way out. (The box comes once
// per process, so Yes and No are two tests.)
TEST_F(TargetTest, WithoutWineCancelAsksAndYesEndsSetupBeforeAnythingIsInstalled) {
    ScriptedBoxes boxes({IDCANCEL, IDYES});
    Start();
    AcceptLicence();
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[0].Text, kWineMissing);
    EXPECT_EQ(boxes.Shown()[1].Text, kCancelQuestion);
    EXPECT_FALSE(wizard_->isVisible());
    EXPECT_FALSE(fs::exists(home() / "Talvern"));
}

TEST_F(TargetTest, WithoutWineCancelAndNoStayOnTheLicencePage) {
    ScriptedBoxes boxes({IDCANCEL, IDNO});
    Start();
    AcceptLicence();
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[1].Text, kCancelQuestion);
    EXPECT_TRUE(wizard_->isVisible());
    EXPECT_FALSE(wizard_->Finished);
    EXPECT_EQ(wizard_->Page(), TPage::Licence);
    // Accepting again goes on, without a second word on Wine.
    Click(wizard_->BitBtn1);
    EXPECT_EQ(wizard_->Page(), TPage::Destination);
    EXPECT_EQ(boxes.Shown().size(), 2u);
}

TEST_F(TargetTest, WineWithoutAPrefixMakesOneAndInstallsThere) {
    // The user.reg that the stand-in's wineboot writes, with the prefix's shell folders.
    const fs::path reg = temp_.Path() / "user.reg";
    WriteHostFile(reg, "WINE REGISTRY Version 2\n"
                       ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
                       "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell "
                       "Folders] 1797389412\n"
                       "\"Desktop\"=\"C:\\\\users\\\\nutzer\\\\Desktop\"\n"
                       "\"Programs\"=\"C:\\\\users\\\\nutzer\\\\Programs\"\n");
    FakeWine("[ \"$1\" = -i ] || exit 2\n"
             "sleep 0.3\n"
             "mkdir -p \"$WINEPREFIX/dosdevices\" \"$WINEPREFIX/drive_c/users/nutzer\" && "
             "ln -s ../drive_c \"$WINEPREFIX/dosdevices/c:\" && ln -s / "
             "\"$WINEPREFIX/dosdevices/z:\" && "
             "cp '" +
             reg.string() + "' \"$WINEPREFIX/user.reg\"");
    ScriptedBoxes boxes;
    Start();
    // Until the prefix is there, the home map holds.
    EXPECT_EQ(StartupTarget().makePrefix, (home() / ".wine").string());
    EXPECT_EQ(StartupWinePrefix(), "");
    // Keys pressed while the wizard waits act on the licence page as it is then, whose buttons
    // are disabled: they must not start the installation on the page that comes after the wait.
    bool pressed = false;
    QTimer::singleShot(100, [&] {
        PressKey(*wizard_, Qt::Key_W, Qt::AltModifier);
        PressKey(*wizard_, Qt::Key_Return);
        pressed = true;
    });
    AcceptLicence();
    EXPECT_TRUE(pressed) << "the keys came after the wait";
    EXPECT_TRUE(boxes.Shown().empty());
    ASSERT_EQ(wizard_->Page(), TPage::Destination);
    EXPECT_FALSE(fs::exists(home() / ".wine/drive_c/Talvern"));
    EXPECT_EQ(StartupWinePrefix(), (home() / ".wine").string());
    EXPECT_EQ(CurrentDriveMap().HostRoot('C'), (home() / ".wine/drive_c").string());
    EXPECT_EQ(ToStd(wizard_->Edit4->text()), "C:\\Talvern\\Lumaxon99");
    EXPECT_EQ(ProgramsDir, "C:\\users\\nutzer\\Programs");
    EXPECT_EQ(DesktopDir, "C:\\users\\nutzer\\Desktop");
    std::string medium = (home() / "medium").string();
    std::replace(medium.begin(), medium.end(), '/', '\\');
    EXPECT_EQ(ArchivePath, "Z:" + medium + "\\\\setup.wi_")
        << "the medium is reached through the prefix's drives now";
}

TEST_F(TargetTest, APrefixThatCannotBeMadeIsSaidAndTheHomeMapHolds) {
    FakeWine("exit 1");
    ScriptedBoxes boxes({IDOK});
    Start();
    AcceptLicence();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Title, "Setup-Information");
    EXPECT_EQ(boxes.Shown()[0].Text, "Die Wine-Umgebung " + (home() / ".wine").string() +
                                         " konnte nicht angelegt werden. Lumaxon99 wird deshalb "
                                         "in Ihr Benutzerverzeichnis installiert.");
    EXPECT_EQ(wizard_->Page(), TPage::Destination);
    EXPECT_EQ(StartupWinePrefix(), "");
    EXPECT_EQ(CurrentDriveMap().HostRoot('C'), home().string());
}

// A stand-in wineboot that makes its prefix only once `go` exists, so that the test says when the
// wait ends; it notes its pid, to see that it is gone afterwards.
std::string WinebootWaitingFor(const fs::path& go, const fs::path& pidFile) {
    return "echo $$ > '" + pidFile.string() + "'\n" + "while [ ! -e '" + go.string() +
           "' ]; do sleep 0.05; done\n" +
           "mkdir -p \"$WINEPREFIX/dosdevices\" && ln -s / \"$WINEPREFIX/dosdevices/z:\" && "
           "echo 'WINE REGISTRY Version 2' > \"$WINEPREFIX/user.reg\"";
}

// Once the licence page stayed as it was for the whole wait, its buttons looking active and keys
// silently dropped: now it says what it waits for, in one line, with its buttons disabled and
// the busy cursor, and goes on by itself when the prefix is ready.
TEST_F(TargetTest, TheWaitForThePrefixSaysWhatItWaitsFor) {
    const fs::path go = temp_.Path() / "go";
    FakeWine(WinebootWaitingFor(go, temp_.Path() / "wineboot.pid"));
    ScriptedBoxes boxes;
    Start();
    EXPECT_FALSE(wizard_->lblWait->isVisible());
    bool seen = false, lineShown = false, buttonsOff = false, busy = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!seen && wizard_->lblWait->isVisible()) {
            seen = true;
            lineShown =
                wizard_->lblWait->text() == "Die Wine-Umgebung wird eingerichtet, bitte warten …";
            buttonsOff = !wizard_->BitBtn1->isEnabled() && !wizard_->BitBtn2->isEnabled();
            busy = QApplication::overrideCursor() != nullptr &&
                   QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            WriteHostFile(go, "");
        }
    });
    look.start(10);
    AcceptLicence();
    EXPECT_TRUE(seen) << "the wait line never showed";
    EXPECT_TRUE(lineShown);
    EXPECT_TRUE(buttonsOff);
    EXPECT_TRUE(busy);
    EXPECT_EQ(wizard_->Page(), TPage::Destination);
    EXPECT_EQ(StartupWinePrefix(), (home() / ".wine").string());
    EXPECT_FALSE(wizard_->lblWait->isVisible());
    EXPECT_TRUE(wizard_->BitBtn1->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(boxes.Shown().empty());
}

// The home folder's tree: every path below it, links not followed.
std::vector<std::string> Tree(const fs::path& root) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        paths.push_back(entry.path().lexically_relative(root).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Cancelling during the wait asks the cancel question at once. No goes back to the licence page
// while the prefix is still made; Yes ends Setup, and the prefix, made aside in a private folder,
// goes with its Wine processes: the home folder is as it was (once a cancelled Setup left a
// whole ~/.wine, and ended seconds after its window).
TEST_F(TargetTest, CancelDuringTheWaitAsksAndLeavesNothing) {
    const fs::path pidFile = temp_.Path() / "wineboot.pid";
    FakeWine(WinebootWaitingFor(temp_.Path() / "never", pidFile));
    ScriptedBoxes boxes({IDNO, IDYES});
    fs::create_directories(home() / "medium");
    const std::vector<std::string> before = Tree(home());
    Start();
    EXPECT_TRUE(MakingPrefix());
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (wizard_->lblWait->isVisible()) {
            wizard_->close();
        }
    });
    closer.start(10);
    AcceptLicence();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Text, kCancelQuestion);
    EXPECT_TRUE(wizard_->isVisible());
    EXPECT_EQ(wizard_->Page(), TPage::Licence);
    EXPECT_FALSE(wizard_->lblWait->isVisible());
    EXPECT_TRUE(wizard_->BitBtn1->isEnabled());
    EXPECT_TRUE(MakingPrefix()) << "No keeps the prefix being made";

    Click(wizard_->BitBtn1);
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_FALSE(wizard_->isVisible());
    closer.stop();
    ASSERT_TRUE(fs::exists(pidFile));
    const int pid = std::stoi(ReadHostFile(pidFile));
    AbandonMakingPrefix(); // as the program does when its wizard has closed
    EXPECT_NE(kill(pid, 0), 0) << "wineboot still runs";
    EXPECT_EQ(Tree(home()), before);
    EXPECT_FALSE(fs::exists(home() / ".wine"));
}

// A WINEPREFIX that is no prefix was said on standard error only; the user is told in the wizard
// now, once, before anything is installed.
class NotAPrefixTest : public TargetTest {
protected:
    NotAPrefixTest() {
        fs::create_directories(home() / "keine-umgebung");
        setenv("WINEPREFIX", notAPrefix().c_str(), 1);
        FakeWine("exit 1");
    }
    std::string notAPrefix() const { return (home() / "keine-umgebung").string(); }
    std::string Text() const {
        return "WINEPREFIX nennt den Ordner " + notAPrefix() +
               ", doch dort ist keine Wine-Umgebung. Lumaxon99 wird deshalb in Ihr "
               "Benutzerverzeichnis " +
               home().string() +
               " installiert. Klicken Sie auf OK, um fortzufahren, oder auf Abbrechen, um Setup "
               "zu beenden.";
    }
};

TEST_F(NotAPrefixTest, OkGoesOnIntoTheHomeFolder) {
    ScriptedBoxes boxes({IDOK});
    Start();
    EXPECT_TRUE(boxes.Shown().empty()) << "nothing before the licence";
    AcceptLicence();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Title, "Setup-Information");
    EXPECT_EQ(boxes.Shown()[0].Text, Text());
    EXPECT_EQ(boxes.Shown()[0].Options, msgIconInformation | msgOkCancel);
    EXPECT_EQ(boxes.Shown()[0].Owner, &*wizard_);
    EXPECT_EQ(wizard_->Page(), TPage::Destination);
    EXPECT_EQ(CurrentDriveMap().HostRoot('C'), home().string());
}

TEST_F(NotAPrefixTest, CancelAsksTheCancelQuestionAndTheBoxComesOnce) {
    ScriptedBoxes boxes({IDCANCEL, IDNO});
    Start();
    AcceptLicence();
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[0].Text, Text());
    EXPECT_EQ(boxes.Shown()[1].Text, kCancelQuestion);
    EXPECT_EQ(wizard_->Page(), TPage::Licence);
    EXPECT_TRUE(wizard_->isVisible());
    Click(wizard_->BitBtn1);
    EXPECT_EQ(wizard_->Page(), TPage::Destination);
    EXPECT_EQ(boxes.Shown().size(), 2u);
}

} // namespace
} // namespace setup::testing
