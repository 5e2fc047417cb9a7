// The program's spine: installation constants, start-up paths and the backdrop TFMain.
#pragma once

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QDialog;
class QLabel;

namespace setup {

class TPicture;

// --- Installation constants ---
inline const std::string ApplicationTitle = "Setup";
inline const std::string AppName = "Lumaxon99";
inline const std::string AppVersion = "für Windows95/98/NT";
inline const std::string AppCopyright = "Copyright © 1999 Talvern. Alle Rechte vorbehalten.";
inline const std::string AppWelcome = "Willkommen zum Setup von Talvern Lumaxon99! ";
inline const std::string AppDirName = "Lumaxon99";
inline const std::string AppExe = "\\Lumaxon99.exe";
inline const std::string AppLinkName = "Talvern Lumaxon99.LNK";

// --- Start-up paths, set while the backdrop is created and only read afterwards ---
extern std::string ArchivePath;
extern std::string ProgramsDir;
extern std::string DesktopDir;
extern std::string StartMenuLink;
extern std::string DesktopLink;

// Computes the start-up paths from the drive map and the registry in force, for the running
// program's host path: while the backdrop is created, and again when the run moves into a Wine
// prefix made after start-up.
void ComputeStartupPaths(const std::string& programFile);

// Settles where Setup installs before the destination page is shown. It waits (busy cursor, the
// window kept painted and taking input) for a Wine prefix being made since start-up, and moves it
// into its place, then takes its drives and folders, or says that it failed and keeps the home
// map. Where WINEPREFIX names no prefix, or no Wine is there to start the program with, it says
// so once and asks whether to go on. False when the user chose to end Setup, or when `stop`
// held during the wait (a close request: the prefix goes on being made meanwhile).
bool SettleInstallTarget(QWidget* owner, const std::string& programFile,
                         const std::function<bool()>& stop = {});

// The archive beside the program: its directory as the path extraction gives it (ending in a
// backslash) and "\setup.wi_", so the separator is doubled; the file system takes that. Where no
// setup.wi_ lies there and the program's file carries an archive (a single file to download),
// the program's own path.
std::string ArchivePathFor(const std::string& programWinPath);
// For a program (host path) that carries its archive and has none beside it: the message that
// says the download is damaged when the archive it carries was cut or changed; else empty.
std::string DamagedDownloadMessage(const std::string& programFile);
// A value of the user's Shell Folders key (created empty when missing); empty when the value
// is missing or cannot be read as a string.
std::string ReadShellFolder(const std::string& valueName);

// --- The window style model behind HideTitleBar ---
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
inline constexpr std::uint32_t WS_BORDER = 0x00800000;
inline constexpr std::uint32_t WS_DLGFRAME = 0x00400000;
inline constexpr std::uint32_t WS_CAPTION = WS_BORDER | WS_DLGFRAME;
inline constexpr std::uint32_t DS_MODALFRAME = 0x80;
// The style of a window of `border` after its title bar is removed; nullopt when it keeps its
// style (no border, no full caption, or a tool window).
std::optional<std::uint32_t> StyleWithoutTitleBar(TFormBorderStyle border, std::uint32_t style);

// The full-screen blue backdrop. Creating it gathers the start-up paths; half a second after,
// it shows the wizard modally and ends the program when the wizard closes.
class TFMain : public QWidget {
public:
    // `programFile`: the host path of the running program.
    explicit TFMain(std::string programFile, QWidget* parent = nullptr);

    // The wizard that the timer shows.
    void SetWizard(QDialog* wizard) { wizard_ = wizard; }
    const std::string& ProgramFile() const { return programFile_; }

    TPicture* imgLogo;
    TPicture* imgName;
    QLabel* lblVersion;
    QLabel* lblCopy1;
    QTimer Timer;
    TFormBorderStyle BorderStyle = bsSingle;

    void FormCreate();
    void TimerTimer();
    void HideTitleBar();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string programFile_;
    QDialog* wizard_ = nullptr;
};

} // namespace setup
