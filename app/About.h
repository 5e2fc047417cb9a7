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

protected:
    // Escape closes the box as "Thank You!" does.
    void keyPressEvent(QKeyEvent* event) override;
    // Each time it opens, "Thank You!" has the focus.
    void showEvent(QShowEvent* event) override;
};

} // namespace setup
