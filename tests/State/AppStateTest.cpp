/*
 * Checks the state as a whole: what it sets up with and without a catalogue, which assignments
 * rebuild the photo order, what a cursor move sets off, and how failed writes are reported. The
 * tests drive it through its setters and watch its signals, its settings file and an in-memory
 * catalogue. Some work is put off, such as the order after a slider move or the resume point after
 * a cursor move, so tests look first at the pending state and then wait or flush. The cache
 * accounting and the log observer are shared by the whole process, so tests that set them also
 * clear them.
 */
#include "State/AppState.h"
#include "Indexer/InteractionMonitor.h"
#include "Platform/SystemLog.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/CacheTestSupport.h"
#include "Store/Database.h"
#include "Store/IdentityTypes.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <mutex>
#include <thread>

namespace tarvo {
namespace {

using test::waitUntil;

using test::photo;

class AppStateTest : public ::testing::Test {
protected:
    std::shared_ptr<QSettings> settingsFile()
    {
        return std::make_shared<QSettings>(dir.filePath(QStringLiteral("Tarvo.conf")), QSettings::IniFormat);
    }
    // Without a database the state runs with no catalogue. Without given settings it gets the file
    // in the temporary folder, so a test that needs to look into the settings object passes its
    // own.
    std::unique_ptr<AppState> make(std::shared_ptr<Database> database = nullptr,
                                   std::shared_ptr<QSettings> defaults = nullptr)
    {
        return test::AppStateHarness::make(
            monitor, {.database = std::move(database), .defaults = defaults ? defaults : settingsFile()});
    }

