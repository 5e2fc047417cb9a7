// The program's spine: installation constants, start-up paths and the backdrop TFMain.
#include "app/Main.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>

#include "app/Controls.h"
#include "app/MsgBox.h"
#include "archive/format/AppendedArchive.h"
#include "platform/DriveMap.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/WinPath.h"
#include "platform/WinePrefix.h"

namespace setup {

// Computes the paths the installation uses, shows a full-screen backdrop and runs the wizard on
// top of it. Constructing TFMain fills these shared strings through ComputeStartupPaths and starts
// a one-shot timer; when it fires, TimerTimer runs the wizard modally and then ends the program.
// SettleInstallTarget finishes a pending Wine prefix and fills the strings again if one was made,
// so code that needs them should read them afterwards and not keep earlier copies.
std::string ArchivePath;
std::string ProgramsDir;
std::string DesktopDir;
std::string StartMenuLink;
std::string DesktopLink;

namespace {

// Whether the program's file carries an archive (whole or not); its layout is looked at only.
bool CarriesArchive(const std::string& programPath) {
    try {
        FileStream program(programPath, FileMode::OpenRead);
        return ProbeAppended(program, false).kind != AppendedKind::None;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::string ArchivePathFor(const std::string& programWinPath) {
    std::string beside = ExtractFilePath(programWinPath) + "\\setup.wi_";
    // A single file to download carries its archive. setup.wi_ beside the program comes first,
    // so that a folder medium behaves as it always has.
    if (!FileExists(beside) && CarriesArchive(programWinPath)) {
        return programWinPath;
    }
    return beside;
}

std::string DamagedDownloadMessage(const std::string& programFile) {
    const auto programWin = CurrentDriveMap().ToWindows(programFile);
    if (!programWin || FileExists(ExtractFilePath(*programWin) + "\\setup.wi_")) {
        return {};
    }
    try {
        FileStream program = FileStream::OpenHost(programFile, FileMode::OpenRead);
        if (ProbeAppended(program, true).kind != AppendedKind::Damaged) {
            return {};
        }
    } catch (const std::exception&) {
        return {}; // unreadable: the installation step reports the archive it cannot read
    }
    return "Die Datei " + ExtractFileName(*programWin) +
           " ist beschädigt oder unvollständig: Das Setup-Archiv, das sie enthält, ist nicht "
           "so, wie es geschrieben wurde. Bitte laden Sie die Datei erneut herunter. Es wurde "
           "nichts installiert.";
}

std::string ReadShellFolder(const std::string& valueName) {
    try {
        // Constructed inside the try, so a failure to set up the registry access also ends in an
        // empty path.
        TRegistry reg;
        if (!reg.OpenKey(kShellFoldersKey, true)) {
            return {};
        }
        return reg.ReadString(valueName);
    } catch (const std::exception&) {
        // Nothing about the shell folders is ever reported; the path stays empty.
        return {};
    }
}

std::optional<std::uint32_t> StyleWithoutTitleBar(TFormBorderStyle border, std::uint32_t style) {
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so a plain non-zero test would take a
    // mere border for a title bar. With bsSingle, 0x00C00000 becomes 0x00800000: both bits are
    // cleared and the border is put back. An empty result means that the window stays as it is.
    if (border == bsNone || (style & WS_CAPTION) != WS_CAPTION) {
        return std::nullopt;
    }
    switch (border) {
    case bsSingle:
    case bsSizeable:
        return (style & ~WS_CAPTION) | WS_BORDER;
    case bsDialog:
        return (style & ~WS_CAPTION) | WS_DLGFRAME | DS_MODALFRAME;
    default:
        return std::nullopt;
    }
}

TFMain::TFMain(std::string programFile, QWidget* parent)
    : QWidget(parent), programFile_(std::move(programFile)) {
    setWindowTitle(ToQ(ApplicationTitle));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0, 0, 255));
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);

    imgLogo = new TPicture(this, QStringLiteral(":/art/logo.svg"), QRect(8, 3, 175, 135));
    imgName = new TPicture(this, QStringLiteral(":/art/name.svg"), QRect(162, 35, 363, 79));
    lblVersion = MakeLabel(this, QString(), QRect(183, 98, 449, 17));
    lblVersion->setFont(DialogFont());
    lblCopy1 = MakeLabel(this, QString(), QRect(32, 0, 449, 17));
    lblCopy1->setFont(ArialFont());

    Timer.setInterval(500);
    Timer.setSingleShot(true);
    connect(&Timer, &QTimer::timeout, this, [this] { RunHandler([this] { TimerTimer(); }); });

