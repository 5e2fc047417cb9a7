// Ctrl-C and termination requests during create and extract: noted by a handler, acted on by the
// command at its next step, so that it can remove what it left half-written before it ends.
#pragma once

#include <stdexcept>

namespace setup::tool {

// Raised by a command that stopped on a request; main ends the tool by that request.
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("interrupted") {}
};

// Notes SIGINT, SIGTERM (and SIGHUP or SIGBREAK where there is one) from now on, unless the tool
// was started to ignore them; create looks at it about once a megabyte, extract once a piece.
void CatchInterrupts();

// Whether a request has come.
bool InterruptRequested();

// Ends the tool by the request that came, as if the command had not caught it, so that a shell
// sees the interrupt (on POSIX the signal itself; on Windows the exit code 128 + its number).
[[noreturn]] void EndByInterrupt();

} // namespace setup::tool
