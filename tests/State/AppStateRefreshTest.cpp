// Refreshing the open folder when the watcher reports changes: how reports are coalesced, what
// a rescan's outcome does to the photo list, the caches and the messages, and how a refresh gives
// way to an open.

#include "OpenTestSupport.h"

#include "Imaging/LoupePreviewCache.h"
#include "Imaging/ThumbnailCache.h"
#include "Indexer/Indexer.h"
#include "Indexer/InteractionMonitor.h"
#include "RAW/DngFixture.h"
#include "State/AppState.h"
#include "Store/DerivativeKind.h"
#include "Store/DerivativeStore.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QSignalSpy>

#include <cmath>

namespace tarvo {
namespace {

using test::FakeIndexer;
using test::FakeScanMerge;
using test::indexed;
using test::scanned;
using test::waitUntil;

const QString shoot = QStringLiteral("/photos/shoot");

// Keeps the list's order, so comparing the result checks which photos are present and in what
// order, while ratings, sizes and paths are left out.
QStringList ids(const QList<Asset>& list)
{
    QStringList result;
    for (const Asset& asset : list)
        result << asset.id;
    return result;
}

// The delay is 150 ms, cut to whatever is left of two seconds since the first unserved report, and
// not below zero. At 1.9 s only 100 ms are left, at 1.95 s only 50 ms, and from 2.0 s on the
// refresh is due at once.
TEST(AppStateRefreshDebounce, EachReportWaitsForQuietButNeverPastTwoSecondsAfterTheFirst)
{
    // Each row is the time of the first report, the time now and the expected delay, with times in
    // seconds and the delay in nanoseconds. The last two rows are odd clocks: a clock that has
    // stepped back (10, then 9) gets the ordinary 150 ms and not a longer wait, and a time that is
    // not a number gives no wait at all.
    const std::vector<std::tuple<double, double, std::uint64_t>> cases{
        {0, 0, 150'000'000}, {0, 1.0, 150'000'000}, {0, 1.9, 100'000'000}, {0, 1.95, 50'000'000},
        {0, 2.0, 0},         {0, 2.5, 0},           {10, 9, 150'000'000},  {0, std::nan(""), 0},
    };
    for (const auto& [first, now, delay] : cases) {
        // Whole nanoseconds, rounded down: a hair below the exact value is the same delay.
        const std::uint64_t got = FolderSession::refreshDebounceDelayNs(first, now);
        EXPECT_NEAR(static_cast<double>(got), static_cast<double>(delay), 1.0) << first << " " << now;
    }
}

// Runs an AppState on a fake scan and a fake indexer, so a test decides when each scan ends and
// what it found. The services handed to the state capture the fixture, so a state must not outlive
// it; each test keeps its state in a local variable, which goes first.
class AppStateRefreshTest : public ::testing::Test {
protected:
    // The shoot open with `list`, its indexing over, and a clock the test moves.
    std::unique_ptr<AppState> opened(const QList<Asset>& list)
    {
        FolderSession::Services services;
        services.scanMerge = scan.function();
        // Looks up indexRun at every call instead of handing the function over once. That is what
        // lets a test assign another indexer's function after the open and have later runs go
        // there.
        services.indexRun = [this](QList<Asset> assets, auto onAsset, auto onProgress) {
            return indexRun(std::move(assets), std::move(onAsset), std::move(onProgress));
        };
        // Feeds only the deadline arithmetic. The tests leave `now` still while they wait for a
        // timer, so the wait itself passes in real time.
        services.refreshClock = [this] { return now; };
        auto state =
            test::AppStateHarness::make(monitor, {.withCatalogue = false, .services = std::move(services)});
        state->open(shoot);
        // The open's scan is call 0, so the first refresh in each test is call 1.
        scan.release(0, scanned(list));
        // Both conditions are needed, because indexing goes on after the scan is over and a
        // refresh started then would overlap the open. This is an EXPECT because a gtest ASSERT
        // returns without a value, which a function returning a pointer does not allow.
        EXPECT_TRUE(waitUntil([&] { return !state->isScanning() && !state->session().openIndexInFlight(); }));
        return state;
    }

