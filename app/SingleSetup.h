// One Setup at a time for a user: the running one comes forward when another is started, and the
// later one says so and ends without touching anything.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>

#include <functional>
#include <string>

#include "platform/SingleInstance.h"

class QWidget;

namespace setup {

// What a later start says before it ends.
inline const std::string AlreadyRunningText =
    "Das Setup von Lumaxon99 läuft bereits. Bitte setzen Sie die Installation im geöffneten "
    "Setup-Fenster fort.";

class TSingleSetup : public QObject {
public:
    // Claims the instance lock called `name`.
    explicit TSingleSetup(const std::string& name = SetupInstanceName);

    // True unless another Setup of the user runs. When the lock cannot be had at all, Setup goes
    // on as the only one (saying why on standard error): no lock must keep a user from installing.
    bool IsOnlySetup() const;

    // For the only Setup: when a later start asks, the window `front` returns is shown, raised and
    // activated (where the window manager allows a program to take the focus).
    void ComeForwardOnRequest(std::function<QWidget*()> front);

    // For a later start: the box in the wizard's style, then the running Setup asked to come
    // forward (`runningTitle`: the title of its window).
    void TellAlreadyRunning(const std::string& runningTitle) const;

private:
    InstanceLock lock_;
    QFileSystemWatcher watcher_;
    std::function<QWidget*()> front_;
};

} // namespace setup
