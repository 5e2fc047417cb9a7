// Walks the wizard as a user does: mouse clicks on buttons, and keys handed to the window, which
// passes them to whatever has the keyboard focus or runs the accelerator they match.
#pragma once

#include <Qt>

#include <functional>

class QPushButton;
class QWidget;

namespace setup {
class TFDiags;
}

namespace setup::testing {

// Shows a window and waits until it is the active one, so that accelerators reach it.
bool ShowActive(QWidget& window);
void Click(QPushButton* button);
// One key as the window system delivers it to `window`.
void PressKey(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Keeps the event loop running until `done` holds; false when it still does not after `ms`.
bool WaitFor(const std::function<bool()>& done, int ms = 5000);

// Shows the wizard, then Welcome -> "&Weiter >" -> Licence -> "&Ja, annehmen" -> Destination.
// False when a page did not come.
bool WalkToDestination(TFDiags& wizard);

} // namespace setup::testing