    InteractionMonitor monitor;
    FakeScanMerge scan;
    // Built with true, this fake ends its runs without a call to complete(), which opened() relies
    // on. It has to be declared before indexRun, whose initialiser calls it, since members are
    // initialised in declaration order.
    FakeIndexer indexer{true};
    // The indexer the state's runs go to; a test may hand them to another.
    FolderSession::IndexRunFunction indexRun = indexer.function();
    // In seconds. The starting value is arbitrary, as the tests look only at differences from it.
    double now = 1'000;
};

TEST_F(AppStateRefreshTest, FiveReportsFiftyMillisecondsApartGiveOneRefreshAfterTheLast)
{
    const QList<Asset> list{test::photo(shoot, QStringLiteral("a.jpg"))};
    auto state = opened(list);
    const double first = now;
    for (int report = 0; report < 5; ++report) {
        // Reports fall at 0, 50, 100, 150 and 200 ms. Each time is worked out from `first`, so
        // rounding errors do not add up.
        now = first + 0.05 * report;
        state->session().refreshFolder();
    }
    ASSERT_TRUE(state->session().refreshDebounceFiresAt().has_value());
    // The last report is at 0.2 s and 0.2 + 0.15 = 0.35, well inside the two-second bound, so only
    // the quiet period counts here.
    EXPECT_NEAR(*state->session().refreshDebounceFiresAt() - first, 0.35,
                1e-9); // 150 ms after the last report
    EXPECT_TRUE(state->session().refreshPending());
    EXPECT_EQ(scan.callCount(), 1); // the open's scan only: the refresh waits for its timer
    ASSERT_TRUE(waitUntil([&] { return scan.callCount() == 2; }));
    EXPECT_FALSE(scan.call(1).touchRecent);
    scan.release(1, scanned(list));
    ASSERT_TRUE(waitUntil([&] { return !state->session().refreshInFlight(); }));
    // Still two scans once the refresh is over: the four earlier reports were absorbed by the
    // fifth and left nothing to serve.
    EXPECT_EQ(scan.callCount(), 2);
    EXPECT_FALSE(state->session().refreshPending());
}

TEST_F(AppStateRefreshTest, SteadyReportsStartARefreshTwoSecondsAfterTheFirst)
{
    const QList<Asset> list{test::photo(shoot, QStringLiteral("a.jpg"))};
    auto state = opened(list);
    const double first = now;
    for (int report = 0; report < 20; ++report) { // every 100 ms up to 1.9 s
        // The report at 1.7 s puts the deadline at 1.85 s and the one at 1.8 s puts it at 1.95 s.
        // The one at 1.9 s would give 2.05 s and is cut to 2.0 s.
        now = first + 0.1 * report;
        state->session().refreshFolder();
        // Checked after every report, since each one may push the deadline back but none may push
        // it past the bound. The small allowance is for rounding in the clock's sums.
        ASSERT_LE(*state->session().refreshDebounceFiresAt() - first, 2.0 + 1e-9);
    }
    EXPECT_NEAR(*state->session().refreshDebounceFiresAt() - first, 2.0, 1e-9);
    now = first + 2.05; // past the bound: the refresh starts at once
    state->session().refreshFolder();
    // The deadline is the present moment, 2.05 s, not the missed 2.0 s: a bound that has passed
    // gives a delay of zero, not a negative one.
    EXPECT_NEAR(*state->session().refreshDebounceFiresAt(), now, 1e-9);
    ASSERT_TRUE(waitUntil([&] { return scan.callCount() == 2; }));

    // Reports while it scans wait, and are served by one more refresh afterwards.
    state->session().refreshFolder();
    state->session().refreshFolder();
    EXPECT_TRUE(state->session().refreshPending());
    // No timer is set while a scan runs. The reports are remembered only as a pending refresh,
    // which the end of the scan picks up, so two of them still cost one scan.
    EXPECT_FALSE(state->session().refreshDebounceFiresAt().has_value());
    scan.release(1, scanned(list));
    ASSERT_TRUE(waitUntil([&] { return scan.callCount() == 3; }));
    scan.release(2, scanned(list));
    ASSERT_TRUE(waitUntil([&] { return !state->session().refreshInFlight(); }));
    // The open, the refresh and one follow-up. A fourth scan would mean that the two waiting
    // reports had been served separately.
    EXPECT_EQ(scan.callCount(), 3);
}

TEST_F(AppStateRefreshTest, AnEditedFileLosesItsDerivativesAndCachedImagesAndIsIndexedAgain)
{
    test::derivativeRoot();
    const Asset a = test::photo(shoot, QStringLiteral("a.jpg"));
    const Asset b = test::photo(shoot, QStringLiteral("b.jpg"));
    auto state = opened({a, b});
    // Both fully indexed by the open; the user rated the one that will change.
    QList<Asset> rated = state->assets();
    // The rating is put only into the state's list. The scan result below is built from `a`, which
    // does not have it, so a 5 after the refresh must have been carried over from the list.
    rated[0].rating = 5;
    state->setAssets(rated);
    state->invalidateAssetIndex();
    const QByteArray jpeg = test::encodeJpeg(test::texturedImage(QSize(64, 48)), 80);
    for (const Asset& photo : state->assets()) {
        for (const QString& file :
             {Indexer::thumbURL(photo.id), Indexer::gridURL(photo.id), Indexer::previewURL(photo.id)})
            ASSERT_TRUE(test::writeFile(file, jpeg));
        LoupePreviewCache::shared().insert(QImage(8, 8, QImage::Format_RGB32), photo.id);
        QFuture<ThumbnailCache::Result> thumbnail = ThumbnailCache::shared().thumbnail(photo, 256);
        // The image has to be in the cache before the refresh; otherwise finding it gone
        // afterwards would prove nothing.
        ASSERT_TRUE(waitUntil([&] { return thumbnail.isFinished(); }));
        ASSERT_TRUE(ThumbnailCache::shared().cachedImage(photo.id).has_value());
    }

    // Same id, but another size and a modification time one second later: the refresh has to take
    // this as the same photo with new content, not as one photo removed and another added.
    Asset edited = a;
    edited.size = 4'000;
    edited.mtimeMs += 1'000;
    // Built without true, so its run stays open until complete(0). That gives the test time to
    // look at the state in the middle of the refresh.
    FakeIndexer reindex;
    indexRun = reindex.function();
    state->session().refreshFolder();
    ASSERT_TRUE(waitUntil([&] { return scan.callCount() == 2; }));
    scan.release(1, scanned({edited, b}));
    // The checks that follow do not wait again, so they also fix the order: stale files and images
    // are gone by the time the new run starts. The other way round, the refresh could delete what
    // that run had just written.
    ASSERT_TRUE(waitUntil([&] { return reindex.runs().size() == 1; }));

    EXPECT_FALSE(QFile::exists(Indexer::thumbURL(a.id)));
    EXPECT_FALSE(QFile::exists(Indexer::gridURL(a.id)));
    EXPECT_FALSE(QFile::exists(Indexer::previewURL(a.id)));
    EXPECT_FALSE(LoupePreviewCache::shared().contains(a.id));
    // (Whether b's thumbnail stays is not asked: the shared cache empties itself when the
    // machine runs short of memory.)
    EXPECT_FALSE(ThumbnailCache::shared().cachedImage(a.id).has_value());
    // Invalidation goes by photo, so the neighbour keeps its files and its loupe image.
    EXPECT_TRUE(QFile::exists(Indexer::previewURL(b.id)));
    EXPECT_TRUE(LoupePreviewCache::shared().contains(b.id));
    // Fully indexed before, indexed again; the refresh lasts until that run ends.
    EXPECT_EQ(ids(reindex.runs().at(0).assets), (QStringList{a.id}));
    EXPECT_TRUE(state->session().refreshInFlight());
    // The refreshed photo is a blend: the size comes from the scan and the rating from the list
    // that was there before.
    EXPECT_EQ(state->assets().at(0).size, 4'000);
    EXPECT_EQ(state->assets().at(0).rating, 5);
    EXPECT_EQ(state->assets().at(1).rating, 0);
    reindex.complete(0);
    ASSERT_TRUE(waitUntil([&] { return !state->session().refreshInFlight(); }));
    // Asked again because the end of the index run is another point at which the photo could be
    // overwritten with an unrated copy.
    EXPECT_EQ(state->assets().at(0).rating, 5);
}

// Calls the fold step directly with one photo of each kind: a changed in place, b moved and c
// removed. Each kind makes a different set of things stale.
TEST_F(AppStateRefreshTest, TheFoldDropsOnlyWhatItsChangesMakeStale)
{
    const Asset a = test::photo(shoot, QStringLiteral("a.jpg"));
    const Asset b = test::photo(shoot, QStringLiteral("b.jpg"));
    const Asset c = test::photo(shoot, QStringLiteral("c.jpg"));
    auto state = opened({a, b, c});
    // Fills the natural key cache for all three photos, so that a key missing later must have been
    // dropped by the fold.
    for (const Asset& asset : state->assets())
        state->naturalKey(asset);
    state->setGridDerivativeEpoch({{a.id, 1}, {c.id, 2}});

    QStringList derivatives, loupe, thumbnails;
    // These effects only note the ids they are given, so the test sees exactly what the fold asks
    // to be dropped, without touching files or the shared caches.
    RefreshInvalidationEffects effects;
    effects.invalidateDerivatives = [&](const QString& id, const DerivativeKindSet& kinds) {
        EXPECT_EQ(kinds, replacementInvalidationKinds());
        derivatives << id;
    };
    effects.invalidateLoupe = [&](const QString& id) { loupe << id; };
    effects.invalidateThumbnails = [&](const QStringList& list) {
        thumbnails << list;
        // Already finished, so the fold has nothing to wait for here.
        return QtFuture::makeReadyFuture();
    };
    FolderRefresh::Result fold;
    Asset moved = state->assets().at(1);
    // The id stays the same and only the path changes, which is what sets a move apart from a
    // removal plus an addition.
    moved.url = shoot + QStringLiteral("/sub/b.jpg");
    fold.merged = {state->assets().at(0), moved};
    fold.removed = {c.id};
    // The copy of `a` in `merged` is the very one the state holds. Invalidation therefore follows
    // these id lists and not a comparison of the photos.
    fold.changedInPlace = {a.id};
    fold.pathChanged = {b.id};

    QFuture<bool> applied = state->session().applyFoldAndInvalidate(fold, state->folderGeneration(), shoot,
                                                                    effects, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return applied.isFinished(); }));
    EXPECT_TRUE(applied.result());
    // Only new content makes derivative files stale. The moved photo still has the same picture,
    // and the removed one loses its cached images but not its files.
    EXPECT_EQ(derivatives, (QStringList{a.id}));
    // Sorted on both sides, so the test does not lay down whether changed or removed photos are
    // dropped first.
    loupe.sort();
    thumbnails.sort();
    QStringList stale{a.id, c.id};
    stale.sort();
    EXPECT_EQ(loupe, stale);
    EXPECT_EQ(thumbnails, stale);
    EXPECT_EQ(ids(state->assets()), (QStringList{a.id, b.id}));
    // A natural key follows the path: a keeps its key although its content changed, b loses its
    // key because it moved, and c loses its key because it is gone.
    EXPECT_TRUE(state->session().naturalKeyCache().contains(a.id));
    EXPECT_FALSE(state->session().naturalKeyCache().contains(b.id));
    EXPECT_FALSE(state->session().naturalKeyCache().contains(c.id));
    // Entries of removed photos are pruned, while the entry of the photo changed in place keeps
    // its number.
    EXPECT_EQ(state->gridDerivativeEpoch(), (QHash<QString, std::uint64_t>{{a.id, 1}}));
    EXPECT_EQ(ids(state->applied().items), (QStringList{a.id, b.id}));

