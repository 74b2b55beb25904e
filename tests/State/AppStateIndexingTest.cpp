// Indexing the open folder: which photos need the indexer and in which order, and how results
// come back into the photo list without losing a decision made meanwhile.

#include "OpenTestSupport.h"

#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::FakeIndexer;
using test::FakeScanMerge;
using test::indexed;
using test::scanned;
using test::waitUntil;

// Tests the planning of an indexing run first as plain functions over photo lists, then as part of
// an opened folder. In the second half the test itself plays the scan and the indexer: opening
// asks for a scan, its released answer becomes the photo list, and the photos still to be indexed
// reach the fake indexer as a run. Results that the test reports are collected and folded into the
// photo list and the shown order. A scan has to be released before its run can appear, and none of
// the states has a catalogue.
const QString shoot = QStringLiteral("/photos/shoot");

// Numbers are padded to four digits, so the file-name order is the same as the list order. The
// checks on positions rely on that.
QList<Asset> photos(int count)
{
    QList<Asset> list;
    for (int i = 0; i < count; ++i)
        list << test::photo(shoot, QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    return list;
}

// Keeps the order of the list, for checks in which the sequence matters.
QStringList ids(const QList<Asset>& list)
{
    QStringList result;
    for (const Asset& asset : list)
        result << asset.id;
    return result;
}

// The range leaves out its end, so 10 to 11 is one photo. The result is a set and says nothing
// about order.
QSet<QString> idRange(const QList<Asset>& list, int from, int to)
{
    QSet<QString> result;
    for (int i = from; i < to; ++i)
        result.insert(list.at(i).id);
    return result;
}

TEST(AppStateIndexingWork, ThePriorityWindowIsTheCursorWith48AheadAnd12Behind)
{
    const QList<Asset> order = photos(100);
    // This id is in none of the photos, which shows that the selection is taken over without being
    // looked up in the order.
    const QSet<QString> selected{QStringLiteral("elsewhere")};
    struct Case {
        std::optional<int> cursor;
        int from;
        int to;
    };
    // The window is cut off at both ends of the list. Cursor 5 would begin at -7 and so begins at
    // 0, and its last photo is 5 + 48 = 53, giving an end of 54. Cursor 90 begins at 78 and would
    // run to 138, so it stops at 100.
    for (const Case& c : {Case{5, 0, 54}, Case{90, 78, 100}, Case{0, 0, 49}, Case{99, 87, 100}}) {
        SCOPED_TRACE(*c.cursor);
        QSet<QString> expected = idRange(order, c.from, c.to);
        expected.unite(selected);
        EXPECT_EQ(IndexingPlan::indexingPriorityIDs(selected, order, c.cursor, 48, 12), expected);
    }
    EXPECT_EQ(IndexingPlan::indexingPriorityIDs(selected, order, std::nullopt, 48, 12), selected);
    // Index 100 is one past the last of 100 photos. It is treated like no cursor, not moved back
    // to the last photo.
    EXPECT_EQ(IndexingPlan::indexingPriorityIDs(selected, order, 100, 48, 12), selected);
    // Negative distances count as zero, which leaves only the photo under the cursor.
    EXPECT_EQ(IndexingPlan::indexingPriorityIDs({}, order, 10, -3, -1), idRange(order, 10, 11));
}

TEST(AppStateIndexingWork, FullyIndexedPhotosAreLeftOutAndPriorityPhotosGoFirst)
{
    Asset ready = indexed(test::photo(shoot, QStringLiteral("ready.jpg")));
    // Each variant equals the indexed photo except for its id and the one field changed
    // afterwards, so that field alone decides the result.
    auto variant = [&](const char* name) {
        Asset copy = ready;
        copy.id = QString::fromLatin1(name);
        return copy;
    };
    Asset noPreviewFlag = variant("no-preview-flag");
    noPreviewFlag.hasPreview.reset();
    Asset noThumb = variant("no-thumb");
    noThumb.hasThumb = false;
    Asset notAnalysed = variant("not-analysed");
    notAnalysed.phash.reset();
    Asset pending = test::photo(shoot, QStringLiteral("pending.jpg"));
    EXPECT_TRUE(IndexingPlan::isFullyIndexed(ready));
    EXPECT_TRUE(IndexingPlan::isFullyIndexed(noPreviewFlag)); // a flag without a value counts as present
    EXPECT_FALSE(IndexingPlan::isFullyIndexed(noThumb));
    EXPECT_FALSE(IndexingPlan::isFullyIndexed(notAnalysed));
    EXPECT_FALSE(IndexingPlan::isFullyIndexed(pending));

    const QList<Asset> all = photos(6);
    // The set has no order of its own. The photos at 1 and 4 come out in list order, and the rest
    // follow in theirs.
    const QSet<QString> priority{all.at(4).id, all.at(1).id};
    EXPECT_EQ(ids(IndexingPlan::prioritizeIndexingPending(all, priority)),
              (QStringList{all[1].id, all[4].id, all[0].id, all[2].id, all[3].id, all[5].id}));
    EXPECT_EQ(ids(IndexingPlan::prioritizeIndexingPending(all, {QStringLiteral("none of them")})), ids(all));

    const IndexingPlan::IndexingWork work =
        IndexingPlan::materializeIndexingWork({ready, noThumb, pending, noPreviewFlag}, 10, {pending.id});
    // The two complete photos drop out, and the priority photo moves ahead of the one without a
    // thumbnail, although it came later in the list.
    EXPECT_EQ(ids(work.pending), (QStringList{pending.id, noThumb.id}));
    // The total is the number passed in, not the length of the list of four.
    EXPECT_EQ(work.totalCount, 10);
    EXPECT_FALSE(work.allReady);
    EXPECT_TRUE(IndexingPlan::materializeIndexingWork({}, {}).allReady);
    EXPECT_TRUE(IndexingPlan::materializeIndexingWork({ready, noThumb}, {}).allReady);
    // Without a total, the length of the list is used.
    EXPECT_EQ(IndexingPlan::materializeIndexingWork({ready, noThumb}, {}).totalCount, 2);

    // After a refresh a photo rewritten in place is indexed again, fully indexed or not.
    const QList<Asset> candidates =
        IndexingPlan::refreshIndexingCandidates({ready, noThumb, noPreviewFlag}, {}, {ready.id});
    // The first photo is complete and is taken only because it is named as rewritten. The second
    // is taken because its thumbnail is missing, and the third is complete and left out.
    EXPECT_EQ(ids(candidates), (QStringList{ready.id, noThumb.id}));
}

TEST(AppStateIndexingWork, ResultsWaitLongerInLargerFolders)
{
    using std::chrono::milliseconds;
    // Each limit is tested on both sides and belongs to the longer interval: 1,999 photos still
    // wait 120 ms, 2,000 already wait 300 ms.
    const std::vector<std::pair<qsizetype, milliseconds>> cases{
        {0, milliseconds(120)},       {1'999, milliseconds(120)}, {2'000, milliseconds(300)},
        {7'999, milliseconds(300)},   {8'000, milliseconds(600)}, {19'999, milliseconds(600)},
        {20'000, milliseconds(1'200)}};
    for (const auto& [count, interval] : cases)
        EXPECT_EQ(IndexingPlan::indexFlushInterval(count), interval) << count;
}

TEST(AppStateIndexingWork, OnlyAnUnfilteredFileNameOrderIsLeftAsItIsByIndexing)
{
    InteractionMonitor monitor;
    const auto made = test::AppStateHarness::make(monitor, {.withCatalogue = false});
    AppState& state = *made;
    struct Case {
        const char* name;
        std::function<void(OrderInputs&)> change;
        bool keepers;
        bool invariant;
    };
    // Each case changes the default inputs, which are the file-name order without a filter.
    // Rating, stars, label and flag count as dependent too, although indexing does not set them.
    // An unneeded no only costs a recomputation, while a wrong yes would leave a stale order on
    // screen. Keepers only matters once there are keepers.
    const std::vector<Case> cases{
        {"file name ascending", [](OrderInputs&) {}, false, true},
        {"file name descending", [](OrderInputs& in) { in.sort.ascending = false; }, false, true},
        {"another blur threshold", [](OrderInputs& in) { in.blurThreshold = 80; }, false, true},
        {"keepers only, no bursts yet", [](OrderInputs& in) { in.keepersOnly = true; }, false, true},
        {"keepers only with keepers", [](OrderInputs& in) { in.keepersOnly = true; }, true, false},
        {"keepers known, keepers only off", [](OrderInputs&) {}, true, true},
        {"capture time", [](OrderInputs& in) { in.sort.key = SortKey::capture; }, false, false},
        {"rating", [](OrderInputs& in) { in.sort.key = SortKey::rating; }, false, false},
        {"sharpness", [](OrderInputs& in) { in.sort.key = SortKey::sharpness; }, false, false},
        {"a search", [](OrderInputs& in) { in.searchQuery.filename = QStringLiteral("DSC"); }, false, false},
        {"a capture-date search", [](OrderInputs& in) { in.searchQuery.captureFrom = 0; }, false, false},
        {"blurry bucket", [](OrderInputs& in) { in.filter.bucket = FilterBucket::blurry; }, false, false},
        {"minimum stars", [](OrderInputs& in) { in.filter.minStars = 1; }, false, false},
        {"unrated only", [](OrderInputs& in) { in.filter.unratedOnly = true; }, false, false},
        {"a label", [](OrderInputs& in) { in.filter.labels = {LabelColor::red}; }, false, false},
        {"a flag", [](OrderInputs& in) { in.filter.pick = Pick::none; }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keepers belong to the state and not to the inputs. One state serves all the cases, so
        // they are set or cleared each time.
        state.setKeeperIDs(c.keepers ? QSet<QString>{QStringLiteral("keeper")} : QSet<QString>{});
        OrderInputs inputs;
        c.change(inputs);
        EXPECT_EQ(state.orderIsInvariantToIndexing(inputs), c.invariant);
    }
}

// Gives each test its own fake scan and indexer. They are fixture members, so they outlive the
// state that a test holds as a local variable.
class AppStateIndexingTest : public ::testing::Test {
protected:
    // Opens the shoot with `photos` scanned; the open's indexing run is then the first run.
    std::unique_ptr<AppState> openWith(const QList<Asset>& list)
    {
        auto state = test::AppStateHarness::make(
            monitor, {.withCatalogue = false,
                      .services = {.scanMerge = scan.function(), .indexRun = indexer.function()}});
        state->open(shoot);
        scan.release(0, scanned(list));
        // EXPECT is used because ASSERT needs a function that returns nothing. If the wait fails,
        // the test still receives its state.
        EXPECT_TRUE(waitUntil([&] { return !state->isScanning(); }));
        return state;
    }

    InteractionMonitor monitor;
    FakeScanMerge scan;
    FakeIndexer indexer;
};

TEST_F(AppStateIndexingTest, ThePhotosAroundTheCursorAreIndexedFirstAndIndexedOnesNotAgain)
{
    QList<Asset> list = photos(100);
    for (int i = 0; i < 10; ++i)
        list[i] = indexed(list[i]);
    auto state = openWith(list);
    ASSERT_TRUE(waitUntil([&] { return indexer.runs().size() == 1; }));
    // The first run starts before the user could move: the cursor is on the first photo.
    const QStringList first = ids(indexer.runs().at(0).assets);
    // Of the 100 photos, the first ten are already indexed and are not handed over.
    ASSERT_EQ(first.size(), 90);
    EXPECT_EQ(first.mid(0, 39), ids(list.mid(10, 39))); // 10 ... 48: the window, indexed ones left out
    EXPECT_EQ(first.mid(39), ids(list.mid(49)));        // then the rest in order
    // Progress counts the photos of this run, so it starts at 0 of 90 and not at 10 of 100.
    EXPECT_EQ(state->indexProgress(), (IndexProgress{0, 90}));
    // The run's derivatives are on disk, as a real run leaves them, so the idle reconcile that may
    // follow the run on a slow machine finds every one and changes nothing checked below.
    for (const Asset& asset : list)
        test::writeDerivatives(asset);
    indexer.complete(0);
    ASSERT_TRUE(waitUntil([&] { return !state->session().openIndexInFlight(); }));
    // A run that had work clears its progress at the end, unlike a folder with nothing to index,
    // which shows its full count.
    EXPECT_EQ(state->indexProgress(), std::nullopt);
    for (const Asset& asset : state->assets())
        EXPECT_TRUE(IndexingPlan::isFullyIndexed(asset));

    // The priority window follows the cursor for the next run.
    state->setSelectionIndex(60);
    // With the cursor on 60, the window begins at 60 - 12 = 48. It would reach to 109 and ends at
    // the list's 100.
    const QSet<QString> window = state->currentIndexingPriorityIDs();
    EXPECT_EQ(window, idRange(state->applied().items, 48, 100));
}

TEST_F(AppStateIndexingTest, NothingToIndexShowsTheFolderAsDone)
{
    QList<Asset> list = photos(3);
    for (Asset& asset : list) {
        asset = indexed(asset);
        test::writeDerivatives(asset);
    }
    auto state = openWith(list);
    // The reconcile after the (empty) run finds every derivative the photos claim.
    ASSERT_TRUE(waitUntil([&] {
        // Both have to be over, because the reconcile follows the run and could still change
        // photos after the run has ended.
        return !state->session().openIndexInFlight() &&
               state->session().idleDerivativeReconcileTask().isFinished();
    }));
    // With nothing left to index, the indexer is not called at all, not even with an empty list.
    EXPECT_TRUE(indexer.runs().empty());
    EXPECT_EQ(state->indexProgress(), (IndexProgress{3, 3}));
}

TEST_F(AppStateIndexingTest, ADecisionMadeDuringIndexingSurvivesTheFlush)
{
    const QList<Asset> list = photos(3);
    auto state = openWith(list);
    ASSERT_TRUE(waitUntil([&] { return indexer.runs().size() == 1; }));

    // The user rates the first photo while it is being indexed.
    QList<Asset> rated = state->assets();
    // The run has already been given its photos, so its results know nothing of these decisions.
    rated[0].rating = 4;
    rated[0].pick = Pick::pick;
    rated[0].label = LabelColor::green;
    state->setAssets(rated);
    state->invalidateAssetIndex();

    FakeIndexer::Run& run = indexer.runs().at(0);
    // Built from the photo as it was scanned, without rating, flag or label. Replacing the listed
    // photo with this result as a whole would erase all three.
    run.onAsset(indexed(list.at(0), 80));
    Asset rewritten = indexed(list.at(1), 70);
    // One byte more than the listed photo is enough to mark the result as belonging to another
    // revision of the file.
    rewritten.size += 1; // read from a file that has changed since
    run.onAsset(rewritten);
    run.onProgress(IndexProgress{2, 3});
    // Results are folded in after a delay, so the test waits for a field that only the indexer
    // fills in.
    ASSERT_TRUE(waitUntil([&] { return state->assets().at(0).focusScore.has_value(); }));
    const Asset& first = state->assets().at(0);
    EXPECT_EQ(first.focusScore, 80);
    EXPECT_EQ(first.status, AssetStatus::ready);
    EXPECT_EQ(first.rating, 4);
    EXPECT_EQ(first.pick, Pick::pick);
    EXPECT_EQ(first.label, LabelColor::green);
    EXPECT_EQ(state->assets().at(1), list.at(1)); // the stale result changed nothing
    // The shown list holds its own entries and must receive the result as well as the photo list.
    EXPECT_EQ(state->applied().items.at(0).focusScore, 80);
    // Progress follows what the indexer reports: 2 of 3, although only one of the two results
    // changed a photo.
    EXPECT_EQ(state->indexProgress(), (IndexProgress{2, 3}));
}

TEST_F(AppStateIndexingTest, AFileNameSortIsPatchedInPlaceASharpnessSortIsRecomputed)
{
    for (const SortKey key : {SortKey::filename, SortKey::sharpness}) {
        SCOPED_TRACE(static_cast<int>(key));
        // Each sort gets its own fakes, so scan 0 and run 0 belong to this pass of the loop.
        FakeScanMerge keyScan;
        FakeIndexer keyIndexer;
        auto state = test::AppStateHarness::make(
            monitor, {.withCatalogue = false,
                      .services = {.scanMerge = keyScan.function(), .indexRun = keyIndexer.function()}});
        // Set before the folder is opened, so the first order is already computed with this key.
        state->setSort(key);
        const QList<Asset> list = photos(3);
        state->open(shoot);
        keyScan.release(0, scanned(list));
        ASSERT_TRUE(waitUntil([&] { return keyIndexer.runs().size() == 1; }));
        EXPECT_EQ(state->orderIsInvariantToIndexing(state->applied().inputs), key == SortKey::filename);

        // Scores go by position in the list. Sharpness shows the highest first, so 10, 90 and 50
        // give the order 1, 2, 0.
        const std::vector<double> scores{10, 90, 50};
        auto scored = [&](const Asset& asset) {
            return indexed(asset, scores.at(static_cast<std::size_t>(ids(list).indexOf(asset.id))));
        };
        // One batch folded mid-run: a patch leaves every order computation alone, a recompute
        // supersedes whatever was computing.
        const std::uint64_t computations = state->order().computeGeneration();
        keyIndexer.runs().at(0).onAsset(scored(list.at(1)));
        ASSERT_TRUE(waitUntil([&] { return state->assets().at(1).focusScore.has_value(); }));
        // The only scored photo stays at position 1 by file name and moves to the front by
        // sharpness. There is no wait in between, so the shown order has to be current as soon as
        // the photo list is.
        EXPECT_EQ(state->applied().items.at(key == SortKey::filename ? 1 : 0).focusScore, 90);
        if (key == SortKey::filename)
            EXPECT_EQ(state->order().computeGeneration(), computations);
        else
            EXPECT_GT(state->order().computeGeneration(), computations);

        // Finishes the run with a score for each photo, so the final order no longer depends on a
        // photo without one.
        keyIndexer.complete(0, scored);
        ASSERT_TRUE(waitUntil([&] { return !state->session().openIndexInFlight(); }));
        const QList<Asset>& shown = state->applied().items;
        if (key == SortKey::filename)
            EXPECT_EQ(ids(shown), ids(list));
        else
            EXPECT_EQ(ids(shown), (QStringList{list[1].id, list[2].id, list[0].id}));
        for (const Asset& asset : shown)
            EXPECT_TRUE(asset.focusScore.has_value());
    }
}

TEST_F(AppStateIndexingTest, ARunOvertakenByAnotherFolderPublishesNothingFurther)
{
    const QList<Asset> list = photos(2);
    auto state = openWith(list);
    ASSERT_TRUE(waitUntil([&] { return indexer.runs().size() == 1; }));
    // A copy is kept, because the list of runs grows when the other folder starts its own. The old
    // run can then still be used to report late.
    const FakeIndexer::Run run = indexer.runs().at(0);

    state->open(QStringLiteral("/photos/other"));
    // The open's task was cancelled, and the run with it.
    EXPECT_TRUE(waitUntil([&] { return run.cancelled(); }));
    const Asset other = test::photo(QStringLiteral("/photos/other"), QStringLiteral("x.jpg"));
    // Scan 1 is the one the second open asked for. Its run has to be there before the old one
    // reports, so that late results meet a folder that is being indexed.
    scan.release(1, scanned({other}));
    ASSERT_TRUE(waitUntil([&] { return !state->isScanning() && indexer.runs().size() == 2; }));

    run.onAsset(indexed(list.at(0)));
    run.onProgress(IndexProgress{1, 2});
    run.promise->finish();
    // A late result must not even be collected, or the next fold would bring it into the new
    // folder.
    EXPECT_TRUE(state->session().indexedBuffer().isEmpty());
    EXPECT_EQ(ids(state->assets()), (QStringList{other.id}));
    // This is the new folder's own count of one photo. The late report of 1 of 2 has not replaced
    // it.
    EXPECT_EQ(state->indexProgress(), (IndexProgress{0, 1}));
}

} // namespace
} // namespace tarvo
