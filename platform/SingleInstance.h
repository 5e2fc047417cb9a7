// One Setup at a time for a user: a lock that the system frees when its holder ends, however it
// ends, and the way a later start asks the holder to come forward.
#pragma once

#include <memory>
#include <string>

namespace setup {

// The name every Setup of this product claims.
inline const std::string SetupInstanceName = "Talvern.Lumaxon99.Setup";

class InstanceLock {
public:
    enum class State {
        Holder,  // this lock holds it: no other holds it
        Taken,   // another process (or another lock of this one) holds it
        Unusable // the lock could not be made; the caller goes on as the only one
    };

    // Claims the lock called `name` for the user. Linux: a file in $XDG_RUNTIME_DIR (in the home
    // folder when that is unset or no folder) held with flock, which the kernel drops with the
    // last descriptor. Windows: a named mutex in the user's session, whose handle the system
    // closes when the process ends.
    explicit InstanceLock(const std::string& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State GetState() const;
    // Why the lock is unusable (for standard error); empty otherwise.
    const std::string& Problem() const;

    // For a holder: the file whose changes are another start's requests to come forward; empty
    // where the later start raises the holder's window itself (Windows).
    std::string RequestFile() const;

    // For a later start: asks the holder to come forward. Linux: a change of the request file.
    // Windows: the holder's visible top-level window called `windowTitle` is restored and
    // brought to the front, where the system lets this process do so. False when nothing could
    // be asked.
    bool AskHolderForward(const std::string& windowTitle) const;

private:
    struct Host;
    std::unique_ptr<Host> host_;
};

} // namespace setup
