// One Setup at a time: the instance lock, the running Setup's answer to a request, the later
// start's box.
#include "app/SingleSetup.h"

#include <QWidget>

#include <cstdio>
#include <utility>

#include "app/Main.h"
#include "app/MsgBox.h"

namespace setup {

TSingleSetup::TSingleSetup(const std::string& name) : lock_(name) {
    if (lock_.GetState() == InstanceLock::State::Unusable) {
        std::fprintf(stderr, "setup: cannot tell whether another Setup runs: %s\n",
                     lock_.Problem().c_str());
    }
}

bool TSingleSetup::IsOnlySetup() const {
    return lock_.GetState() != InstanceLock::State::Taken;
}

void TSingleSetup::ComeForwardOnRequest(std::function<QWidget*()> front) {
    front_ = std::move(front);
    const std::string file = lock_.RequestFile();
    if (file.empty() || !watcher_.addPath(QString::fromStdString(file))) {
        return;
    }
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] {
        QWidget* window = front_ ? front_() : nullptr;
        if (window == nullptr) {
            return;
        }
        if (window->isMinimized()) {
            window->showNormal();
        }
        window->raise();
        window->activateWindow();
    });
}

void TSingleSetup::TellAlreadyRunning(const std::string& runningTitle) const {
    // The box first, then the running Setup forward: a box shown after the focus went to the
    // other program would open behind it.
    ShowMessageBox({nullptr, ApplicationTitle, AlreadyRunningText, msgIconInformation | msgOk});
    lock_.AskHolderForward(runningTitle);
}

} // namespace setup
