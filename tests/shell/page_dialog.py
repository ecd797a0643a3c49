#!/usr/bin/python3
"""The page's dialog as the desktop's accessibility service sees it.

page_dialog.py <pid> [<button>]: waits (up to 30 s) for a dialog of the program <pid> and
prints its buttons' labels as "label|label..."; given <button>, presses the button of that
label. Exits 1 when no dialog came or no button has that label. Needs a session bus with the
AT-SPI bus behind it (DBUS_SESSION_BUS_ADDRESS). The dialog's title is the window manager's
to tell (its accessible name is its kind, "Question").
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

DIALOG_ROLES = {Atspi.Role.ALERT, Atspi.Role.DIALOG}


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def find(node, roles, depth=0):
    """Every node under `node` (itself included) whose role is one of `roles`."""
    try:
        if node.get_role() in roles:
            yield node
    except gi.repository.GLib.Error:
        return
    if depth < 16:
        for child in children(node):
            yield from find(child, roles, depth + 1)


def dialog_of(pid):
    for app in children(Atspi.get_desktop(0)):
        if app.get_process_id() == pid:
            for dialog in find(app, DIALOG_ROLES):
                return dialog
    return None


def main():
    pid = int(sys.argv[1])
    wanted = sys.argv[2] if len(sys.argv) > 2 else None
    deadline = time.monotonic() + 30
    dialog = None
    while dialog is None and time.monotonic() < deadline:
        dialog = dialog_of(pid)
        if dialog is None:
            time.sleep(0.2)
    if dialog is None:
        print("no dialog", file=sys.stderr)
        return 1
    buttons = list(find(dialog, {Atspi.Role.PUSH_BUTTON}))
    print("|".join(b.get_name() for b in buttons))
    if wanted is None:
        return 0
    for button in buttons:
        if button.get_name() == wanted:
            Atspi.Action.do_action(button, 0)
            return 0
    print(f"no button {wanted!r}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
