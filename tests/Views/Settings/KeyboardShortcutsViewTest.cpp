// The keyboard-shortcut help sheet: every catalogue row in five cards, two columns, the contrast
// looks, and how the Help menu opens it and Escape and Done close it.

#include "Views/KeyboardShortcutsView.h"
#include "Input/KeyboardMonitor.h"
#include "State/ExportController.h"
#include "Store/CacheTestSupport.h"
#include "Views/MainWindow.h"
#include "Views/RootView.h"
#include "Views/Settings/SettingsTestSupport.h"
#include "Views/ShortcutCatalogue.h"
#include "Views/ViewTestSupport.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>

namespace tarvo {
namespace {

using test::waitUntil;

// Builds the shortcut help sheet by itself to compare its labels and geometry with the catalogue,
// and then opens it through a real main window. Labels are found by object name and matched to
// catalogue entries by position, so cards and rows must be created in catalogue order. Whether the
// sheet is open is held in one shared controller: the menu item opens it there, Escape and Done
// close it there, and the root view's sheet is expected to follow.
class KeyboardShortcutsViewTest : public test::SettingsSheetFixture {};

TEST_F(KeyboardShortcutsViewTest, EveryRowInFiveCardsOfTwoColumns)
{
    KeyboardShortcutsView view(ShortcutHelpController::shared());
    // Shown before anything is measured, as positions and widths are settled by the layout when
    // the view appears.
    view.show();
    EXPECT_EQ(view.size(), QSize(680, 540));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("shortcutsTitle"))->text(), "Keyboard Shortcuts");
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("shortcutsSubtitle"))->text(),
              "Fast culling keys pause when a text field or focused control is active.");
    EXPECT_EQ(view.doneButton()->text(), "Done");

    const QList<ShortcutCard*> cards = view.findChildren<ShortcutCard*>();
    const QList<ShortcutGroup> groups = ShortcutCatalog::groups();
    ASSERT_EQ(cards.size(), 5);
    for (int g = 0; g < groups.size(); ++g) {
        SCOPED_TRACE(groups.at(g).title.toStdString());
        // The title is drawn in capitals, while the accessible name checked below keeps the
        // catalogue's own spelling.
        EXPECT_EQ(cards.at(g)->findChild<QLabel*>(QStringLiteral("groupTitle"))->text(),
                  groups.at(g).title.toUpper());
        QAccessibleInterface* card = QAccessible::queryAccessibleInterface(cards.at(g));
        EXPECT_EQ(card->role(), QAccessible::Grouping); // a group of the sheet, not a window frame
        EXPECT_EQ(card->text(QAccessible::Name), groups.at(g).title);
        const QList<QLabel*> keys = cards.at(g)->findChildren<QLabel*>(QStringLiteral("shortcutKeys"));
        const QList<QLabel*> actions = cards.at(g)->findChildren<QLabel*>(QStringLiteral("shortcutAction"));
        // Asserted rather than expected, because the loop below indexes the labels and the entries
        // with the same number.
        ASSERT_EQ(keys.size(), groups.at(g).entries.size());
        ASSERT_EQ(actions.size(), groups.at(g).entries.size());
        for (int e = 0; e < keys.size(); ++e) {
            EXPECT_EQ(keys.at(e)->text(), groups.at(g).entries.at(e).keys);
            EXPECT_EQ(actions.at(e)->text(), groups.at(g).entries.at(e).action);
            // The width is worked out from all groups together, so the key column is equally wide
            // in every card and not fitted to each card's own keys.
            EXPECT_EQ(keys.at(e)->width(), KeyboardShortcutsView::keysColumnWidth(groups));
        }
    }
    // Culling and Navigation side by side, Views and Compare below them, App last on the left.
    auto at = [&](int i) { return cards.at(i)->mapTo(&view, QPoint(0, 0)); };
    // Equal heights on the sheet mean one row. The positions are mapped to the view first, as a
    // card's own position is relative to its parent.
    EXPECT_EQ(at(0).y(), at(1).y());
    EXPECT_LT(at(0).x(), at(1).x());
    EXPECT_EQ(at(2).y(), at(3).y());
    EXPECT_GT(at(2).y(), at(0).y());
    EXPECT_EQ(at(4).x(), at(0).x());
    EXPECT_GE(cards.at(0)->width(), KeyboardShortcutsView::minimumCardWidth);
    // The number of columns depends on the width passed in and is not fixed at two: 249 leaves
    // room for one and 786 for three.
    EXPECT_EQ(KeyboardShortcutsView::columnCount(640), 2);
    EXPECT_EQ(KeyboardShortcutsView::columnCount(249), 1);
    EXPECT_EQ(KeyboardShortcutsView::columnCount(786), 3);
    test::grabWidget(view, QStringLiteral("keyboard-shortcuts"));
}