    QTemporaryDir dir;
    InteractionMonitor monitor;
};

TEST_F(AppStateTest, WithoutACatalogueTheDefaultsHold)
{
    // Puts a database in place beforehand, so the null found below shows that building a state
    // without a catalogue removes it.
    CacheSizeAccounting::setDatabase(test::memoryCatalogue());
    auto state = make();
    EXPECT_EQ(state->indexer(), nullptr);
    EXPECT_FALSE(state->persistenceAvailable());
    EXPECT_EQ(CacheSizeAccounting::database(), nullptr);
    EXPECT_FALSE(state->hasPersistenceService());

    EXPECT_EQ(state->view(), ViewMode::grid);
    EXPECT_TRUE(state->autoAdvance());
    EXPECT_EQ(state->gridColumnCount(), 1);
    EXPECT_EQ(state->blurThreshold(), 30);
    EXPECT_EQ(state->peakingSensitivity(), 0.5);
    EXPECT_EQ(state->cacheLimitGB(), 20);
    EXPECT_EQ(state->sortSpec(), (SortSpec{SortKey::filename, true}));
    EXPECT_TRUE(state->applied().items.isEmpty());
    EXPECT_FALSE(state->selected());
    EXPECT_EQ(state->culling().history().limit(), 300);
    // Reading the settings wrote nothing back.
    EXPECT_TRUE(state->defaults()->allKeys().isEmpty());
}

TEST_F(AppStateTest, WithACatalogueTheAccountingAdoptsItsClearEpoch)
{
    std::shared_ptr<Database> db = test::memoryCatalogue();
    // Two resets take the epoch to 2, a value the accounting can only have got from this
    // catalogue.
    ASSERT_TRUE(db->resetCacheManifestAndBumpEpoch());
    ASSERT_TRUE(db->resetCacheManifestAndBumpEpoch());
    // A marker that no catalogue here holds. It is also higher than 2, so the stored epoch is
    // taken over even when it is the lower one.
    CacheSizeAccounting::adoptEpoch(9);
    auto state = make(db);
    EXPECT_NE(state->indexer(), nullptr);
    EXPECT_TRUE(state->persistenceAvailable());
    EXPECT_EQ(CacheSizeAccounting::database(), db);
    EXPECT_EQ(CacheSizeAccounting::clearEpoch(), 2u);
    state.reset();

    // No manifest row reads as epoch 0.
    std::shared_ptr<Database> empty = test::memoryCatalogue();
    // Removes the row but keeps the table: the read succeeds and finds nothing, which counts as 0.
    // Dropping the table, as further down, makes the read itself fail, and then the 9 must
    // survive.
    test::execOn(*empty, "DELETE FROM cache_manifest;");
    CacheSizeAccounting::adoptEpoch(9);
    // The state is destroyed at the end of this statement, but the epoch it set stays behind in
    // the accounting.
    make(empty);
    EXPECT_EQ(CacheSizeAccounting::clearEpoch(), 0u);

    // A manifest that cannot be read leaves the epoch alone.
    std::shared_ptr<Database> broken = test::memoryCatalogue();
    test::execOn(*broken, "DROP TABLE cache_manifest;");
    CacheSizeAccounting::adoptEpoch(9);
    auto built = make(broken);
    // An unreadable manifest does not keep the catalogue from being used.
    EXPECT_NE(built->indexer(), nullptr);
    EXPECT_EQ(CacheSizeAccounting::clearEpoch(), 9u);
    // Lets go of this test's catalogue, which the process-wide accounting would otherwise pass on
    // to later tests.
    CacheSizeAccounting::setDatabase(nullptr);
}

TEST_F(AppStateTest, StoredSettingsAreClampedAndNotWrittenBack)
{
    std::shared_ptr<QSettings> stored = settingsFile();
    stored->setValue("cull.settings.blurThreshold", 250.0);
    stored->setValue("cull.settings.peakingSensitivity", 3.0);
    stored->setValue("cull.settings.keepersOnly", true);
    stored->setValue("cull.settings.stackBursts", true);
    stored->setValue("cull.settings.cacheLimitGB", -5);
    // The state shares this very QSettings object, so the test can look at the stored values
    // directly.
    auto state = make(nullptr, stored);
    EXPECT_EQ(state->blurThreshold(), 100);
    EXPECT_EQ(state->peakingSensitivity(), 1);
    EXPECT_TRUE(state->keepersOnly());
    EXPECT_TRUE(state->stackBursts());
    EXPECT_EQ(state->cacheLimitGB(), 0);
    EXPECT_FALSE(state->order().hasPendingDelayed()) << "loading schedules no delayed recompute";
    // The state already works with 100 while the file still says 250. Only the next change brings
    // the two together.
    EXPECT_EQ(stored->value("cull.settings.blurThreshold").toDouble(), 250.0);
    EXPECT_FALSE(stored->contains("cull.settings.showScenes"));

    // The next change writes all eight keys, clamped values included.
    state->setShowScenes(true);
    EXPECT_EQ(stored->allKeys().size(), 8);
    // Every change writes the state's own values, so changing the scenes setting also replaces the
    // stored 250 with 100 and the -5 with 0.
    EXPECT_EQ(stored->value("cull.settings.blurThreshold").toDouble(), 100.0);
    EXPECT_EQ(stored->value("cull.settings.cacheLimitGB").toLongLong(), 0);
}

TEST_F(AppStateTest, OrderObserversRunOnEveryAssignment)
{
    auto state = make();
    state->showPhotos({photo("/shoot", "a.nef")}, std::nullopt);
    QSignalSpy orders(state.get(), &AppState::appliedChanged);

    struct Case {
        const char* name;
        std::function<void(AppState&)> assign;
        bool rederives;
    };
    // Filter, sort and keepers-only rebuild the order even when given the value they already have.
    // The search is compared first, and an equal one does nothing. The cases share one state and
    // depend on their order: the last finds the search that the one before it set.
    const Case cases[] = {
        {"same filter", [](AppState& s) { s.setFilter(s.filter()); }, true},
        {"same sort", [](AppState& s) { s.setSortSpec(s.sortSpec()); }, true},
        {"keepers only", [](AppState& s) { s.setKeepersOnly(s.keepersOnly()); }, true},
        {"equal search", [](AppState& s) { s.setSearchQuery(SearchQuery::empty()); }, false},
        {"new search",
         [](AppState& s) {
             s.setSearchQuery(SearchQuery{QStringLiteral("dsc"), {}, {}});
         },
         true},
        {"same search again",
         [](AppState& s) {
             s.setSearchQuery(SearchQuery{QStringLiteral("dsc"), {}, {}});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilding the order folds expanded bursts again, so this entry shows whether it
        // happened, independently of the signal.
        state->setExpandedBurstIDs({QStringLiteral("g_1")});
        // Emptied after the burst is set, so only the signals of the assignment are counted.
        orders.clear();
        c.assign(*state);
        EXPECT_EQ(orders.count(), c.rederives ? 1 : 0);
        EXPECT_EQ(state->expandedBurstIDs().isEmpty(), c.rederives);
    }
}

TEST_F(AppStateTest, StackingScenesAndTheSliderRecompute)
{
    auto state = make();
    state->setExpandedBurstIDs({QStringLiteral("g_1")});
    (void)state->orderIndexByID(); // fills the memo
    ASSERT_FALSE(state->order().memo().isEmpty());
    // Turning stacking on leaves the expanded bursts as they are, while turning it off clears
    // them. The memo holds positions from the old order and has to go, or lookups would give
    // outdated ones.
    state->setStackBursts(true);
    EXPECT_FALSE(state->expandedBurstIDs().isEmpty()) << "turning stacking on keeps the expanded bursts";
    EXPECT_TRUE(state->order().memo().isEmpty());
    EXPECT_TRUE(state->defaults()->value("cull.settings.stackBursts").toBool());
    state->setStackBursts(false);
    EXPECT_TRUE(state->expandedBurstIDs().isEmpty());

    (void)state->orderIndexByID(); // fills the memo
    ASSERT_FALSE(state->order().memo().isEmpty());
    state->setShowScenes(true);
    EXPECT_TRUE(state->order().memo().isEmpty());

    // Without a pending recompute nothing is consumed.
    state->setExpandedBurstIDs({QStringLiteral("g_1")});
    // With no slider move waiting, the call must leave everything alone, including the expanded
    // bursts.
    EXPECT_FALSE(state->consumePendingSliderRebuild());
    EXPECT_FALSE(state->expandedBurstIDs().isEmpty());

    // Five slider moves in a row recompute the order once, after the delay.
    QSignalSpy orders(state.get(), &AppState::appliedChanged);
    for (double value : {31.0, 32.0, 33.0, 34.0, 35.0})
        state->setBlurThreshold(value);
    // Nothing is rebuilt during the moves themselves; each one only leaves the delayed recompute
    // pending.
    EXPECT_EQ(orders.count(), 0);
    EXPECT_TRUE(state->order().hasPendingDelayed());
    ASSERT_TRUE(waitUntil([&] { return orders.count() >= 1; }));
    EXPECT_FALSE(state->order().hasPendingDelayed());
    // One recompute for five moves, and the inputs below show that it used the last value, 35.
    EXPECT_EQ(orders.count(), 1);
    EXPECT_EQ(state->applied().inputs.blurThreshold, 35.0);

    // An immediate re-derivation takes over a pending one.
    state->setBlurThreshold(36);
    state->setExpandedBurstIDs({QStringLiteral("g_1")});
    // Does the waiting work now and takes it off the timer; left there, the same rebuild would run
    // a second time.
    EXPECT_TRUE(state->consumePendingSliderRebuild());
    EXPECT_TRUE(state->expandedBurstIDs().isEmpty());
    EXPECT_FALSE(state->order().hasPendingDelayed());
}

TEST_F(AppStateTest, ChoosingASortKey)
{
    auto state = make();
    QSignalSpy orders(state.get(), &AppState::appliedChanged);
    struct Step {
        SortKey key;
        SortSpec expected;
    };
    // A newly chosen key starts in its own direction: rating and sharpness from the highest down,
    // capture time and file name upwards. The state starts on file name, so each step is a real
    // change of key.
    const Step steps[] = {
        {SortKey::rating, {SortKey::rating, false}},
        {SortKey::capture, {SortKey::capture, true}},
        {SortKey::sharpness, {SortKey::sharpness, false}},
        {SortKey::filename, {SortKey::filename, true}},
    };
    for (const Step& step : steps) {
        orders.clear();
        state->setSort(step.key);
        EXPECT_EQ(state->sortSpec(), step.expected);
        EXPECT_EQ(orders.count(), 1);
    }
    // Re-choosing the current key keeps its direction, even one the user flipped.
    state->setSortSpec({SortKey::rating, true});
    // The direction above was set to the opposite of the rating's usual one, so a reset would
    // show.
    state->setSort(SortKey::rating);
    EXPECT_EQ(state->sortSpec(), (SortSpec{SortKey::rating, true}));
}

TEST_F(AppStateTest, MovingTheCursorCollapsesTheSelectionAndSchedulesTheResumeWrite)
{
    QTemporaryDir shoot;
    std::shared_ptr<Database> db = test::memoryCatalogue();
    // With symbolic links resolved, the folder is spelled the same way in the photos, the recent
    // folders and the lookup at the end.
    const QString folder = QDir(shoot.path()).canonicalPath();
    const QList<Asset> photos{photo(folder, "a.nef"), photo(folder, "b.nef"), photo(folder, "c.nef")};
    ASSERT_TRUE(db->upsert(photos));
    ASSERT_TRUE(db->recordRecentFolder(folder, 3));
    auto state = make(db);
    state->showPhotos(photos, folder);
    state->session().publishFirstOpenOrderIfNeeded();

    const auto before = monitor.lastInteraction();
    // Two photos are selected and the cursor then goes to a third, so the single id left must come
    // from the cursor and not from the old selection.
    state->setSelectedIDs({photos[0].id, photos[2].id});
    state->setSelectionIndex(1);
    EXPECT_EQ(state->selectedIDs(), QSet<QString>{photos[1].id});
    EXPECT_EQ(state->navigation().selectionAnchorID(), photos[1].id);
    EXPECT_GT(monitor.lastInteraction(), before);
    EXPECT_TRUE(state->session().userAdjustedSelectionSinceOpen());
    // The resume point is not written on each move but left waiting. flushResumeWrite() forces it
    // out, so the catalogue can be read on the next line.
    EXPECT_TRUE(state->persistenceService().hasPendingResumeWrite());
    state->flushResumeWrite();
    EXPECT_EQ(db->lastAsset(folder).value(), photos[1].id);

    // Suppressed: the multi-selection and the resume point stay.
    state->setSelectedIDs({photos[0].id, photos[1].id});
    {
        // Suppression lasts as long as this object, so the block around it limits it to the one
        // assignment.
        const Navigation::CollapseSuppression keepingSelection(state->navigation());
        state->setSelectionIndex(2);
    }
    EXPECT_EQ(state->selectedIDs().size(), 2);
    EXPECT_FALSE(state->persistenceService().hasPendingResumeWrite());

    // Beyond the last photo: no cursor, an empty selection, no interaction recorded.
    const auto lastNoted = monitor.lastInteraction();
    // Three photos have indexes 0 to 2, so 3 is the first one past the end.
    state->setSelectionIndex(3);
    EXPECT_FALSE(state->selected());
    EXPECT_TRUE(state->selectedIDs().isEmpty());
    EXPECT_FALSE(state->navigation().selectionAnchorID());
    EXPECT_EQ(monitor.lastInteraction(), lastNoted);
}

TEST_F(AppStateTest, AssetIndexByIDTakesTheLastPositionAndRebuildsAfterInvalidation)
{
    auto state = make();
    const Asset a = photo("/shoot", "a.nef");
    const Asset b = photo("/shoot", "b.nef");
    // The same photo stands at 0 and at 2, and the index built from the list keeps the later
    // position.
    state->showPhotos({a, b, a}, std::nullopt);
    EXPECT_EQ(state->assetIndexByID().value(a.id), 2);
    // Replacing the list does not touch the index. Whoever calls setAssets() must call
    // invalidateAssetIndex() as well, or lookups go on giving positions in the old list.
    state->setAssets({b});
    EXPECT_EQ(state->assetIndexByID().value(a.id, -1), 2) << "cached until invalidated";
    state->invalidateAssetIndex();
    EXPECT_FALSE(state->assetIndexByID().contains(a.id));
    EXPECT_EQ(&state->persistenceService(), &state->persistenceService());
}

// Collects log lines for as long as it lives. The observer is process-wide and points at this
// object, so the destructor has to remove it before the lines and the lock are gone.
struct LogCapture {
    LogCapture()
    {
        SystemLog::setObserverForTesting([this](const QString& category, const QString& message) {
            std::lock_guard guard(lock);
            lines.append(category + QStringLiteral(": ") + message);
        });
    }
    ~LogCapture() { SystemLog::setObserverForTesting({}); }
    // Copies the lines under the lock, so the caller can read them while other threads go on
    // logging.
    QStringList snapshot()
    {
        std::lock_guard guard(lock);
        return lines;
    }
    // Needed because lines are added on whichever thread reports a failure, one of them a plain
    // std::thread below.
    std::mutex lock;
    QStringList lines;
};

TEST_F(AppStateTest, AFailedDecisionWriteIsLoggedAndLatchesTheFlag)
{
    std::shared_ptr<Database> db = test::memoryCatalogue();
    const Asset a = photo("/shoot", "a.nef");
    ASSERT_TRUE(db->upsert({a}));
    // Set up after the insert and bound to updates of the rating alone, so the photo is stored
    // normally and only the decision is refused.
    test::execOn(*db, "CREATE TRIGGER refuse BEFORE UPDATE OF rating ON assets BEGIN SELECT RAISE(ABORT, "
                      "'disk is full'); END;");
    auto state = make(db);
    QSignalSpy flag(state.get(), &AppState::persistenceWriteFailedChanged);
    LogCapture log;

    Asset decided = a;
    decided.rating = 4;
    state->persist(decided);
    // The second, equal write separates the two kinds of report: each failure is logged, but the
    // flag is raised once.
    state->persist(decided);
    ASSERT_TRUE(waitUntil([&] { return state->persistenceWriteFailed(); }));
    // The flag may be up after the first failure already. Draining finishes the second write, and
    // processing events then delivers what it sent to this thread, so the counts below are final.
    state->persistenceService().drain();
    QCoreApplication::processEvents();

    const QStringList lines = log.snapshot();
    ASSERT_EQ(lines.size(), 2);
    const QString expectedStart = QStringLiteral("persistence: setCulling(") % a.id %
                                  QStringLiteral(") failed \u2014 the decision did not reach disk: ");
    EXPECT_TRUE(lines[0].startsWith(expectedStart)) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("disk is full"))) << lines[0].toStdString();
    EXPECT_EQ(flag.count(), 1);

    state->markPersistenceWriteFailed();
    EXPECT_EQ(flag.count(), 1) << "a latched flag is not assigned again";
    EXPECT_TRUE(state->persistenceWriteFailed());
}

TEST_F(AppStateTest, AReportFromAnotherThreadRaisesTheFlagOnlyOnTheGuiThread)
{
    auto state = make();
    LogCapture log;
    std::thread lane([&] {
        state->reportPersistenceWriteFailure(QStringLiteral("setLastAsset"), QStringLiteral("boom"));
    });
    // The report has been made in full by now, yet the flag is still down, because this thread has
    // not run its event loop since.
    lane.join();
    EXPECT_FALSE(state->persistenceWriteFailed()) << "raised by the GUI thread's event loop";
    // Waiting lets the event loop run, which delivers the report and raises the flag.
    ASSERT_TRUE(waitUntil([&] { return state->persistenceWriteFailed(); }));
    EXPECT_EQ(log.snapshot(),
              QStringList{QStringLiteral(
                  "persistence: setLastAsset failed \u2014 the decision did not reach disk: boom")});
}

} // namespace
} // namespace tarvo
