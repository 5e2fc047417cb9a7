// Helpers for the wizard's tests: scripted message boxes, a drive map over temporary folders, a
// memory registry, and the check that no window outlives its test.
#pragma once

#include <gtest/gtest.h>

#include <QList>
#include <QWidget>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/MsgBox.h"
#include "platform/Registry.h"
#include "tests/app/WizardDriver.h"
#include "tests/support/TempDir.h"

namespace setup::testing {

// Answers message boxes from a script instead of showing them, and keeps what was asked. A box
// beyond the script fails the test and is answered with No.
class ScriptedBoxes {
public:
    explicit ScriptedBoxes(std::initializer_list<int> answers = {});
    ~ScriptedBoxes();
    ScriptedBoxes(const ScriptedBoxes&) = delete;
    ScriptedBoxes& operator=(const ScriptedBoxes&) = delete;

    void Answer(int result) { answers_.push_back(result); }
    const std::vector<MessageBoxRequest>& Shown() const { return shown_; }

private:
    std::deque<int> answers_;
    std::vector<MessageBoxRequest> shown_;
};

// A fixture with drives C: and X: over fresh temporary folders, an empty memory registry, and
// no window left open at its end.
class AppTest : public ::testing::Test {
protected:
    AppTest();
    ~AppTest() override;

    // The host folder behind a drive.
    std::filesystem::path HostRoot(char letter) const;
    // Creates a folder below a drive's host root.
    void MakeDir(char letter, const std::string& relative) const;

    TempDir temp_;
    std::optional<ScopedDriveMap> driveMap_;
    std::shared_ptr<MemoryRegistry> registry_;
};

// The top-level windows that still exist once pending deletions have run.
QList<QWidget*> LiveWindows();

} // namespace setup::testing