    // A fold for a generation that has passed invalidates but publishes nothing.
    derivatives.clear();
    // Old files are out of date whichever folder is open now, so only publishing depends on the
    // generation. The false result tells the caller that the list was left alone.
    QFuture<bool> late = state->session().applyFoldAndInvalidate(fold, state->folderGeneration() - 1, shoot,
                                                                 effects, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return late.isFinished(); }));
    EXPECT_FALSE(late.result());
    EXPECT_EQ(derivatives, (QStringList{a.id}));
}

TEST_F(AppStateRefreshTest, AScanThatFindsNoChangePublishesNothing)
{
    const QList<Asset> list{test::photo(shoot, QStringLiteral("a.jpg"))};
    auto state = opened(list);
    // Attached after the open, so the signals of the open itself are not counted.
    QSignalSpy assets(state.get(), &AppState::assetsChanged);
    // Skips the debounce, so no report and no timer are involved.
    state->session().startRefreshScanImmediately();
    scan.release(1, scanned(list));
    ASSERT_TRUE(waitUntil([&] { return !state->session().refreshInFlight(); }));
    EXPECT_EQ(assets.count(), 0);
    // The one run is the open's. A refresh without changes must not index the folder again.
    EXPECT_EQ(indexer.runs().size(), 1);
}

