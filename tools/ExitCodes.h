// The exit codes of setup-archive, in one place.
#pragma once

#include <exception>

#include "platform/Exceptions.h"

namespace setup::tool {

// One rule for every command: what is wrong with the archive (missing, unreadable, damaged,
// a volume missing; or, for create, not writable) is kExitBroken, told with the volume, offset
// and record; what is wrong with the destination of extract is kExitFailed, told with the host
// path and the system's reason.
enum ExitCode : int {
    kExitOk = 0,     // done: written, listed, intact, restored
    kExitFailed = 1, // extract: a file could not be made or written, or its folder made
    kExitUsage = 2,  // the command line is wrong
    kExitBroken = 3, // the archive is missing, unreadable or damaged, or cannot be written
};

// The exit code of a command's failure, from its type alone: a target that could not be made,
// written or placed (ETargetError) is the destination's; anything else the archive's.
inline ExitCode ExitCodeOf(const std::exception& failure) {
    return dynamic_cast<const ETargetError*>(&failure) != nullptr ? kExitFailed : kExitBroken;
}
inline ExitCode ExitCodeOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return ExitCodeOf(e);
    } catch (...) {
        return kExitBroken;
    }
}

} // namespace setup::tool
