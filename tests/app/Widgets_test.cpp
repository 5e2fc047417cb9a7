// The small widgets: message boxes, link labels, the drive list and the directory list.
#include <QApplication>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "app/Artwork.h"
#include "app/Controls.h"
#include "app/DirectoryListBox.h"
#include "app/DriveComboBox.h"
#include "app/MsgBox.h"
#include "app/URLLabel.h"
#include "platform/Exceptions.h"
#include "tests/app/AppTestSupport.h"

namespace setup::testing {
namespace {

// Catches the addresses the desktop is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // Handlers are registered per scheme for the whole process and call the slot by its name, so
    // "Open" must stay a slot taking a QUrl and the class needs its moc output, included at the
    // end.
    UrlCatcher() {
        QDesktopServices::setUrlHandler("https", this, "Open");
        QDesktopServices::setUrlHandler("mailto", this, "Open");
    }
    // The registration is process-wide, so it is withdrawn before the object goes; later tests
    // then start with no handler for these schemes.
    ~UrlCatcher() override {
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("mailto");
    }
    QList<QUrl> opened;

public slots:
    void Open(const QUrl& url) { opened.append(url); }
};

TEST(SetupIcon, HoldsAPictureForEverySizeOfTitleBarAndExplorer) {
    const QIcon icon = SetupIcon();
    const QList<QSize> sizes{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {256, 256}};
    EXPECT_EQ(icon.availableSizes(), sizes);
    for (const QSize& size : sizes) {
        // The drawing itself at that size: clear corners around the painted sphere.
        const QImage image = icon.pixmap(size).toImage();
        ASSERT_EQ(image.size(), size);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size.width();
        EXPECT_GT(qAlpha(image.pixel(size.width() / 2, size.height() / 2)), 200) << size.width();
    }
}

// One box object is executed twice to show that its settings survive a call and that each call
// returns its own answer, Yes and then No.
TEST(MsgBox, ExecuteHandsItsSettingsToTheServiceAndReturnsTheButton) {
    ScriptedBoxes boxes{IDYES, IDNO};
    QWidget owner;
    TMsgBox box(&owner);
    box.Title = "Setup-Information";
    box.Text = "Frage?";
    box.Options = msgIconInformation | msgYesNo;
    EXPECT_EQ(box.Execute(), IDYES);
    EXPECT_EQ(box.Execute(), IDNO);
    // ASSERT rather than EXPECT, since the lines below index into the list.
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[0].Owner, &owner);
    EXPECT_EQ(boxes.Shown()[0].Title, "Setup-Information");
    EXPECT_EQ(boxes.Shown()[0].Text, "Frage?");
    EXPECT_EQ(boxes.Shown()[0].Options, msgIconInformation | msgYesNo);
}

TEST(MsgBox, ToolkitBoxesCarryTheApplicationTitle) {
    ScriptedBoxes boxes{IDOK, IDOK, IDOK};
    ShowMessage("Bitte geben Sie ein Zielverzeichnis an.");
    ShowException(Exception("Cannot read archive"));
    // RunHandler has to catch the exception and turn it into a box. The text "Stream read error."
    // comes from EReadError itself, as nothing is passed to it here.
    RunHandler([] { throw EReadError(); });
    ASSERT_EQ(boxes.Shown().size(), 3u);
    EXPECT_EQ(boxes.Shown()[0].Title, "Setup");
    EXPECT_EQ(boxes.Shown()[0].Text, "Bitte geben Sie ein Zielverzeichnis an.");
    EXPECT_EQ(boxes.Shown()[0].Options, msgOk);
    EXPECT_EQ(boxes.Shown()[1].Title, "Setup");
    EXPECT_EQ(boxes.Shown()[1].Text, "Cannot read archive.");
    EXPECT_EQ(boxes.Shown()[1].Options, msgIconError | msgOk);
    EXPECT_EQ(boxes.Shown()[2].Text, "Stream read error.");
}

// A full stop is added only where the message lacks closing punctuation: an existing "." or "!"
// stays as it is, and an empty message stays empty instead of becoming a lone dot.
TEST(MsgBox, ErrorBoxTextEndsInAFullStop) {
    struct Case {
        const char* message;
        const char* expected;
    };
    const Case cases[] = {
        {"Cannot read archive", "Cannot read archive."},
        {"Write error.", "Write error."},
        {"Laufwerk nicht bereit!", "Laufwerk nicht bereit!"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorBoxText(c.message), c.expected) << c.message;
    }
}

