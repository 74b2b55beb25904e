#!/usr/bin/env python3
"""Listens on the desktop's accessibility bus as a screen reader does and prints each event a
reader acts on, one JSON object a line: the event's type, its first detail, and the name,
description and role of the element it is about, read when the event arrives. Prints
{"type": "ready"} once it listens. Runs until it is stopped."""

import json

import pyatspi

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


def on_event(event):
    source = event.source
    print(json.dumps({
        "type": event.type,
        "detail": event.detail1,
        "name": read(lambda: source.name),
        "description": read(lambda: source.description),
        "role": read(source.getRoleName),
    }), flush=True)


for kind in EVENTS:
    pyatspi.Registry.registerEventListener(on_event, kind)
print(json.dumps({"type": "ready"}), flush=True)
pyatspi.Registry.start()
