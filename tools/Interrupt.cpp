// Ctrl-C and termination requests during create and extract.
#include "Interrupt.h"

#include <csignal>
#include <cstdlib>

#include "platform/HostFile.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

namespace setup::tool {

namespace {

volatile std::sig_atomic_t requested = 0;

#ifdef _WIN32
HANDLE mainThread = nullptr;

// Stays in place for later requests: an impatient second Ctrl-C must not end the tool between
// the first one and the removal it asked for. It runs on a thread of its own, so the call the
// command waits in (a read or write of a pipe) is cancelled for it.
extern "C" void OnRequest(int signal) {
    requested = signal;
    host::NoteStopRequest();
    std::signal(signal, OnRequest); // Windows resets the handler before it calls it
    if (mainThread != nullptr) {
        CancelSynchronousIo(mainThread);
    }
}
#else
pthread_t mainThread;
timer_t kicker;
bool haveKicker = false;

// A request, and every tick of the kicker after one, breaks off the call the command's thread
// waits in (the handler is installed without restarting calls); the host calls then fail
// instead of starting again. A signal that lands on another thread is passed on to it.
extern "C" void OnKick(int signal) {
    if (!pthread_equal(pthread_self(), mainThread)) {
        pthread_kill(mainThread, signal);
    }
}

// Stays in place for later requests: an impatient second Ctrl-C must not end the tool between
// the first one and the removal it asked for. The kicker ticks from now on, for a request that
// came just before the command began to wait.
extern "C" void OnRequest(int signal) {
    requested = signal;
    host::NoteStopRequest();
    if (haveKicker) {
        const itimerspec tick{{0, 100'000'000}, {0, 100'000'000}};
        timer_settime(kicker, 0, &tick, nullptr);
    }
    OnKick(signal);
}

void Install(int signal, void (*handler)(int), bool keepIgnored) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART
    struct sigaction before {};
    sigaction(signal, nullptr, &before);
    // One the tool was started to ignore (a background job, nohup) stays ignored.
    if (keepIgnored && before.sa_handler == SIG_IGN) {
        return;
    }
    sigaction(signal, &action, nullptr);
}
#endif

} // namespace

void CatchInterrupts() {
#ifdef _WIN32
    if (mainThread == nullptr) {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread,
                        0, FALSE, DUPLICATE_SAME_ACCESS);
    }
    const auto catchOne = [](int signal) {
        // One the tool was started to ignore (a background job, nohup) stays ignored.
        if (std::signal(signal, OnRequest) == SIG_IGN) {
            std::signal(signal, SIG_IGN);
        }
    };
    catchOne(SIGINT);
    catchOne(SIGTERM);
#ifdef SIGBREAK
    catchOne(SIGBREAK); // Ctrl-Break on a Windows console, which would end the tool at once
#endif
#else
    mainThread = pthread_self();
    if (!haveKicker) {
        Install(SIGALRM, OnKick, false);
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGALRM;
        haveKicker = timer_create(CLOCK_MONOTONIC, &event, &kicker) == 0;
    }
    Install(SIGINT, OnRequest, true);
    Install(SIGTERM, OnRequest, true);
    Install(SIGHUP, OnRequest, true);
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
