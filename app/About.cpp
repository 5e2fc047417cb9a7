// The About box TFAbout.
#include "app/About.h"

#include <QKeyEvent>
#include <QShowEvent>

#include "app/MsgBox.h"
#include "app/URLLabel.h"

namespace setup {

TFAbout::TFAbout(QWidget* parent) : TDialogForm(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(362, 289);
    setFont(DialogFont());
    setWindowTitle(QStringLiteral("Über Vantor"));

    MakeFrame(this, QRect(8, 8, 81, 233));
    new TPicture(this, QStringLiteral(":/art/about.svg"), QRect(10, 10, 77, 229));
    QLabel* title = MakeLabel(this, "Vantor98 Setup/Uninstaller", QRect(96, 8, 257, 13));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    MakeSeparator(this, QRect(96, 24, 257, 2));
    MakeLabel(this, "Version 1.0 für Windows9x", QRect(96, 32, 257, 13));
    MakeLabel(this, "Copyright © 1999 Talvern", QRect(96, 56, 257, 13));
    MakeLabel(this, "Alle Rechte vorbehalten.", QRect(96, 71, 257, 13));
    MakeLabel(this, "Programmierung: das Talvern-Entwicklerteam", QRect(96, 90, 257, 13));
    MakeLabel(this,
              "Auf unserer Internetseite können Sie die neusten Programme und Updates "
              "downloaden.",
              QRect(96, 112, 233, 26), true);
    MakeLabel(this, "Im Internet unter:", QRect(120, 152, 80, 13));
    urlHome = new TURLLabel(this, "www.talvern.example", "https://www.talvern.example/",
                            QRect(203, 152, 150, 13));
    MakeLabel(this, QString(), QRect(96, 228, 257, 13));
    MakeSeparator(this, QRect(8, 248, 345, 2));
    btnOK = MakeButton(this, "Thank You!", QRect(278, 256, 74, 26));
    connect(btnOK, &QPushButton::clicked, this, [this] { RunHandler([this] { btnOKClick(); }); });
    // The box opens with "Thank You!" focused, so Enter or Space closes it; Tab reaches the link.
    setTabOrder(btnOK, urlHome);
    btnOK->setFocus();
    FitTexts(this);
}

void TFAbout::btnOKClick() {
    accept();
}

void TFAbout::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        RunHandler([this] { btnOKClick(); });
        return;
    }
    TDialogForm::keyPressEvent(event);
}

void TFAbout::showEvent(QShowEvent* event) {
    TDialogForm::showEvent(event);
    if (!event->spontaneous()) {
        btnOK->setFocus(Qt::TabFocusReason);
        // A window draws no focus ring until a key is pressed in it; the box opened from the
        // keyboard must show at once where Enter goes.
        setAttribute(Qt::WA_KeyboardFocusChange);
    }
}

} // namespace setup