    // Comes last because FormCreate uses the labels and the timer set up above.
    FormCreate();
}

void ComputeStartupPaths(const std::string& programFile) {
    StartMenuLink = "\\Talvern\\" + AppName + "\\" + AppLinkName;
    DesktopLink = AppLinkName;
    ProgramsDir = ReadShellFolder("Programs");
    DesktopDir = ReadShellFolder("Desktop");
    ArchivePath = ArchivePathFor(CurrentDriveMap().ToWindows(programFile).value_or(std::string()));
}

namespace {

// The busy cursor, for as long as Setup waits.
struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Asks once per run whether to go on in spite of what `text` says; false for Cancel (or Escape,
// or the close box).
bool GoOnAfter(QWidget* owner, bool& told, const std::string& text) {
    if (told) {
        return true;
    }
    told = true;
    return ShowMessageBox({owner, "Setup-Information", text, msgIconInformation | msgOkCancel}) ==
           IDOK;
}

} // namespace

bool SettleInstallTarget(QWidget* owner, const std::string& programFile,
                         const std::function<bool()>& stop) {
    PrefixOutcome outcome;
    {
        const BusyCursor busy;
        outcome = FinishMakingPrefix([] { QCoreApplication::processEvents(); }, stop);
    }
    const InstallTarget& target = StartupTarget();
    if (outcome == PrefixOutcome::Stopped) {
        return false;
    }
    if (outcome == PrefixOutcome::Made) {
        ComputeStartupPaths(programFile);
    } else if (outcome == PrefixOutcome::Failed) {
        ShowMessageBox({owner, "Setup-Information",
                        "Die Wine-Umgebung " + target.makePrefix +
                            " konnte nicht angelegt werden. " + AppName +
                            " wird deshalb in Ihr Benutzerverzeichnis installiert.",
                        msgIconInformation | msgOk});
    }
    // Said on standard error too, where nobody starting Setup from a file manager looks.
    static bool toldNotAPrefix = false;
    if (!target.notAPrefix.empty() &&
        !GoOnAfter(owner, toldNotAPrefix,
                   "WINEPREFIX nennt den Ordner " + target.notAPrefix +
                       ", doch dort ist keine Wine-Umgebung. " + AppName +
                       " wird deshalb in Ihr Benutzerverzeichnis " +
                       CurrentDriveMap().HostRoot('C') +
                       " installiert. Klicken Sie auf OK, um fortzufahren, oder auf Abbrechen, "
                       "um Setup zu beenden.")) {
        return false;
    }
    static bool toldWineMissing = false;
    if (target.wineMissing &&
        !GoOnAfter(owner, toldWineMissing,
                   AppName + " ist ein Windows-Programm und braucht Wine, um zu starten. Wine "
                             "wurde auf diesem Rechner nicht gefunden. Sie können die Dateien "
                             "trotzdem installieren: Klicken Sie auf OK, um fortzufahren, oder "
                             "auf Abbrechen, um Setup zu beenden.")) {
        return false;
    }
    return true;
}

void TFMain::FormCreate() {
    ComputeStartupPaths(programFile_);

    // Reads BorderStyle as it stands here, before bsSingle is assigned below.
    HideTitleBar();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    BorderStyle = bsSingle;
    setGeometry(screen);
    setWindowState(Qt::WindowMaximized);

    lblVersion->setText(ToQ(AppVersion));
    lblCopy1->setText(ToQ(AppCopyright));
    Timer.start();
    // On a screen 1080 pixels high the label moves to y = 1050; being 17 high, it leaves 13 pixels
    // free beneath it.
    lblCopy1->move(lblCopy1->x(), screen.height() - 30);
}

void TFMain::HideTitleBar() {
    // A window with its title bar carries both caption bits; a frameless one at most a border.
    const std::uint32_t style =
        windowFlags().testFlag(Qt::FramelessWindowHint) ? WS_BORDER : WS_CAPTION;
    // Only whether there is a result matters; the style value itself is not used. A window that is
    // already frameless passes in WS_BORDER alone, gets no result and is left untouched.
    if (StyleWithoutTitleBar(BorderStyle, style)) {
        // Changing window flags hides a widget that is already visible, so a call after the window
        // is shown would need another show().
        setWindowFlag(Qt::FramelessWindowHint, true);
    }
}

void TFMain::paintEvent(QPaintEvent*) {
    // The thin single border that stays when the title bar goes; a frameless window draws its own.
    QPainter painter(this);
    painter.setPen(Qt::black);
    // The outline of a one-pixel pen falls one pixel beyond the given width and height; without
    // the -1 the right and bottom edges would lie outside the window.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TFMain::TimerTimer() {
    Timer.stop();
    if (wizard_ == nullptr) {
        return;
    }
    wizard_->setWindowTitle(ToQ(AppName + " Setup"));
    wizard_->exec();
    // However the wizard closed, the program ends with it, and a Wine prefix still being made
    // for an installation that never came is dropped.
    AbandonMakingPrefix();
    QCoreApplication::quit();
}

} // namespace setup
