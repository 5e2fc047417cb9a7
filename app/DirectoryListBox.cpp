// TDirectoryListBox: the folder tree of one drive as a list, reporting Windows paths.
#include "app/DirectoryListBox.h"

#include <QDir>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <cctype>
#include <vector>

#include "app/Artwork.h"
#include "app/DriveComboBox.h"
#include "app/MsgBox.h"
#include "platform/DriveMap.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/WinPath.h"

namespace setup {

namespace {

// Keeps one Windows path as the current directory and rebuilds the whole list from it on every
// move. Double clicks, Enter and SetDrive lead to SetDirectory, which checks the path before it
// changes anything, then fills the list, brings the linked drive list into line and raises Change.
// BuildList stores each row's path, depth and open state as item data; ItemPath reads the path
// back, while FolderDelegate draws from the depth and the state. Paths stay in Windows form, and
// the drive map turns the current one into a host path to read its sub-folders.
constexpr int kPathRole = Qt::UserRole;
constexpr int kLevelRole = Qt::UserRole + 1;
constexpr int kOpenRole = Qt::UserRole + 2;
constexpr int kIndent = 9;

// Draws a row as the old list did: indented by depth, an open or closed folder, the name with
// only the text highlighted.
class FolderDelegate : public QStyledItemDelegate {
public:
    explicit FolderDelegate(QObject* parent)
        : QStyledItemDelegate(parent), open_(QStringLiteral(":/art/folder-open.svg")),
          closed_(QStringLiteral(":/art/folder-closed.svg")) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect;
        // Each level moves the row 9 pixels in: at depth 2 the icon starts 2 + 18 = 20 pixels from
        // the row's left edge and the text box, 19 further on, at 39.
        const int x = row.left() + 2 + index.data(kLevelRole).toInt() * kIndent;
        (index.data(kOpenRole).toBool() ? open_ : closed_)
            .Render(painter, QRectF(x, row.top() + 1, 16, 14));

        const QString text = index.data(Qt::DisplayRole).toString();
        painter->setFont(option.font);
        const QFontMetrics metrics(option.font);
        const int textLeft = x + 19;
        // The horizontal scroll bar is off, so a name too long for the row is cut with an
        // ellipsis. The max keeps the width from going negative when deep indentation leaves no
        // room.
        const QString shown =
            metrics.elidedText(text, Qt::ElideRight, std::max(0, row.right() - textLeft - 2));
        const QRect textBox(textLeft, row.top(), metrics.horizontalAdvance(shown) + 4,
                            row.height());
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) {
            painter->fillRect(textBox, option.palette.brush(QPalette::Highlight));
        }
        painter->setPen(
            option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(textBox.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, shown);
        if (option.state & QStyle::State_HasFocus) {
            painter->setPen(QPen(option.palette.color(QPalette::Text), 1, Qt::DotLine));
            painter->drawRect(textBox.adjusted(0, 0, -1, -1));
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(),
                     TDirectoryListBox::kItemHeight);
    }

private:
    TArtwork open_;
    TArtwork closed_;
};

} // namespace

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QListWidget(parent) {
    // The view does not take ownership of a delegate; the parent passed here deletes it.
    setItemDelegate(new FolderDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // OpenRow can throw, for example when the folder has vanished since it was listed, so it runs
    // through RunHandler instead of directly in Qt's signal code.
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { RunHandler([&] { OpenRow(row(item)); }); });
}

std::string TDirectoryListBox::NormaliseDirectory(const std::string& dir) {
    const WinPathParts parts = SplitWinPath(dir);
    if (parts.drive == '\0') {
        return {};
    }
    return JoinWinPath(parts);
}

void TDirectoryListBox::SetDirectory(const std::string& dir) {
    const std::string target = NormaliseDirectory(dir);
    if (target.empty()) {
        throw EInOutError("Ungültiges Verzeichnis: " + dir);
    }
    if (!CurrentDriveMap().HasDrive(target[0])) {
        throw EInOutError(std::string("Laufwerk ") + target[0] + ": ist nicht bereit.");
    }
    if (!DirectoryExists(target)) {
        throw EInOutError("Verzeichnis nicht gefunden: " + target);
    }
    // Must be worked out before directory_ is overwritten, because Drive() reads its first letter.
    const bool otherDrive = Drive() != target[0];
    directory_ = target;
    BuildList();
    if (otherDrive && driveCombo_ != nullptr) {
        // ShowDrive and not SetDrive, which would raise the drive list's own Change as well.
        driveCombo_->ShowDrive(target[0]);
    }
    emit Change();
}

void TDirectoryListBox::SetDrive(char letter) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (letter != Drive()) {
        SetDirectory(std::string{letter, ':', '\\'});
    }
}

std::string TDirectoryListBox::ItemPath(int row) const {
    const QListWidgetItem* it = item(row);
    return it == nullptr ? std::string() : it->data(kPathRole).toString().toStdString();
}

// For "C:\a\b" the rows are "C:\" at depth 0, "a" at 1 and "b" at 2, so currentRow_ is 2, both the
// row and the depth of the current folder; its sub-folders follow at depth 3. If the drive map
// gives no host path, the list ends with the current folder.
void TDirectoryListBox::BuildList() {
    clear();
    const std::string root = directory_.substr(0, 3);
    const std::vector<std::string> parts = SplitWinPath(directory_).components;

    auto add = [this](const std::string& name, const std::string& path, int level, bool open) {
        auto* it = new QListWidgetItem(QString::fromStdString(name), this);
        it->setData(kPathRole, QString::fromStdString(path));
        it->setData(kLevelRole, level);
        it->setData(kOpenRole, open);
    };
    add(root, root, 0, true);
    std::string path = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        path += (i == 0 ? "" : "\\") + parts[i];
        add(parts[i], path, static_cast<int>(i) + 1, true);
    }
    currentRow_ = static_cast<int>(parts.size());

    const auto host = CurrentDriveMap().ToHost(directory_);
    if (host) {
        const QStringList names =
            QDir(QString::fromStdString(*host))
                .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        const std::string prefix = parts.empty() ? root : directory_ + "\\";
        for (const QString& name : names) {
            // A host name that no Windows path leads back to is not offered.
            if (!HasWindowsName(name.toStdString())) {
                continue;
            }
            add(name.toStdString(), prefix + name.toStdString(), currentRow_ + 1, false);
        }
    }
    setCurrentRow(currentRow_);
    scrollToItem(item(currentRow_));
}

void TDirectoryListBox::OpenRow(int row) {
    if (row >= 0 && row < count()) {
        // ItemPath returns a copy, so the path outlives the clear() in BuildList that deletes the
        // row it came from.
        SetDirectory(ItemPath(row));
    }
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        RunHandler([&] { OpenRow(currentRow()); });
        // Accepting the key keeps it from travelling on to a parent dialog, where Enter would
        // press the default button.
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

} // namespace setup
