/*
 * Drives keyboard and mouse navigation over a list of photos and checks the cursor, the selected
 * IDs and the anchor that range selection grows from. A test builds a fresh state, may fold a
 * burst into one tile or set a filter, places the cursor, sends a gesture through navigation() and
 * reads the result back from the state. Moves step through the tiles on show, while the selection
 * index counts photos, so the two differ once a burst is stacked. Setup order matters: ratings are
 * written before the state is made, and signal spies are attached after setup so that they count
 * just the call under test.
 */
#include "CullingTestSupport.h"
#include "State/DisplayPosition.h"
#include "State/GridInputRecorder.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <variant>

namespace tarvo {
namespace {

using test::CullingFixture;

// Protected inheritance is enough here, because TEST_F makes each test body a member of a class
// derived from this one, which can still reach the fixture's members.
class Navigation : public ::testing::Test, protected CullingFixture {};

// p2, p3 and p4 form a burst kept by p3: the tiles are p0 p1 [p3] p5 ... p9.
const QList<BurstGroup> burst{BurstGroup{QStringLiteral("g_p2"),
                                         {QStringLiteral("p2"), QStringLiteral("p3"), QStringLiteral("p4")},
                                         QStringLiteral("p3")}};

// A step is clamped to the ends of the tile order: from index 3, a delta of 1000 lands on p9. With
// no cursor, a forward step enters at the first tile and a backward step at the last.
TEST_F(Navigation, MovesStopAtTheEndsWithoutWrapping)
{
    struct Case {
        const char* name;
        // An index into the photos, not the tiles. Under stacking, 2 therefore means the folded
        // p2, whose tile is the third one (p3), and one step on from there is p5.
        std::optional<int> start;
        int delta;
        bool stacked;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"one step", 4, +1, false, QStringLiteral("p5")},
        {"past the last photo", 9, +1, false, QStringLiteral("p9")},
        {"before the first photo", 0, -1, false, QStringLiteral("p0")},
        {"far past the end", 3, 1000, false, QStringLiteral("p9")},
        {"no cursor, forwards", std::nullopt, +1, false, QStringLiteral("p0")},
        {"no cursor, backwards", std::nullopt, -1, false, QStringLiteral("p9")},
        {"onto a stack lands on its representative", 1, +1, true, QStringLiteral("p3")},
        {"off a stack moves past the whole burst", 3, +1, true, QStringLiteral("p5")},
        {"from a folded member steps from its stack's tile", 2, +1, true, QStringLiteral("p5")},
        {"backwards onto a stack", 5, -1, true, QStringLiteral("p3")},
        {"two tiles from the start", 0, +2, true, QStringLiteral("p3")},
        {"no cursor under stacking, backwards", std::nullopt, -1, true, QStringLiteral("p9")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own state, so neither stacking nor a cursor carries over from the
        // case before.
        auto state = make(shoot(10));
        if (c.stacked)
            stack(*state, burst);
        // Set after stacking, so the case's start is what move() sees; std::nullopt removes the
        // cursor altogether.
        state->setSelectionIndex(c.start);
        state->navigation().move(c.delta);
        EXPECT_EQ(cursorID(*state), c.expected.value_or(QString()));
    }
}

// A plain move at the end of the order cannot change the cursor, but it must still act as a plain
// move: the range p7 to p9 shrinks to p9, and the anchor leaves p7 for p9.
TEST_F(Navigation, AMoveThatCannotGoFurtherStillCollapsesTheSelection)
{
    auto state = make(shoot(10));
    state->navigation().select(QStringLiteral("p7"));
    state->navigation().extendSelection(+2);
    ASSERT_EQ(sorted(state->selectedIDs()), (QStringList{"p7", "p8", "p9"}));
    ASSERT_EQ(cursorID(*state), QStringLiteral("p9"));

    // Attached after the setup calls, whose own signals would otherwise be counted. The one
    // expected signal comes even though the index stays at 9, so listeners cannot take it as proof
    // of a new position.
    QSignalSpy cursorAssigned(state.get(), &AppState::selectionIndexChanged);
    state->navigation().move(+1);
    EXPECT_EQ(cursorAssigned.count(), 1);
    EXPECT_EQ(cursorID(*state), QStringLiteral("p9"));
    EXPECT_EQ(sorted(state->selectedIDs()), QStringList{"p9"});
    EXPECT_EQ(state->navigation().selectionAnchorID(), QStringLiteral("p9"));
}

// The selected ID belongs to no photo, so this shows that a move over an empty order drops
// leftover selection instead of leaving it untouched.
TEST_F(Navigation, AnEmptyOrderClearsTheCursorAndTheSelection)
{
    auto state = make({});
    state->setSelectedIDs({QStringLiteral("ghost")});
    state->navigation().move(+1);
    EXPECT_EQ(state->selectionIndex(), std::nullopt);
    EXPECT_TRUE(state->selectedIDs().isEmpty());
}

// A row move is a move by the column count, clamped in the same way: with 4 columns the index goes
// 0, 4, 8, and then 12 is cut to 9.
TEST_F(Navigation, RowMovesUseTheGridsColumnCount)
{
    auto state = make(shoot(10));
    state->setGridColumnCount(4);
    state->navigation().moveByRow(+1);
    EXPECT_EQ(cursorID(*state), QStringLiteral("p4"));
    state->navigation().moveByRow(+1);
    EXPECT_EQ(cursorID(*state), QStringLiteral("p8"));
    state->navigation().moveByRow(+1);
    EXPECT_EQ(cursorID(*state), QStringLiteral("p9"));
    state->setGridColumnCount(0); // an unmeasured grid counts as one column
    state->navigation().moveByRow(-1);
    EXPECT_EQ(cursorID(*state), QStringLiteral("p8"));
}

// The search looks at the photo that represents a tile and ignores folded members. With this burst
// the undecided tiles are p1 and p5, so going forwards from p1 passes the p3 tile although p2 and
// p4 are unrated.
TEST_F(Navigation, TabFindsTheNextUndecidedTile)
{
    struct Case {
        const char* name;
        std::optional<QString> start;
        bool forward;
        std::optional<QString> expected; // none: the cursor stays
    };
    // Decided: p0, p3 (the burst's representative), p6, p7, p8, p9. Undecided: p1, p2, p4, p5.
    const Case cases[] = {
        {"no cursor selects the first undecided tile", std::nullopt, true, QStringLiteral("p1")},
        {"a decided representative is skipped although its members are undecided", QStringLiteral("p1"), true,
         QStringLiteral("p5")},
        {"none after the cursor: nothing happens", QStringLiteral("p5"), true, std::nullopt},
        {"backwards", QStringLiteral("p5"), false, QStringLiteral("p1")},
        {"backwards with nothing before", QStringLiteral("p1"), false, std::nullopt},
        {"no cursor, backwards, from the last tile", std::nullopt, false, QStringLiteral("p5")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Asset> assets = shoot(10);
        // The ratings go in before make() takes the list; a rating of 2 is enough to count as
        // decided.
        for (const int decided : {0, 3, 6, 7, 8, 9})
            assets[decided].rating = 2;
        auto state = make(assets);
        stack(*state, burst);
        if (c.start)
            state->navigation().select(*c.start);
        else
            state->setSelectionIndex(std::nullopt);
        // Read before the search, because a case without an expected ID demands that the cursor is
        // still where it was.
        const QString before = cursorID(*state);
        state->navigation().advanceToUndecided(c.forward);
        EXPECT_EQ(cursorID(*state), c.expected.value_or(before));
    }
}

// With no cursor, the forward search has to include position 0. Treating a missing cursor as if it
// stood on the first tile would start at the second and give p1.
TEST_F(Navigation, TabWithNoCursorCanSelectTheVeryFirstTile)
{
    auto state = make(shoot(3));
    state->setSelectionIndex(std::nullopt);
    state->navigation().advanceToUndecided(true);
    EXPECT_EQ(cursorID(*state), QStringLiteral("p0"));
}

// The last two photos are stacked under p8, so End must land on p8, the last tile, and not on p9,
// the last photo.
TEST_F(Navigation, HomeAndEndGoToTheFirstAndLastTile)
{
    auto state = make(shoot(10));
    stack(*state,
          {BurstGroup{
              QStringLiteral("g_p8"), {QStringLiteral("p8"), QStringLiteral("p9")}, QStringLiteral("p8")}});
    state->navigation().select(QStringLiteral("p4"));
    state->navigation().selectLastShown();
    EXPECT_EQ(cursorID(*state), QStringLiteral("p8"));
    state->navigation().selectFirstShown();
    EXPECT_EQ(cursorID(*state), QStringLiteral("p0"));
}

// Extending differs from moving when there is no cursor: the step counts from position 0, so +1
// gives p1, where move(+1) would give p0. No range is formed and no anchor is set.
TEST_F(Navigation, ShiftRightWithNoCursorSelectsTheSecondTileWithoutAnAnchor)
{
    auto state = make(shoot(5));
    state->setSelectionIndex(std::nullopt);
    ASSERT_EQ(state->navigation().selectionAnchorID(), std::nullopt);
    state->navigation().extendSelection(+1);
    EXPECT_EQ(cursorID(*state), QStringLiteral("p1"));
    EXPECT_EQ(sorted(state->selectedIDs()), QStringList{"p1"});
    EXPECT_EQ(state->navigation().selectionAnchorID(), std::nullopt);
}

// The step is taken from the cursor, while the range is redrawn between the anchor and the new
// cursor. From p6, -4 reaches p2, so the selection flips to p2 through p4 and drops p5 and p6.
TEST_F(Navigation, RangeExtensionsGrowAndShrinkAroundTheSameAnchor)
{
    auto state = make(shoot(10));
    state->navigation().select(QStringLiteral("p4"));
    state->navigation().extendSelection(+2);
    EXPECT_EQ(sorted(state->selectedIDs()), (QStringList{"p4", "p5", "p6"}));
    state->navigation().extendSelection(-4);
    EXPECT_EQ(sorted(state->selectedIDs()), (QStringList{"p2", "p3", "p4"}));
    EXPECT_EQ(cursorID(*state), QStringLiteral("p2"));
    EXPECT_EQ(state->navigation().selectionAnchorID(), QStringLiteral("p4"));

    state->setGridColumnCount(3);
    state->navigation().extendSelectionByRow(+2); // from p2, six positions on
    EXPECT_EQ(sorted(state->selectedIDs()), (QStringList{"p4", "p5", "p6", "p7", "p8"}));

    state->navigation().extendSelectionToID(QStringLiteral("p0"));
    EXPECT_EQ(sorted(state->selectedIDs()), (QStringList{"p0", "p1", "p2", "p3", "p4"}));
    EXPECT_EQ(cursorID(*state), QStringLiteral("p0"));
}

// A folded photo has no position among the tiles, so no range can be drawn from p0 to it. The
// anchor stays on p0 even though p0 is no longer selected.
TEST_F(Navigation, ShiftClickOnAPhotoWithoutItsOwnTileSelectsOnlyThatPhoto)
{
    auto state = make(shoot(10));
    stack(*state, burst);
    state->navigation().select(QStringLiteral("p0"));
    state->navigation().extendSelectionToID(QStringLiteral("p4")); // folded into the stack shown by p3
    EXPECT_EQ(sorted(state->selectedIDs()), QStringList{"p4"});
    EXPECT_EQ(state->navigation().selectionAnchorID(), QStringLiteral("p0"));
}

// The cursor and the anchor follow the click even when it deselects, so the cursor can stand on a
// photo outside the selection. The rest of the selection is kept.
TEST_F(Navigation, CtrlClickOnASelectedPhotoDeselectsItAndMovesTheCursorThere)
{
    auto state = make(shoot(6));
    state->navigation().select(QStringLiteral("p1"));
    state->navigation().extendSelection(+3); // p1 ... p4, cursor on p4
    state->navigation().toggleSelection(QStringLiteral("p2"));
    EXPECT_EQ(cursorID(*state), QStringLiteral("p2"));
    EXPECT_EQ(sorted(state->selectedIDs()), (QStringList{"p1", "p3", "p4"}));
    EXPECT_EQ(state->navigation().selectionAnchorID(), QStringLiteral("p2"));

    state->navigation().toggleSelection(QStringLiteral("p5"));
    EXPECT_EQ(cursorID(*state), QStringLiteral("p5"));
    EXPECT_EQ(sorted(state->selectedIDs()), (QStringList{"p1", "p3", "p4", "p5"}));
}

// The toggle leaves the cursor on p3 with p1 still selected. Clicking p3 again does not change the
// cursor, yet it must not be skipped as a repeat, since p1 has to be deselected.
TEST_F(Navigation, APlainClickOnTheCurrentPhotoCollapsesTheSelection)
{
    auto state = make(shoot(6));
    state->navigation().select(QStringLiteral("p1"));
    state->navigation().toggleSelection(QStringLiteral("p3"));
    ASSERT_EQ(state->selectedIDs().size(), 2);
    state->navigation().selectClicked(QStringLiteral("p3"));
    EXPECT_EQ(sorted(state->selectedIDs()), QStringList{"p3"});
}

// Eight tiles stand for ten photos, so p2 and p4 stay unselected. Selecting everything leaves the
// cursor and anchor alone, which lets clearMultiSelection() fall back to p5.
TEST_F(Navigation, SelectAllTakesTheRepresentativesOfStacks)
{
    auto state = make(shoot(10));
    stack(*state, burst);
    state->navigation().select(QStringLiteral("p5"));
    state->navigation().selectAllShown();
    EXPECT_EQ(sorted(state->selectedIDs()), (QStringList{"p0", "p1", "p3", "p5", "p6", "p7", "p8", "p9"}));
    EXPECT_EQ(state->navigation().shownSelectedCount(), state->displayItems().size());
    EXPECT_EQ(cursorID(*state), QStringLiteral("p5"));
    EXPECT_EQ(state->navigation().selectionAnchorID(), QStringLiteral("p5"));

    state->navigation().clearMultiSelection();
    EXPECT_EQ(sorted(state->selectedIDs()), QStringList{"p5"});
    EXPECT_EQ(cursorID(*state), QStringLiteral("p5"));
}

// Four IDs are selected, but the count covers just those with a tile on show: p3 and p0. Selection
// can therefore hold more IDs than the count reports.
TEST_F(Navigation, ShownSelectedCountLeavesOutFoldedAndFilteredPhotos)
{
    QList<Asset> assets = shoot(10);
    assets[9].rating = 3;
    auto state = make(assets);
    stack(*state, burst);
    Filter unrated;
    unrated.bucket = FilterBucket::unrated;
    state->setFilter(unrated);
    state->setSelectedIDs(
        {QStringLiteral("p3"), QStringLiteral("p4"), QStringLiteral("p9"), QStringLiteral("p0")});
    // p3 represents its stack, p4 is folded into it, p9 is filtered out.
    EXPECT_EQ(state->navigation().shownSelectedCount(), 2);
}

TEST_F(Navigation, TheActiveTileIsTheOneThatShowsTheCursor)
{
    auto state = make(shoot(10));
    stack(*state, burst);
    state->navigation().select(QStringLiteral("p4")); // folded: its stack's tile is active
    const QList<DisplayItem> tiles = state->displayItems();
    QStringList active;
    // Gathers every active tile instead of checking one, so a second active tile would fail the
    // comparison too.
    for (const DisplayItem& tile : tiles)
        if (state->navigation().isDisplayItemActive(tile))
            active.append(tile.id());
    EXPECT_EQ(active, QStringList{"stack_g_p2"});
    // The tile list has no plain tile for the folded p4, so one is built by hand. It counts as
    // selected because p4 itself is in the selection.
    EXPECT_TRUE(state->navigation().isDisplayItemSelected(
        DisplayItem::plain(test::keptOrder({test::photo(QStringLiteral("p4"))}), 0)));
    state->setSelectionIndex(std::nullopt);
    EXPECT_FALSE(state->navigation().isDisplayItemActive(tiles.at(2)));
}

// Positions are counted from one. Unstacked, p2 is 3 of 10; stacked, p5 is the fourth of eight
// tiles, since p2 and p4 have none. Without a cursor there is no position.
TEST_F(Navigation, DisplayPositionCountsTilesOnlyUnderStacking)
{
    auto state = make(shoot(10));
    state->navigation().select(QStringLiteral("p2"));
    EXPECT_EQ(state->navigation().displayPosition(), (DisplayPosition{3, 10}));
    stack(*state, burst);
    state->navigation().select(QStringLiteral("p5"));
    EXPECT_EQ(state->navigation().displayPosition(), (DisplayPosition{4, 8}));
    state->setSelectionIndex(std::nullopt);
    EXPECT_EQ(state->navigation().displayPosition(), std::nullopt);
}

// Clearing resets the filter and the keepers switch, which gives two signals, and a search that
// was set adds a third. An already empty search adds none.
TEST_F(Navigation, ClearFiltersReappliesTheOrderOncePerChangedInput)
{
    struct Case {
        const char* name;
        SearchQuery query;
        int expectedOrders;
    };
    const Case cases[] = {
        {"no search", SearchQuery::empty(), 2},
        {"a search", SearchQuery{QStringLiteral("p1"), {}, {}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = make(shoot(10));
        state->setKeepersOnly(true);
        state->setSearchQuery(c.query);
        Filter filter;
        filter.minStars = 2;
        state->setFilter(filter);
        ASSERT_TRUE(state->hasActiveFilter());
        QSignalSpy orders(state.get(), &AppState::appliedChanged);
        state->clearFilters();
        EXPECT_EQ(orders.count(), c.expectedOrders);
        EXPECT_FALSE(state->hasActiveFilter());
        EXPECT_FALSE(state->keepersOnly());
        EXPECT_EQ(state->filter(), Filter{});
        EXPECT_EQ(state->applied().items.size(), 10);
    }
}

// Each input is tried alone. Pick::none counts as a condition in its own right, distinct from a
// filter that sets no pick at all.
TEST_F(Navigation, AnyNarrowingInputCountsAsAnActiveFilter)
{
    auto state = make(shoot(2));
    EXPECT_FALSE(state->hasActiveFilter());
    const std::function<void(AppState&)> narrowings[] = {
        [](AppState& s) {
            Filter f;
            f.minStars = 1;
            s.setFilter(f);
        },
        [](AppState& s) {
            Filter f;
            f.unratedOnly = true;
            s.setFilter(f);
        },
        [](AppState& s) {
            Filter f;
            f.labels = {LabelColor::red};
            s.setFilter(f);
        },
        [](AppState& s) {
            Filter f;
            f.pick = Pick::none;
            s.setFilter(f);
        },
        [](AppState& s) {
            Filter f;
            f.bucket = FilterBucket::blurry;
            s.setFilter(f);
        },
        [](AppState& s) { s.setKeepersOnly(true); },
        [](AppState& s) {
            s.setSearchQuery(SearchQuery{QStringLiteral("x"), {}, {}});
        },
    };
    for (const auto& narrow : narrowings) {
        // Resets what the previous entry set, so that the check depends on the current one alone.
        state->clearFilters();
        narrow(*state);
        EXPECT_TRUE(state->hasActiveFilter());
    }
}

// Each gesture in the grid yields an Input event followed by a Model event, both carrying the
// photo it lands on. The first move gives p1, which shows that a new state starts with its cursor
// on p0.
TEST_F(Navigation, GridInputEventsAreRecordedOnlyWhileTheGridIsShown)
{
    std::vector<GridInputRecorder::Event> events;
    // The sink is shared by the whole process and holds a reference to the local vector, so it has
    // to be cleared before this test returns; a later event would otherwise write to a destroyed
    // vector.
    GridInputRecorder::sink = [&](const GridInputRecorder::Event& event) { events.push_back(event); };
    auto state = make(shoot(5));
    state->navigation().move(+1);
    state->navigation().toggleSelection(QStringLiteral("p3"));
    state->jumpToScene(-1); // no capture times: one undated scene, back to its first photo
    const std::vector<GridInputRecorder::Event> expected{
        GridInputRecorder::Input{QStringLiteral("p1"), QStringLiteral("key|move")},
        GridInputRecorder::Model{QStringLiteral("p1")},
        GridInputRecorder::Input{QStringLiteral("p3"), QStringLiteral("click")},
        GridInputRecorder::Model{QStringLiteral("p3")},
        GridInputRecorder::Input{QStringLiteral("p0"), QStringLiteral("key|scene")},
        GridInputRecorder::Model{QStringLiteral("p0")},
    };
    EXPECT_EQ(events, expected);

    // Cleared before the view changes, so the final check covers the switch to the loupe as well
    // as the move made there.
    events.clear();
    state->setView(ViewMode::loupe);
    state->navigation().move(+1);
    EXPECT_TRUE(events.empty());
    GridInputRecorder::sink = nullptr;
}

} // namespace
} // namespace tarvo
