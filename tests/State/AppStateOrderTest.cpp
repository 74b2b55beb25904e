/*
 * Checks how AppState turns its photos, sort, filter, search and bursts into the order and tiles
 * on screen, and what happens to the cursor and selection. A test normally starts from shoot(),
 * which leaves a finished order in place, then changes one input or edits one photo and reads
 * applied(), displayItems() and the selection. Small shoots are recomputed within the call; large
 * ones can go to a worker whose result arrives through the event loop, so those tests must wait
 * before reading it. Orders updated for one edited photo are compared with a full computation by
 * OrderComputer.
 */
#include "State/AppState.h"

#include "Indexer/InteractionMonitor.h"
#include "OrderTestSupport.h"
#include "State/OrderComputer.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <random>

namespace tarvo {
namespace {

using test::waitUntil;

// GoogleTest builds a new fixture for each test, so settings and recorded orders start empty. The
// states are locals of the test body and are destroyed before the monitor and directory they were
// made with.
class AppStateOrder : public ::testing::Test {
protected:
    // Settings go to an INI file in the temporary directory, which keeps the user's own settings
    // out of the tests. Two states made in one test share that file.
    std::unique_ptr<AppState> make()
    {
        auto defaults =
            std::make_shared<QSettings>(dir.filePath(QStringLiteral("Tarvo.conf")), QSettings::IniFormat);
        return test::AppStateHarness::make(monitor, {.withCatalogue = false, .defaults = defaults});
    }

    // A shoot of `count` photos in natural order with varied ratings; the order is computed
    // synchronously first, under the given sort.
    std::unique_ptr<AppState> shoot(int count, SortSpec sort = {SortKey::filename, true}, bool natural = true)
    {
        QList<Asset> assets = test::numbered(count);
        for (int i = 0; i < count; ++i) {
            // Since 7 leaves 1 when divided by 6, the rating equals i % 6: photo 4 has 4 stars and
            // photo 6 has 0 again. Later tests rely on these values.
            assets[i].rating = (i * 7) % 6;
            // The multiplier 13 shares no factor with 100, so the first hundred photos get
            // distinct scores, out of step with their numbers: photo 8 gets 104 % 100 = 4.
            assets[i].focusScore = (i * 13) % 100;
        }
        auto state = make();
        state->setSortSpec(sort);
        state->showPhotos(std::move(assets), std::nullopt, natural);
        // Let an off-thread order that the sort change started arrive before the test begins.
        waitUntil([&] { return !state->order().computeInFlight(); });
        state->recomputeOrder();
        return state;
    }

    // Every order ever published, as its inputs and photo count.
    struct Published {
        OrderInputs inputs;
        qsizetype count;
    };
    // Only orders published after this call are recorded, so tests call it once shoot() is done.
    // With the state as context object, the connection ends when the state is destroyed.
    void record(AppState& state)
    {
        QObject::connect(&state, &AppState::appliedChanged, &state, [this, s = &state] {
            published.push_back({s->applied().inputs, s->applied().items.size()});
        });
    }

