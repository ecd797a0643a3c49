#!/usr/bin/python3
"""The page's dialog, or the page itself, as the desktop's accessibility service sees it.

page_dialog.py <pid> [<button>]: waits (up to 30 s) for a dialog of the program <pid> and
prints its buttons' labels as "label|label..."; given <button>, presses the button of that
label. Exits 1 when no dialog came or no button has that label. The dialog's title is the
window manager's to tell (its accessible name is its kind, "Question").

page_dialog.py <pid> --page [<button>]: the same for the document the window's web view
shows: prints its texts, one a line (buttons by their label); given <button>, presses it.

Needs a session bus with the AT-SPI bus behind it (DBUS_SESSION_BUS_ADDRESS).
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

DIALOG_ROLES = {Atspi.Role.ALERT, Atspi.Role.DIALOG}
DOCUMENT_ROLES = {Atspi.Role.DOCUMENT_WEB}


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


def shown_by(pid, roles):
    for app in children(Atspi.get_desktop(0)):
        if app.get_process_id() == pid:
            for node in find(app, roles):
                return node
    return None


def texts(node, depth=0):
    """The texts under `node`: each text block's own, and each button's label."""
    out = []
    try:
        role = node.get_role()
        text = node.get_text_iface()
    except gi.repository.GLib.Error:
        return out
    if role == Atspi.Role.PUSH_BUTTON:
        out.append(node.get_name())
    elif text is not None:
        content = Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text))
        content = content.replace("\ufffc", "").strip()
        if content:
            out.append(content)
    if depth < 32:
        for child in children(node):
            out.extend(texts(child, depth + 1))
    return out


def main():
    pid = int(sys.argv[1])
    args = sys.argv[2:]
    page = bool(args) and args[0] == "--page"
    if page:
        args = args[1:]
    wanted = args[0] if args else None
    roles = DOCUMENT_ROLES if page else DIALOG_ROLES
    deadline = time.monotonic() + 30
    dialog = None
    while dialog is None and time.monotonic() < deadline:
        dialog = shown_by(pid, roles)
        if dialog is None:
            time.sleep(0.2)
    if dialog is None:
        print("no page" if page else "no dialog", file=sys.stderr)
        return 1
    buttons = list(find(dialog, {Atspi.Role.PUSH_BUTTON}))
    if page:
        print("\n".join(texts(dialog)))
    else:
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