TEST_F(AppStateRefreshTest, MergeOutcomesOfARefreshReachTheUser)
{
    const Asset a = test::photo(shoot, QStringLiteral("a.jpg"));
    auto state = opened({a});
    IdentityRelinkOffer offer;
    offer.sourceRoot = QStringLiteral("/old");
    offer.destinationRoot = shoot;

    // A failed merge that brings an offer publishes it; a later failure without one leaves it;
    // a merge without error withdraws it.
    ScanMergeService::ScanMergeResult failedWithOffer = scanned({a});
    failedWithOffer.mergeError = ScanMergeError{DatabaseError::statementFailed(QStringLiteral("disk full"))};
    failedWithOffer.relinkOffer = offer;
    ScanMergeService::ScanMergeResult failed = failedWithOffer;
    failed.relinkOffer.reset();
    // Call 0 was the open's scan. Each refresh takes the next number.
    int call = 1;
    auto refreshWith = [&](const ScanMergeService::ScanMergeResult& outcome) {
        state->session().startRefreshScanImmediately();
        scan.release(call++, outcome);
        // Inside a lambda, a failed ASSERT leaves only the lambda; the test itself goes on to its
        // next line.
        ASSERT_TRUE(waitUntil([&] { return !state->session().refreshInFlight(); }));
    };
    refreshWith(failedWithOffer);
    EXPECT_EQ(state->relinkOffer(), offer);
    EXPECT_TRUE(state->ratingsMergeFailed());
    EXPECT_EQ(state->openError(), std::nullopt); // only identity failures have a message here
    refreshWith(failed);
    // The second failure brought no offer, which says nothing about the earlier one, so that one
    // stays.
    EXPECT_EQ(state->relinkOffer(), offer);
    refreshWith(scanned({a}));
    EXPECT_EQ(state->relinkOffer(), std::nullopt);
    EXPECT_FALSE(state->ratingsMergeFailed());

    // An identity failure names the folder and shows the photos quarantined.
    ScanMergeService::ScanMergeResult identity = scanned({ScanMergeService::quarantined(a)});
    // Unlike the statement failure above, this kind of error is also put into words for the user,
    // with the last part of the folder's path as its name.
    IdentityReconcileDatabaseError conflict;
    conflict.kind = IdentityReconcileDatabaseError::Kind::conflicts;
    identity.mergeError = ScanMergeError{conflict};
    refreshWith(identity);
    EXPECT_TRUE(state->ratingsMergeFailed());
    EXPECT_EQ(
        state->openError(),
        QStringLiteral("Quaro Select detected conflicting file identity in \u201Cshoot\u201D. Your saved "
                       "ratings are safe but may be hidden; automatic relinking is paused. Reopen the "
                       "folder after resolving duplicate, replaced, or moved files."));
    EXPECT_EQ(state->openErrorURL(), shoot);
    ASSERT_EQ(state->assets().size(), 1);
    // The scan's list is published although the merge failed, which is how the quarantined id gets
    // here.
    EXPECT_TRUE(IdentityCatalogID::isQuarantined(state->assets().at(0).id));
}

