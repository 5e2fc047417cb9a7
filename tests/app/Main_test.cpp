// Start-up: the installation constants, the start-up paths, the backdrop and its one-shot timer.
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "app/Diags.h"
#include "app/Main.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/TempDir.h"

namespace setup::testing {
namespace {

// Checks the start of the program from its small functions up to the running message loop.
// ArchivePathFor and StyleWithoutTitleBar are fed tables of cases directly. The other start-up
// paths are checked by constructing a TFMain, after which globals such as ArchivePath and
// ProgramsDir hold the results, so registry values and host files must be in place before that.
// The last test lets the backdrop's timer open a wizard in a real event loop.
class StartupTest : public AppTest {
protected:
    // The program as if it ran from `relative` below drive X:'s host root.
    std::string ProgramAt(const std::string& relative) const {
        // `relative` must not begin with a slash, or the path operator would drop the host root
        // and point at the real file system.
        const auto path = HostRoot('X') / relative;
        // Only the folders are made. A test that needs the program file itself writes it
        // afterwards.
        std::filesystem::create_directories(path.parent_path());
        return path.string();
    }
};

TEST(InstallationConstants, HoldTheirExactTexts) {
    EXPECT_EQ(AppName, "Lumaxon99");
    EXPECT_EQ(AppVersion, "für Windows95/98/NT");
    EXPECT_EQ(AppWelcome, "Willkommen zum Setup von Talvern Lumaxon99! ");
    EXPECT_EQ(AppDirName, "Lumaxon99");
    EXPECT_EQ(AppExe, "\\Lumaxon99.exe");
    EXPECT_EQ(AppLinkName, "Talvern Lumaxon99.LNK");
    EXPECT_FALSE(AppCopyright.empty());
}

TEST(ArchivePathFor, DoublesTheSeparatorBeforeTheArchiveName) {
    struct Case {
        const char* program;
        const char* expected;
    };
    // The folder keeps its trailing backslash and the name brings its own: "X:\" plus "\setup.wi_"
    // gives two in a row. With an empty program only the name's backslash is left.
    const Case cases[] = {
        {"X:\\setup", "X:\\\\setup.wi_"},
        {"C:\\Medium\\Disk1\\setup", "C:\\Medium\\Disk1\\\\setup.wi_"},
        {"", "\\setup.wi_"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ArchivePathFor(c.program), c.expected) << c.program;
    }
}

TEST(StyleWithoutTitleBar, FollowsTheBorderStyle) {
    // A bit outside the caption, there to show that unrelated style bits survive the change.
    constexpr std::uint32_t kVisible = 0x10000000;
    struct Case {
        TFormBorderStyle border;
        std::uint32_t style;
        std::optional<std::uint32_t> expected;
    };
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so a single border turns 0x10C00000 into
    // 0x10800000: one caption bit goes, the visible bit stays. An empty result means that the
    // style is left alone.
    const Case cases[] = {
        {bsSingle, WS_CAPTION | kVisible, WS_BORDER | kVisible},
        {bsSizeable, WS_CAPTION, WS_BORDER},
        {bsDialog, WS_CAPTION | kVisible, WS_DLGFRAME | DS_MODALFRAME | kVisible},
        {bsToolWindow, WS_CAPTION, std::nullopt},
        {bsSizeToolWin, WS_CAPTION, std::nullopt},
        {bsNone, WS_CAPTION, std::nullopt},
        {bsSingle, WS_BORDER, std::nullopt}, // only one caption bit: nothing to remove
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StyleWithoutTitleBar(c.border, c.style), c.expected)
            << "border " << c.border << " style " << std::hex << c.style;
    }
}

TEST_F(StartupTest, PathsFromADriveRootAndTheRegistry) {
    registry_->SetString(kShellFoldersKey, "Programs", "C:\\Startmenü\\Programme");
    registry_->SetString(kShellFoldersKey, "Desktop", "C:\\Desktop");
    TFMain backdrop(ProgramAt("setup"));
    EXPECT_EQ(ArchivePath, "X:\\\\setup.wi_");
    EXPECT_EQ(ProgramsDir, "C:\\Startmenü\\Programme");
    EXPECT_EQ(DesktopDir, "C:\\Desktop");
    // This link starts with a backslash and the desktop link does not, so code joining them to
    // their folders has to treat the two differently.
    EXPECT_EQ(StartMenuLink, "\\Talvern\\Lumaxon99\\Talvern Lumaxon99.LNK");
    EXPECT_EQ(DesktopLink, "Talvern Lumaxon99.LNK");
    // Every key opened during construction has been closed again.
    EXPECT_EQ(registry_->OpenKeys(), 0);
}

TEST_F(StartupTest, ArchivePathFromAFolder) {
    TFMain backdrop(ProgramAt("CD/Disk1/setup"));
    EXPECT_EQ(ArchivePath, "X:\\CD\\Disk1\\\\setup.wi_");
}

TEST_F(StartupTest, ASingleFileReadsTheArchiveItCarriesWhenNoneLiesBesideIt) {
    const std::string archive =
        VolumeBuilder().Header("t", 1).StoredFile("C:\\a", 0, "a").End().Bytes();
    const std::string single = WithArchiveAttached(TinyElfProgram(), archive);
    const std::string program = ProgramAt("Download/Lumaxon99-Setup");
    WriteHostFile(program, single);
    // The result is the program's own path, without a doubled separator, because the archive is
    // read out of that file. This function takes the drive path, while DamagedDownloadMessage
    // takes the host path.
    EXPECT_EQ(ArchivePathFor("X:\\Download\\Lumaxon99-Setup"), "X:\\Download\\Lumaxon99-Setup");
    EXPECT_EQ(DamagedDownloadMessage(program), "");
    // A folder medium's archive comes first.
    WriteHostFile(HostRoot('X') / "Download" / "setup.wi_", archive);
    EXPECT_EQ(ArchivePathFor("X:\\Download\\Lumaxon99-Setup"), "X:\\Download\\\\setup.wi_");
    // Removed so that the following cases depend on the program file alone.
    std::filesystem::remove(HostRoot('X') / "Download" / "setup.wi_");

    // A plain program carries nothing; a cut or changed single file is said to be damaged.
    WriteHostFile(program, TinyElfProgram());
    EXPECT_EQ(ArchivePathFor("X:\\Download\\Lumaxon99-Setup"), "X:\\Download\\\\setup.wi_");
    EXPECT_EQ(DamagedDownloadMessage(program), "");
    std::string changed = single;
    // Flips one bit in the fourth byte behind the program part, so the length stays right and only
    // the content is wrong. The other damaged variant lacks just its last byte.
    changed[TinyElfProgram().size() + 3] ^= 1;
    for (const std::string& damaged : {single.substr(0, single.size() - 1), changed}) {
        WriteHostFile(program, damaged);
        EXPECT_EQ(DamagedDownloadMessage(program),
                  "Die Datei Lumaxon99-Setup ist beschädigt oder unvollständig: Das Setup-Archiv, "
                  "das sie enthält, ist nicht so, wie es geschrieben wurde. Bitte laden Sie die "
                  "Datei erneut herunter. Es wurde nichts installiert.");
    }
}

TEST_F(StartupTest, MissingShellFoldersKeyIsCreatedEmpty) {
    // Without this precondition the later check could pass on a key that was there all along.
    ASSERT_FALSE(registry_->KeyExists(kShellFoldersKey));
    TFMain backdrop(ProgramAt("setup"));
    EXPECT_TRUE(registry_->KeyExists(kShellFoldersKey));
    EXPECT_EQ(ProgramsDir, "");
    EXPECT_EQ(DesktopDir, "");
}

TEST_F(StartupTest, NonStringProgramsValueLeavesOnlyThatPathEmpty) {
    ScriptedBoxes boxes; // nothing is reported
    registry_->SetDword(kShellFoldersKey, "Programs", 7);
    registry_->SetString(kShellFoldersKey, "Desktop", "C:\\Desktop");
    TFMain backdrop(ProgramAt("setup"));
    EXPECT_EQ(ProgramsDir, "");
    // The unusable first value does not stop the reading of the second.
    EXPECT_EQ(DesktopDir, "C:\\Desktop");
    EXPECT_EQ(registry_->OpenKeys(), 0);
}

TEST_F(StartupTest, BackdropIsABlueFullScreenWindowWithoutTitleBar) {
    TFMain backdrop(ProgramAt("setup"));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(backdrop.windowTitle(), "Setup");
    EXPECT_TRUE(backdrop.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(backdrop.windowState().testFlag(Qt::WindowMaximized));
    EXPECT_EQ(backdrop.palette().color(QPalette::Window), QColor(0, 0, 255));
    EXPECT_EQ(backdrop.lblVersion->text().toStdString(), AppVersion);
    EXPECT_EQ(backdrop.lblVersion->geometry(), QRect(183, 98, 449, 17));
    EXPECT_EQ(backdrop.lblCopy1->text().toStdString(), AppCopyright);
    // The label is placed from the bottom of the screen: a height of 600 puts it at y = 570.
    EXPECT_EQ(backdrop.lblCopy1->geometry(), QRect(32, screen.height() - 30, 449, 17));
    EXPECT_TRUE(backdrop.imgLogo->IsValid());
    EXPECT_TRUE(backdrop.imgName->IsValid());
    EXPECT_TRUE(backdrop.Timer.isActive());
    EXPECT_EQ(backdrop.Timer.interval(), 500);

    // Without its title bar the window keeps a thin single border: one black pixel all round.
    const QImage image = backdrop.grab().toImage();
    const int right = image.width() - 1, bottom = image.height() - 1;
    for (const QPoint edge :
         {QPoint(0, 0), QPoint(right, bottom), QPoint(right / 2, 0), QPoint(0, bottom / 2),
          QPoint(right, bottom / 2), QPoint(right / 2, bottom)}) {
        EXPECT_EQ(QColor(image.pixel(edge)), QColor(Qt::black)) << edge.x() << "," << edge.y();
    }
    // One pixel further in the backdrop's blue begins, so the border is exactly one pixel wide at
    // the left and right.
    EXPECT_EQ(QColor(image.pixel(1, bottom / 2)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(image.pixel(right - 1, bottom / 2)), QColor(0, 0, 255));
}

// The whole start: the timer opens the wizard once, modally, with its caption; closing the
// wizard ends the message loop.
TEST_F(StartupTest, TimerShowsTheWizardOnceAndItsCloseEndsTheProgram) {
    TFMain backdrop(ProgramAt("setup"));
    // Declared after the backdrop it points to, so it is destroyed first.
    TFDiags wizard(&backdrop);
    // The backdrop's timer is already running, but it cannot fire before the event loop starts, so
    // the wizard is set in time.
    backdrop.SetWizard(&wizard);
    backdrop.show();

    int shown = 0;
    bool modal = false;
    QString caption;
    // Yes to the cancel question, without which the wizard would stay open and the loop would not
    // end.
    ScriptedBoxes boxes{IDYES};
    // Polls the event loop until the wizard is up, then cancels it from the welcome page.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!wizard.isVisible()) {
            return;
        }
        // Stopped before the click, because the question may run an event loop of its own and
        // another tick would click again. `shown` can therefore only be 0 or 1, and the inactive
        // backdrop timer checked at the end is what rules out a second opening.
        poll.stop();
        ++shown;
        // Read before the click, since closing the wizard ends its modal state.
        modal = QApplication::activeModalWidget() == &wizard;
        caption = wizard.windowTitle();
        QTest::mouseClick(wizard.btnCancel, Qt::LeftButton);
    });
    poll.start();

    QApplication::exec(); // returns only when the program would end
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(modal);
    EXPECT_EQ(caption.toStdString(), "Lumaxon99 Setup");
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_FALSE(backdrop.Timer.isActive());
    EXPECT_EQ(wizard.Page(), TPage::Welcome);
}

} // namespace
} // namespace setup::testing
