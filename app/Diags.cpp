// The setup wizard TFDiags: its five pages, the moves between them, the destination, the close
// query and the installation step.
#include "app/Diags.h"

#include <QCoreApplication>
#include <QShowEvent>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

#include "app/DirectoryListBox.h"
#include "app/DriveComboBox.h"
#include "app/Main.h"
#include "app/RaisedBox.h"
#include "app/URLLabel.h"
#include "archive/format/ArchiveFormat.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/WinPath.h"
#include "platform/WindowsNames.h"
#include "platform/WinePrefix.h"
#include "shell/LinkTarget.h"

namespace setup {

const char* const kLicenceText =
    "LIZENZVERTRAG FÜR TALVERN LUMAXON99\n"
    "\n"
    "Bitte lesen Sie diesen Vertrag sorgfältig durch, bevor Sie die Software installieren. "
    "Mit der Installation erklären Sie sich mit den folgenden Bedingungen einverstanden.\n"
    "\n"
    "1. Nutzungsrecht\n"
    "Talvern räumt Ihnen das einfache, nicht übertragbare Recht ein, Lumaxon99 auf einem "
    "einzelnen Computer zu installieren und zu benutzen. Eine Sicherungskopie dürfen Sie "
    "ausschließlich zu Archivzwecken anfertigen.\n"
    "\n"
    "2. Einschränkungen\n"
    "Sie dürfen die Software weder vermieten noch verleihen, verändern, dekompilieren oder "
    "disassemblieren, soweit das Gesetz dies nicht ausdrücklich erlaubt. Die Weitergabe an "
    "Dritte ist nur zusammen mit allen Unterlagen und unter Aufgabe der eigenen Nutzung "
    "gestattet.\n"
    "\n"
    "3. Gewährleistungsausschluss\n"
    "Die Software wird ohne Mängelgewähr geliefert, so wie sie ist. Talvern übernimmt keine "
    "Gewähr dafür, dass die Software fehlerfrei arbeitet, ohne Unterbrechung läuft oder für "
    "einen bestimmten Zweck geeignet ist. Das gesamte Risiko hinsichtlich Qualität und "
    "Leistung der Software tragen Sie.\n"
    "\n"
    "4. Haftungsbeschränkung\n"
    "Talvern haftet nicht für Schäden gleich welcher Art, die aus der Benutzung oder der "
    "Unmöglichkeit der Benutzung der Software entstehen, insbesondere nicht für entgangenen "
    "Gewinn, Datenverlust oder Betriebsunterbrechung, auch wenn auf die Möglichkeit solcher "
    "Schäden hingewiesen wurde. Die Haftung für Vorsatz und grobe Fahrlässigkeit bleibt "
    "unberührt.\n"
    "\n"
    "5. Urheberrecht\n"
    "Die Software und die begleitenden Unterlagen sind urheberrechtlich geschützt. "
    "Copyright © 1999 Talvern. Alle Rechte vorbehalten. Alle genannten Marken sind Eigentum "
    "ihrer jeweiligen Inhaber.\n"
    "\n"
    "6. Schlussbestimmungen\n"
    "Sollte eine Bestimmung dieses Vertrages unwirksam sein, so bleiben die übrigen "
    "Bestimmungen davon unberührt. Es gilt das Recht der Bundesrepublik Deutschland.\n";

const char* const kDestinationRule =
    "Das Zielverzeichnis muss mit einem Laufwerk beginnen (etwa C:\\) und darf weder eines der "
    "Zeichen : * ? \" < > | noch einen Ordner mit dem Namen eines Geräts (etwa CON, NUL, COM1) "
    "enthalten.";

namespace {

constexpr int kClientWidth = 492;
constexpr int kClientHeight = 283;

QFont BoldFont(const QWidget* widget) {
    QFont font = widget->font();
    font.setBold(true);
    return font;
}

// Free bytes where `destination` will lie (the queries look at the file system of its nearest
// existing folder, since one drive letter can span several disks): the extended query's total
// free bytes (not the caller's share), else free clusters times the cluster size. nullopt when
// neither query answers.
std::optional<double> GetDriveFreeBytes(const std::string& destination) {
    const DiskFreeQueries& queries = DiskFree();
    if (queries.GetDiskFreeSpaceEx) {
        std::uint64_t freeToCaller = 0, totalBytes = 0, totalFree = 0;
        if (queries.GetDiskFreeSpaceEx(destination, freeToCaller, totalBytes, totalFree)) {
            return static_cast<double>(totalFree);
        }
    }
    std::uint32_t sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (queries.GetDiskFreeSpace &&
        queries.GetDiskFreeSpace(destination, sectorsPerCluster, bytesPerSector, freeClusters,
                                 totalClusters)) {
        // The cluster size is a 32-bit product; only the last factor goes to double.
        const std::uint32_t clusterSize = sectorsPerCluster * bytesPerSector;
        return static_cast<double>(clusterSize) * static_cast<double>(freeClusters);
    }
    return std::nullopt;
}

// Whether two paths name one file: separators and the ends Windows drops aside, and on Windows
// case too. On Linux two names of another case are two folders, and Wine takes the one that
// matches exactly.
bool SameWindowsPath(const std::string& a, const std::string& b) {
    const auto normal = [](const std::string& path) {
        std::string joined = JoinWinPath(SplitWinPath(WindowsReadPath(path)));
#ifdef _WIN32
        return UpperCase(joined);
#else
        return joined;
#endif
    };
    return normal(a) == normal(b);
}

// Whether a shortcut is there that leads anywhere but to `program` (or whose target cannot be
// read back).
bool LeadsElsewhere(const std::string& link, const std::string& program) {
    if (!FileExists(link)) {
        return false;
    }
    const std::optional<std::string> target = ReadShellLinkTarget(link);
    return !target || !SameWindowsPath(*target, program);
}

// A target file that notes the system's reason when a write comes up short (a full disk, a
// file-size limit): the engine's own report says only that the file failed.
class NotedTarget : public FileStream {
public:
    NotedTarget(FileStream&& file, std::string winPath, std::string& note)
        : FileStream(std::move(file)), winPath_(std::move(winPath)), note_(note) {}

