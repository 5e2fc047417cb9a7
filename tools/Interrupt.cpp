// Ctrl-C and termination requests during create and extract.
#include "Interrupt.h"

#include <csignal>
#include <cstdlib>

namespace setup::tool {

namespace {

volatile std::sig_atomic_t requested = 0;

// Stays in place for later requests: an impatient second Ctrl-C must not end the tool between
// the first one and the removal it asked for.
extern "C" void OnRequest(int signal) {
    requested = signal;
#ifdef _WIN32
    std::signal(signal, OnRequest); // Windows resets the handler before it calls it
#endif
}

} // namespace

void CatchInterrupts() {
    const auto catchOne = [](int signal) {
        // One the tool was started to ignore (a background job, nohup) stays ignored.
        if (std::signal(signal, OnRequest) == SIG_IGN) {
            std::signal(signal, SIG_IGN);
        }
    };
    catchOne(SIGINT);
    catchOne(SIGTERM);
#ifdef SIGHUP
    catchOne(SIGHUP);
#endif
#ifdef SIGBREAK
    catchOne(SIGBREAK); // Ctrl-Break on a Windows console, which would end the tool at once
#endif
}

bool InterruptRequested() {
    return requested != 0;
}

void EndByInterrupt() {
    const int signal = requested != 0 ? static_cast<int>(requested) : SIGINT;
#ifndef _WIN32
    std::signal(signal, SIG_DFL);
    std::raise(signal);
#endif
    // Windows ends a raised SIGINT with the exit code 3, which the tool gives to a broken archive.
    std::_Exit(128 + signal);
}

} // namespace setup::tool
