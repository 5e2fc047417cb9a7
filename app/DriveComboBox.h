// TDriveComboBox: the drives of the drive map with their letters, linked to a directory list.
#pragma once

#include <QComboBox>

namespace setup {

class TDirectoryListBox;

class TDriveComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TDriveComboBox(QWidget* parent = nullptr);

    // Fills the list anew from the current drive map (which changes when the run moves into a
    // Wine prefix made after start-up), choosing the current drive without raising Change.
    void Reload();

    // The chosen drive letter, upper case.
    char Drive() const { return drive_; }
    // Chooses a drive (raising Change, from code as from a user's choice) and moves the linked
    // directory list to it; EInOutError for a letter the list does not hold.
    void SetDrive(char letter);

    // The directory list that follows this list's drive.
    void SetDirList(TDirectoryListBox* list);
    // Shows `letter` without raising Change: the directory list moved to another drive itself.
    void ShowDrive(char letter);

signals:
    void Change();

private:
    int IndexOf(char letter) const;

    char drive_ = '\0';
    TDirectoryListBox* dirList_ = nullptr;
};

} // namespace setup
