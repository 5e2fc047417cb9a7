// The wizard driven by clicks and keys: page flow, destination, close query, About box, layout.
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyleOption>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>

#include "app/About.h"
#include "app/Diags.h"
#include "app/DirectoryListBox.h"
#include "app/DriveComboBox.h"
#include "app/Main.h"
#include "app/URLLabel.h"
#include "tests/app/AppTestSupport.h"

namespace setup::testing {
namespace {

const std::string kCancelQuestion =
    "Sie haben das Programm nicht installiert. Möchten Sie die Installation abbrechen?";

class WizardTest : public AppTest {
protected:
    WizardTest() {
        MakeDir('C', "Programme");
        MakeDir('C', "Windows");
        MakeDir('X', "Spiele");
    }

    // Shows the wizard (not modally, so the test keeps control) on its welcome page.
    TFDiags& Open() {
        ShowActive(wizard_);
        return wizard_;
    }

    void GoToDestination() { ASSERT_TRUE(WalkToDestination(wizard_)); }

    std::string Destination() const { return ToStd(wizard_.Edit4->text()); }

    TFDiags wizard_;
};

TEST_F(WizardTest, CreatedHiddenWithEmptyDestinationAndWelcomeHeading) {
    EXPECT_FALSE(wizard_.isVisible());
    EXPECT_EQ(wizard_.Page(), TPage::None);
    EXPECT_FALSE(wizard_.Finished);
    EXPECT_EQ(Destination(), "");
    EXPECT_EQ(ToStd(wizard_.lblWelcome->text()), AppWelcome);
    EXPECT_EQ(wizard_.size(), QSize(492, 283));
    EXPECT_TRUE(wizard_.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(wizard_.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(wizard_.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
}

TEST_F(WizardTest, PagesFollowTheButtons) {
    ScriptedBoxes boxes;
    Open();
    EXPECT_EQ(wizard_.Page(), TPage::Welcome);
    EXPECT_TRUE(wizard_.pan1->isVisible());

    Click(wizard_.btnNext);
    EXPECT_EQ(wizard_.Page(), TPage::Licence);
    EXPECT_TRUE(wizard_.LicencePl->isVisible());
    EXPECT_FALSE(wizard_.pan1->isVisible());
    EXPECT_TRUE(wizard_.memLicence->isReadOnly());
    EXPECT_TRUE(wizard_.memLicence->toPlainText().contains("Gewährleistungsausschluss"));

    Click(wizard_.BitBtn1);
    EXPECT_EQ(wizard_.Page(), TPage::Destination);
    EXPECT_TRUE(wizard_.pan2->isVisible());
    EXPECT_FALSE(wizard_.LicencePl->isVisible());
    EXPECT_EQ(wizard_.focusWidget(), wizard_.btnNext2);

    Click(wizard_.btnBack2);
    EXPECT_EQ(wizard_.Page(), TPage::Licence);
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(WizardTest, AcceptingPreparesTheWindowsDriveRoot) {
    Open();
    GoToDestination();
    EXPECT_EQ(wizard_.dcb->Drive(), 'C');
    EXPECT_EQ(wizard_.dlb->Directory(), "C:\\");
    EXPECT_EQ(ToStd(wizard_.edAppDir->text()), "C:\\");
    EXPECT_EQ(ToStd(wizard_.edAppDestNew->text()), "Talvern\\Lumaxon99");
    EXPECT_EQ(Destination(), "C:\\Talvern\\Lumaxon99");
}

TEST_F(WizardTest, DestinationJoinsDirectoryAndSubDirectory) {
    struct Case {
        const char* dir;
        const char* sub;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\", "Talvern\\Lumaxon99", "C:\\Talvern\\Lumaxon99"}, // root: no second backslash
        {"C:\\Programme", "Talvern", "C:\\Programme\\Talvern"},
        {"C:\\Programme", "", "C:\\Programme\\"},           // a folder keeps the joining backslash
        {"C:\\", "", "C:\\"},                               // cleared sub-directory: just the root
        {"C:\\Programme", "\\Neu", "C:\\Programme\\\\Neu"}, // nothing else is normalised
        {"X:\\Spiele", "Lumaxon99", "X:\\Spiele\\Lumaxon99"},
    };
    Open();
    GoToDestination();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " + " + c.sub);
        wizard_.edAppDestNew->setText(c.sub);
        wizard_.dlb->SetDirectory(c.dir);
        EXPECT_EQ(Destination(), c.expected);
        EXPECT_EQ(wizard_.GetAppDest(), c.expected);
        EXPECT_EQ(wizard_.dcb->Drive(), c.dir[0]);
    }
}

TEST_F(WizardTest, UserChoicesReachTheDestination) {
    Open();
    GoToDestination();

    // Typing in the sub-directory.
    wizard_.edAppDestNew->clear();
    QTest::keyClicks(wizard_.edAppDestNew, "Neu");
    EXPECT_EQ(Destination(), "C:\\Neu");

    // Enter on a folder of the list opens it.
    TDirectoryListBox* dlb = wizard_.dlb;
    ASSERT_EQ(dlb->ItemPath(1), "C:\\Programme");
    dlb->setCurrentRow(1);
    QTest::keyClick(dlb, Qt::Key_Return);
    EXPECT_EQ(dlb->Directory(), "C:\\Programme");
    EXPECT_EQ(Destination(), "C:\\Programme\\Neu");

    // A double click on the root goes back up.
    const QRect root = dlb->visualItemRect(dlb->item(0));
    QTest::mouseClick(dlb->viewport(), Qt::LeftButton, {}, root.center());
    QTest::mouseDClick(dlb->viewport(), Qt::LeftButton, {}, root.center());
    EXPECT_EQ(dlb->Directory(), "C:\\");
    EXPECT_EQ(Destination(), "C:\\Neu");

    // Another drive from the drive list: the directory list follows to its root.
    QTest::keyClick(wizard_.dcb, Qt::Key_Down);
    EXPECT_EQ(wizard_.dcb->Drive(), 'X');
    EXPECT_EQ(dlb->Directory(), "X:\\");
    EXPECT_EQ(Destination(), "X:\\Neu");
}

TEST_F(WizardTest, AcceptingAgainResetsTheDestination) {
    Open();
    GoToDestination();
    wizard_.dcb->SetDrive('X');
    wizard_.dlb->SetDirectory("X:\\Spiele");
    wizard_.edAppDestNew->setText("Anderswo");
    ASSERT_EQ(Destination(), "X:\\Spiele\\Anderswo");

    Click(wizard_.btnBack2);
    Click(wizard_.BitBtn1);
    EXPECT_EQ(wizard_.dcb->Drive(), 'C');
    EXPECT_EQ(ToStd(wizard_.edAppDir->text()), "C:\\");
    EXPECT_EQ(ToStd(wizard_.edAppDestNew->text()), "Talvern\\Lumaxon99");
    EXPECT_EQ(Destination(), "C:\\Talvern\\Lumaxon99");
}

TEST_F(WizardTest, PreparationStopsSilentlyOnADriveThatIsNotThere) {
    ScopedDriveMap onlyX([this] {
        DriveMap map;
        map.Map('X', HostRoot('X').string());
        return map;
    }());
    TFDiags wizard; // its drive list knows only X:
    wizard.show();
    ScriptedBoxes boxes;
    Click(wizard.btnNext);
    Click(wizard.BitBtn1);
    EXPECT_EQ(wizard.Page(), TPage::Destination);
    EXPECT_EQ(ToStd(wizard.edAppDestNew->text()), "");
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(WizardTest, CancelAsksAndNoLeavesEverythingAsItWas) {
    struct Case {
        const char* how;
        TPage page;
        std::function<void(TFDiags&)> request;
    };
    const Case cases[] = {
        {"Abbrechen", TPage::Welcome, [](TFDiags& w) { Click(w.btnCancel); }},
        {"Nein, Vertrag nicht annehmen", TPage::Licence, [](TFDiags& w) { Click(w.BitBtn2); }},
        {"close box on the destination page", TPage::Destination, [](TFDiags& w) { w.close(); }},
        {"close box on the installation page", TPage::Installation, [](TFDiags& w) { w.close(); }},
        {"reject", TPage::Welcome, [](TFDiags& w) { w.reject(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TFDiags wizard;
        ShowActive(wizard);
        if (c.page != TPage::Welcome) {
            ASSERT_TRUE(WalkToDestination(wizard));
            wizard.SetPage(c.page);
        }
        const QString destination = wizard.Edit4->text();

        {
            ScriptedBoxes boxes{IDNO};
            c.request(wizard);
            ASSERT_EQ(boxes.Shown().size(), 1u);
            const MessageBoxRequest& asked = boxes.Shown()[0];
            EXPECT_EQ(asked.Title, "Setup-Information");
            EXPECT_EQ(asked.Text, kCancelQuestion);
            EXPECT_EQ(asked.Options, msgIconInformation | msgYesNo);
            EXPECT_EQ(asked.Owner, &wizard);
        }
        EXPECT_TRUE(wizard.isVisible());
        EXPECT_EQ(wizard.Page(), c.page);
        EXPECT_EQ(wizard.Edit4->text(), destination);
        EXPECT_FALSE(wizard.Finished);

        ScriptedBoxes boxes{IDYES};
        c.request(wizard);
        EXPECT_EQ(boxes.Shown().size(), 1u);
        EXPECT_FALSE(wizard.isVisible());
        EXPECT_EQ(wizard.result(), QDialog::Rejected);
    }
}

TEST_F(WizardTest, BeendenClosesWithoutAQuestion) {
    ScriptedBoxes boxes;
    Open();
    wizard_.SetPage(TPage::Finish);
    EXPECT_TRUE(wizard_.EndPl->isVisible());
    Click(wizard_.Button1);
    EXPECT_TRUE(wizard_.Finished);
    EXPECT_FALSE(wizard_.isVisible());
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(WizardTest, EscapeAndEnterPressNothingByThemselves) {
    ScriptedBoxes boxes;
    Open();
    for (QPushButton* button : wizard_.findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
    }
    QTest::keyClick(&wizard_, Qt::Key_Escape);
    EXPECT_TRUE(wizard_.isVisible());
    EXPECT_EQ(wizard_.Page(), TPage::Welcome);

    GoToDestination();
    wizard_.edAppDestNew->setFocus();
    QTest::keyClick(wizard_.edAppDestNew, Qt::Key_Return);
    QTest::keyClick(wizard_.edAppDestNew, Qt::Key_Escape);
    EXPECT_TRUE(wizard_.isVisible());
    EXPECT_EQ(wizard_.Page(), TPage::Destination);
    EXPECT_TRUE(boxes.Shown().empty());

    // Enter does press the button that has the focus.
    wizard_.btnBack2->setFocus();
    QTest::keyClick(wizard_.btnBack2, Qt::Key_Return);
    EXPECT_EQ(wizard_.Page(), TPage::Licence);
}

// The welcome page once opened with "Über..." focused, so Return opened the About box; it goes on
// now, and Return on the licence page moves nothing (a licence is accepted only on purpose).
TEST_F(WizardTest, ReturnGoesForwardFromTheWelcomePageOnly) {
    ScriptedBoxes boxes;
    TFAbout about(&wizard_);
    wizard_.SetAboutBox(&about);
    Open();
    EXPECT_EQ(wizard_.focusWidget(), wizard_.btnNext);
    // The focus came as a keyboard move, so the style draws its ring.
    EXPECT_TRUE(wizard_.testAttribute(Qt::WA_KeyboardFocusChange));
    QTest::keyClick(&wizard_, Qt::Key_Return);
    EXPECT_FALSE(about.isVisible());
    ASSERT_EQ(wizard_.Page(), TPage::Licence);
    EXPECT_EQ(wizard_.focusWidget(), wizard_.memLicence);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        QTest::keyClick(wizard_.focusWidget(), key);
    }
    EXPECT_EQ(wizard_.Page(), TPage::Licence);
    EXPECT_TRUE(boxes.Shown().empty());
}

// The licence box is read-only, and once showed neither a caret nor a focus ring: a keyboard user
// could not see that it had the focus. Its caret now shows where the reading is and moves with the
// keys, for the eye and for screen readers alike; the text stays as it is.
TEST_F(WizardTest, KeysMoveACaretThroughTheLicenceText) {
    ScriptedBoxes boxes;
    Open();
    Click(wizard_.btnNext);
    ASSERT_EQ(wizard_.focusWidget(), wizard_.memLicence);
    QAccessibleTextInterface* text =
        QAccessible::queryAccessibleInterface(wizard_.memLicence)->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->cursorPosition(), 0);
    PressKey(wizard_, Qt::Key_Down);
    PressKey(wizard_, Qt::Key_Down);
    const int caret = wizard_.memLicence->textCursor().position();
    EXPECT_GT(caret, 0);
    EXPECT_EQ(text->cursorPosition(), caret);
    PressKey(wizard_, Qt::Key_X);
    PressKey(wizard_, Qt::Key_Delete);
    EXPECT_EQ(wizard_.memLicence->toPlainText(), QString::fromUtf8(kLicenceText));
    EXPECT_EQ(wizard_.Page(), TPage::Licence);
    EXPECT_TRUE(boxes.Shown().empty());
}

// One repeat of a held key, as the window system sends it to the control with the focus.
void PressHeld(QWidget* receiver, Qt::Key key) {
    QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier,
                     key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r"), true);
    QApplication::sendEvent(receiver, &repeat);
}

// Enter held on a button repeats, and its repeats once pressed on into whatever took the focus
// next: held on "&Abbrechen" it answered the cancel question with Yes and ended Setup, held on
// "&Ja, annehmen" it started the installation. A held key presses once now.
TEST_F(WizardTest, AHeldKeyPressesOnlyOnce) {
    Open();
    // The cancel question is a real box here: the repeats reach its focused Yes.
    bool boxStayed = false;
    QTimer::singleShot(0, [&] {
        WaitFor([] {
            QWidget* box = QApplication::activeModalWidget();
            return qobject_cast<QMessageBox*>(box) != nullptr && box->focusWidget() != nullptr;
        });
        const QPointer<QWidget> box = QApplication::activeModalWidget();
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            if (box != nullptr) {
                PressHeld(box->focusWidget(), key);
            }
        }
        boxStayed = box != nullptr && QApplication::activeModalWidget() == box;
        if (box != nullptr) {
            QTest::keyClick(box, Qt::Key_Escape); // No
        }
    });
    wizard_.btnCancel->setFocus();
    PressKey(wizard_, Qt::Key_Return);
    EXPECT_TRUE(boxStayed);
    EXPECT_TRUE(wizard_.isVisible());
    EXPECT_EQ(wizard_.Page(), TPage::Welcome);

    ScriptedBoxes boxes; // none: no installation, no question
    Click(wizard_.btnNext);
    wizard_.BitBtn1->setFocus();
    PressKey(wizard_, Qt::Key_Return);
    ASSERT_EQ(wizard_.Page(), TPage::Destination);
    ASSERT_EQ(wizard_.focusWidget(), wizard_.btnNext2);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        PressHeld(wizard_.btnNext2, key);
    }
    EXPECT_EQ(wizard_.Page(), TPage::Destination);
    EXPECT_TRUE(boxes.Shown().empty());

    // Where text is typed, a held Space still types blanks.
    wizard_.edAppDestNew->setFocus();
    wizard_.edAppDestNew->end(false);
    PressHeld(wizard_.edAppDestNew, Qt::Key_Space);
    EXPECT_EQ(ToStd(wizard_.edAppDestNew->text()), "Talvern\\Lumaxon99 ");
}

TEST_F(WizardTest, DestinationPageTabOrder) {
    Open();
    GoToDestination();
    const QList<QWidget*> expected = {wizard_.dcb,   wizard_.dlb,      wizard_.edAppDestNew,
                                      wizard_.Edit4, wizard_.btnNext2, wizard_.btnBack2};
    QList<QWidget*> order;
    QWidget* w = wizard_.dcb;
    do {
        if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus)) {
            order.append(w);
        }
        w = w->nextInFocusChain();
    } while (w != wizard_.dcb);
    EXPECT_EQ(order, expected);
}

TEST_F(WizardTest, AboutBoxOpensModallyAndThankYouClosesIt) {
    TFAbout about(&wizard_);
    wizard_.SetAboutBox(&about);
    Open();
    bool shownModally = false;
    bool ringShown = false;
    QTimer::singleShot(0, [&] {
        shownModally = about.isVisible() && QApplication::activeModalWidget() == &about;
        // The style draws the focus ring from these two states; the box once opened without the
        // second, so no key showed where Enter would go.
        WaitFor([&] { return about.btnOK->hasFocus(); });
        QStyleOption option;
        option.initFrom(about.btnOK);
        ringShown = option.state.testFlag(QStyle::State_HasFocus) &&
                    option.state.testFlag(QStyle::State_KeyboardFocusChange);
        Click(about.btnOK);
    });
    Click(wizard_.btnAbout);
    EXPECT_TRUE(shownModally);
    EXPECT_TRUE(ringShown);
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.windowTitle().toStdString(), "Über Vantor");
    EXPECT_EQ(about.size(), QSize(362, 289));
    EXPECT_EQ(wizard_.Page(), TPage::Welcome);
    EXPECT_TRUE(wizard_.isVisible());

    // Escape closes it as "Thank You!" does, and it opens again with "Thank You!" focused.
    for (int round = 0; round < 2; ++round) {
        bool focused = false;
        QTimer::singleShot(0, [&] {
            focused = about.focusWidget() == about.btnOK;
            about.urlHome->setFocus();
            QTest::keyClick(&about, Qt::Key_Escape);
        });
        Click(wizard_.btnAbout);
        EXPECT_TRUE(focused);
        EXPECT_FALSE(about.isVisible());
    }
    EXPECT_TRUE(wizard_.isVisible());
}

// A close request made while a button's handler runs (here: while the About box is up) waits
// until the handler has returned, then goes through the close query.
TEST_F(WizardTest, CloseDuringAHandlerIsHeldUntilItReturns) {
    TFAbout about(&wizard_);
    wizard_.SetAboutBox(&about);
    Open();
    ScriptedBoxes boxes{IDYES};
    bool visibleAfterRequest = false;
    std::size_t questionsDuringHandler = 1;
    QTimer::singleShot(0, [&] {
        wizard_.close();
        visibleAfterRequest = wizard_.isVisible();
        questionsDuringHandler = boxes.Shown().size();
        Click(about.btnOK);
    });
    Click(wizard_.btnAbout);
    EXPECT_TRUE(visibleAfterRequest);
    EXPECT_EQ(questionsDuringHandler, 0u);
    EXPECT_EQ(boxes.Shown().size(), 1u);
    EXPECT_FALSE(wizard_.isVisible());
}

TEST_F(WizardTest, LinksOpenTheMakersAddresses) {
    EXPECT_EQ(wizard_.urlInternet->URL(), "https://www.talvern.example/");
    EXPECT_EQ(wizard_.urlMail->URL(), "mailto:info@talvern.example");
}

TEST_F(WizardTest, ProgressReportsMoveTheBar) {
    bool cont = true;
    for (const TPercentage percent : {0, 37, 100}) {
        wizard_.BackupFile1Progress(&wizard_.BackupFile1, "C:\\x", percent, cont);
        EXPECT_EQ(wizard_.ProgressBar1->value(), percent);
    }
    EXPECT_TRUE(cont);
    EXPECT_EQ(wizard_.BackupFile1.RestoreMode, rmAll);
    EXPECT_FALSE(wizard_.BackupFile1.RestoreFullPath);
    EXPECT_EQ(wizard_.PBShellLink1.WindowState(), wsMaximized);
}

TEST_F(WizardTest, EveryTextFitsItsBoxAndEveryPictureLoads) {
    TFAbout about;
    for (QWidget* window : {static_cast<QWidget*>(&wizard_), static_cast<QWidget*>(&about)}) {
        for (QWidget* w : window->findChildren<QWidget*>()) {
            EXPECT_TRUE(TextFits(w)) << w->metaObject()->className() << " "
                                     << w->property("text").toString().toStdString();
        }
        for (TPicture* picture : window->findChildren<TPicture*>()) {
            EXPECT_TRUE(picture->IsValid()) << picture->Resource().toStdString();
        }
    }
}

// What a screen reader is told of one control.
struct Spoken {
    QAccessible::Role role;
    QString name;
    QString value = {}; // checked where not empty
};

// Walks the accessible tree below `window` as a screen reader does and collects every visible
// control it can give the focus to.
void CollectFocusable(QAccessibleInterface* node, std::map<QWidget*, QAccessibleInterface*>& out) {
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (child == nullptr || child->object() == nullptr || !child->object()->isWidgetType()) {
            continue;
        }
        auto* widget = static_cast<QWidget*>(child->object());
        if (!widget->isVisible()) {
            continue;
        }
        if (child->state().focusable) {
            out[widget] = child;
        }
        CollectFocusable(child, out);
    }
}

// The caption a screen reader gives a control: the label it is labelled by where it has one (on
// Linux a list box's own name is its chosen entry), else its name.
QString Caption(QAccessibleInterface* iface) {
    const auto labels = iface->relations(QAccessible::Label);
    return labels.isEmpty() ? iface->text(QAccessible::Name)
                            : labels.first().first->text(QAccessible::Name);
}

void ExpectSpoken(QWidget& window, const std::map<QWidget*, Spoken>& expected) {
    std::map<QWidget*, QAccessibleInterface*> found;
    CollectFocusable(QAccessible::queryAccessibleInterface(&window), found);
    for (const auto& [widget, iface] : found) {
        SCOPED_TRACE(widget->metaObject()->className());
        const auto it = expected.find(widget);
        if (it == expected.end()) {
            ADD_FAILURE() << "unexpected control named "
                          << iface->text(QAccessible::Name).toStdString();
            continue;
        }
        EXPECT_EQ(iface->role(), it->second.role);
        EXPECT_EQ(Caption(iface), it->second.name);
        if (!it->second.value.isEmpty()) {
            EXPECT_EQ(iface->text(QAccessible::Value), it->second.value);
        }
    }
    for (const auto& [widget, spoken] : expected) {
        EXPECT_TRUE(found.count(widget)) << "not reached: " << spoken.name.toStdString();
    }
    // The pictures decorate: nameless graphics that take no focus.
    for (TPicture* picture : window.findChildren<TPicture*>()) {
        if (!picture->isVisible()) {
            continue;
        }
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(picture);
        EXPECT_EQ(iface->role(), QAccessible::Graphic) << picture->Resource().toStdString();
        EXPECT_TRUE(iface->text(QAccessible::Name).isEmpty()) << picture->Resource().toStdString();
        EXPECT_FALSE(iface->state().focusable);
    }
}

TEST_F(WizardTest, ScreenReadersGetANameAndRoleForEveryControl) {
    using A = QAccessible;
    TFAbout about(&wizard_);
    wizard_.SetAboutBox(&about);
    Open();
    struct Page {
        TPage page;
        std::map<QWidget*, Spoken> controls;
    };
    const Page pages[] = {
        {TPage::Welcome,
         {{wizard_.btnAbout, {A::PushButton, "Über..."}},
          {wizard_.btnCancel, {A::PushButton, "Abbrechen"}},
          {wizard_.btnNext, {A::PushButton, "Weiter >"}}}},
        {TPage::Licence,
         {{wizard_.memLicence, {A::EditableText, "Lizenzvertrag"}},
          {wizard_.BitBtn2, {A::PushButton, "Nein, Vertrag nicht annehmen"}},
          {wizard_.BitBtn1, {A::PushButton, "Ja, annehmen"}}}},
        {TPage::Destination,
         {{wizard_.dcb, {A::ComboBox, "Laufwerk"}},
          {wizard_.dlb, {A::List, "Verzeichnis"}},
          {wizard_.edAppDestNew,
           {A::EditableText, "Installationsverzeichnis:", "Talvern\\Lumaxon99"}},
          {wizard_.Edit4, {A::EditableText, "Installation-Pfad:", "C:\\Talvern\\Lumaxon99"}},
          {wizard_.btnNext2, {A::PushButton, "Weiter >"}},
          {wizard_.btnBack2, {A::PushButton, "< Zurück"}}}},
        {TPage::Installation, {}},
        {TPage::Finish,
         {{wizard_.Button1, {A::PushButton, "Beenden"}},
          {wizard_.urlInternet, {A::Link, "www.talvern.example", "https://www.talvern.example/"}},
          {wizard_.urlMail, {A::Link, "info@talvern.example", "mailto:info@talvern.example"}}}},
    };
    for (const Page& p : pages) {
        SCOPED_TRACE(int(p.page));
        if (p.page == TPage::Destination) {
            wizard_.SetPage(TPage::Licence);
            Click(wizard_.BitBtn1);
        }
        wizard_.SetPage(p.page);
        ExpectSpoken(wizard_, p.controls);
    }

    // The licence text can be read, not changed.
    QAccessibleInterface* licence = QAccessible::queryAccessibleInterface(wizard_.memLicence);
    ASSERT_NE(licence->textInterface(), nullptr);
    EXPECT_TRUE(licence->state().readOnly);
    EXPECT_TRUE(licence->textInterface()
                    ->text(0, licence->textInterface()->characterCount())
                    .contains("Gewährleistungsausschluss"));

    // The progress bar reports its value under the caption beside it.
    wizard_.SetPage(TPage::Installation);
    wizard_.ProgressBar1->setValue(40);
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(wizard_.ProgressBar1);
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    EXPECT_EQ(bar->text(QAccessible::Name), "Installation");
    ASSERT_NE(bar->valueInterface(), nullptr);
    EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 40);
    EXPECT_EQ(bar->valueInterface()->maximumValue().toInt(), 100);

    // A link's press action opens its address.
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(wizard_.urlMail);
    ASSERT_NE(link->actionInterface(), nullptr);
    EXPECT_TRUE(
        link->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    about.show();
    ExpectSpoken(
        about, {{about.btnOK, {A::PushButton, "Thank You!"}},
                {about.urlHome, {A::Link, "www.talvern.example", "https://www.talvern.example/"}}});
    about.hide();
}

// The box title stands where the layout puts it, on the top edge of its raised box.
TEST_F(WizardTest, ContactBoxTitleStandsOnTheBoxEdge) {
    QLabel* title = nullptr;
    for (QLabel* label : wizard_.EndPl->findChildren<QLabel*>()) {
        if (label->text() == "Talvern Kontakt:") {
            title = label;
        }
    }
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->pos(), QPoint(272, 50));
    EXPECT_TRUE(TextFits(title));
    EXPECT_EQ(title->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
}

} // namespace
} // namespace setup::testing
