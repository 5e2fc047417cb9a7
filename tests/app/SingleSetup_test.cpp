// One Setup at a time: a later start tells the user and asks the running one forward, which then
// raises its window.
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <cstdlib>

#include "app/Main.h"
#include "app/SingleSetup.h"
#include "tests/app/AppTestSupport.h"

namespace setup::testing {
namespace {

// The lock in a runtime folder of the test's own, so that no Setup running beside meets it.
class SingleSetupTest : public ::testing::Test {
protected:
    SingleSetupTest() {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
            saved_ = old;
        }
        setenv("XDG_RUNTIME_DIR", runtime_.Str().c_str(), 1);
    }
    ~SingleSetupTest() override {
        saved_ ? setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
    }

    TempDir runtime_;
    std::optional<std::string> saved_;
};

TEST_F(SingleSetupTest, ALaterStartSaysSoAndTheRunningOneComesForward) {
    TSingleSetup running("Setup.Test");
    ASSERT_TRUE(running.IsOnlySetup());
    QWidget wizard;
    wizard.setWindowTitle("Lumaxon99 Setup");
    wizard.show();
    wizard.showMinimized();
    int asked = 0;
    running.ComeForwardOnRequest([&] {
        ++asked;
        return &wizard;
    });

    {
        ScriptedBoxes boxes{IDOK};
        const TSingleSetup later("Setup.Test");
        ASSERT_FALSE(later.IsOnlySetup());
        later.TellAlreadyRunning("Lumaxon99 Setup");
        ASSERT_EQ(boxes.Shown().size(), 1u);
        const MessageBoxRequest& box = boxes.Shown()[0];
        EXPECT_EQ(box.Title, "Setup");
        EXPECT_EQ(box.Text, "Das Setup von Lumaxon99 läuft bereits. Bitte setzen Sie die "
                            "Installation im geöffneten Setup-Fenster fort.");
        EXPECT_EQ(box.Options, msgIconInformation | msgOk);
    }
    // The request travels through the file system's change notice: waited for, not timed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return asked > 0; }, 30000));
    EXPECT_FALSE(wizard.isMinimized());
    EXPECT_TRUE(wizard.isVisible());
}

TEST_F(SingleSetupTest, ALaterStartAfterTheRunningOneEndedIsTheOnlySetup) {
    { const TSingleSetup first("Setup.Test"); }
    ScriptedBoxes boxes;
    const TSingleSetup next("Setup.Test");
    EXPECT_TRUE(next.IsOnlySetup());
    EXPECT_TRUE(boxes.Shown().empty());
}

} // namespace
} // namespace setup::testing
