// The shortcut catalogue: its rows, their identities, the language they are built in, and that
// every key it documents is one the menus or the keyboard really have.

#include "Views/ShortcutCatalogue.h"
#include "Input/KeyboardMonitor.h"
#include "State/ExportController.h"
#include "Store/CacheTestSupport.h"
#include "Views/MainWindow.h"
#include "Views/Settings/SettingsTestSupport.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <set>

namespace tarvo {
namespace {

// The strings are UTF-8 literals, so a comparison has to go through QString::fromUtf8 to keep the
// dashes and the minus sign. The bindings use the notation that token() below produces, such as
// "cmd+shift+r"; an empty list means the row names no binding to look up.
struct Row {
    const char* group;
    const char* keys;
    const char* action;
    QStringList bindings;
};

// The help as the user reads it, with the desktop's key names.
const QList<Row>& expectedRows()
{
    // Built once, on the first call. The order is part of the expectation, because the test walks
    // these rows with one running index across the groups.
    static const QList<Row> rows{
        {"Culling", "1\u20135", "Set stars", {}},
        {"Culling", "0", "Clear stars", {}},
        {"Culling", "Shift+0", "Clear rating, flag, and label", {}},
        {"Culling", "P / X / U", "Pick, reject, or remove flag", {"p", "x", "u"}},
        {"Culling", "6\u20139", "Set red, yellow, green, or blue label", {}},
        {"Culling", "A", "Toggle auto-advance", {"a"}},
        {"Navigation", "Arrow keys", "Move through photos \u2014 up/down moves a whole row in the grid", {}},
        {"Navigation", "Shift-Arrows", "Extend grid selection", {}},
        {"Navigation", "Ctrl+A", "Select all shown photos", {"cmd+a"}},
        {"Navigation", "Tab / Shift-Tab", "Next or previous undecided photo", {}},
        {"Navigation", "Home / End", "First or last photo shown", {}},
        {"Navigation", "] / [", "Next or previous scene", {"]", "["}},
        {"Navigation", "Return", "Open loupe", {}},
        {"Navigation", "Esc", "Exit loupe or collapse multi-selection", {}},
        {"Views", "G / E", "Grid or loupe", {"g", "e"}},
        {"Views", "C", "Compare selected photos", {"c"}},
        {"Views", "Z / Space", "Toggle 1:1 zoom", {"z", " "}},
        {"Views", "+ / \u2212", "Zoom in or out", {"+", "=", "-", "_"}},
        {"Views", "I / O / H", "Info, focus peaking, histogram", {"i", "o", "h"}},
        {"Compare", "C / Esc", "Exit compare", {}},
        {"Compare", "Tab", "Switch active pane", {}},
        {"Compare", "Arrows", "Step active pane", {}},
        {"Compare", "S", "Sync or separate pane zoom", {"s"}},
        {"Compare", "Z / + / \u2212", "Zoom active pane", {}},
        {"Compare", "O / H / Shift+H", "Focus peaking, histogram, clipping", {}},
        {"App", "Ctrl+O", "Open a folder", {"cmd+o"}},
        {"App", "Ctrl+F", "Search by filename or capture date", {"cmd+f"}},
        {"App", "Ctrl+E", "Export for Lightroom", {"cmd+e"}},
        {"App", "Ctrl+Shift+R", "Relink a missing photo", {"cmd+shift+r"}},
        {"App", "Ctrl+Z / Ctrl+Shift+Z", "Undo or redo culling", {"cmd+z", "cmd+shift+z"}},
        {"App", ",", "Settings", {","}},
        {"App", "Ctrl+/", "Show this list", {"cmd+/"}},
    };
    return rows;
}

class ShortcutCatalogueTest : public test::SettingsSheetFixture {};

TEST_F(ShortcutCatalogueTest, FiveGroupsOfThirtyTwoRowsAsTheHelpReads)
{
    // The group titles and sizes are checked before the rows, so a missing row shows up as a wrong
    // size rather than as a run of shifted mismatches.
    const QList<ShortcutGroup> groups = ShortcutCatalog::groups();
    QStringList titles;
    QList<int> sizes;
    int rowCount = 0;
    for (const ShortcutGroup& group : groups) {
        titles.append(group.title);
        sizes.append(int(group.entries.size()));
        rowCount += int(group.entries.size());
    }
    EXPECT_EQ(titles, (QStringList{"Culling", "Navigation", "Views", "Compare", "App"}));
    EXPECT_EQ(sizes, (QList<int>{6, 8, 5, 6, 7}));
    // Both counts must be 32 (6 + 8 + 5 + 6 + 7) before the loop starts, since it reads
    // expectedRows() by position and a longer catalogue would run past the end.
    ASSERT_EQ(rowCount, 32);
    ASSERT_EQ(expectedRows().size(), 32);

    // The index is not reset between groups: the third Navigation entry is row 6 + 2 = 8, which is
    // "Ctrl+A".
    int index = 0;
    std::set<QString> ids;
    for (const ShortcutGroup& group : groups)
        for (const ShortcutEntry& entry : group.entries) {
            const Row& expected = expectedRows().at(index++);
            SCOPED_TRACE(expected.action);
            EXPECT_EQ(group.title, QString::fromUtf8(expected.group));
            EXPECT_EQ(entry.keys, QString::fromUtf8(expected.keys));
            EXPECT_EQ(entry.action, QString::fromUtf8(expected.action));
            EXPECT_EQ(entry.bindings, expected.bindings);
            // A row without bindings has none, never one empty one.
            EXPECT_FALSE(entry.bindings.contains(QString()));
            // insert() reports false in its second member when the identity was already there, so
            // one set kept across the groups catches duplicates between groups too.
            EXPECT_TRUE(ids.insert(entry.id()).second) << "identities are distinct";
        }
    // An identity is the keys and the action joined by the control character U+001F, without the
    // group title.
    EXPECT_EQ(groups.at(1).entries.at(2).id(), QStringLiteral("Ctrl+A\u001fSelect all shown photos"));
}

TEST_F(ShortcutCatalogueTest, EachCallSpeaksTheCurrentLanguageAndKeepsTheKeys)
{
    // This list is built before the switch and must stay English after it, because it is the
    // reference for the comparisons below.
    const QList<ShortcutGroup> english = ShortcutCatalog::groups();
    // The default locale belongs to the whole process, so it is set for a single call and put back
    // before anything is checked.
    QLocale::setDefault(QLocale(QLocale::Welsh, QLocale::UnitedKingdom));
    const QList<ShortcutGroup> welsh = ShortcutCatalog::groups();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    EXPECT_EQ(welsh.at(0).title, QStringLiteral("Dethol"));
    EXPECT_EQ(welsh.at(0).entries.at(0).action, QString::fromUtf8("Gosod sêr"));
    EXPECT_EQ(welsh.at(1).entries.at(0).keys, QStringLiteral("Bysellau saeth")) << "a word notation";
    EXPECT_EQ(welsh.at(2).entries.at(2).keys, QStringLiteral("Z / Bylchwr"));
    EXPECT_EQ(welsh.at(2).title, QStringLiteral("Views")) << "untranslated texts fall back to English";
    // Fixed key names and the bindings are the same in every language.
    EXPECT_EQ(welsh.at(1).entries.at(2).keys, english.at(1).entries.at(2).keys);
    EXPECT_EQ(welsh.at(0).entries.at(3).keys, english.at(0).entries.at(3).keys);
    // The Welsh list is read at the English positions, so this also relies on both languages
    // having the same groups and rows.
    for (int g = 0; g < english.size(); ++g)
        for (int e = 0; e < english.at(g).entries.size(); ++e)
            EXPECT_EQ(welsh.at(g).entries.at(e).bindings, english.at(g).entries.at(e).bindings);
    // Compares titles and rows with the list taken before the switch, which would fail if the
    // Welsh texts had been kept from the call between.
    EXPECT_EQ(ShortcutCatalog::groups(), english) << "and back";
}

// A menu item's key equivalent in the catalogue's notation ("cmd+shift+r").
QString token(const QKeySequence& keys)
{
    // No key gives an empty token, which matches no documented binding.
    if (keys.isEmpty())
        return {};
    // Only the first chord of a sequence is read; any further chords would be dropped.
    const QKeyCombination combination = keys[0];
    QString text;
    // Qt reports the Command key on macOS as ControlModifier, so "cmd+" stands for the main
    // modifier on each platform. It has to come before "shift+", because tokens are compared as
    // plain text. Alt and Meta are not written.
    if (combination.keyboardModifiers() & Qt::ControlModifier)
        text += QStringLiteral("cmd+");
    if (combination.keyboardModifiers() & Qt::ShiftModifier)
        text += QStringLiteral("shift+");
    // The key is rendered without its modifiers, in the portable form that does not vary with
    // platform or language: Ctrl+Shift+R becomes "cmd+" then "shift+" then "r".
    return text + QKeySequence(combination.key()).toString(QKeySequence::PortableText).toLower();
}

void collectMenuTokens(const QList<QAction*>& actions, QSet<QString>& tokens)
{
    // Descends into submenus, so a command is found at any depth; the set absorbs a key that
    // appears twice.
    for (QAction* action : actions) {
        for (const QKeySequence& keys : action->shortcuts())
            tokens.insert(token(keys));
        if (QMenu* menu = action->menu())
            collectMenuTokens(menu->actions(), tokens);
    }
}

TEST_F(ShortcutCatalogueTest, EveryKeyTheHelpListsIsAMenuCommandsOrTheKeyboards)
{
    // Declared before the window, which is given a reference to it, so that it is destroyed after
    // the window.
    auto state = makeState(test::memoryCatalogue());
    // An inert update command: its first callback answers false and its second does nothing.
    UpdateCommand update{QStringLiteral("Check for Updates\u2026"), [] { return false; }, [] {}};
    MainWindow window(*state, SettingsController::shared(), ShortcutHelpController::shared(),
                      ExportController::shared(), nullptr, std::move(update));
    QSet<QString> menuTokens;
    collectMenuTokens(window.menuBar()->actions(), menuTokens);
    const QStringList keyboardTokens = KeyboardMonitor::boundTokens();

    // Filled during the first pass and used for the reverse check. That check covers the
    // keyboard's tokens only, so a menu key may be absent from the help without failing here.
    QSet<QString> documented;
    for (const ShortcutGroup& group : ShortcutCatalog::groups())
        for (const ShortcutEntry& entry : group.entries)
            for (const QString& binding : entry.bindings) {
                // Recorded before the check, so a binding found nowhere fails once here and does
                // not also affect the reverse check.
                documented.insert(binding);
                EXPECT_TRUE(menuTokens.contains(binding) || keyboardTokens.contains(binding))
                    << "\"" << binding.toStdString() << "\" (" << entry.action.toStdString()
                    << ") is neither a menu command's key nor a keyboard binding";
            }
    // And the other way round: the help leaves out no key the keyboard takes.
    for (const QString& bound : keyboardTokens)
        EXPECT_TRUE(documented.contains(bound)) << "\"" << bound.toStdString() << "\" is not in the help";
}

} // namespace
} // namespace tarvo
