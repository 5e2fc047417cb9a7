// TDriveComboBox: the drives of the drive map with their letters, linked to a directory list.
#include "app/DriveComboBox.h"

#include <cctype>

#include "app/Artwork.h"
#include "app/Controls.h"
#include "app/DirectoryListBox.h"
#include "app/MsgBox.h"
#include "platform/DriveMap.h"
#include "platform/Exceptions.h"

namespace setup {

// Offers the mapped drives and keeps drive_ equal to the letter of the chosen entry. A user's
// choice arrives through activated, which Qt does not emit for setCurrentIndex, so changes from
// code cannot re-enter SetDrive. SetDrive moves the linked directory list along and raises Change,
// whereas ShowDrive only follows a move that the directory list has already made.
TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent) {
    Reload();
    connect(this, &QComboBox::activated, this, [this](int index) {
        RunHandler([&] { SetDrive(itemData(index).toChar().toLatin1()); });
    });
}

void TDriveComboBox::Reload() {
    clear();
    drive_ = '\0';
    const DriveMap& map = CurrentDriveMap();
    const QIcon icon = ArtworkIcon(QStringLiteral(":/art/drive.svg"), QSize(16, 16));
    for (const char letter : map.Letters()) {
        // Like the old list: the lower-case letter, then what the drive holds in brackets.
        const QString text = QStringLiteral("%1: [%2]")
                                 .arg(QChar(std::tolower(static_cast<unsigned char>(letter))))
                                 .arg(QString::fromStdString(map.HostRoot(letter)));
        addItem(icon, text, QChar(letter));
    }
    const int current = IndexOf(map.CurrentDrive());
    // With no drives mapped, drive_ stays 0; if the map's current drive is not in the list, the
    // first entry is chosen.
    if (count() > 0) {
        setCurrentIndex(current >= 0 ? current : 0);
        drive_ = itemData(currentIndex()).toChar().toLatin1();
    }
}

int TDriveComboBox::IndexOf(char letter) const {
    return findData(QChar(std::toupper(static_cast<unsigned char>(letter))));
}

void TDriveComboBox::SetDrive(char letter) {
    const int index = IndexOf(letter);
    if (index < 0) {
        throw EInOutError(std::string("Laufwerk ") + letter + ": ist nicht bereit.");
    }
    setCurrentIndex(index);
    drive_ = itemData(index).toChar().toLatin1();
    // The directory list moves before Change is raised, so handlers find both controls on the new
    // drive. On a real move it calls back into ShowDrive, which merely selects the same entry
    // again.
    if (dirList_ != nullptr) {
        dirList_->SetDrive(drive_);
    }
    emit Change();
}

void TDriveComboBox::SetDirList(TDirectoryListBox* list) {
    dirList_ = list;
    if (list != nullptr) {
        list->SetDriveCombo(this);
    }
}

void TDriveComboBox::ShowDrive(char letter) {
    const int index = IndexOf(letter);
    if (index >= 0) {
        setCurrentIndex(index);
        drive_ = itemData(index).toChar().toLatin1();
    }
}

} // namespace setup
