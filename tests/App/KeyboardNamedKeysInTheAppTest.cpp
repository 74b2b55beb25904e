// The named keys in the running application, a row each: Escape, Return, Tab, Home, End and the
// arrows outside compare, the compare table's, and the relink offer's claim on Escape and Return.

#include "KeyboardBindingTable.h"

#include "State/SearchQuery.h"
#include "Store/IdentityTypes.h"

#include <QSet>

namespace tarvo {
namespace {

using T = test::KeyboardBindingTable;
using test::BindingRow;
using test::key;
using test::twice;
using test::waitUntil;
using K = LoupeCommand::Kind;
constexpr auto left = CompareState::Pane::left;
constexpr auto right = CompareState::Pane::right;
constexpr Qt::KeyboardModifiers shift = Qt::ShiftModifier;

// A row is a name, a setup, the key or keys under test and a check, with a list of expected
// decisions at the end where the setup makes one. The list is built when googletest registers its
// tests, before a fixture or an application exists, so anything that needs a photo id, the state
// or the window has to stay inside the lambdas, which receive the running fixture as t.
QList<BindingRow> namedKeyRows()
{
    return {
        // An actionable relink offer takes Escape and Return, even in compare.
        {"relink offer, escape (in compare)", &T::compareWithARelinkOffer, key(Qt::Key_Escape),
         [](T& t) {
             EXPECT_FALSE(t.state().relinkOffer());
             // Without an offer, Escape would close compare, as the first row of the compare table
             // shows, so compare still being open tells the two apart.
             EXPECT_TRUE(t.state().compare()) << "the offer took Escape";
         }},
        {"relink offer, return (in compare)", &T::compareWithARelinkOffer, key(Qt::Key_Return),
         [](T& t) {
             EXPECT_TRUE(t.state().isScanning())
                 << "confirming opens the folder again, which applies the offer";
             // The scan goes on after the key press returns, so the row waits until it is over and
             // all six photos are listed again.
             EXPECT_TRUE(waitUntil(
                 [&t] { return !t.state().isScanning() && t.state().order().applied().items.size() == 6; },
                 test::keyboardWaitMs));
         }},

        // Compare table.
        {"compare, escape", [](T& t) { t.compare(0, 5); }, key(Qt::Key_Escape),
         [](T& t) { t.inView(ViewMode::grid); }},
        {"compare, tab", [](T& t) { t.compare(0, 5); }, key(Qt::Key_Tab), [](T& t) { t.isActive(right); }},
        {"compare, shift-tab", [](T& t) { t.compare(0, 5); }, key(Qt::Key_Tab, shift),
         [](T& t) { t.isActive(right); }},
        {"compare, right", [](T& t) { t.compare(0, 5); }, key(Qt::Key_Right),
         [](T& t) { t.pane("left", 1); }},
        {"compare, down", [](T& t) { t.compare(1, 5); }, key(Qt::Key_Down), [](T& t) { t.pane("left", 2); }},
        {"compare, left", [](T& t) { t.compare(2, 5); }, key(Qt::Key_Left), [](T& t) { t.pane("left", 1); }},
        {"compare, up", [](T& t) { t.compare(1, 5); }, key(Qt::Key_Up), [](T& t) { t.pane("left", 0); }},
        {"compare, return, home, end: nothing", [](T& t) { t.compare(2, 4); },
         [](T& t) {
             // One row covers all three keys because none may have an effect. The panes start on
             // photos 2 and 4, neither first nor last, so a Home or End that moved a pane would
             // show.
             t.press(Qt::Key_Return);
             t.press(Qt::Key_Home);
             t.press(Qt::Key_End);
         },
         [](T& t) {
             t.pane("left", 2);
             t.pane("right", 4);
             t.isActive(left);
             EXPECT_EQ(t.cursor(), t.id(2)) << "the cursor stays";
         }},

        // Named-key table, outside compare; Escape's conditions top-down.
        {"escape, search shown",
         [](T& t) {
             t.grid(0);
             t.state().setIsSearchPresented(true);
             t.scene->window().setFocus(); // the search field does not have the keys
         },
         key(Qt::Key_Escape), [](T& t) { EXPECT_FALSE(t.state().isSearchPresented()); }},
        {"escape, loupe zoomed",
         [](T& t) {
             t.loupe(1);
             t.press('z');
             // At fit, Escape would go to the grid instead, so the row means something only once
             // the zoom is in force.
             ASSERT_TRUE(LoupeZoomState::shared().isZoomed());
             // Drops what the setup posted, so that the command checked below can only come from
             // Escape.
             t.posted.clear();
         },
         key(Qt::Key_Escape),
         [](T& t) {
             t.lastPosted(LoupeCommand::of(K::resetFit));
             EXPECT_FALSE(LoupeZoomState::shared().isZoomed());
             t.settlesAt(1);
             // One Escape undoes one thing: the zoom goes, the loupe stays. Leaving for the grid
             // takes an Escape at fit, the next row.
             EXPECT_EQ(t.state().view(), ViewMode::loupe);
         }},
        {"escape, loupe at fit", [](T& t) { t.loupe(1); }, key(Qt::Key_Escape),
         [](T& t) { t.inView(ViewMode::grid); }},
        {"escape, grid, two selected",
         [](T& t) {
             t.grid(1);
             // Extends the selection from photo 1 to photo 2 and takes the cursor along, which is
             // why Escape leaves photo 2 selected and not photo 1.
             t.press(Qt::Key_Right, shift);
             ASSERT_EQ(t.state().selectedIDs().size(), 2);
         },
         key(Qt::Key_Escape), [](T& t) { EXPECT_EQ(t.state().selectedIDs(), QSet<QString>{t.id(2)}); }},
        {"escape, grid, one selected: nothing", [](T& t) { t.grid(1); }, key(Qt::Key_Escape),
         [](T& t) {
             t.inView(ViewMode::grid);
             EXPECT_EQ(t.state().selectedIDs(), QSet<QString>{t.id(1)});
         }},
        {"return, no photo to act on: passed",
         [](T& t) {
             t.grid(0);
             // A filename that matches no photo empties the list, and with it the selection, so
             // Return has nothing to open.
             t.state().setSearchQuery(
                 SearchQuery{QStringLiteral("nothing-matches"), std::nullopt, std::nullopt});
             ASSERT_FALSE(t.state().selected());
         },
         key(Qt::Key_Return), [](T& t) { t.inView(ViewMode::grid); }},
        {"return, loupe: nothing", [](T& t) { t.loupe(2); }, key(Qt::Key_Return),
         [](T& t) {
             t.inView(ViewMode::loupe);
             EXPECT_EQ(t.cursor(), t.id(2));
         }},
        {"return, grid", [](T& t) { t.grid(2); }, key(Qt::Key_Return),
         [](T& t) {
             t.inView(ViewMode::loupe);
             EXPECT_EQ(t.cursor(), t.id(2));
         }},
        {"tab",
         [](T& t) {
             t.grid(1);
             t.press('1');
             // Starts Tab just before the rated photo: from 0 it passes 1, which has a rating, and
             // stops at 2, which has no decision.
             t.state().navigation().select(t.id(0));
         },
         key(Qt::Key_Tab),
         [](T& t) { EXPECT_EQ(t.cursor(), t.id(2)) << "past the rated photo"; },
         {{1, 1, Pick::none}}},
        {"shift-tab",
         [](T& t) {
             t.grid(1);
             t.press('1');
             // The same in reverse: from 2, past the rated 1, to 0.
             t.state().navigation().select(t.id(2));
         },
         key(Qt::Key_Tab, shift),
         [](T& t) { EXPECT_EQ(t.cursor(), t.id(0)) << "past the rated photo"; },
         {{1, 1, Pick::none}}},
        {"home", [](T& t) { t.grid(3); }, key(Qt::Key_Home), [](T& t) { EXPECT_EQ(t.cursor(), t.id(0)); }},
        {"end", [](T& t) { t.grid(3); }, key(Qt::Key_End), [](T& t) { EXPECT_EQ(t.cursor(), t.id(5)); }},
        {"left, shift, grid", [](T& t) { t.grid(3); }, key(Qt::Key_Left, shift),
         [](T& t) {
             EXPECT_EQ(t.state().selectedIDs(), (QSet<QString>{t.id(2), t.id(3)}));
         }},
        {"left, loupe with shift", [](T& t) { t.loupe(3); }, key(Qt::Key_Left, shift),
         [](T& t) {
             EXPECT_EQ(t.cursor(), t.id(2));
             // Shift extends the selection only in the grid; in the loupe the arrow moves as if it
             // were not held.
             EXPECT_EQ(t.state().selectedIDs().size(), 1);
         }},
        {"left, grid", [](T& t) { t.grid(3); }, key(Qt::Key_Left),
         [](T& t) { EXPECT_EQ(t.cursor(), t.id(2)); }},
        {"right, shift, grid", [](T& t) { t.grid(3); }, key(Qt::Key_Right, shift),
         [](T& t) {
             EXPECT_EQ(t.state().selectedIDs(), (QSet<QString>{t.id(3), t.id(4)}));
         }},
        {"right, loupe", [](T& t) { t.loupe(3); }, key(Qt::Key_Right),
         [](T& t) { EXPECT_EQ(t.cursor(), t.id(4)); }},
        {"up, grid, shift", [](T& t) { t.grid(5); }, key(Qt::Key_Up, shift),
         [](T& t) {
             // The column count follows the window's width, so it is read here rather than written
             // down. Both ends count: with 3 columns, Up from 5 lands on 2 and selects 2, 3, 4 and
             // 5, four photos. The grid must have at most five columns, or the index below turns
             // negative.
             EXPECT_EQ(t.state().selectedIDs().size(), t.state().gridColumnCount() + 1);
             EXPECT_EQ(t.cursor(), t.id(5 - t.state().gridColumnCount()));
         }},
        {"up, loupe", [](T& t) { t.loupe(3); }, key(Qt::Key_Up),
         [](T& t) { EXPECT_EQ(t.cursor(), t.id(2)); }},
        {"down, grid, shift", [](T& t) { t.grid(0); }, key(Qt::Key_Down, shift),
         [](T& t) {
             // Mirrors the row for Up: with 3 columns, Down from 0 lands on 3 and selects 0 to 3.
             EXPECT_EQ(t.state().selectedIDs().size(), t.state().gridColumnCount() + 1);
             EXPECT_EQ(t.cursor(), t.id(t.state().gridColumnCount()));
         }},
        {"down, loupe", [](T& t) { t.loupe(3); }, key(Qt::Key_Down),
         [](T& t) { EXPECT_EQ(t.cursor(), t.id(4)); }},
    };
}

// A type of its own gives this table its own suite name, so the rows below go to this test and not
// to another built on the same base.
class KeyboardNamedKeys : public T {};

// Each row runs as a separate test with a fresh fixture, so no row may count on the selection or
// decisions of an earlier one.
TEST_P(KeyboardNamedKeys, Row)
{
    runRow();
}

// googletest wants test names that are unique and free of spaces and punctuation, which the row
// names contain, hence the naming function. Keep row names distinct in their words, not just in
// their commas.
INSTANTIATE_TEST_SUITE_P(Table, KeyboardNamedKeys, ::testing::ValuesIn(namedKeyRows()), test::bindingRowName);

} // namespace
} // namespace tarvo
