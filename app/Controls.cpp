// The toolkit pieces the windows share: fonts, labels, buttons, bevels, pictures, text fitting.
#include "app/Controls.h"

#include "app/Artwork.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

namespace setup {

namespace {

QFont SansFont(QStringList families) {
    // Condensed DejaVu comes close to the narrow Windows faces; plain DejaVu is the last resort.
    // Only installed families count: font configuration would quietly stand any sans face in
    // for a missing Windows name.
    families << "Liberation Sans"
             << "Arial"
             << "DejaVu Sans Condensed"
             << "DejaVu Sans";
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    for (const QString& family : families) {
        if (QFontDatabase::hasFamily(family)) {
            font.setFamily(family);
            break;
        }
    }
    font.setPixelSize(11);
    return font;
}

// A button's caption as drawn: "&" marks the accelerator, "&&" is a literal ampersand.
QString DrawnCaption(const QString& caption) {
    QString drawn;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&' && i + 1 < caption.size()) {
            ++i;
        }
        drawn += caption[i];
    }
    return drawn;
}

// Room a push button's bevel and margins take from its width.
constexpr int kButtonPadding = 12;

// The pictures only decorate: a graphic without a name or description, which screen readers
// pass over.
class PictureAccessible : public QAccessibleWidget {
public:
    explicit PictureAccessible(QWidget* picture)
        : QAccessibleWidget(picture, QAccessible::Graphic) {}

    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name || t == QAccessible::Description ? QString()
                                                                       : QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* PictureAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(TPicture::staticMetaObject.className()) &&
        object->isWidgetType()) {
        return new PictureAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

} // namespace

QFont DialogFont() {
    return SansFont({"MS Sans Serif", "Microsoft Sans Serif"});
}

QFont ArialFont() {
    return SansFont({"Arial"});
}

QLabel* MakeLabel(QWidget* parent, const QString& text, const QRect& box, bool wrap) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(box);
    label->setWordWrap(wrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, const QRect& box) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(box);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QFrame* MakeSeparator(QWidget* parent, const QRect& box) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(box);
    return line;
}

QFrame* MakeFrame(QWidget* parent, const QRect& box) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setLineWidth(1);
    frame->setGeometry(box);
    return frame;
}

TPicture::TPicture(QWidget* parent, const QString& resource, const QRect& box)
    : QWidget(parent), resource_(resource), art_(std::make_unique<TArtwork>(resource)) {
    static const bool factoryInstalled =
        (QAccessible::installFactory(&PictureAccessibleFactory), true);
    Q_UNUSED(factoryInstalled);
    setGeometry(box);
    setAttribute(Qt::WA_TranslucentBackground);
}

TPicture::~TPicture() = default;

bool TPicture::IsValid() const {
    return art_->IsValid();
}

void TPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    art_->Render(&painter, QRectF(rect()));
}

namespace {

class HeldActivationKeyFilter : public QObject {
protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress ||
            event->type() == QEvent::MouseButtonRelease) {
            // A repeat's release and press come together, with nothing between them.
            last_ = Seen{};
            return false;
        }
        if ((event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) ||
            !receiver->isWidgetType()) {
            return false;
        }
        const auto* key = static_cast<const QKeyEvent*>(event);
        const Seen now{event->type(), key->key(), key->timestamp()};
        // An event that a widget ignores goes on to its parents: it is judged once.
        if (!(now == last_)) {
            // X11 sends a held key as a release and a press of one time stamp, and Qt does not
            // always mark them as repeats (it missed every one of a held Space on a button). A
            // press that comes in the same millisecond as the release just before it, of a key
            // that was down for longer than that, is a repeat. A click (press and release in
            // one millisecond, as tools send it) is not.
            repeat_ = key->isAutoRepeat() ||
                      (now.type == QEvent::KeyPress && last_.type == QEvent::KeyRelease &&
                       last_.key == now.key && last_.time == now.time && releasedAfterHolding_);
            if (now.type == QEvent::KeyPress) {
                pressedAt_ = now.time;
            } else {
                releasedAfterHolding_ = now.time != pressedAt_;
            }
            last_ = now;
        }
        if (event->type() != QEvent::KeyPress || !repeat_) {
            return false;
        }
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // Where text is typed (the sub-directory), a held Space still types its blanks.
            return !static_cast<QWidget*>(receiver)->testAttribute(Qt::WA_InputMethodEnabled);
        default:
            return false;
        }
    }

private:
    struct Seen {
        QEvent::Type type = QEvent::None;
        int key = 0;
        quint64 time = 0;
        bool operator==(const Seen&) const = default;
    };
    Seen last_;                         // the last key event, press or release, of any key
    quint64 pressedAt_ = 0;             // when the last press came
    bool releasedAfterHolding_ = false; // the last release came later than its press
    bool repeat_ = false;               // the verdict on last_
};

} // namespace

void DropHeldActivationKeys() {
    // One filter per application object, which owns it.
    static QPointer<HeldActivationKeyFilter> filter;
    if (filter == nullptr && QCoreApplication::instance() != nullptr) {
        filter = new HeldActivationKeyFilter;
        filter->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(filter);
    }
}

TDialogForm::TDialogForm(QWidget* parent) : QDialog(parent) {
    DropHeldActivationKeys();
}

void TDialogForm::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        // No cancel button: Escape closes nothing.
        event->accept();
        return;
    case Qt::Key_Enter:
    case Qt::Key_Return:
        // No default button: Enter presses only the button that has the focus.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget());
            button != nullptr && button->isVisible() && button->isEnabled()) {
            button->click();
        }
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

namespace {

// The width of a one-line label's text that stays in sight: a sibling made after it lies on top
// and hides the part of it that lies under the sibling (the destination page's path label runs
// under its field).
int VisibleTextWidth(const QLabel* label) {
    QRect room = label->contentsRect().translated(label->pos());
    const QWidget* parent = label->parentWidget();
    if (parent == nullptr) {
        return room.width();
    }
    const QObjectList& siblings = parent->children();
    for (qsizetype i = siblings.indexOf(const_cast<QLabel*>(label)) + 1; i < siblings.size(); ++i) {
        const auto* sibling = qobject_cast<const QWidget*>(siblings[i]);
        if (sibling == nullptr || sibling->isHidden() || sibling->isWindow()) {
            continue;
        }
        const QRect over = sibling->geometry();
        if (over.intersects(room) && over.left() > room.left()) {
            room.setRight(over.left() - 1);
        }
    }
    return room.width();
}

} // namespace

bool TextFits(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty()) {
            return true;
        }
        if (label->wordWrap()) {
            return label->heightForWidth(label->width()) <= label->height();
        }
        const QFontMetrics metrics(label->font());
        return metrics.horizontalAdvance(label->text()) <= VisibleTextWidth(label);
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        const QFontMetrics metrics(button->font());
        return metrics.horizontalAdvance(DrawnCaption(button->text())) + kButtonPadding <=
               button->width();
    }
    return true;
}

QList<QWidget*> FitTexts(QWidget* root) {
    static constexpr int kStretches[] = {95, 90, 87, 84, 81, 78, 75};
    QList<QWidget*> unfit;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (TextFits(widget)) {
            continue;
        }
        QFont font = widget->font();
        for (const int stretch : kStretches) {
            font.setStretch(stretch);
            widget->setFont(font);
            if (TextFits(widget)) {
                break;
            }
        }
        if (!TextFits(widget)) {
            unfit.append(widget);
        }
    }
    return unfit;
}

} // namespace setup
