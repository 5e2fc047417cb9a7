// The setup wizard TFDiags: its five pages, the moves between them, the destination, the close
// query and the installation step.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <functional>
#include <string>

#include "app/Controls.h"
#include "app/MsgBox.h"
#include "archive/restore/backup.h"
#include "shell/ShellLnk.h"

namespace setup {

class TDirectoryListBox;
class TDriveComboBox;
class TPicture;
class TURLLabel;
class TktMultiBevel;

enum class TPage { None, Welcome, Licence, Destination, Installation, Finish };

class TFDiags : public TDialogForm {
public:
    explicit TFDiags(QWidget* parent = nullptr);
    ~TFDiags() override;

    // The About box that "Über..." shows.
    void SetAboutBox(QDialog* about) { about_ = about; }

    TPage Page() const { return page_; }
    void SetPage(TPage page);
    // The panel of a page (nullptr for None).
    QWidget* PagePanel(TPage page) const;

    // Lets the wizard close without the cancel question.
    bool Finished = false;

    // Settles where Setup installs, before the destination page is prepared; false ends Setup.
    // A wait in it ends early once `stop` holds (a close request came meanwhile). The program
    // sets it (SettleInstallTarget); without it the drive map in force holds.
    std::function<bool(const std::function<bool()>& stop)> SettleTarget;

    // The destination: the directory part and the sub-directory joined.
    std::string GetAppDest() const;

    // --- Event handlers ---
    void FormCreate();
    void FormShow();
    void FormCloseQuery(bool& CanClose);
    void btnNextClick();
    void btnCancelClick();
    void btnAboutClick();
    void BitBtn1Click();
    void Button2Click();
    void BitBtn2Click();
    void btnBack2Click();
    void btnNext2Click();
    void dcbChange();
    void dlbChange();
    void edAppDestNewChange();
    void Button1Click();
    void BackupFile1Progress(TBackupFile* Sender, const std::string& Filename, TPercentage Percent,
                             bool& Continue);

    // --- Pages and their controls ---
    QWidget* pan1;
    QWidget* LicencePl;
    QWidget* pan2;
    QWidget* pan3;
    QWidget* EndPl;

    QLabel* lblWelcome;
    QPushButton* btnAbout;
    QPushButton* btnCancel;
    QPushButton* btnNext;

    QPlainTextEdit* memLicence;
    QPushButton* BitBtn2;
    QPushButton* BitBtn1;
    // The line that says what the licence page waits for after "&Ja, annehmen"; hidden otherwise.
    QLabel* lblWait;

    TDriveComboBox* dcb;
    TDirectoryListBox* dlb;
    QLineEdit* edAppDir;
    QLineEdit* edAppDestNew;
    QLineEdit* Edit4;
    QPushButton* btnBack2;
    QPushButton* btnNext2;

    TPicture* imgInstall;
    TktMultiBevel* bevInstall;
    QProgressBar* ProgressBar1;

    TktMultiBevel* bevContact;
    TURLLabel* urlInternet;
    TURLLabel* urlMail;
    QPushButton* Button1;

    // --- Components ---
    TMsgBox MsgBox1;
    TBackupFile BackupFile1;
    TPBShellLink PBShellLink1;

protected:
    void done(int result) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* MakePage();
    void BuildWelcome();
    void BuildLicence();
    void BuildDestination();
    void BuildInstallation();
    void BuildFinish();
    // Connects a button to its handler. The handler runs under the toolkit's error box, and a
    // close request made while it runs (the restore lets window messages through) is held and
    // goes to the close query once the handler has returned, however it ended.
    void OnClick(QPushButton* button, void (TFDiags::*handler)());
    // One shortcut of the installation step, under its own guard: any failure is swallowed.
    void WriteShortcut(const std::string& linkFile, const std::string& target);
    // While Setup waits for the Wine prefix after the licence: the wait line shown, the licence
    // page's buttons disabled.
    void SetWaiting(bool waiting);
    // Gives the keyboard focus to the first control of `page` in tab order, or takes it away
    // when the page has none.
    void MoveFocusInto(QWidget* page);
    // What lies behind the engine's error of the last restore, for the line under its message:
    // the target and the system's reason, or where in the archive the failure lies; empty when
    // nothing more is known.
    std::string RestoreFailureCause() const;
    // Shows the engine's error box: its message, and the cause on a line of its own.
    void ShowRestoreError(const std::string& message, const std::string& cause);

    TPage page_ = TPage::None;
    QDialog* about_ = nullptr;
    int holding_ = 0;
    bool closeHeld_ = false;
    bool stepRunning_ = false;
    // Of the restore in progress: the first target write that came up short, and the first
    // folder that could not be made, each with the system's reason.
    std::string writeFailure_;
    std::string folderFailure_;
};

// The licence agreement shown on the licence page.
extern const char* const kLicenceText;
// What the destination page says of a destination Windows cannot hold.
extern const char* const kDestinationRule;

} // namespace setup
