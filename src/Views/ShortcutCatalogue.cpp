/*
 * Supplies the list of keyboard shortcuts as data, in titled groups of rows. A row pairs the keys
 * as shown to the user with a translated action and, for some rows, the bindings behind it in a
 * separate notation. Small helpers do the formatting and translation, and groups() puts the table
 * together afresh on each call, so its texts are those L10n returns at that moment. Nothing here
 * reacts to a key press.
 */
#include "Views/ShortcutCatalogue.h"

#include "Localization/L10n.h"

#include <QKeySequence>

namespace tarvo {

// The parameters share the members' names: inside the parentheses they mean the parameters, which
// are moved from and so not to be used in a constructor body.
ShortcutEntry::ShortcutEntry(QString keys, QString action, QStringList bindings)
    : keys(std::move(keys)), action(std::move(action)), bindings(std::move(bindings))
{
}

// The unit separator U+001F keeps the two parts apart, so "A" with "BC" and "AB" with "C" give
// different ids. The action is the translated text, so an id changes with the language and does
// not suit storage.
QString ShortcutEntry::id() const
{
    return keys + QChar(0x1F) + action;
}

namespace ShortcutCatalog {

namespace {

// A modifier combination as the desktop writes it, the way the menus show their key equivalents
// ("Ctrl+Shift+R"), so the help and the menus never disagree.
QString chord(QKeyCombination keys)
{
    return QKeySequence(keys).toString(QKeySequence::NativeText);
}

// Joins keys that are already formatted, for example "+" and the minus sign into "+ / −". It
// translates nothing itself.
QString either(const QStringList& alternatives)
{
    return alternatives.join(QStringLiteral(" / "));
}

// For notations that contain words, such as "Arrow keys" or "Esc". Rows made of bare letters,
// digits or signs skip this and are the same in each language.
QString words(const char* notation)
{
    return L10n::tr(QString::fromUtf8(notation), "Shortcut key notation");
}

// Translates the action but takes the keys as they are, so a caller passes them through words(),
// chord() or either() first where needed. Rows given no bindings get an empty list.
ShortcutEntry row(const QString& keys, const char* action, QStringList bindings = {})
{
    return ShortcutEntry(keys, L10n::tr(QString::fromUtf8(action), "Shortcut action"), std::move(bindings));
}

QString title(const char* text)
{
    return L10n::tr(QString::fromUtf8(text), "Shortcuts group");
}

} // namespace

// The shown keys and the bindings are written separately and have to be changed together. A chord
// made with Qt::CTRL is written "cmd+" in its binding, so Ctrl+A goes with "cmd+a". Order of
// groups and rows is the order returned.
QList<ShortcutGroup> groups()
{
    // The typographic minus sign, for display; the bindings of the zoom row use the "-" and "_"
    // characters instead.
    const QString zoomOut = QStringLiteral("\u2212");
    return {
        {title("Culling"),
         {
             row(QStringLiteral("1\u20135"), "Set stars"),
             row(QStringLiteral("0"), "Clear stars"),
             row(chord(Qt::SHIFT | Qt::Key_0), "Clear rating, flag, and label"),
             row(QStringLiteral("P / X / U"), "Pick, reject, or remove flag", {"p", "x", "u"}),
             row(QStringLiteral("6\u20139"), "Set red, yellow, green, or blue label"),
             row(QStringLiteral("A"), "Toggle auto-advance", {"a"}),
         }},
        {title("Navigation"),
         {
             row(words("Arrow keys"), "Move through photos \u2014 up/down moves a whole row in the grid"),
             row(words("Shift-Arrows"), "Extend grid selection"),
             row(chord(Qt::CTRL | Qt::Key_A), "Select all shown photos", {"cmd+a"}),
             row(words("Tab / Shift-Tab"), "Next or previous undecided photo"),
             row(words("Home / End"), "First or last photo shown"),
             row(QStringLiteral("] / ["), "Next or previous scene", {"]", "["}),
             row(words("Return"), "Open loupe"),
             row(words("Esc"), "Exit loupe or collapse multi-selection"),
         }},
        {title("Views"),
         {
             row(QStringLiteral("G / E"), "Grid or loupe", {"g", "e"}),
             row(QStringLiteral("C"), "Compare selected photos", {"c"}),
             row(words("Z / Space"), "Toggle 1:1 zoom", {"z", " "}),
             row(either({QStringLiteral("+"), zoomOut}), "Zoom in or out", {"+", "=", "-", "_"}),
             row(QStringLiteral("I / O / H"), "Info, focus peaking, histogram", {"i", "o", "h"}),
         }},
        {title("Compare"),
         {
             row(words("C / Esc"), "Exit compare"),
             row(words("Tab"), "Switch active pane"),
             row(words("Arrows"), "Step active pane"),
             row(QStringLiteral("S"), "Sync or separate pane zoom", {"s"}),
             row(either({QStringLiteral("Z"), QStringLiteral("+"), zoomOut}), "Zoom active pane"),
             row(either({QStringLiteral("O"), QStringLiteral("H"), chord(Qt::SHIFT | Qt::Key_H)}),
                 "Focus peaking, histogram, clipping"),
         }},
        {title("App"),
         {
             row(chord(Qt::CTRL | Qt::Key_O), "Open a folder", {"cmd+o"}),
             row(chord(Qt::CTRL | Qt::Key_F), "Search by filename or capture date", {"cmd+f"}),
             row(chord(Qt::CTRL | Qt::Key_E), "Export for Lightroom", {"cmd+e"}),
             row(chord(Qt::CTRL | Qt::SHIFT | Qt::Key_R), "Relink a missing photo", {"cmd+shift+r"}),
             row(either({chord(Qt::CTRL | Qt::Key_Z), chord(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}),
                 "Undo or redo culling", {"cmd+z", "cmd+shift+z"}),
             // The comma alone toggles the settings, with no modifier.
             row(QStringLiteral(","), "Settings", {","}),
             row(chord(Qt::CTRL | Qt::Key_Slash), "Show this list", {"cmd+/"}),
         }},
    };
}

} // namespace ShortcutCatalog

} // namespace tarvo
