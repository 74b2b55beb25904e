#!/usr/bin/env python3
"""Acts on the application's accessible elements as a screen reader's user does, through the
desktop's accessibility bus:
  press NAME [ROLE]   does the first action (a button's press, a menu item's click) of the first
                      element on screen named NAME (and of the role ROLE); exit status 1 when none
  names ROLE          prints the name of each element on screen of the role ROLE, one a line
Only the application named "Tarvo" is searched."""

import sys

import pyatspi


def elements(root, depth=0):
    """Every element under `root` that is on screen, depth first, in reading order."""
    try:
        if not root.getState().contains(pyatspi.STATE_SHOWING) and depth > 0:
            return
        yield root
        if depth > 24:
            return
        for index in range(root.childCount):
            child = root.getChildAtIndex(index)
            if child is not None:
                yield from elements(child, depth + 1)
    except Exception:  # the element went away meanwhile
        return


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Tarvo":
            return app
    return None


def on_screen(role=None):
    app = application()
    if app is None:
        return
    for index in range(app.childCount):
        window = app.getChildAtIndex(index)
        if window is None:
            continue
        for element in elements(window):
            if role is None or element.getRoleName() == role:
                yield element


def main(arguments):
    if len(arguments) >= 2 and arguments[0] == "press":
        name, role = arguments[1], arguments[2] if len(arguments) > 2 else None
        for element in on_screen(role):
            if element.name == name:
                element.queryAction().doAction(0)
                return 0
        return 1
    if len(arguments) == 2 and arguments[0] == "names":
        for element in on_screen(arguments[1]):
            print(element.name, flush=True)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


sys.exit(main(sys.argv[1:]))
