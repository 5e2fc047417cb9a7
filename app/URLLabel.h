// TURLLabel: a label that shows an address and opens it through the desktop when clicked, or from
// the keyboard with Space or Enter once Tab has reached it; screen readers see a link.
#pragma once

#include <QLabel>
#include <QString>

namespace setup {

class TURLLabel : public QLabel {
    Q_OBJECT

public:
    // `caption` is what the label shows, `url` what a click opens ("https://…", "mailto:…").
    TURLLabel(QWidget* parent, const QString& caption, const QString& url, const QRect& box);

    const QString& URL() const { return url_; }
    // Asks the desktop to open the address; whether a program took it is not looked at.
    void Open() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString url_;
    bool hovered_ = false;
    QFont normalFont_;
    QPalette normalPalette_;
};

} // namespace setup
