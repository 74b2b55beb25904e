#!/usr/bin/env python3
"""Listens on the desktop's accessibility bus as a screen reader does and prints each event a
reader acts on, one JSON object a line: the event's type, its first detail, the text it carries
("text": the string a reader is handed with the event itself, empty when it carries none), and the
name, description and role of the element it is about, read when the event arrives. Prints
{"type": "ready"} once it listens. Runs until it is stopped.

--all: listens to every object, focus and window event, as a screen reader registers for them
(to count what a change sends), instead of the few a reader speaks from.

--keystrokes: also listens to the keyboard as a screen reader does (Orca without its newer device
interface): a synchronous, preemptive keystroke listener for every press and release under every
modifier combination, which the application's toolkit then asks about each key before it acts on
it. It consumes no key and prints nothing of them."""

import json
import sys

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


def on_event(event):
    source = event.source
    print(json.dumps({
        "type": event.type,
        "detail": event.detail1,
        "text": carried(event),
        "name": read(lambda: source.name),
        "description": read(lambda: source.description),
        "role": read(source.getRoleName),
    }), flush=True)


def on_keystroke(_event):
    return False  # the key goes on to the application


for kind in ALL_EVENTS if "--all" in sys.argv[1:] else EVENTS:
    pyatspi.Registry.registerEventListener(on_event, kind)
if "--keystrokes" in sys.argv[1:]:
    pyatspi.Registry.registerKeystrokeListener(
        on_keystroke,
        mask=list(range(256)),
        kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT),
        synchronous=True,
        preemptive=True,
    )
print(json.dumps({"type": "ready"}), flush=True)
pyatspi.Registry.start()