TEST(URLLabel, HoverUnderlinesInNavyAndLeaveRestores) {
    QWidget page;
    // Set before the label is made, so that the label takes over the page's font; the size of 11
    // pixels checked under hover shows that underlining keeps it.
    page.setFont(DialogFont());
    TURLLabel label(&page, "www.talvern.example", "https://www.talvern.example/",
                    QRect(0, 0, 150, 13));
    const QFont normal = label.font();
    const QColor normalColour = label.palette().color(QPalette::WindowText);
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);

    // The events are sent straight to the label, so the result does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&label, &enter);
    EXPECT_TRUE(label.font().underline());
    EXPECT_EQ(label.font().pixelSize(), 11);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 0, 128));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&label, &leave);
    EXPECT_EQ(label.font(), normal);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), normalColour);
}

// Three clicks but two addresses: the right button must open nothing. The catcher keeps the order,
// so the web address comes before the mail one.
TEST(URLLabel, ClickOpensTheAddress) {
    UrlCatcher catcher;
    TURLLabel web(nullptr, "www.talvern.example", "https://www.talvern.example/",
                  QRect(0, 0, 150, 13));
    TURLLabel mail(nullptr, "info@talvern.example", "mailto:info@talvern.example",
                   QRect(0, 0, 150, 13));
    QTest::mouseClick(&web, Qt::LeftButton);
    QTest::mouseClick(&mail, Qt::LeftButton);
    QTest::mouseClick(&web, Qt::RightButton);
    const QList<QUrl> expected = {QUrl("https://www.talvern.example/"),
                                  QUrl("mailto:info@talvern.example")};
    EXPECT_EQ(catcher.opened, expected);
}

// Four keys are sent and three openings expected, since Key_A must be ignored. Return and Enter
// are separate keys in Qt, so both are tried. The policy is exactly TabFocus, which means a mouse
// click does not move the focus to the label.
TEST(URLLabel, TabReachesItAndSpaceOrEnterOpensTheAddress) {
    UrlCatcher catcher;
    TURLLabel web(nullptr, "www.talvern.example", "https://www.talvern.example/",
                  QRect(0, 0, 150, 13));
    EXPECT_EQ(web.focusPolicy(), Qt::TabFocus);
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_A}) {
        QTest::keyClick(&web, key);
    }
    const QList<QUrl> expected(3, QUrl("https://www.talvern.example/"));
    EXPECT_EQ(catcher.opened, expected);
}

// A label that runs under a field made after it shows only what the field leaves free: with a
// font wider than the one its box was laid out for, the text must be narrowed to that part.
TEST(FitTexts, ALabelCoveredByALaterSiblingFitsWhatStaysInSight) {
    QWidget page;
    page.setFont(DialogFont());
    QLabel* label = MakeLabel(&page, "Installation-Pfad:", QRect(10, 10, 200, 16));
    const int width = QFontMetrics(label->font()).horizontalAdvance(label->text());
    auto* field = new QLineEdit(&page);
    field->setGeometry(10 + width + 4, 7, 100, 21);
    EXPECT_TRUE(TextFits(label));

    field->move(10 + width * 9 / 10, 7);
    EXPECT_FALSE(TextFits(label));
    FitTexts(&page);
    EXPECT_TRUE(TextFits(label));
    EXPECT_LT(label->font().stretch(), 100);

    // A field hidden, or lying in another row, takes nothing from it.
    QLabel* other = MakeLabel(&page, "Installation-Pfad:", QRect(10, 40, 200, 16));
    auto* hidden = new QLineEdit(&page);
    hidden->setGeometry(20, 37, 100, 21);
    hidden->hide();
    auto* below = new QLineEdit(&page);
    below->setGeometry(20, 60, 100, 21);
    EXPECT_TRUE(TextFits(other));
}

// Works on the text alone, so none of these folders has to exist. The root keeps its backslash
// while other folders lose theirs. In C:\a\..\..\b the first ".." removes a, the second finds
// nothing left to remove, and b lands below the root. An empty result means the input had no drive
// letter.
TEST(DirectoryListBox, NormalisesWindowsPaths) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"c:\\", "C:\\"},
        {"C:", "C:\\"},
        {"C:\\Programme\\", "C:\\Programme"},
        {"c:/a//b\\.\\c", "C:\\a\\b\\c"},
        {"C:\\a\\..\\..\\b", "C:\\b"}, // never above the root
        {"\\Programme", ""},           // no drive letter
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TDirectoryListBox::NormaliseDirectory(c.input), c.expected) << c.input;
    }
}

class FolderListTest : public AppTest {};