    std::int64_t Write(const void* buffer, std::int64_t count) override {
        const std::int64_t written = FileStream::Write(buffer, count);
        if (written != count && note_.empty()) {
            note_ = "Cannot write file \"" + winPath_ + "\". " + LastError();
        }
        return written;
    }

private:
    std::string winPath_;
    std::string& note_;
};

// The total size recorded in the archive's header; 0 when the header cannot be read.
std::int32_t ArchiveTotalSize(const std::string& archivePath) {
    try {
        // Through the volume reader, which also reads an archive the program carries.
        VolumeReader archive(archivePath);
        return ReadArchiveHeader(archive.Source()).totalSize;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

TFDiags::TFDiags(QWidget* parent) : TDialogForm(parent), MsgBox1(this), PBShellLink1(nullptr) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(DialogFont());

    BuildWelcome();
    BuildLicence();
    BuildDestination();
    BuildInstallation();
    BuildFinish();
    FitTexts(this);

    MsgBox1.Title = "Setup-Information";

    BackupFile1.SetBackupMode(bmAll);
    BackupFile1.CompressionLevel = clFastest;
    BackupFile1.RestoreMode = rmAll;
    BackupFile1.MaxSize = 0;
    BackupFile1.SetArchiveFlag = false;
    BackupFile1.RestoreFullPath = false;
    BackupFile1.SaveFileID = false;
    BackupFile1.OnProgress = [this](TBackupFile* sender, const std::string& filename,
                                    TPercentage percent, bool& cont) {
        BackupFile1Progress(sender, filename, percent, cont);
    };
    BackupFile1.Ui.ProcessMessages = [] { QCoreApplication::processEvents(); };
    BackupFile1.Ui.ShowError = [this](const std::string& message) {
        ShowRestoreError(message, RestoreFailureCause());
    };
    BackupFile1.Targets.MakeDirectories = [this](const std::string& dir) {
        std::string why;
        const bool made = ForceDirectories(dir, &why);
        if (!made && folderFailure_.empty()) {
            folderFailure_ = why;
        }
        return made;
    };
    BackupFile1.Targets.OpenFile = [this](const std::string& path, FileMode mode) {
        return std::unique_ptr<FileStream>(
            std::make_unique<NotedTarget>(FileStream(path, mode), path, writeFailure_));
    };
    BackupFile1.Ui.AskOkCancel = [this](const std::string& text) {
        return ShowMessageBox({this, ApplicationTitle, text, msgIconInformation | msgOkCancel}) ==
               IDOK;
    };

    PBShellLink1.FileIcon()->SetFileName("C:\\WINDOWS\\explorer.exe");
    PBShellLink1.FileIcon()->SetIconIndex(7);
    PBShellLink1.SetHotKey(0);
    PBShellLink1.SetWindowState(wsMaximized);
    PBShellLink1.SetShellFolder(sfNone);

    FormCreate();
}

TFDiags::~TFDiags() = default;

QWidget* TFDiags::MakePage() {
    auto* page = new QWidget(this);
    page->setGeometry(0, 0, kClientWidth, kClientHeight);
    page->hide();
    MakeFrame(page, QRect(8, 8, 118, 228));
    new TPicture(page, QStringLiteral(":/art/side.svg"), QRect(9, 9, 115, 225));
    MakeSeparator(page, QRect(8, 243, 473, 2));
    return page;
}

void TFDiags::OnClick(QPushButton* button, void (TFDiags::*handler)()) {
    connect(button, &QPushButton::clicked, this, [this, handler] {
        ++holding_;
        RunHandler([&] { (this->*handler)(); });
        if (--holding_ == 0 && closeHeld_) {
            closeHeld_ = false;
            close();
        }
    });
}

void TFDiags::BuildWelcome() {
    pan1 = MakePage();
    lblWelcome = MakeLabel(pan1, QString(), QRect(144, 8, 337, 13));
    lblWelcome->setFont(BoldFont(lblWelcome));
    MakeSeparator(pan1, QRect(144, 24, 337, 2));
    MakeLabel(pan1,
              "Dieses Programm wird auf Ihrem Rechner installieren. Wir empfehlen Ihnen alle "
              "anderen Programme zu schließen, um dieses Programm zu installieren.",
              QRect(144, 32, 337, 41), true);
    MakeLabel(pan1,
              "Drücken Sie auf Abbrechen, um dieses Programm zu verlassen. Mit Weiter wird die "
              "Installation fortgefahren.",
              QRect(144, 84, 337, 29), true);
    MakeLabel(pan1, QString(), QRect(144, 176, 337, 57), true);
    btnAbout = MakeButton(pan1, "Über...", QRect(8, 250, 81, 25));
    btnCancel = MakeButton(pan1, "&Abbrechen", QRect(318, 250, 81, 25));
    btnNext = MakeButton(pan1, "&Weiter >", QRect(400, 250, 81, 25));
    OnClick(btnAbout, &TFDiags::btnAboutClick);
    OnClick(btnCancel, &TFDiags::btnCancelClick);
    OnClick(btnNext, &TFDiags::btnNextClick);
}

void TFDiags::BuildLicence() {
    LicencePl = MakePage();
    MakeLabel(LicencePl,
              "Lesen Sie bitte folgenden Lizenzvertrag. Mit den Bildlauftasten können Sie den "
              "Vertrag durchblättern:",
              QRect(144, 8, 329, 30), true);
    memLicence = new QPlainTextEdit(QString::fromUtf8(kLicenceText), LicencePl);
    memLicence->setGeometry(144, 40, 329, 137);
    memLicence->setReadOnly(true);
    // A read-only box shows no caret and no focus ring: the caret shows the keyboard user where
    // the focus is, and lets a screen reader read on from it line by line.
    memLicence->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memLicence->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memLicence->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memLicence->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memLicence->setAccessibleName(QStringLiteral("Lizenzvertrag"));
    MakeLabel(LicencePl,
              "Sie müssen mit allen Punkte des Lizenzvertrages einverstanden sein. Falls Sie dem "
              "Vertrag nicht zustimmen sollten, dann klicken Sie bitte auf Nein. Die Software "
              "läßt sich nicht dann nicht mehr installieren.",
              QRect(144, 183, 329, 42), true);
    lblWait = MakeLabel(LicencePl, "Die Wine-Umgebung wird eingerichtet, bitte warten …",
                        QRect(144, 228, 329, 13));
    lblWait->setFont(BoldFont(lblWait));
    lblWait->hide();
    BitBtn2 = MakeButton(LicencePl, "&Nein, Vertrag nicht annehmen", QRect(232, 250, 159, 25));
    BitBtn1 = MakeButton(LicencePl, "&Ja, annehmen", QRect(392, 250, 89, 25));
    OnClick(BitBtn2, &TFDiags::BitBtn2Click);
    OnClick(BitBtn1, &TFDiags::BitBtn1Click);
}

void TFDiags::BuildDestination() {
    pan2 = MakePage();
    QLabel* hint = MakeLabel(pan2,
                             "Wählen Sie jetzt das Verzeichnis oder Laufwerk aus, auf dem Sie das "
                             "Programm installieren möchten und klicken Sie auf \"Weiter\".",
                             QRect(144, 8, 337, 33), true);
    dcb = new TDriveComboBox(pan2);
    dcb->setGeometry(144, 40, 321, 19);
    dlb = new TDirectoryListBox(pan2);
    dlb->setGeometry(144, 64, 321, 113);
    dcb->SetDirList(dlb);
    // The two lists have no caption on the page, only the words of its text. Screen readers get
    // captions all the same: as the name, and (for the drive list, whose name on Linux is the
    // chosen drive) as a hidden label that the list is labelled by.
    for (const auto& [list, caption] : {std::pair<QWidget*, QString>{dcb, "Laufwerk"},
                                        std::pair<QWidget*, QString>{dlb, "Verzeichnis"}}) {
        auto* label = new QLabel(caption, pan2);
        label->hide();
        label->setBuddy(list);
        list->setAccessibleName(caption);
        list->setAccessibleDescription(hint->text());
    }

    edAppDir = new QLineEdit(pan2);
    edAppDir->hide();
    edAppDir->setFocusPolicy(Qt::NoFocus);
    QLabel* subLabel = MakeLabel(pan2, "Installationsverzeichnis:", QRect(144, 187, 113, 16));
    edAppDestNew = new QLineEdit(pan2);
    edAppDestNew->setGeometry(260, 184, 205, 21);
    subLabel->setBuddy(edAppDestNew);
    QLabel* destLabel = MakeLabel(pan2, "Installation-Pfad:", QRect(144, 215, 105, 16));
    Edit4 = new QLineEdit(pan2);
    destLabel->setBuddy(Edit4);
    Edit4->setGeometry(232, 212, 233, 21);
    Edit4->setReadOnly(true);
    QPalette face = Edit4->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    Edit4->setPalette(face);

    btnBack2 = MakeButton(pan2, "< &Zurück", QRect(318, 250, 81, 25));
    btnNext2 = MakeButton(pan2, "&Weiter >", QRect(400, 250, 81, 25));
    OnClick(btnBack2, &TFDiags::btnBack2Click);
    OnClick(btnNext2, &TFDiags::btnNext2Click);

    setTabOrder(dcb, dlb);
    setTabOrder(dlb, edAppDestNew);
    setTabOrder(edAppDestNew, Edit4);
    setTabOrder(Edit4, btnNext2);
    setTabOrder(btnNext2, btnBack2);

    connect(dcb, &TDriveComboBox::Change, this, [this] { dcbChange(); });
    connect(dlb, &TDirectoryListBox::Change, this, [this] { dlbChange(); });
    connect(edAppDestNew, &QLineEdit::textChanged, this, [this] { edAppDestNewChange(); });
}

void TFDiags::BuildInstallation() {
    pan3 = MakePage();
    MakeFrame(pan3, QRect(144, 8, 337, 169));
    imgInstall = new TPicture(pan3, QStringLiteral(":/art/install.svg"), QRect(146, 10, 333, 165));
    bevInstall = new TktMultiBevel(pan3, QRect(144, 184, 337, 50));
    QLabel* progressLabel = MakeLabel(pan3, "Installation:", QRect(152, 192, 100, 13));
    ProgressBar1 = new QProgressBar(pan3);
    ProgressBar1->setGeometry(152, 208, 321, 13);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    progressLabel->setBuddy(ProgressBar1);
    ProgressBar1->setAccessibleName(QStringLiteral("Installation"));
}

void TFDiags::BuildFinish() {
    EndPl = MakePage();
    MakeLabel(EndPl,
              "Die Dateien wurden auf Ihrem Computer kopiert und die Installation wurde "
              "erfolgreich abgeschlossen.",
              QRect(136, 8, 345, 33), true);
    bevContact = new TktMultiBevel(EndPl, QRect(136, 56, 345, 81));
    // The title sits on the box's top edge and blanks the bevel behind it.
    QLabel* title = MakeLabel(EndPl, "Talvern Kontakt:", QRect(272, 50, 90, 13));
    title->setFont(BoldFont(title));
    title->setAutoFillBackground(true);
    title->resize(QFontMetrics(title->font()).horizontalAdvance(title->text()) + 2, 13);
    bevContact->setAccessibleName(QStringLiteral("Talvern Kontakt"));
    MakeLabel(EndPl, "Sie können uns im Internet unter folgender Adresse erreichen:",
              QRect(163, 70, 312, 13));
    MakeLabel(EndPl, "Internet:", QRect(163, 91, 130, 13));
    urlInternet = new TURLLabel(EndPl, "www.talvern.example", "https://www.talvern.example/",
                                QRect(163, 108, 138, 13));
    new TPicture(EndPl, QStringLiteral(":/art/globe.svg"), QRect(306, 90, 32, 32));
    MakeLabel(EndPl, "eMail:", QRect(353, 91, 120, 13));
    urlMail = new TURLLabel(EndPl, "info@talvern.example", "mailto:info@talvern.example",
                            QRect(353, 108, 124, 13));
    Button1 = MakeButton(EndPl, "Beenden", QRect(408, 250, 75, 25));
    OnClick(Button1, &TFDiags::Button1Click);
    // "Beenden" first: Enter or Space on the finish page finishes at once.
    setTabOrder(Button1, urlInternet);
    setTabOrder(urlInternet, urlMail);
}

QWidget* TFDiags::PagePanel(TPage page) const {
    switch (page) {
    case TPage::Welcome:
        return pan1;
    case TPage::Licence:
        return LicencePl;
    case TPage::Destination:
        return pan2;
    case TPage::Installation:
        return pan3;
    case TPage::Finish:
        return EndPl;
    case TPage::None:
        break;
    }
    return nullptr;
}

void TFDiags::SetPage(TPage page) {
    const bool changed = page != page_;
    if (QWidget* old = PagePanel(page_); old != nullptr && changed) {
        old->hide();
    }
    page_ = page;
    QWidget* now = PagePanel(page);
    if (now != nullptr) {
        now->show();
    }
    if (changed) {
        MoveFocusInto(now);
    }
}

void TFDiags::MoveFocusInto(QWidget* page) {
    // A hidden control keeps the keyboard focus unless it is moved, and Qt still hands it Space
    // and Enter; so the focus never stays behind on a page that is no longer on view.
    QWidget* first = nullptr;
    if (page != nullptr) {
        for (QWidget* w = page->nextInFocusChain(); w != page; w = w->nextInFocusChain()) {
            if (page->isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() &&
                (w->focusPolicy() & Qt::TabFocus) != 0) {
                first = w;
                break;
            }
        }
    }
    if (first != nullptr) {
        // As a keyboard move, so that the focus ring shows where the keys will go.
        first->setFocus(Qt::TabFocusReason);
    } else if (QWidget* focus = focusWidget()) {
        focus->clearFocus();
    }
}

std::string TFDiags::GetAppDest() const {
    const QString dir = edAppDir->text();
    const QString sub = edAppDestNew->text();
    // A drive root ("C:\") already ends in its backslash.
    return ToStd(dir.size() > 3 ? dir + '\\' + sub : dir + sub);
}

void TFDiags::FormCreate() {
    lblWelcome->setText(ToQ(AppWelcome));
    Finished = false;
    Edit4->setText(ToQ(GetAppDest()));
}

void TFDiags::FormShow() {
    SetPage(TPage::Welcome);
    // Return goes on, as on the destination page; "Über..." is a Tab away.
    btnNext->setFocus(Qt::TabFocusReason);
    // A window that has just opened draws no focus ring until a key is pressed; the user of
    // the keyboard needs to see where the first key goes.
    setAttribute(Qt::WA_KeyboardFocusChange);
}

void TFDiags::FormCloseQuery(bool& CanClose) {
    if (Finished) {
        CanClose = true;
        return;
    }
    MsgBox1.Options = msgIconInformation | msgYesNo;
    MsgBox1.Text = "Sie haben das Programm nicht installiert. Möchten Sie die Installation "
                   "abbrechen?";
    CanClose = MsgBox1.Execute() == IDYES;
}

void TFDiags::done(int result) {
    if (holding_ > 0) {
        closeHeld_ = true;
        return;
    }
    bool canClose = true;
    try {
        FormCloseQuery(canClose);
    } catch (const std::exception& error) {
        ShowException(error);
        canClose = false;
    }
    if (canClose) {
        QDialog::done(result);
    }
}

void TFDiags::showEvent(QShowEvent* event) {
    TDialogForm::showEvent(event);
    if (!event->spontaneous()) {
        RunHandler([this] { FormShow(); });
    }
}

void TFDiags::btnNextClick() {
    SetPage(TPage::Licence);
}

void TFDiags::btnCancelClick() {
    close();
}

void TFDiags::btnAboutClick() {
    if (about_ != nullptr) {
        about_->exec();
    }
}

void TFDiags::SetWaiting(bool waiting) {
    lblWait->setVisible(waiting);
    BitBtn1->setEnabled(!waiting);
    BitBtn2->setEnabled(!waiting);
    if (waiting) {
        // The keys go on to the licence text, which can still be read and scrolled.
        memLicence->setFocus(Qt::OtherFocusReason);
    } else if (page_ == TPage::Licence) {
        BitBtn1->setFocus(Qt::OtherFocusReason);
    }
}

void TFDiags::BitBtn1Click() {
    if (SettleTarget) {
        // Making a Wine prefix can take a minute on a busy machine: the page says what it waits
        // for, and offers nothing to press meanwhile.
        const bool wait = MakingPrefix();
        if (wait) {
            SetWaiting(true);
        }
        const struct WaitEnd {
            TFDiags& wizard;
            bool wait;
            ~WaitEnd() {
                if (wait) {
                    wizard.SetWaiting(false);
                }
            }
        } waitEnd{*this, wait};
        if (!SettleTarget([this] { return closeHeld_; })) {
            // Cancel in the box about Wine is a cancel like any other: Escape or the close box
            // answer it too, so the cancel question still guards the way out.
            close();
            return;
        }
        // The drives may be a Wine prefix's now.
        dcb->Reload();
    }
    Button2Click();
    SetPage(TPage::Destination);
}

void TFDiags::Button2Click() {
    const std::string windowsDir = GetWindowsDirectory();
    try {
        dcb->SetDrive(windowsDir.at(0));
        dlb->SetDirectory(std::string{dcb->Drive(), ':', '\\'});
        SetPage(TPage::Destination);
        edAppDestNew->setText(ToQ("Talvern\\" + AppDirName));
        btnNext2->setFocus(Qt::TabFocusReason);
    } catch (const std::exception&) {
        // A drive that is not ready leaves the page as far as it got.
    }
}

void TFDiags::BitBtn2Click() {
    close();
}

void TFDiags::btnBack2Click() {
    SetPage(TPage::Licence);
}

#ifndef _WIN32
namespace {

// A folder a Windows program can be started from, read as Windows reads it: a drive letter's
// root, and below it names without the characters Windows keeps for itself and none that
// Windows takes for a device.
bool IsWindowsDestination(const std::string& path) {
    if (path.size() < 3 || std::isalpha(static_cast<unsigned char>(path[0])) == 0 ||
        path[1] != ':' || (path[2] != '\\' && path[2] != '/')) {
        return false;
    }
    std::size_t start = 3;
    for (;;) {
        const std::size_t end = path.find_first_of("\\/", start);
        const std::string_view name = std::string_view(path).substr(start, end - start);
        if (std::any_of(name.begin(), name.end(), IsRefusedNameCharacter) || IsDeviceName(name)) {
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}

} // namespace
#endif

void TFDiags::btnNext2Click() {
    // The step belongs to the destination page and runs once per press of its button: never
    // inside itself (the restore lets window messages through), never once it has left the page.
    if (stepRunning_ || page_ != TPage::Destination) {
        return;
    }
    stepRunning_ = true;
    const struct StepEnd {
        bool& running;
        ~StepEnd() { running = false; }
    } stepEnd{stepRunning_};

    std::string destination = ToStd(Edit4->text());
    if (Trim(destination).empty()) {
        ShowMessage("Bitte geben Sie ein Zielverzeichnis an.");
        return;
    }
#ifndef _WIN32
    // Linux takes such a folder where Windows would refuse it, and the program could then
    // neither be started from it nor through its shortcuts, which name it. Windows itself
    // refuses it when the restore makes the folder.
    // Windows drops the dots and blanks that end a folder's name ("Lumaxon99. " is
    // "Lumaxon99"), and Wine reads the shortcuts' target so: the program must lie where they
    // lead. Linux would keep them.
    destination = WindowsReadPath(destination);
    if (!IsWindowsDestination(destination)) {
        ShowMessage(kDestinationRule);
        return;
    }
#endif

    // A drive that answers neither query counts as roomy enough: the restore reports a real
    // shortage itself.
    const std::optional<double> freeBytes = GetDriveFreeBytes(destination);
    const std::int32_t required = ArchiveTotalSize(ArchivePath);
    if (freeBytes && static_cast<double>(required) > *freeBytes) {
        MsgBox1.Options = msgIconInformation | msgOk;
        MsgBox1.Text = "Auf dem ausgewählten Laufwerk ist zum Installieren von " + AppName +
                       " ist nicht genug Platz. Bitte wählen Sie ein neues Laufwerk aus oder "
                       "schaffen Sie bitte mehr Platz auf der Festplatte.";
        MsgBox1.Execute();
        return;
    }

    // The restore keeps this thread busy; the page must be on screen before it starts.
    SetPage(TPage::Installation);
    repaint();

    BackupFile1.RestoreMode = rmAll;
    writeFailure_.clear();
    folderFailure_.clear();
    const bool restored = BackupFile1.Restore(ArchivePath, destination);
    // Every file is written here, so a whole installation wrote exactly the archive's total. Less
    // or more means a disk of another set or another place in the set (the volumes carry no mark
    // of their own, and one with the asked-for name is read whatever it holds), or files passed
    // over because their folder could not be made: not a success to report.
    if (restored && BackupFile1.DoneSize() == BackupFile1.TotalSize()) {
        // Windows always has the programs folder; a fresh home may not have it yet.
        if (!ProgramsDir.empty()) {
            ForceDirectories(ProgramsDir);
        }
        // The maker's folder may exist from another of its products.
        CreateDir(ProgramsDir + "\\Talvern");
        const std::string program = destination + AppExe;
        const std::string startMenuLink = ProgramsDir + StartMenuLink;
        const std::string desktopLink = DesktopDir + "\\" + DesktopLink;
        // A product folder from an earlier installation keeps its shortcuts (the user may have
        // changed them, or deleted one), unless one of them leads to another copy: then both are
        // written anew, so that they start the copy just installed. A folder that can be
        // neither made nor found goes without them.
        const std::string productFolder = ProgramsDir + "\\Talvern\\" + AppName;
        const bool newFolder = CreateDir(productFolder);
        if (newFolder ||
            (DirectoryExists(productFolder) &&
             (LeadsElsewhere(startMenuLink, program) || LeadsElsewhere(desktopLink, program)))) {
            WriteShortcut(startMenuLink, program);
            if (!DesktopDir.empty()) {
                ForceDirectories(DesktopDir);
            }
            WriteShortcut(desktopLink, program);
        }
        SetPage(TPage::Finish);
    } else {
        // The engine reports nothing for a missing archive or for files it passed over because
        // their folder could not be made; the user is told what went wrong all the same.
        if (BackupFile1.ErrorCode() == ecNone) {
            if (!FileExists(ArchivePath)) {
                ShowRestoreError(BackupErrorMessage(ecCannotReadArchive),
                                 "The archive \"" + JoinWinPath(SplitWinPath(ArchivePath)) +
                                     "\" is missing");
            } else if (!folderFailure_.empty()) {
                ShowRestoreError(BackupErrorMessage(ecCannotReadFile), folderFailure_);
            }
        }
        MsgBox1.Options = msgIconInformation | msgOk;
        MsgBox1.Text = "ACHTUNG! Bei der Installation ist der Fehler 113 aufgetreten.";
        MsgBox1.Execute();
        Finished = true;
        close();
    }
}

std::string TFDiags::RestoreFailureCause() const {
    if (!writeFailure_.empty()) {
        return writeFailure_;
    }
    const std::string archive =
        "the archive \"" + JoinWinPath(SplitWinPath(BackupFile1.VolumeName())) + "\"";
    if (const std::exception_ptr failure = BackupFile1.FileFailure()) {
        try {
            std::rethrow_exception(failure);
        } catch (const EFOpenError& error) {
            return error.what(); // the file and the system's reason
        } catch (const std::exception& error) {
            return std::string(error.what()) + " in " + archive;
        }
    }
    if (BackupFile1.ErrorCode() == ecCompression) {
        return "The data of \"" + BackupFile1.FileName() + "\" in " + archive + " is damaged";
    }
    return {};
}

void TFDiags::ShowRestoreError(const std::string& message, const std::string& cause) {
    ShowMessageBox({this, ApplicationTitle, cause.empty() ? message : message + "\n" + cause,
                    msgIconError | msgOk});
}

void TFDiags::WriteShortcut(const std::string& linkFile, const std::string& target) {
    try {
        PBShellLink1.SetFileName(linkFile);
        PBShellLink1.SetTarget(target);
        PBShellLink1.FileIcon()->SetFileName(target);
        PBShellLink1.FileIcon()->SetIconIndex(0);
        PBShellLink1.SaveLink();
    } catch (const std::exception&) {
        // A missing shortcut does not spoil the installation; the other one is still tried.
    }
}

void TFDiags::dcbChange() {
    Edit4->setText(ToQ(GetAppDest()));
}

void TFDiags::dlbChange() {
    edAppDir->setText(ToQ(dlb->Directory()));
    Edit4->setText(ToQ(GetAppDest()));
}

void TFDiags::edAppDestNewChange() {
    Edit4->setText(ToQ(GetAppDest()));
}

void TFDiags::Button1Click() {
    Finished = true;
    close();
}

void TFDiags::BackupFile1Progress(TBackupFile*, const std::string&, TPercentage Percent, bool&) {
    ProgressBar1->setValue(Percent);
}

} // namespace setup
