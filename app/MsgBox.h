// Message boxes: the TMsgBox component, the toolkit's plain and error boxes, and the replaceable
// service that shows them all (tests install one with scripted answers).
#pragma once

#include <exception>
#include <functional>
#include <string>

class QWidget;

namespace setup {

// Windows result codes of the button that closed a box.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// One icon and one button set; combine with |.
enum TMsgOption : unsigned {
    msgIconInformation = 1u << 0,
    msgIconWarning = 1u << 1,
    msgIconError = 1u << 2,
    msgIconQuestion = 1u << 3,
    msgOk = 1u << 8,
    msgOkCancel = 1u << 9,
    msgYesNo = 1u << 10,
    msgYesNoCancel = 1u << 11,
    msgRetryCancel = 1u << 12,
    msgAbortRetryIgnore = 1u << 13,
};
using TMsgOptions = unsigned;

struct MessageBoxRequest {
    QWidget* Owner = nullptr;
    std::string Title;
    std::string Text;
    TMsgOptions Options = msgOk;
};

// Shows a box modally and returns the result code of the button pressed.
using MessageBoxService = std::function<int(const MessageBoxRequest&)>;

// Installs `service`; an empty one brings back the real boxes.
void SetMessageBoxService(MessageBoxService service);
int ShowMessageBox(const MessageBoxRequest& request);

// The message-box component placed on a window.
class TMsgBox {
public:
    explicit TMsgBox(QWidget* owner = nullptr) : Owner(owner) {}

    QWidget* Owner;
    std::string Title;
    std::string Text;
    TMsgOptions Options = msgIconInformation | msgOk;

    int Execute() const;
};

// The toolkit's plain box: the application title, no icon, one OK button.
void ShowMessage(const std::string& text);

// What the toolkit's error box says for an exception's message: a full stop is added where the
// message does not end in one.
std::string ErrorBoxText(const std::string& message);
// The toolkit's error box for an exception that left an event handler: the application title,
// an error icon, one OK button.
void ShowException(const std::exception& error);

// Runs an event handler the way the toolkit does: an exception that leaves it is shown in the
// error box, and the program goes on.
template <class Handler> void RunHandler(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

} // namespace setup
