// Message boxes: the TMsgBox component, the toolkit's plain and error boxes, and the service.
#include "app/MsgBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

#include "app/Controls.h"

namespace setup {

namespace {

// One button of a box: the Qt button to add and to recognise again when the box closes, the German
// caption put over Qt's own, and the Windows code the caller gets back.
struct ButtonChoice {
    QMessageBox::StandardButton button;
    const char* caption;
    int result;
};

// The buttons of a set, in the order they stand; the first is the one that has the focus.
QList<ButtonChoice> ButtonsOf(TMsgOptions options) {
    // The first set found wins, so msgOkCancel | msgYesNo gives OK and Abbrechen. msgOk itself is
    // not tested: it ends at the last return, as do options that name no set. The list is
    // therefore never empty, which ShowQtMessageBox relies on when it takes the front entry.
    if (options & msgOkCancel) {
        return {{QMessageBox::Ok, "OK", IDOK}, {QMessageBox::Cancel, "Abbrechen", IDCANCEL}};
    }
    if (options & msgYesNo) {
        return {{QMessageBox::Yes, "&Ja", IDYES}, {QMessageBox::No, "&Nein", IDNO}};
    }
    if (options & msgYesNoCancel) {
        return {{QMessageBox::Yes, "&Ja", IDYES},
                {QMessageBox::No, "&Nein", IDNO},
                {QMessageBox::Cancel, "Abbrechen", IDCANCEL}};
    }
    if (options & msgRetryCancel) {
        return {{QMessageBox::Retry, "&Wiederholen", IDRETRY},
                {QMessageBox::Cancel, "Abbrechen", IDCANCEL}};
    }
    if (options & msgAbortRetryIgnore) {
        return {{QMessageBox::Abort, "&Abbrechen", IDABORT},
                {QMessageBox::Retry, "&Wiederholen", IDRETRY},
                {QMessageBox::Ignore, "&Ignorieren", IDIGNORE}};
    }
    return {{QMessageBox::Ok, "OK", IDOK}};
}

QMessageBox::Icon IconOf(TMsgOptions options) {
    // With several icon bits set the gravest wins: msgIconError | msgIconInformation shows the
    // error icon.
    if (options & msgIconError) {
        return QMessageBox::Critical;
    }
    if (options & msgIconWarning) {
        return QMessageBox::Warning;
    }
    if (options & msgIconQuestion) {
        return QMessageBox::Question;
    }
    if (options & msgIconInformation) {
        return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

int ShowQtMessageBox(const MessageBoxRequest& request) {
    QMessageBox box(IconOf(request.Options), QString::fromStdString(request.Title),
                    QString::fromStdString(request.Text), QMessageBox::NoButton, request.Owner);
    box.setTextFormat(Qt::PlainText);
    // The wizard's own face: the system's message font can be one that Qt cannot resolve (Wine
    // names "MS Shell Dlg", which only the system's substitution table knows), and then the box
    // would fall back to a serif face.
    box.setFont(DialogFont());
    const QList<ButtonChoice> buttons = ButtonsOf(request.Options);
    for (const ButtonChoice& choice : buttons) {
        box.addButton(choice.button)->setText(QString::fromUtf8(choice.caption));
    }
    box.setDefaultButton(buttons.front().button);
    const int pressed = box.exec();
    for (const ButtonChoice& choice : buttons) {
        if (pressed == choice.button) {
            return choice.result;
        }
    }
    return IDCANCEL;
}

MessageBoxService& Service() {
    // Built on first use, so it is ready whenever a caller installs or shows something. The
    // reference lets SetMessageBoxService replace it in place.
    static MessageBoxService service = ShowQtMessageBox;
    return service;
}

std::string ApplicationTitle() {
    return QCoreApplication::applicationName().toStdString();
}

} // namespace

void SetMessageBoxService(MessageBoxService service) {
    // The slot is never left empty, because calling an empty std::function throws.
    Service() = service ? std::move(service) : ShowQtMessageBox;
}

int ShowMessageBox(const MessageBoxRequest& request) {
    return Service()(request);
}

int TMsgBox::Execute() const {
    return ShowMessageBox({Owner, Title, Text, Options});
}

void ShowMessage(const std::string& text) {
    ShowMessageBox({QApplication::activeWindow(), ApplicationTitle(), text, msgOk});
}

std::string ErrorBoxText(const std::string& message) {
    // The empty test must come first, since back() on an empty string is undefined. "Disk full"
    // becomes "Disk full.", while "Retry?" stays as it is.
    if (message.empty() || message.back() == '.' || message.back() == '!' ||
        message.back() == '?') {
        return message;
    }
    return message + ".";
}

void ShowException(const std::exception& error) {
    ShowMessageBox({QApplication::activeWindow(), ApplicationTitle(), ErrorBoxText(error.what()),
                    msgIconError | msgOk});
}

} // namespace setup
