// Walks the wizard as a user does: mouse clicks on buttons, and keys handed to the window.
#include "tests/app/WizardDriver.h"

#include <QPushButton>
#include <QTest>
#include <QWindow>

#include "app/Diags.h"

namespace setup::testing {

bool ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

void Click(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

void PressKey(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    // Through the window, not to a chosen widget: which control receives the key is the point.
    QTest::keyClick(window.windowHandle(), key, modifiers);
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    return QTest::qWaitFor(done, ms);
}

bool WalkToDestination(TFDiags& wizard) {
    ShowActive(wizard);
    if (wizard.Page() != TPage::Welcome) {
        return false;
    }
    Click(wizard.btnNext);
    if (wizard.Page() != TPage::Licence) {
        return false;
    }
    Click(wizard.BitBtn1);
    return wizard.Page() == TPage::Destination;
}

} // namespace setup::testing
