#pragma once
// The one place that documents the keyboard for the user: five titled groups of rows, each a key
// notation and what it does, shown by the keyboard-shortcut help sheet. The keys themselves are
// handled by the keyboard monitor and the menu commands; this table only describes them. It holds
// no state: every call builds it anew, in the current language.

#include <QList>
#include <QString>
#include <QStringList>

namespace tarvo {

struct ShortcutEntry {
    // The key notation as shown: fixed key names ("Ctrl+A", "1–5") or a localised word notation
    // ("Arrow keys").
    QString keys;
    // What the keys do, localised.
    QString action;
    // The key presses the row stands for, in the keyboard's compact notation: one lower-case
    // character ("p", "]", "," and " " for the space bar), or "cmd+" and the character for a
    // command combination ("cmd+a"), "cmd+shift+" with Shift ("cmd+shift+r"); "cmd" is the
    // desktop's command modifier, Ctrl. Rows that describe a family of keys in words (arrows,
    // Tab, Return, Escape, digits) carry none. Not shown.
    QStringList bindings;

    ShortcutEntry(QString keys, QString action, QStringList bindings = {});

    // The keys, U+001F, then the action: rows are told apart by it.
    QString id() const;

    bool operator==(const ShortcutEntry&) const = default;
};

struct ShortcutGroup {
    QString title; // localised; unique among the groups
    QList<ShortcutEntry> entries;

    bool operator==(const ShortcutGroup&) const = default;
};

namespace ShortcutCatalog {

// Culling, Navigation, Views, Compare and App, built and localised on every call; safe from any
// thread.
QList<ShortcutGroup> groups();

} // namespace ShortcutCatalog

} // namespace tarvo
