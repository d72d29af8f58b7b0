#!/usr/bin/python3
"""Starts the window and reports what a user would see in it, read through the accessibility bus.

    probe_window.py COMMAND [ARGUMENT...]

Run inside a D-Bus session and on an X display (dbus-run-session, xvfb-run). Prints one line per
list row ("row TEXT"), the state of the Tools menu ("tools enabled" or "tools disabled") and one line
per message box ("message TITLE: TEXT"), then ends the program. Exit status 1 when the window did
not show up.
"""
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The title names the open bundle first: "demo.bndl - VRZ:KR Bundle Explorer".
WINDOW_TITLE = "VRZ:KR Bundle Explorer"


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def descendants(node, depth=12):
    for child in children(node):
        yield child
        if depth > 0:
            yield from descendants(child, depth - 1)


def find_application(pid):
    for app in children(Atspi.get_desktop(0)):
        try:
            if app.get_process_id() == pid:
                return app
        except GLib.Error:
            pass
    return None


def first_column(node):
    """The names of a list's rows: its first column where it is read as a table (a list over a model
    of several columns offers every cell)."""
    try:
        count = node.get_n_rows()
        return [node.get_accessible_at(row, 0).get_name() for row in range(count)]
    except (AttributeError, GLib.Error, NotImplementedError):
        return [item.get_name() for item in children(node)]


def enabled(node):
    return node.get_state_set().contains(Atspi.StateType.ENABLED)


def look(app):
    """What the window shows now: (rows, tools state, messages), or None before it is up."""
    frames = [w for w in children(app) if w.get_role() == Atspi.Role.FRAME and w.get_name().endswith(WINDOW_TITLE)]
    if not frames:
        return None
    rows, tools = [], None
    for node in descendants(frames[0]):
        role = node.get_role()
        # The resource list, not the list of the filter's type choices.
        if role == Atspi.Role.LIST and node.get_name() == "Resources":
            rows = first_column(node)
        elif role == Atspi.Role.MENU_ITEM and node.get_name() == "Tools":
            tools = "enabled" if enabled(node) else "disabled"
    messages = []
    for window in children(app):
        if window.get_role() in (Atspi.Role.ALERT, Atspi.Role.DIALOG):
            texts = [n.get_name() for n in descendants(window) if n.get_role() == Atspi.Role.LABEL and n.get_name()]
            messages.append("%s: %s" % (window.get_name(), " / ".join(texts)))
    return rows, tools, messages


def main():
    # The accessibility bus is started before the program, which looks for it only as it starts.
    Atspi.get_desktop(0)
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = subprocess.Popen(sys.argv[1:], env=env)
    seen = None
    try:
        deadline = time.monotonic() + 30
        shown = None
        while time.monotonic() < deadline and program.poll() is None:
            app = find_application(program.pid)
            seen = look(app) if app else None
            if seen is not None:
                # Rows or a message box end the wait; a window that shows neither gets a moment
                # to make sure nothing comes.
                shown = shown or time.monotonic()
                if seen[0] or seen[2] or time.monotonic() - shown > 2:
                    break
            time.sleep(0.25)
    finally:
        program.terminate()
        program.wait(10)
    if seen is None:
        print("the window did not show up", file=sys.stderr)
        return 1
    rows, tools, messages = seen
    for row in rows:
        print("row", row)
    print("tools", tools)
    for message in messages:
        print("message", message)
    return 0


if __name__ == "__main__":
    sys.exit(main())
