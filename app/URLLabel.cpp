// TURLLabel: a label that shows an address and opens it through the desktop when clicked.
#include "app/URLLabel.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

#include "app/Controls.h"

namespace setup {

TURLLabel::TURLLabel(QWidget* parent, const QString& caption, const QString& url, const QRect& box)
    : QLabel(caption, parent), url_(url) {
    setTextFormat(Qt::PlainText);
    setGeometry(box);
    setCursor(Qt::PointingHandCursor);
}

void TURLLabel::enterEvent(QEnterEvent* event) {
    if (!hovered_) {
        hovered_ = true;
        normalFont_ = font();
        normalPalette_ = palette();
        QFont hoverFont = DialogFont();
        hoverFont.setUnderline(true);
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
        setFont(normalFont_);
        setPalette(normalPalette_);
    }
    QLabel::leaveEvent(event);
}

void TURLLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // Like the shell's "open": whether a program took the address is not looked at.
        QDesktopServices::openUrl(QUrl(url_));
    }
    QLabel::mouseReleaseEvent(event);
}

} // namespace setup
