// first_window NAME PROGRAM [ARG...]: starts PROGRAM on the current X display and ends as soon as
// a top-level window called NAME is mapped, printing the seconds from the start to that moment;
// then ends PROGRAM. Times a program's start to its first window from outside, so that two
// builds of one program compare alike (exit 1 when PROGRAM ends first or no window comes in
// 60 seconds).
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int Named(Display* display, Window window, const char* name) {
    char* title = NULL;
    int same = XFetchName(display, window, &title) && title != NULL && strcmp(title, name) == 0;
    if (title != NULL) {
        XFree(title);
    }
    return same;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s NAME PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "first_window: no X display\n");
        return 2;
    }
    // Watch before starting, so that no mapping is missed.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    const double start = Now();
    const pid_t child = fork();
    if (child == 0) {
        close(ConnectionNumber(display));
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    int found = 0;
    struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    while (!found && Now() - start < 60) {
        while (!found && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            found = event.type == MapNotify && Named(display, event.xmap.window, argv[1]);
        }
        if (!found) {
            int status;
            if (waitpid(child, &status, WNOHANG) == child) {
                fprintf(stderr, "first_window: %s ended before its window came\n", argv[2]);
                return 1;
            }
            poll(&fd, 1, 100);
        }
    }
    const double seconds = Now() - start;
    kill(child, SIGTERM);
    waitpid(child, NULL, 0);
    if (!found) {
        fprintf(stderr, "first_window: no window called %s\n", argv[1]);
        return 1;
    }
    printf("%.3f\n", seconds);
    return 0;
}
