// The exit codes of setup-archive, in one place.
#pragma once

namespace setup::tool {

enum ExitCode : int {
    kExitOk = 0,     // done: written, listed, intact, restored
    kExitFailed = 1, // damage found by test, or the restore returned false
    kExitUsage = 2,  // the command line is wrong
    kExitBroken = 3, // the archive could not be read or written (the message says why)
};

} // namespace setup::tool
