// The glyph keys and the command intercepts in the running application, a row each, in the glyph
// table's order; the strokes with Ctrl or Meta are left to the menus.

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

// Each row gives its name, then the arrange, press and holds steps, and optionally the decisions
// expected in the catalogue. Leaving the last part out is a check in itself: runRow then requires
// that none of the six photos was rated or picked. Steps may be lambdas, the results of key and
// twice, or member functions such as &T::nothingPosted, which std::function calls on the table it
// is handed.
QList<BindingRow> glyphRows()
{
    return {
        // Glyph table, in its order.
        {"c, compare", [](T& t) { t.compare(0, 5); }, key('c'), [](T& t) { t.inView(ViewMode::grid); }},
        {"c, loupe", [](T& t) { t.loupe(2); }, key('c'),
         [](T& t) {
             // From the loupe, c pairs the photo on screen with the one after it: 2 on the left, 3
             // on the right.
             t.pane("left", 2);
             t.pane("right", 3);
         }},
        {"c, grid (two selected)",
         [](T& t) {
             // Shift with Right extends the selection from photo 3 to photo 4, and c then compares
             // exactly those two.
             t.grid(3);
             t.press(Qt::Key_Right, shift);
         },
         key('c'),
         [](T& t) {
             t.pane("left", 3);
             t.pane("right", 4);
         }},
        {"e, no photo to act on: passed",
         [](T& t) {
             // A search without matches leaves no photo for e to open, so the view has to stay the
             // grid.
             t.grid(0);
             t.state().setSearchQuery(
                 SearchQuery{QStringLiteral("nothing-matches"), std::nullopt, std::nullopt});
         },
         key('e'), [](T& t) { t.inView(ViewMode::grid); }},
        {"e, compare", [](T& t) { t.compare(0, 5); }, key('e'), [](T& t) { t.inView(ViewMode::loupe); }},
        {"e, grid", [](T& t) { t.grid(1); }, key('e'), [](T& t) { t.inView(ViewMode::loupe); }},
        {"g, compare", [](T& t) { t.compare(0, 5); }, key('g'), [](T& t) { t.inView(ViewMode::grid); }},
        {"g, loupe", [](T& t) { t.loupe(1); }, key('g'), [](T& t) { t.inView(ViewMode::grid); }},
        {"z, compare: actual pixels", [](T& t) { t.compare(0, 5); }, key('z'),
         [](T& t) { EXPECT_EQ(t.activeFactor(), CompareZoomState::actualSize); }},
        {"space, compare: back to fit", &T::compareAtActualPixels, key(' '),
         [](T& t) { EXPECT_EQ(t.activeFactor(), 1); }},
        {"z, loupe: actual pixels", [](T& t) { t.loupe(1); }, key('z'),
         [](T& t) {
             // Checks the key at three stages: the command posted, the shared zoom state, and the
             // picture itself once its animation and full image have arrived.
             t.lastPosted(LoupeCommand::of(K::toggleZoom));
             EXPECT_TRUE(LoupeZoomState::shared().isZoomed());
             t.settlesZoomedIn();
         }},
        {"space, loupe: back to fit",
         [](T& t) {
             // The zoom in has to finish before space is pressed; otherwise the way back to fit
             // would start in the middle of an animation.
             t.loupe(1);
             t.press('z');
             t.settlesZoomedIn();
         },
         key(' '),
         [](T& t) {
             EXPECT_FALSE(LoupeZoomState::shared().isZoomed());
             t.settlesAt(1);
         }},
        {"z and space, grid: passed", [](T& t) { t.grid(1); }, twice('z', ' '),
         [](T& t) {
             t.nothingPosted();
             t.inView(ViewMode::grid);
         }},
        {"+, compare: 1.5 from actual pixels", &T::compareAtActualPixels, key('+'),
         [](T& t) { EXPECT_EQ(t.activeFactor(), 1.5); }},
        {"=, compare", [](T& t) { t.compare(0, 5); }, key('='),
         [](T& t) { EXPECT_EQ(t.activeFactor(), 1.5); }},
        {"+ and =, loupe", [](T& t) { t.loupe(1); },
         [](T& t) {
             // Each press multiplies the current zoom by 1.5. Waiting for 1.5 before the second
             // press makes the end value 1.5 times 1.5, or 2.25; a press during the animation
             // could start from less.
             t.press('+');
             t.settlesAt(1.5);
             t.press('=');
         },
         [](T& t) {
             // The commands carry the factor of one step, not the zoom reached, so both are 1.5.
             EXPECT_EQ(t.posted, (QList{LoupeCommand::magnify(1.5), LoupeCommand::magnify(1.5)}));
             EXPECT_TRUE(LoupeZoomState::shared().isZoomed());
             t.settlesAt(2.25);
         }},
        {"+ and =, grid: passed", [](T& t) { t.grid(1); }, twice('+', '='), &T::nothingPosted},
        {"-, compare: fit from actual pixels", &T::compareAtActualPixels, key('-'),
         [](T& t) { EXPECT_EQ(t.activeFactor(), 1); }},
        {"_, compare",
         [](T& t) {
             // Two steps up and one down must end at 1.5, where a single step up from fit ends in
             // the row for =.
             t.compare(0, 5);
             t.press('+');
             t.press('+');
         },
         key('_'), [](T& t) { EXPECT_DOUBLE_EQ(t.activeFactor(), 1.5); }},
        {"- and _, loupe",
         [](T& t) {
             // Climbs to 2.25 times the fit, one settled step at a time, then forgets the commands
             // this took so that the row sees only those of - and _.
             t.loupe(1);
             t.press('+');
             t.settlesAt(1.5);
             t.press('+');
             t.settlesAt(2.25);
             t.posted.clear();
         },
         [](T& t) {
             // Each step down multiplies by two thirds, undoing one step up: 2.25 goes to 1.5, and
             // 1.5 back to 1.
             t.press('-');
             t.settlesAt(1.5);
             t.press('_');
         },
         [](T& t) {
             EXPECT_EQ(t.posted, (QList{LoupeCommand::magnify(2.0 / 3.0), LoupeCommand::magnify(2.0 / 3.0)}));
             t.settlesAt(1);
         }},
        {"- and _, grid: passed", [](T& t) { t.grid(1); }, twice('-', '_'), &T::nothingPosted},
        {"s, compare", [](T& t) { t.compare(0, 5); }, key('s'),
         [](T&) { EXPECT_FALSE(CompareZoomState::shared().synced()); }},
        {"s, otherwise: passed",
         [](T& t) {
             // Sync is switched off by hand first, so a key that wrongly reached the toggle would
             // switch it on and be noticed.
             t.loupe(1);
             CompareZoomState::shared().toggleSync(ComparePane::left);
             ASSERT_FALSE(CompareZoomState::shared().synced());
         },
         key('s'),
         [](T&) {
             EXPECT_FALSE(CompareZoomState::shared().synced()) << "unchanged";
             // The zoom state is shared, so sync is switched back on instead of staying off after
             // the row.
             CompareZoomState::shared().toggleSync(ComparePane::left);
         }},
        {"o, compare", [](T& t) { t.compare(0, 5); }, key('o'),
         [](T& t) {
             // The posted command alone would not show that anything acted on it, so the compare
             // view's own overlay toggles are read as well.
             t.lastPosted(LoupeCommand::of(K::toggleFocusPeaking));
             EXPECT_TRUE(t.compareView()->overlaySession().toggles.peakingOn);
         }},
        {"o, loupe", [](T& t) { t.loupe(1); }, key('o'),
         [](T& t) {
             // The same command as in compare, but here its effect shows in the overlays the root
             // view holds for the loupe.
             t.lastPosted(LoupeCommand::of(K::toggleFocusPeaking));
             EXPECT_TRUE(t.root().loupeOverlays().peakingOn());
         }},
        {"o, grid: passed", [](T& t) { t.grid(1); }, key('o'), &T::nothingPosted},
        {"h and shift-h, compare", [](T& t) { t.compare(0, 5); }, &T::histogramThenClipping,
         [](T& t) {
             t.histogramAndClippingPosted();
             EXPECT_TRUE(t.compareView()->overlaySession().toggles.histogramOn);
             EXPECT_TRUE(t.compareView()->overlaySession().toggles.clippingOn);
         }},
        {"h and shift-h, loupe", [](T& t) { t.loupe(1); }, &T::histogramThenClipping,
         [](T& t) {
             t.histogramAndClippingPosted();
             EXPECT_TRUE(t.root().loupeOverlays().histogramOn());
             EXPECT_TRUE(t.root().loupeOverlays().clippingOn());
         }},
        {"h, grid: passed", [](T& t) { t.grid(1); }, key('h'), &T::nothingPosted},
        {"i, a, ], [ in compare: nothing",
         [](T& t) {
             t.compare(0, 5);
             // Taken before the keys, so the checks can tell an unchanged setting from a toggled
             // one whatever its starting value.
             t.remember();
         },
         [](T& t) {
             for (char glyph : {'i', 'a', ']', '['})
                 t.press(glyph);
         },
         [](T& t) {
             // Each of the four keys has something to disturb: i the info setting, a auto-advance,
             // and the brackets the cursor, which must still be on the left photo.
             EXPECT_EQ(t.state().showInfo(), t.info);
             EXPECT_EQ(t.state().autoAdvance(), t.advance);
             t.pane("left", 0);
             t.pane("right", 5);
             EXPECT_EQ(t.cursor(), t.id(0));
         }},
        {"i, otherwise",
         [](T& t) {
             t.loupe(1);
             t.remember();
         },
         key('i'), [](T& t) { EXPECT_NE(t.state().showInfo(), t.info); }},
        {"a, otherwise",
         [](T& t) {
             t.grid(1);
             t.remember();
         },
         key('a'),
         [](T& t) {
             EXPECT_NE(t.state().autoAdvance(), t.advance);
             // Switches auto-advance off again so that it does not stay on after the row.
             t.state().setAutoAdvance(false);
         }},
        {"], otherwise: the next scene", [](T& t) { t.grid(1); }, key(']'),
         [](T& t) { EXPECT_EQ(t.cursor(), t.id(3)); }},
        {"[, otherwise: this scene's start, then the one before", [](T& t) { t.loupe(4); },
         [](T& t) {
             // Photo 4 lies inside a scene that starts at 3, so the first press goes to 3. The
             // second, already at a start, goes to the previous scene's start, 0. The middle
             // position is checked here because holds sees only the last one.
             t.press('[');
             EXPECT_EQ(t.cursor(), t.id(3));
             t.press('[');
         },
         [](T& t) { EXPECT_EQ(t.cursor(), t.id(0)); }},

        // The command intercepts and the strokes left to the menus.
        {"ctrl-a, loupe: passed", [](T& t) { t.loupe(1); }, key(Qt::Key_A, Qt::ControlModifier),
         [](T& t) { EXPECT_EQ(t.state().selectedIDs().size(), 1); }},
        {"ctrl-a, compare: passed", [](T& t) { t.compare(0, 5); }, key(Qt::Key_A, Qt::ControlModifier),
         [](T& t) { EXPECT_EQ(t.state().selectedIDs().size(), 2); }},
        {"ctrl and meta strokes go to the menus", [](T& t) { t.grid(3); },
         [](T& t) {
             // Without the modifiers these keys would rate and pick the photo, so a stroke wrongly
             // taken for a glyph shows up as a decision.
             t.press('3', Qt::ControlModifier);
             t.press('p', Qt::MetaModifier);
         },
         [](T& t) {
             EXPECT_EQ(t.live(t.id(3)).rating, 0);
             EXPECT_EQ(t.live(t.id(3)).pick, Pick::none);
         }},
        {"alt strokes are matched by what they type",
         [](T& t) { t.grid(3); },
         key('p', Qt::AltModifier),
         [](T& t) { EXPECT_EQ(t.live(t.id(3)).pick, Pick::pick); },
         {{3, 0, Pick::pick}}},
    };
}

// A class of its own gives this table its own suite, so the rows instantiated below run only with
// the test body here.
class KeyboardGlyphs : public T {};

TEST_P(KeyboardGlyphs, Row)
{
    runRow();
}

// glyphRows is called while tests are being registered, before any SetUp, so rows may touch the
// window and the application state only inside their steps.
INSTANTIATE_TEST_SUITE_P(Table, KeyboardGlyphs, ::testing::ValuesIn(glyphRows()), test::bindingRowName);

} // namespace
} // namespace tarvo