// Three ancestor rows and three sub-folder rows are expected. Left out are the dot folder, the
// folder whose name contains a backslash, which a Windows path would read as two levels, and
// Andere, which is a sibling of Talvern and not on the way to it.
TEST_F(FolderListTest, ShowsAncestorsOpenThenSubFoldersSorted) {
    for (const char* dir :
         {"Programme/Talvern/zeta", "Programme/Talvern/Alpha", "Programme/Talvern/beta",
          "Programme/Talvern/.versteckt", "Programme/Talvern/a\\b", "Programme/Andere"}) {
        MakeDir('C', dir);
    }
    TDirectoryListBox list;
    // Attached after construction, so only signals from the calls below are counted.
    QSignalSpy changes(&list, &TDirectoryListBox::Change);
    list.SetDirectory("c:\\programme\\..\\Programme\\Talvern\\");
    EXPECT_EQ(list.Directory(), "C:\\Programme\\Talvern");
    EXPECT_EQ(list.Drive(), 'C');
    EXPECT_EQ(changes.count(), 1);

    const std::vector<std::string> expected = {"C:\\",
                                               "C:\\Programme",
                                               "C:\\Programme\\Talvern",
                                               "C:\\Programme\\Talvern\\Alpha",
                                               "C:\\Programme\\Talvern\\beta",
                                               "C:\\Programme\\Talvern\\zeta"};
    std::vector<std::string> paths;
    for (int row = 0; row < list.count(); ++row) {
        paths.push_back(list.ItemPath(row));
    }
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(list.CurrentDirectoryRow(), 2);
    EXPECT_EQ(list.currentRow(), 2);
    // A row displays only the last part of its path; the full path comes from ItemPath.
    EXPECT_EQ(list.item(3)->text().toStdString(), "Alpha");
    EXPECT_EQ(list.visualItemRect(list.item(1)).height(), TDirectoryListBox::kItemHeight);

    // Setting the same directory from code notifies again.
    list.SetDirectory("C:\\Programme\\Talvern");
    EXPECT_EQ(changes.count(), 2);
}

// The three inputs fail for different reasons: a missing folder, an unmapped drive and a path
// without a drive letter. Each must throw before anything changes, so the old directory stays and
// no signal goes out.
TEST_F(FolderListTest, RefusesWhatIsNotThere) {
    TDirectoryListBox list;
    list.SetDirectory("C:\\");
    QSignalSpy changes(&list, &TDirectoryListBox::Change);
    for (const char* dir : {"C:\\Fehlt", "Q:\\", "Programme"}) {
        EXPECT_THROW(list.SetDirectory(dir), EInOutError) << dir;
    }
    EXPECT_EQ(list.Directory(), "C:\\");
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(FolderListTest, DriveListHoldsTheMappedDrivesAndLeadsTheDirectoryList) {
    // Gives X: a folder on the host, so the drive list has a second drive besides C:.
    MakeDir('X', "Spiele");
    TDriveComboBox drives;
    TDirectoryListBox list;
    drives.SetDirList(&list);
    ASSERT_EQ(drives.count(), 2);
    // Only the start of the entry is compared: the lower-case letter and the opening bracket.
    EXPECT_TRUE(drives.itemText(0).startsWith("c: ["));
    EXPECT_TRUE(drives.itemText(1).startsWith("x: ["));
    EXPECT_EQ(drives.Drive(), 'C');

    QSignalSpy driveChanges(&drives, &TDriveComboBox::Change);
    QSignalSpy dirChanges(&list, &TDirectoryListBox::Change);
    // A lower-case letter is accepted and reported in upper case. The linked directory list
    // follows to the root of the new drive, and each widget signals once.
    drives.SetDrive('x');
    EXPECT_EQ(drives.Drive(), 'X');
    EXPECT_EQ(list.Directory(), "X:\\");
    EXPECT_EQ(driveChanges.count(), 1);
    EXPECT_EQ(dirChanges.count(), 1);

    drives.SetDrive('X'); // the same drive from code still notifies, the list stays
    list.SetDirectory("X:\\Spiele");
    drives.SetDrive('X');
    // One change from the first call plus one from each of the two repeats.
    EXPECT_EQ(driveChanges.count(), 3);
    EXPECT_EQ(list.Directory(), "X:\\Spiele");

    // The directory list moving to another drive shows it in the drive list, quietly.
    list.SetDirectory("C:\\");
    EXPECT_EQ(drives.Drive(), 'C');
    EXPECT_EQ(drives.currentIndex(), 0);
    EXPECT_EQ(driveChanges.count(), 3);

    // An unmapped drive is refused with an exception, and the selection stays on the drive set
    // before.
    EXPECT_THROW(drives.SetDrive('Q'), EInOutError);
    EXPECT_EQ(drives.Drive(), 'C');
}

} // namespace
} // namespace setup::testing

#include "Widgets_test.moc"
