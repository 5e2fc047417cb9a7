// TURLLabel: a label that shows an address and opens it through the desktop when clicked.
#include "app/URLLabel.h"

#include <QAccessibleWidget>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QUrl>

#include <algorithm>

#include "app/Controls.h"

namespace setup {

namespace {

// What a screen reader learns of a link label: a link, named by its text, whose value is the
// address it opens, and which its press action opens.
class URLLabelAccessible : public QAccessibleWidget {
public:
    explicit URLLabelAccessible(TURLLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override {
        const TURLLabel* label = Label();
        // A name set explicitly for accessibility goes before the visible caption. The value is
        // read from the label on each query, so it follows SetURL.
        switch (t) {
        case QAccessible::Name:
            return label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
        case QAccessible::Value:
            return label->URL();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == pressAction()) {
            // The same Open() that the mouse and the keyboard use, so the three ways cannot drift
            // apart.
            Label()->Open();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }

private:
    // The cast holds because the constructor accepts nothing but a TURLLabel.
    TURLLabel* Label() const { return static_cast<TURLLabel*>(widget()); }
};

// Qt offers each installed factory a class name and an object. Returning nullptr for other classes
// leaves them to the remaining factories and Qt's own interfaces.
QAccessibleInterface* URLLabelAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(TURLLabel::staticMetaObject.className()) &&
        object->isWidgetType()) {
        return new URLLabelAccessible(static_cast<TURLLabel*>(object));
    }
    return nullptr;
}

} // namespace

TURLLabel::TURLLabel(QWidget* parent, const QString& caption, const QString& url, const QRect& box)
    : QLabel(caption, parent), url_(url) {
    // The static runs the installation once, with the first label made, and that one factory
    // serves the later labels too. The comma expression turns the void call into a value to
    // initialise with.
    static const bool factoryInstalled =
        (QAccessible::installFactory(&URLLabelAccessibleFactory), true);
    Q_UNUSED(factoryInstalled);
    setTextFormat(Qt::PlainText);
    setGeometry(box);
    setCursor(Qt::PointingHandCursor);
    // Reachable with Tab only: a mouse click opens the address and needs no focus.
    setFocusPolicy(Qt::TabFocus);
}

void TURLLabel::Open() const {
    QDesktopServices::openUrl(QUrl(url_));
}

void TURLLabel::keyPressEvent(QKeyEvent* event) {
    // Return is the main key and Enter the one on the keypad. Other keys go to QLabel, so that the
    // window can still act on them.
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Open();
        event->accept();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

void TURLLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!hasFocus()) {
        return;
    }
    // The dotted focus frame around the text, as buttons show theirs.
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    // The frame hugs the text but stays inside the label: a text 80 pixels wide gets a frame of
    // 82, or of 60 if the contents are only 60 wide.
    const int textWidth = fontMetrics().horizontalAdvance(text()) + 2;
    option.rect = contentsRect();
    option.rect.setWidth(std::min(textWidth, option.rect.width()));
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

void TURLLabel::enterEvent(QEnterEvent* event) {
    // Without this guard a second enter event before a leave would save the hover look as the
    // normal one, and the label would stay underlined.
    if (!hovered_) {
        hovered_ = true;
        normalFont_ = font();
        normalPalette_ = palette();
        QFont hoverFont = DialogFont();
        hoverFont.setUnderline(true);
        // The hover font starts from DialogFont(), not from the label's font; only the stretch is
        // carried over, so condensed or widened text keeps that trait under the mouse.
        hoverFont.setStretch(normalFont_.stretch());
        setFont(hoverFont);
        QPalette hoverPalette = normalPalette_;
        hoverPalette.setColor(QPalette::WindowText, QColor(0, 0, 128));
        setPalette(hoverPalette);
    }
    QLabel::enterEvent(event);
}

void TURLLabel::leaveEvent(QEvent* event) {
    if (hovered_) {
        hovered_ = false;
        // Puts back what was saved on entering, so a font or palette set while the mouse is over
        // the label is lost here.
        setFont(normalFont_);
        setPalette(normalPalette_);
    }
    QLabel::leaveEvent(event);
}

void TURLLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget where the button went down, even when the pointer has
    // left it. Dragging off the label before letting go therefore opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Open();
    }
    QLabel::mouseReleaseEvent(event);
}

} // namespace setup
