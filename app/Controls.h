// The toolkit pieces the windows share: fonts, labels, buttons, bevels, pictures, text fitting.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>

namespace setup {

class TArtwork;

inline QString ToQ(const std::string& utf8) {
    return QString::fromStdString(utf8);
}
inline std::string ToStd(const QString& text) {
    return text.toStdString();
}

// The dialogs' "MS Sans Serif", 11 pixels high, or the nearest sans font this machine has.
QFont DialogFont();
// The backdrop's "Arial", 11 pixels high, or the nearest sans font.
QFont ArialFont();

// A label at a fixed place; multi-line labels wrap within their box.
QLabel* MakeLabel(QWidget* parent, const QString& text, const QRect& box, bool wrap = false);
// A push button that is never a default button, so Enter and Escape press nothing by themselves.
QPushButton* MakeButton(QWidget* parent, const QString& caption, const QRect& box);
// A sunken horizontal line two pixels high.
QFrame* MakeSeparator(QWidget* parent, const QRect& box);
// A sunken frame around a picture.
QFrame* MakeFrame(QWidget* parent, const QRect& box);

// A picture drawn from the artwork, stretched to its box, transparent where the drawing is.
// Drawing at paint time keeps it sharp at every scale factor.
class TPicture : public QWidget {
    Q_OBJECT

public:
    TPicture(QWidget* parent, const QString& resource, const QRect& box);
    ~TPicture() override;
    bool IsValid() const;
    const QString& Resource() const { return resource_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString resource_;
    std::unique_ptr<TArtwork> art_;
};

// A held key repeats, and Enter or Space held on a button would press on into whatever takes the
// focus next: through "&Ja, annehmen" into the installation, through "&Abbrechen" into the Yes of
// the cancel question. From the first call on, the repeats of Enter and Space are dropped except
// where text is typed, in every window and message box of the program; their first press acts.
void DropHeldActivationKeys();

// A dialog with the old toolkit's keys: no button is a default or cancel button, so Escape does
// nothing and Enter only presses the button that has the focus. Creating one drops the held
// activation keys (DropHeldActivationKeys).
class TDialogForm : public QDialog {
public:
    explicit TDialogForm(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Whether a label's or button's text fits its box with the font it has (for a label, the part of
// its box that no sibling made after it covers).
bool TextFits(const QWidget* widget);
// Narrows the font of every label and button under `root` whose text does not fit its box
// (Linux sans fonts run wider than the one the layout was drawn for). Returns the widgets that
// still do not fit at the narrowest step.
QList<QWidget*> FitTexts(QWidget* root);

} // namespace setup
