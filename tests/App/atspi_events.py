#!/usr/bin/env python3
"""Listens on the desktop's accessibility bus as a screen reader does and prints each event a
reader acts on, one JSON object a line: the event's type, its first detail, the text it carries
("text": the string a reader is handed with the event itself, empty when it carries none), and the
name, description and role of the element it is about, read when the event arrives. Prints
{"type": "ready"} once it listens. Runs until it is stopped.

--all: listens to every object, focus and window event, as a screen reader registers for them
(to count what a change sends), instead of the few a reader speaks from."""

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


for kind in ALL_EVENTS if "--all" in sys.argv[1:] else EVENTS:
    pyatspi.Registry.registerEventListener(on_event, kind)
print(json.dumps({"type": "ready"}), flush=True)
pyatspi.Registry.start()
