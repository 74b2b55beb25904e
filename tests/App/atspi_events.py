#!/usr/bin/env python3
"""Listens on the desktop's accessibility bus as a screen reader does and prints each event a
reader acts on, one JSON object a line: the event's type, its first detail, the text it carries
("text": the string a reader is handed with the event itself, empty when it carries none), and the
name, description and role of the element it is about, read when the event arrives. Prints
{"type": "ready"} once it listens. Runs until it is stopped.

Options, for listening as a reader that asks for more does (Orca registers for every object and
window event):
  --also TYPE   registers for TYPE as well ("object:", "window:", ...); may be repeated
  --window      adds "window": the name of the window (frame or dialog) the element lies in
  --all         listens to every object, focus and window event in place of the few a reader
                speaks from (to count what a change sends)
  --keystrokes  also listens to the keyboard as a screen reader does (Orca without its newer
                device interface): a synchronous, preemptive keystroke listener for every press
                and release under every modifier combination, which the application's toolkit
                then asks about each key before it acts on it. It consumes no key and prints
                nothing of them.
  --consume KEYS
                with --keystrokes: consumes the presses and releases of the keys named (a comma
                separated list of the names the keystroke carries: "3,p,Right"), as a screen reader
                does with its own commands or in its learn mode, so that the application never
                gets them
  --keys-only   with --keystrokes: listens to no event but the one that makes the toolkit ask about
                keys (it asks only while some event is listened to), and prints none: a reader that
                answers about each key at once"""

import argparse
import json

import pyatspi

ALL_EVENTS = ["object:", "focus:", "window:"]

EVENTS = [
    "focus:",
    "object:state-changed:focused",
    "object:state-changed:showing",
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
]


def read(getter):
    try:
        return getter() or ""
    except Exception:  # the element went away meanwhile
        return ""


def carried(event):
    """The string the event carries, as a reader takes it from the event: a name or description
    change carries the new text; an event that carries an object or nothing gives none."""
    try:
        data = event.any_data
    except Exception:
        return ""
    return data if isinstance(data, str) else ""


def window_of(source):
    """The name of the top-level element (below the application) that `source` lies in."""
    try:
        element = source
        for _ in range(64):
            parent = element.parent
            if parent is None or parent.getRole() == pyatspi.ROLE_APPLICATION:
                return element.name or ""
            element = parent
    except Exception:
        pass
    return ""


def keystroke_listener(consumed):
    def on_keystroke(event):
        # True keeps the key from the application; every other key goes on to it.
        return event.event_string in consumed

    return on_keystroke


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--also", action="append", default=[])
    parser.add_argument("--window", action="store_true")
    parser.add_argument("--all", action="store_true")
    parser.add_argument("--keystrokes", action="store_true")
    parser.add_argument("--consume", default="")
    parser.add_argument("--keys-only", action="store_true")
    options = parser.parse_args()

    def on_event(event):
        source = event.source
        heard = {
            "type": event.type,
            "detail": event.detail1,
            "text": carried(event),
            "name": read(lambda: source.name),
            "description": read(lambda: source.description),
            "role": read(source.getRoleName),
        }
        if options.window:
            heard["window"] = window_of(source)
        print(json.dumps(heard), flush=True)

    kinds = ALL_EVENTS if options.all else EVENTS
    if options.keys_only:
        pyatspi.Registry.registerEventListener(lambda _event: None, "window:activate")
    else:
        for kind in kinds + [kind for kind in options.also if kind not in kinds]:
            pyatspi.Registry.registerEventListener(on_event, kind)
    if options.keystrokes:
        pyatspi.Registry.registerKeystrokeListener(
            keystroke_listener({name for name in options.consume.split(",") if name}),
            mask=list(range(256)),
            kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT),
            synchronous=True,
            preemptive=True,
        )
    print(json.dumps({"type": "ready"}), flush=True)
    pyatspi.Registry.start()


main()