    // Every worker has finished and every result it sent back has been delivered.
    static void settle()
    {
        // The pool is emptied first: processing events while a worker still ran could miss a
        // result that it posts afterwards, and a test that expects no change would pass too early.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    InteractionMonitor monitor;
    std::vector<Published> published;
};

Filter picksOnly()
{
    Filter filter;
    filter.bucket = FilterBucket::picks;
    return filter;
}

// The tests compare filters as whole values, so a fresh atLeast(3) equals the one set earlier as
// long as the other criteria keep their defaults.
Filter atLeast(int stars)
{
    Filter filter;
    filter.minStars = stars;
    return filter;
}

TEST_F(AppStateOrder, LargeShootsComputeOffTheGuiThread)
{
    struct Case {
        const char* name;
        int count;
        SortSpec sort;
        bool synchronous;
    };
    // The limit lies between 999 and 1,000 photos. The last row is at the limit yet stays
    // synchronous, because photos already in natural order need no sorting for an ascending
    // file-name order.
    const Case cases[] = {
        {"999 photos", 999, {SortKey::rating, false}, true},
        {"1,000 photos", 1000, {SortKey::rating, false}, false},
        {"1,000 photos in natural file-name order", 1000, {SortKey::filename, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = shoot(c.count, c.sort);
        const AppliedOrder before = state->applied();
        state->setFilter(atLeast(3));
        // Read before any event is processed, so only an order computed inside setFilter() can
        // already be in place.
        const bool changedAtOnce = state->applied().inputs.filter == atLeast(3);
        EXPECT_EQ(changedAtOnce, c.synchronous);
        if (!c.synchronous) {
            // Until the worker's result arrives, the previous order stays whole, inputs included.
            EXPECT_EQ(state->applied(), before);
            ASSERT_TRUE(waitUntil([&] { return state->applied().inputs.filter == atLeast(3); }));
        }
        for (const Asset& asset : state->applied().items)
            EXPECT_GE(asset.rating, 3);
        // The index kept with the order has to describe the same items, whichever way the order
        // was computed.
        EXPECT_EQ(state->order().memo().orderIndexByID,
                  DisplayProjection::orderIndex(state->applied().items));
    }
}

TEST_F(AppStateOrder, OfTwoQuickChangesOnlyTheSecondIsInstalled)
{
    auto state = shoot(5000, {SortKey::rating, false});
    record(*state);
    state->setFilter(atLeast(2));
    // The generation and a matching result are taken while the first filter is still current;
    // after the next setFilter() a snapshot would carry the second filter instead.
    const std::uint64_t first = state->order().computeGeneration();
    const OrderComputeResult firstResult = OrderComputer::compute(state->makeOrderComputeSnapshot());
    state->setFilter(atLeast(4));
    ASSERT_TRUE(waitUntil([&] { return state->applied().inputs.filter == atLeast(4); }));
    // The wait above ends when the second order is installed. Settling then gives a late result of
    // the first computation its chance to arrive, so the count of one means that it was refused.
    settle();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published.front().inputs.filter, atLeast(4));

    // The first computation's result arriving last changes nothing.
    const AppliedOrder installed = state->applied();
    // Handing over the old result directly removes the dependence on thread timing: it carries an
    // overtaken generation and must be dropped.
    state->publishOffMainOrder(firstResult, first);
    EXPECT_EQ(state->applied(), installed);
    EXPECT_EQ(published.size(), 1u);
}

TEST_F(AppStateOrder, ACalledOffComputationInstallsNothing)
{
    auto state = shoot(5000, {SortKey::rating, false});
    const AppliedOrder before = state->applied();
    record(*state);
    state->setFilter(picksOnly());
    // Without a computation in flight, the cancel below would have nothing to stop and the test
    // would prove nothing.
    ASSERT_TRUE(state->order().computeInFlight());
    // What closing the folder does to the order in flight.
    state->cancelOffMainOrderCompute();
    settle();
    EXPECT_TRUE(published.empty());
    EXPECT_EQ(state->applied(), before);
}

TEST_F(AppStateOrder, AStricterSearchNarrowsTheOrderOnScreen)
{
    // Large enough that a full recompute would leave the GUI thread: narrowing does not.
    auto state = shoot(1200, {SortKey::rating, false});
    state->setSearchQuery(SearchQuery{QStringLiteral("p0"), {}, {}});
    ASSERT_TRUE(
        waitUntil([&] { return state->applied().inputs.searchQuery.filename == QStringLiteral("p0"); }));
    const QList<Asset> wide = state->applied().items;

    state->setSearchQuery(SearchQuery{QStringLiteral("p01"), {}, {}});
    EXPECT_EQ(state->applied().inputs.searchQuery.filename, QStringLiteral("p01")) << "narrowed at once";
    QList<Asset> expected;
    // Any name containing p01 also contains p0, so the narrower result can be picked from the list
    // on screen. The expected list keeps the order of the wide one.
    for (const Asset& asset : wide)
        if (asset.filename.contains(QStringLiteral("p01")))
            expected.append(asset);
    EXPECT_EQ(state->applied().items, expected);

    struct Case {
        const char* name;
        SearchQuery query;
    };
    // Going from p01 back to p0 must bring back photos that the list on screen no longer holds.
    // The change to P0 is not treated as narrowing either, so both rows need the full list.
    const Case full[] = {
        {"shortened", SearchQuery{QStringLiteral("p0"), {}, {}}},
        {"other case", SearchQuery{QStringLiteral("P0"), {}, {}}},
    };
    for (const Case& c : full) {
        SCOPED_TRACE(c.name);
        state->setSearchQuery(c.query);
        EXPECT_NE(state->applied().inputs.searchQuery, c.query) << "a full recompute, off the GUI thread";
        ASSERT_TRUE(waitUntil([&] { return state->applied().inputs.searchQuery == c.query; }));
    }
}

TEST_F(AppStateOrder, SortMenuOperations)
{
    auto state = shoot(10);
    state->setExpandedBurstIDs({QStringLiteral("g_1")});
    QSignalSpy sorts(state.get(), &AppState::sortSpecChanged);
    // Choosing the key already in force is no change: no signal is sent and the expanded bursts
    // stay open, whereas the switch to rating below collapses them and starts in descending order.
    state->applySortKey(SortKey::filename);
    EXPECT_EQ(sorts.count(), 0);
    EXPECT_FALSE(state->expandedBurstIDs().isEmpty());
    state->applySortKey(SortKey::rating);
    EXPECT_EQ(state->sortSpec(), (SortSpec{SortKey::rating, false}));
    EXPECT_TRUE(state->expandedBurstIDs().isEmpty());
    state->applySortAscending(true);
    EXPECT_EQ(state->applied().inputs.sort, (SortSpec{SortKey::rating, true}));
    state->applySortKey(SortKey::capture);
    EXPECT_TRUE(state->sortSpec().ascending);

    // Natural-order photos under a descending file-name order are the list reversed.
    state->applySortKey(SortKey::filename);
    state->applySortAscending(false);
    QList<Asset> reversed = state->assets();
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(state->applied().items, reversed);
}

// Stores a new decision for the photo as the edit paths do, then updates the order for it.
void edit(AppState& state, const QString& id, const std::function<void(Asset&)>& change)
{
    QList<Asset> assets = state.assets();
    const int index = state.assetIndexByID().value(id, -1);
    // A fatal assertion in a helper returns from the helper only, so for an unknown id nothing is
    // stored and the calling test carries on.
    ASSERT_GE(index, 0);
    change(assets[index]);
    // The changed list is stored before the order is updated, because the update receives only the
    // id and must find the new value in the state.
    state.setAssets(std::move(assets));
    state.updateOrderForSingleTarvoEdit(id);
}

TEST_F(AppStateOrder, AnEditThatKeepsItsPlaceOnlyChangesTheValue)
{
    // The order is by file name without a filter, so a new rating cannot move p00004 from index 4
    // or hide it.
    auto state = shoot(20);
    state->setSelectionIndex(4);
    state->setSelectedIDs({"p00003.NEF", "p00004.NEF"});
    const auto snapshot = [&] {
        return std::tuple(state->selectionIndex(), state->selectedIDs(),
                          state->navigation().selectionAnchorID(), state->navigation().lastSelectedID());
    };
    const auto before = snapshot();
    const QList<DisplayItem> tilesBefore = state->displayItems();
    edit(*state, "p00004.NEF", [](Asset& a) { a.rating = 5; });
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(state->applied().items.at(4).rating, 5);
    // The tile is read from the memo itself, because displayItems() could rebuild a dropped list
    // and hide the loss.
    EXPECT_EQ(state->order().memo().displayItems->at(4).asset().rating, 5)
        << "the tile was patched, not dropped";
    EXPECT_EQ(tilesBefore.size(), state->displayItems().size());
}

TEST_F(AppStateOrder, LeavingTheBucketUnderTheCursorBringsTheNextPhoto)
{
    auto state = shoot(6);
    QList<Asset> assets = state->assets();
    for (Asset& asset : assets)
        asset.pick = Pick::pick;
    state->showPhotos(assets, std::nullopt);
    state->setFilter(picksOnly());
    state->setSelectionIndex(2);
    edit(*state, "p00002.NEF", [](Asset& a) { a.pick = Pick::none; });
    EXPECT_EQ(state->applied().items.size(), 5);
    // The index stays 2 while the photo under it changes: without p00002 the order is p00000,
    // p00001, p00003, p00004, p00005. The last selected id still names the photo that left.
    EXPECT_EQ(state->selectionIndex(), 2);
    EXPECT_EQ(state->selected()->id, QStringLiteral("p00003.NEF"));
    EXPECT_EQ(state->navigation().lastSelectedID(), QStringLiteral("p00002.NEF"));

    // The last photo leaves: the new last one comes under the cursor.
    state->setSelectionIndex(4);
    edit(*state, "p00005.NEF", [](Asset& a) { a.pick = Pick::none; });
    // Index 4 no longer exists among the four photos left, so the cursor steps back to 3, which is
    // p00004.
    EXPECT_EQ(state->selectionIndex(), 3);

    // A photo that passes again is let in at its place, before the cursor: the cursor follows.
    state->setSelectionIndex(2);
    const QString underCursor = state->selected()->id;
    edit(*state, "p00002.NEF", [](Asset& a) { a.pick = Pick::pick; });
    EXPECT_EQ(state->selected()->id, underCursor);
    // p00003 was at index 2; p00002 returns to that place and pushes it to 3.
    EXPECT_EQ(state->selectionIndex(), 3);
}

TEST_F(AppStateOrder, SingleEditsLeaveWhatAFullComputationWouldGive)
{
    auto state = shoot(300, {SortKey::rating, false});
    state->setFilter(atLeast(1));
    state->recomputeOrder();
    // The fixed seed repeats the same sixty edits on every run, so a failing step can be
    // reproduced from its number.
    std::mt19937 random(11);
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        const QString id = state->assets().at(static_cast<int>(random() % 300)).id;
        // Ratings run from -1 to 5, and with a minimum of one star both -1 and 0 make a photo
        // leave. The edits therefore cover leaving, entering, moving within the order and staying
        // out of it.
        const int rating = static_cast<int>(random() % 7) - 1;
        // An empty order gets no cursor, which also avoids taking a remainder by zero.
        state->setSelectionIndex(
            state->applied().items.isEmpty()
                ? std::nullopt
                : std::optional<int>(static_cast<int>(random() % state->applied().items.size())));
        const std::optional<Asset> cursor = state->selected();
        edit(*state, id, [&](Asset& a) { a.rating = rating; });
        const OrderComputeResult full = OrderComputer::compute(state->makeOrderComputeSnapshot());
        ASSERT_EQ(state->applied().items, full.items);
        ASSERT_EQ(state->orderIndexByID(), full.idToIndex);
        ASSERT_EQ(state->displayItems(), DisplayProjection::displayItems(full.items, {}, false, {}));
        // The edited photo is exempt: it may leave the order, and then the cursor has to go to
        // another one.
        if (cursor && cursor->id != id) {
            ASSERT_TRUE(state->selected());
            ASSERT_EQ(state->selected()->id, cursor->id) << "the cursor stays on its photo";
        }
    }
}

TEST_F(AppStateOrder, UnknownPhotosAndPendingInputsFallBackToComputation)
{
    auto state = shoot(5);
    record(*state);
    // With an id it cannot find, the update has no single place to change and recomputes the
    // order. Five photos are few enough for that to finish within the call.
    state->updateOrderForSingleTarvoEdit(QStringLiteral("not-here"));
    ASSERT_EQ(published.size(), 1u) << "a synchronous full recomputation";

    // A filter change waiting for its recompute: the edit is judged against the order on screen,
    // and a recompute is started for the inputs asked for.
    auto large = shoot(2000, {SortKey::rating, false});
    large->setFilter(picksOnly());
    ASSERT_TRUE(large->order().computeInFlight());
    large->cancelOffMainOrderCompute(); // as if the first recompute had been overtaken
    const Filter onScreen = large->applied().inputs.filter;
    edit(*large, "p00007.NEF", [](Asset& a) { a.rating = 5; });
    EXPECT_EQ(large->applied().inputs.filter, onScreen);
    // The cancel left nothing running, so this computation was started by the edit itself. Without
    // it the requested filter would never reach the screen.
    EXPECT_TRUE(large->order().computeInFlight());
    ASSERT_TRUE(waitUntil([&] { return large->applied().inputs.filter == picksOnly(); }));
}

TEST_F(AppStateOrder, AnEditDuringAComputationOfTheSameInputsIsNotReverted)
{
    auto state = shoot(5000, {SortKey::rating, false});
    state->requestOrderRecompute(); // same inputs, recomputed off the GUI thread
    ASSERT_TRUE(state->order().computeInFlight());
    const QString id = QStringLiteral("p00010.NEF");
    // p00010 starts at 10 % 6 = 4 stars. A result computed from the photos as they were before
    // this edit would bring that 4 back.
    edit(*state, id, [](Asset& a) { a.rating = -1; });
    ASSERT_TRUE(waitUntil([&] { return !state->order().computeInFlight(); }));
    // The position is looked up afresh because the order is by rating and the edit moves the
    // photo.
    const int position = state->orderIndexByID().value(id, -1);
    ASSERT_GE(position, 0);
    EXPECT_EQ(state->applied().items.at(position).rating, -1);
}

TEST_F(AppStateOrder, KeepersOnlyShowsEachBurstByItsKeeperAndEveryPhotoOutsideOne)
{
    auto state = shoot(6);
    state->setGroups({BurstGroup{"g_p00001.NEF", {"p00001.NEF", "p00002.NEF", "p00003.NEF"}, "p00002.NEF"}});
    // The keeper is named both in the group and in this set; p00001 and p00003 are the two members
    // that should disappear.
    state->setKeeperIDs({"p00002.NEF"});
    const auto shown = [&] {
        QStringList ids;
        for (const Asset& asset : state->applied().items)
            ids.append(asset.id);
        return ids;
    };
    state->setKeepersOnly(true);
    ASSERT_TRUE(waitUntil([&] { return !state->order().computeInFlight(); }));
    EXPECT_EQ(shown(), (QStringList{"p00000.NEF", "p00002.NEF", "p00004.NEF", "p00005.NEF"}));
    state->setKeepersOnly(false);
    ASSERT_TRUE(waitUntil([&] { return !state->order().computeInFlight(); }));
    EXPECT_EQ(shown().size(), 6);
}

TEST_F(AppStateOrder, TheGridStacksBurstsAndMapsEveryMember)
{
    auto state = shoot(6);
    state->setGroups({BurstGroup{"g_p00001.NEF", {"p00001.NEF", "p00002.NEF", "p00003.NEF"}, "p00002.NEF"}});
    state->setStackBursts(true);
    // Stacking in force: the tiles no longer match the order.
    QStringList ids;
    for (const DisplayItem& tile : state->displayItems())
        ids.append(tile.id());
    EXPECT_EQ(ids, (QStringList{"p00000.NEF", "stack_g_p00001.NEF", "p00004.NEF", "p00005.NEF"}));
    const OrderIndex& byAsset = state->displayIndexByAssetID();
    // The stack is tile 1, so every member maps there, folded ones included. p00005 is sixth in
    // the order but fourth among the tiles, hence 3.
    EXPECT_EQ(byAsset.value("p00001.NEF"), 1);
    EXPECT_EQ(byAsset.value("p00003.NEF"), 1);
    EXPECT_EQ(byAsset.value("p00005.NEF"), 3);

    // Stacking off: tiles match the order and the order index serves as the display index.
    state->setStackBursts(false);
    EXPECT_EQ(state->displayItems().size(), 6);
    EXPECT_FALSE(state->order().memo().displayIndexByAssetID);
    EXPECT_EQ(state->displayIndexByAssetID(), state->orderIndexByID());
}

TEST_F(AppStateOrder, ReanchoringAfterAnEmptyOrderReturnsToThePhoto)
{
    auto state = shoot(5);
    state->setSelectionIndex(3);
    state->setSearchQuery(SearchQuery{QStringLiteral("nothing-matches"), {}, {}});
    // An empty order clears the cursor, the selection and the anchor but keeps the last selected
    // id, and that id is what leads back to p00003 when the search is cleared.
    EXPECT_EQ(state->selectionIndex(), std::nullopt);
    EXPECT_TRUE(state->selectedIDs().isEmpty());
    EXPECT_EQ(state->navigation().selectionAnchorID(), std::nullopt);
    EXPECT_EQ(state->navigation().lastSelectedID(), QStringLiteral("p00003.NEF"));
    state->setSearchQuery(SearchQuery::empty());
    EXPECT_EQ(state->selectionIndex(), 3);

    // Three selected, the anchor leaves: the other two stay and the anchor moves to the cursor.
    state->setFilter(atLeast(1)); // p00001 ... p00005, rated 1 ... 5
    // The five photos are rated 0 to 4, so the filter hides only p00000 and index 0 is p00001.
    state->setSelectionIndex(0);
    state->setSelectedIDs({"p00001.NEF", "p00002.NEF", "p00004.NEF"});
    state->navigation().setSelectionAnchorID(QStringLiteral("p00004.NEF"));
    // Zero stars fail the filter, so the anchor photo leaves while the cursor's photo stays where
    // it is.
    edit(*state, "p00004.NEF", [](Asset& a) { a.rating = 0; });
    EXPECT_EQ(state->selected()->id, QStringLiteral("p00001.NEF"));
    EXPECT_EQ(state->selectedIDs(), (QSet<QString>{"p00001.NEF", "p00002.NEF"}));
    EXPECT_EQ(state->navigation().selectionAnchorID(), state->selected()->id);
}

} // namespace
} // namespace tarvo
