// TktMultiBevel: the decorative raised box that frames a group of controls.
#pragma once

#include <QWidget>

namespace setup {

class TktMultiBevel : public QWidget {
    Q_OBJECT

public:
    TktMultiBevel(QWidget* parent, const QRect& box);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace setup