TEST_F(AppStateRefreshTest, ATransientVetoEarnsExactlyOneMoreRefresh)
{
    const Asset a = test::photo(shoot, QStringLiteral("a.jpg"));
    auto state = opened({a});
    ScanMergeService::ScanMergeResult vetoed = scanned({a});
    IdentityReconcileDatabaseError veto;
    veto.kind = IdentityReconcileDatabaseError::Kind::precommitVeto;
    veto.veto = WholeFolderRelinkVeto::watcherEvent;
    vetoed.mergeError = ScanMergeError{veto};
    // Marks the failure as passing, so the session may scan again on its own.
    vetoed.retryIdentityScan = true;

    state->session().startRefreshScanImmediately();
    scan.release(1, vetoed);
    // Call 0 is the open and call 1 the refresh. The test asks for no more, so call 2 was started
    // by the session.
    ASSERT_TRUE(waitUntil([&] { return scan.callCount() == 3; })); // the retry
    // The retry fails in just the same way. Without the consumed flag, this result would ask for
    // yet another scan, and so on without end.
    scan.release(2, vetoed);
    ASSERT_TRUE(waitUntil([&] { return !state->session().refreshInFlight(); }));
    EXPECT_FALSE(state->session().refreshPending());
    EXPECT_TRUE(state->session().identityTransientRetryConsumed());
    EXPECT_EQ(scan.callCount(), 3);
    // A fresh change report re-arms the retry.
    state->session().refreshFolder();
    EXPECT_FALSE(state->session().identityTransientRetryConsumed());
}

