#!/usr/bin/env python3
"""Walks the wizard by keyboard as a user without a mouse does, and listens to it as a screen
reader does: through AT-SPI on the session bus.

    walk.py OUT_DIR -- COMMAND...

Starts COMMAND (a setup program, on the current X display and session bus, with its
accessibility bridge on), waits for each page by what a screen reader is told of it, writes
what it is told of every page (OUT_DIR/spoken.txt) and a picture of the screen on each page
(OUT_DIR/shots/), types Alt+W, Alt+J, Alt+W and Return on "Beenden", and exits 0 when the
program has ended with 0. A "Setup-Information" box that comes between the licence and the
destination (no Wine on the machine) is answered with Return, which is OK.
"""

import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

WIZARD = "Lumaxon99 Setup"
# How long a page may take to come, at most: generous, since the machine may be busy; a page
# that comes sooner is taken at once.
PAGE_SECONDS = 180
INSTALL_SECONDS = 600


def fail(message):
    print(f"walk: {message}", file=sys.stderr)
    sys.exit(1)


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except gi.repository.GLib.Error:
        return False


def describe(node, depth, out):
    """What a screen reader is told of NODE and the controls shown below it, one line each:
    role, name, the name of the label it is labelled by, focusable, and an edit's text."""
    try:
        states = node.get_state_set()
        role = node.get_role_name()
        name = node.get_name()
        label = ""
        for relation in node.get_relation_set():
            if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
                label = relation.get_target(0).get_name()
        text = ""
        if role in ("text", "entry", "editbar"):
            iface = node.get_text_iface()
            if iface is not None:
                text = Atspi.Text.get_text(node, 0, 80).split("\n")[0]
        focusable = "focusable" if states.contains(Atspi.StateType.FOCUSABLE) else ""
        out.append("  " * depth + " | ".join([role, name, label, focusable, text]).rstrip(" |"))
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None and showing(child):
                describe(child, depth + 1, out)
    except gi.repository.GLib.Error as error:
        out.append("  " * depth + f"(gone: {error.message})")


def windows():
    """The top-level windows of the program called Setup, by name."""
    found = {}
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_name() != "Setup":
                continue
            for j in range(app.get_child_count()):
                window = app.get_child_at_index(j)
                if window is not None and showing(window):
                    found.setdefault(window.get_name(), window)
        except gi.repository.GLib.Error:
            continue
    return found


def has_control(lines, role, name):
    return any(line.strip().startswith(f"{role} | {name}") for line in lines)


def wait_for(process, what, seconds, ready, closing=()):
    """Polls until READY(windows) gives a result; fails when the program ends, when a window
    other than the backdrop, the wizard and those CLOSING (answered, about to go) comes (an
    error box) and READY takes no note of it, or when SECONDS pass."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            fail(f"the program ended ({process.returncode}) while waiting for {what}")
        found = windows()
        result = ready(found)
        if result:
            return result
        for name, window in found.items():
            if name not in ("Setup", WIZARD, *closing):
                lines = []
                describe(window, 0, lines)
                fail(f"while waiting for {what}, this came:\n" + "\n".join(lines))
        time.sleep(0.2)
    fail(f"no {what} within {seconds} s")


def page(process, what, role, name, seconds=PAGE_SECONDS, closing=()):
    """The wizard's lines once it shows the control ROLE NAME and reads the same twice in a row."""
    previous = None

    def ready(found):
        nonlocal previous
        if WIZARD not in found:
            return None
        lines = []
        describe(found[WIZARD], 0, lines)
        if not has_control(lines, role, name):
            return None
        if lines != previous:
            previous = lines
            return None
        return lines

    return wait_for(process, what, seconds, ready, closing)


def x_window(name):
    ids = subprocess.run(["xdotool", "search", "--name", f"^{name}$"], capture_output=True,
                         text=True).stdout.split()
    if not ids:
        fail(f"no X window called {name}")
    return ids[-1]


def keys(name, *typed):
    window = x_window(name)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
    subprocess.run(["xdotool", "key", "--delay", "100", *typed], check=True)


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "shots"), exist_ok=True)
    spoken = []

    def shot(title):
        subprocess.run(["import", "-window", "root", os.path.join(out, "shots", f"{title}.png")],
                       check=False)

    def record(title, lines):
        spoken.append(f"== {title}")
        spoken.extend(lines)
        shot(title)

    with open(os.path.join(out, "program.log"), "w") as log:
        process = subprocess.Popen(sys.argv[3:], stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL)
    try:
        record("1-welcome", page(process, "welcome page", "push button", "Über..."))
        keys(WIZARD, "alt+w")
        record("2-licence", page(process, "licence page", "push button", "Ja, annehmen"))
        keys(WIZARD, "alt+j")

        def destination_or_box(found):
            if "Setup-Information" in found:
                return "box"
            if WIZARD in found:
                lines = []
                describe(found[WIZARD], 0, lines)
                if has_control(lines, "push button", "< Zurück"):
                    return "page"
            return None

        answered = ()
        if wait_for(process, "destination page", PAGE_SECONDS, destination_or_box) == "box":
            box = []
            describe(windows()["Setup-Information"], 0, box)
            with open(os.path.join(out, "box.txt"), "w") as f:
                f.write("\n".join(box) + "\n")
            shot("2-wine-missing")
            keys("Setup-Information", "Return")
            answered = ("Setup-Information",)
        record("3-destination",
               page(process, "destination page", "push button", "< Zurück", closing=answered))
        keys(WIZARD, "alt+w")
        record("4-finish",
               page(process, "finish page", "push button", "Beenden", INSTALL_SECONDS))
        keys(WIZARD, "Return")
        try:
            code = process.wait(PAGE_SECONDS)
        except subprocess.TimeoutExpired:
            fail("the program did not end after Return on the finish page")
        if code != 0:
            fail(f"the program ended with {code}")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        with open(os.path.join(out, "spoken.txt"), "w") as f:
            f.write("\n".join(spoken) + "\n")


if __name__ == "__main__":
    main()
