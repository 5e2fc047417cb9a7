// TktMultiBevel: the decorative raised box that frames a group of controls.
#include "app/RaisedBox.h"

#include <QPainter>
#include <qdrawutil.h>

namespace setup {

TktMultiBevel::TktMultiBevel(QWidget* parent, const QRect& box) : QWidget(parent) {
    setGeometry(box);
}

void TktMultiBevel::paintEvent(QPaintEvent*) {
    // Two bevels: a raised outer edge and, two pixels in, a sunken groove.
    QPainter painter(this);
    const QPalette& pal = palette();
    qDrawShadePanel(&painter, rect(), pal, false, 1);
    qDrawShadePanel(&painter, rect().adjusted(3, 3, -3, -3), pal, true, 1);
}

} // namespace setup
