// The About box TFAbout.
#pragma once

#include "app/Controls.h"

namespace setup {

class TURLLabel;

class TFAbout : public TDialogForm {
public:
    explicit TFAbout(QWidget* parent = nullptr);

    QPushButton* btnOK;
    TURLLabel* urlHome;

    void btnOKClick();
};

} // namespace setup
