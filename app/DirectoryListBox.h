// TDirectoryListBox: the folder tree of one drive as a list — the current folder's ancestors as
// open folders, then its sub-folders — reporting Windows paths.
#pragma once

#include <QListWidget>

#include <string>

namespace setup {

class TDriveComboBox;

class TDirectoryListBox : public QListWidget {
    Q_OBJECT

public:
    explicit TDirectoryListBox(QWidget* parent = nullptr);

    // The current directory: a drive root with its backslash ("C:\") or a folder without one.
    const std::string& Directory() const { return directory_; }
    // Moves to `dir` (raising Change, from code as from a user's choice); EInOutError when the
    // path has no drive letter, its drive is not mapped or the folder does not exist.
    void SetDirectory(const std::string& dir);
    // The current drive letter (upper case), 0 before the first directory is set.
    char Drive() const { return directory_.empty() ? '\0' : directory_[0]; }
    // Moves to the root of `letter` when it is another drive than the current one.
    void SetDrive(char letter);

    // The drive list that shows this list's drive.
    void SetDriveCombo(TDriveComboBox* combo) { driveCombo_ = combo; }

    // The folder behind a row of the list.
    std::string ItemPath(int row) const;
    // The row of the current directory.
    int CurrentDirectoryRow() const { return currentRow_; }

    // "c:/a//b\.." -> "C:\a": upper-case drive, backslashes, "." and ".." resolved, no trailing
    // backslash except at the root; empty when the path does not begin with a drive letter.
    static std::string NormaliseDirectory(const std::string& dir);

    static constexpr int kItemHeight = 16;

signals:
    void Change();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildList();
    void OpenRow(int row);

    std::string directory_;
    int currentRow_ = -1;
    TDriveComboBox* driveCombo_ = nullptr;
};

} // namespace setup