TEST_F(AppStateRefreshTest, OpeningAnotherFolderDiscardsARefreshThatIsScanning)
{
    const Asset a = test::photo(shoot, QStringLiteral("a.jpg"));
    auto state = opened({a});
    // The old scan ignores the request to stop, so its result really does arrive after the open.
    // That tests the discarding of a late result and not merely the cancelling of a scan.
    scan.setHonoursStop(false);
    state->session().startRefreshScanImmediately();
    ASSERT_TRUE(waitUntil([&] { return scan.callCount() == 2; }));
    // Kept so the test can wait for the old refresh itself. Once the other folder is opened,
    // refreshInFlight() no longer speaks for it.
    const QFuture<void> refresh = state->session().indexTask();

    const QString other = QStringLiteral("/photos/other");
    const Asset x = test::photo(other, QStringLiteral("x.jpg"));
    state->open(other);
    EXPECT_FALSE(state->session().refreshInFlight());
    // The new folder's scan starts while call 1 is still held, so an open does not queue behind a
    // refresh.
    ASSERT_TRUE(waitUntil([&] { return scan.callCount() == 3; }));
    scan.release(2, scanned({x}));
    ASSERT_TRUE(waitUntil([&] { return !state->isScanning() && !state->session().openIndexInFlight(); }));

    // Carries both a changed list and an error, so a leak through either path would show in the
    // checks below.
    ScanMergeService::ScanMergeResult late = scanned({a, test::photo(shoot, QStringLiteral("new.jpg"))});
    late.mergeError = ScanMergeError{DatabaseError::statementFailed(QStringLiteral("late"))};
    scan.release(1, late);
    // Without this wait, the checks could pass simply because the late result had not been handled
    // yet.
    ASSERT_TRUE(waitUntil([&] { return refresh.isFinished(); }));
    EXPECT_EQ(ids(state->assets()), (QStringList{x.id}));
    EXPECT_FALSE(state->ratingsMergeFailed());
    EXPECT_EQ(state->openError(), std::nullopt);
    EXPECT_EQ(state->folder(), other);
}

TEST_F(AppStateRefreshTest, ClosingTheFolderDuringTheWaitStartsNoScan)
{
    auto state = opened({test::photo(shoot, QStringLiteral("a.jpg"))});
    state->session().refreshFolder();
    const QFuture<void> wait = state->session().refreshDebounceTask();
    // If the wait were already over, closing the folder would have nothing to cancel and the rest
    // would prove nothing.
    ASSERT_FALSE(wait.isFinished());
    state->closeFolder();
    EXPECT_TRUE(wait.isCanceled());
    EXPECT_FALSE(state->session().refreshDebounceFiresAt().has_value());
    // The wait ends (its timer fires and finds itself cancelled) without a scan.
    ASSERT_TRUE(waitUntil([&] { return wait.isFinished(); }));
    // The one scan is the open's.
    EXPECT_EQ(scan.callCount(), 1);
    EXPECT_FALSE(state->session().refreshInFlight());
}

} // namespace
} // namespace tarvo