// However the keys are named in the language shown ("Ctrl+Z / Ctrl+Shift+Z", "Z / Bylchwr"), every
// key text lies on one line, in a column as wide as the longest, with its action beside it in full.
TEST_F(KeyboardShortcutsViewTest, EveryKeyTextOnOneLine)
{
    for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::Welsh, QLocale::UnitedKingdom)}) {
        SCOPED_TRACE(locale.name().toStdString());
        // Set before the view is built, so that its labels are made under this locale.
        QLocale::setDefault(locale);
        KeyboardShortcutsView view(ShortcutHelpController::shared());
        view.show();
        // Lets pending layout work finish before the labels are measured.
        QCoreApplication::processEvents();
        const QList<QLabel*> keys = view.findChildren<QLabel*>(QStringLiteral("shortcutKeys"));
        // The number of rows over all five cards; it also makes sure that the loop has labels to
        // check and that first() below is valid.
        ASSERT_EQ(keys.size(), 32);
        int widest = 0;
        for (QLabel* label : keys) {
            SCOPED_TRACE(label->text().toStdString());
            const QFontMetrics metrics(label->font());
            const int needed = metrics.horizontalAdvance(label->text());
            widest = std::max(widest, needed);
            EXPECT_FALSE(label->wordWrap());
            EXPECT_LE(needed, label->contentsRect().width());
            // Less than two line spacings means a single line: with a spacing of 16 the label must
            // stay under 32 pixels high.
            EXPECT_LT(label->contentsRect().height(), 2 * metrics.lineSpacing());
            const auto* action = label->parentWidget()->findChild<QLabel*>(QStringLiteral("shortcutAction"));
            // right() is the label's last column, so at least 11 free pixels lie between the keys
            // and the action.
            EXPECT_GE(action->x(), label->geometry().right() + 12);
            // An action may wrap, so its height is compared with what its text needs at the width
            // it was given.
            EXPECT_GE(action->height(), action->heightForWidth(action->width())) << "an action cut short";
        }
        // Every label has been shown to fit, so equality here means that the column is exactly as
        // wide as the longest key text and no wider.
        EXPECT_EQ(keys.first()->width(), widest);
        test::grabWidget(view, QStringLiteral("keyboard-shortcuts-") + locale.name());
    }
    // The default locale belongs to the whole process and would otherwise stay Welsh for the tests
    // that follow.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST_F(KeyboardShortcutsViewTest, IncreasedContrastStrengthensCardsAndDivider)
{
    // Each of the three values rises with increased contrast: 0.06 to 0.12, 0.12 to 0.45 and 1 to
    // 1.5.
    EXPECT_EQ(ShortcutCard::look(false), (ShortcutCard::Look{0.06, 0.12, 1}));
    EXPECT_EQ(ShortcutCard::look(true), (ShortcutCard::Look{0.12, 0.45, 1.5}));
}

TEST_F(KeyboardShortcutsViewTest, TheHelpMenuOpensItAndEscapeOrDoneCloseIt)
{
    auto state = makeState(test::memoryCatalogue());
    UpdateCommand update{QStringLiteral("Check for Updates\u2026"), [] { return false; }, [] {}};
    MainWindow window(*state, SettingsController::shared(), ShortcutHelpController::shared(),
                      ExportController::shared(), nullptr, std::move(update));
    window.show();
    window.activateWindow();
    // A menu shortcut works only in the active window, so the key press must wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    KeyboardMonitor keyboard(*state);
    // Installed so that the key press below meets the keyboard monitor as well as the menu;
    // without it the test could not show that the monitor lets Ctrl+/ through.
    keyboard.install();
    QAction* item = window.commands().keyboardShortcuts;
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text(), QStringLiteral("Keyboard Shortcuts\u2026"));
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Slash));

    // The keyboard leaves Ctrl+/ to the menu, which opens the help.
    QTest::keyClick(window.windowHandle(), Qt::Key_Slash, Qt::ControlModifier);
    ASSERT_TRUE(ShortcutHelpController::shared().isOpen());
    RootView* root = &window.rootView();
    ASSERT_TRUE(root);
    // The root view hands out the dialog for a kind of sheet, or null when that sheet is not up,
    // which the checks after closing rely on.
    QDialog* dialog = root->sheet(RootView::Sheet::shortcuts);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->size(), QSize(680, 540));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog)->text(QAccessible::Name), "Keyboard Shortcuts");
    item->trigger(); // opening while open changes nothing
    // The same pointer shows that no second dialog was made.
    EXPECT_EQ(root->sheet(RootView::Sheet::shortcuts), dialog);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(ShortcutHelpController::shared().isOpen());
    EXPECT_FALSE(root->sheet(RootView::Sheet::shortcuts));

    item->trigger();
    // Fetched again, since the dialog from the first opening went away with Escape.
    dialog = root->sheet(RootView::Sheet::shortcuts);
    ASSERT_TRUE(dialog);
    dialog->findChild<KeyboardShortcutsView*>()->doneButton()->click();
    EXPECT_FALSE(ShortcutHelpController::shared().isOpen());
    // The controller is closed as soon as the button is clicked, but the sheet may take some turns
    // of the event loop to go, so this waits for it.
    EXPECT_TRUE(waitUntil([&] { return !root->sheet(RootView::Sheet::shortcuts); }));
}

} // namespace
} // namespace tarvo
