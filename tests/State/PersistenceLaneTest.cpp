// The persistence lane against a real catalogue: order and clamping of decision writes, the
// debounced resume point (on a queue whose time the test moves), flushes, failure reporting, and the drain
// before the process ends.

#include "Indexer/InteractionMonitor.h"
#include "Platform/SystemLog.h"
#include "State/AppState.h"
#include "Store/Database.h"
#include "Store/IdentityTypes.h"
#include "support/AppStateHarness.h"
#include "support/ManualQueue.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>

namespace tarvo {
namespace {

using test::waitUntil;

// The decision columns of one assets row as read back from the catalogue. label is optional so
// that NULL stays apart from an empty string, and the defaulted comparison lets a test check a
// whole row in one expectation.
struct StoredDecision {
    std::int64_t rating = 0;
    std::optional<QString> label;
    std::int64_t pick = 0;
    bool operator==(const StoredDecision&) const = default;
};

// What the lane asks of the state, without a state around it.
class RecordingHost final : public AppStatePersistenceServiceHost {
public:
    // The guard lets a report arrive on a thread other than the test's. Only the operation is
    // kept; the detail text is dropped.
    void reportPersistenceWriteFailure(const QString& operation, const QString&) override
    {
        std::lock_guard guard(lock);
        failures.append(operation);
    }
    void markPersistenceWriteFailed() override {}

    std::mutex lock;
    QStringList failures;
};

// Each test starts with a fresh catalogue holding a row for each of three photos and one for their
// folder, and with every log line captured. States are locals of the tests, so they end before
// TearDown and before the members here that they use.
class PersistenceLaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("shoot")));
        // Canonical, so that symbolic links in the temporary path are resolved before the folder
        // is used as the key of the resume point.
        folder = QDir(dir.path()).canonicalPath() + QStringLiteral("/shoot");
        auto opened = Database::open(std::nullopt);
        ASSERT_TRUE(opened.has_value());
        database = *opened;
        for (const char* name : {"a.nef", "b.nef", "c.nef"})
            assets.append(photo(QString::fromLatin1(name)));
        // The rows must exist before any decision is made: a decision for a photo without one
        // fails, as the ghost photo below shows.
        ASSERT_TRUE(database->upsert(assets).has_value());
        // The resume point is kept in the folder's recent_folders row, the table the update hook
        // below counts.
        ASSERT_TRUE(database->recordRecentFolder(folder, 3).has_value());
        SystemLog::setObserverForTesting([this](const QString& category, const QString& message) {
            std::lock_guard guard(logLock);
            logged.append(category + QStringLiteral(": ") + message);
        });
    }
    // The observer captures this, so it has to be gone before the fixture is destroyed.
    void TearDown() override { SystemLog::setObserverForTesting({}); }

    Asset photo(const QString& name) const { return test::photo(folder, name); }
    // A null catalogue gives a state without persistence. The monitor is a member of the fixture
    // and so outlives the returned state.
    std::unique_ptr<AppState> makeState(std::shared_ptr<Database> catalogue)
    {
        auto state = test::AppStateHarness::make(monitor, {.database = std::move(catalogue)});
        state->showPhotos(assets, folder); // selects the first photo, arming a resume write
        return state;
    }
    // Reads the row with its own statement, past the lane, so queued writes have to be drained or
    // flushed before the call. A NULL rating or flag comes back as -99, which lies outside the
    // stored range and cannot pass for a real value.
    StoredDecision stored(const QString& id)
    {
        auto statement = database->prepare("SELECT rating, label, pick FROM assets WHERE id = ?1;");
        EXPECT_TRUE(statement.has_value());
        Database::bindText(*statement, 1, id);
        EXPECT_EQ(statement->step(), SQLITE_ROW);
        return {Database::columnInt(*statement, 0).value_or(-99), Database::columnText(*statement, 1),
                Database::columnInt(*statement, 2).value_or(-99)};
    }
    // A failed read and a folder without a resume point both give nullopt here.
    std::optional<QString> resumePoint() { return database->lastAsset(folder).value_or(std::nullopt); }
    QStringList logLines()
    {
        std::lock_guard guard(logLock);
        return logged;
    }

    // Declared before database and therefore destroyed after it: the locked-catalogue tests keep
    // their file in this directory.
    QTemporaryDir dir;
    QString folder;
    std::shared_ptr<Database> database;
    QList<Asset> assets;
    InteractionMonitor monitor;
    std::mutex logLock;
    QStringList logged;
};

TEST_F(PersistenceLaneTest, DecisionsLandInOrderWithClampedRatings)
{
    auto state = makeState(database);
    Asset high = assets[0];
    // Both ratings lie outside the stored range: 7 is written as 5 and -3 as -1.
    high.rating = 7;
    high.label = LabelColor::red;
    high.pick = Pick::pick;
    Asset low = assets[1];
    low.rating = -3;
    low.pick = Pick::reject;
    state->persist(high);
    state->persist(low);
    Asset repeated = assets[2];
    // Neighbouring steps carry different ratings, so losing or overtaking the last write would
    // show: step 99 gives 3, step 98 gives 2.
    for (int step = 0; step < 100; ++step) {
        repeated.rating = step % 6;
        state->persist(repeated);
    }
    // The reads below go straight to the catalogue, so the queued writes have to be finished
    // first.
    state->persistenceService().drain();

    EXPECT_EQ(stored(high.id), (StoredDecision{5, QStringLiteral("Red"), 1}));
    EXPECT_EQ(stored(low.id), (StoredDecision{-1, std::nullopt, -1})); // no label is NULL, not ""
    EXPECT_EQ(stored(repeated.id).rating, 99 % 6);                     // the last one made wins
    // Clamping a rating does not count as a failure, so nothing is logged for it.
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(PersistenceLaneTest, ResumeWritesCollapseIntoOneAFullDebounceAfterTheLast)
{
    // Sets a known starting point before the hook is installed, so this write is not counted.
    ASSERT_TRUE(database->setLastAsset(folder, assets[0].id).has_value());
    RecordingHost host;
    test::ManualQueue queue;
    // Declared after the host and the queue it is given, so it is destroyed before them.
    AppStatePersistenceService lane(&host, queue);
    int writes = 0;
    // SQLite calls the hook for each row changed. It takes a plain function pointer, so the lambda
    // captures nothing and reaches the counter through the void pointer. The table filter leaves
    // out changes to other tables.
    sqlite3_update_hook(
        database->handle(),
        [](void* count, int, const char*, const char* table, sqlite3_int64) {
            if (std::string_view(table) == "recent_folders")
                ++*static_cast<int*>(count);
        },
        &writes);
    // Advancing the queue makes a due write start, and the drain waits until it has run. Without
    // the drain, a check could read the counter or the catalogue too early.
    const auto settle = [&](int ms) {
        queue.advance(ms);
        lane.drain();
    };

    // Moves 100 ms apart: each one starts the wait again.
    lane.scheduleResumeWrite(database, folder, assets[1].id);
    settle(100);
    lane.scheduleResumeWrite(database, folder, assets[0].id);
    settle(100);
    lane.scheduleResumeWrite(database, folder, assets[2].id);
    // One millisecond short of the full wait after the third call nothing has been written,
    // although 200 ms more have passed since the first. The next millisecond brings exactly one
    // write, with the last photo asked for.
    settle(AppStatePersistenceService::resumeWriteDebounceMs - 1);
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(lane.hasPendingResumeWrite());
    settle(1);
    EXPECT_EQ(resumePoint(), assets[2].id);
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(lane.hasPendingResumeWrite());

    // A quarantined photo or no photo leaves the earlier write armed, its wait running on.
    lane.scheduleResumeWrite(database, folder, assets[1].id);
    settle(100);
    lane.scheduleResumeWrite(database, folder, QStringLiteral("tarvo-quarantine-v1:x"));
    lane.scheduleResumeWrite(database, folder, std::nullopt);
    // With the 100 ms already passed this makes the debounce less 1 ms, so the old resume point
    // still stands. Had either ignored call started the wait again, the write would not come with
    // the next millisecond.
    settle(AppStatePersistenceService::resumeWriteDebounceMs - 101);
    EXPECT_EQ(resumePoint(), assets[2].id);
    settle(1);
    EXPECT_EQ(resumePoint(), assets[1].id);
    EXPECT_EQ(writes, 2);
    // The hook holds the address of the local counter, while the database lives on after the test
    // body.
    sqlite3_update_hook(database->handle(), nullptr, nullptr);
    EXPECT_TRUE(host.failures.isEmpty());
}

TEST_F(PersistenceLaneTest, AFlushReturnsOnlyAfterQueuedWorkHasRun)
{
    auto state = makeState(database);
    Asset decided = assets[1];
    // The writes are queued without waiting in between; the last one carries 199 % 5 = 4.
    for (int step = 0; step < 200; ++step) {
        decided.rating = step % 5;
        state->persist(decided);
    }
    // Moves the cursor to the third photo and arms its resume write. The flush writes it without
    // waiting out the debounce and returns after the decisions queued before it, so both can be
    // read at once.
    state->setSelectionIndex(2);
    state->flushResumeWrite();
    EXPECT_EQ(stored(decided.id).rating, 199 % 5);
    EXPECT_EQ(resumePoint(), assets[2].id);
    EXPECT_FALSE(state->persistenceService().hasPendingResumeWrite());

    // Without a cursor nothing is written, but the decisions are still waited for.
    state->setSelectionIndex(std::nullopt);
    decided.rating = 1;
    state->persist(decided);
    state->flushResumeWrite();
    EXPECT_EQ(stored(decided.id).rating, 1);
    // A missing cursor does not clear the stored resume point; the one from the earlier flush
    // remains.
    EXPECT_EQ(resumePoint(), assets[2].id);

    // Without a catalogue nothing is queued and a flush only cancels the timer.
    auto detached = makeState(nullptr);
    EXPECT_EQ(detached->persistenceService().persistCullingForMCP(assets[0], nullptr).result(),
              CullingPersistenceOutcome::unavailable);
    // The service takes the catalogue as an argument, so a write can be armed here even though the
    // state has none. That gives the flush a timer to cancel.
    detached->persistenceService().scheduleResumeWrite(database, folder, assets[0].id);
    detached->flushResumeWrite();
    EXPECT_FALSE(detached->persistenceService().hasPendingResumeWrite());
}

TEST_F(PersistenceLaneTest, AssistantWritesReportTheirOutcomeAndFailuresAreNeverSilent)
{
    auto state = makeState(database);
    Asset decided = assets[0];
    decided.rating = 4;
    QFuture<CullingPersistenceOutcome> committed =
        state->persistenceService().persistCullingForMCP(decided, database);
    // Asserted before result() is read, because result() blocks on a future that has not finished.
    ASSERT_TRUE(waitUntil([&] { return committed.isFinished(); }));
    EXPECT_EQ(committed.result(), CullingPersistenceOutcome::committed);
    EXPECT_EQ(stored(decided.id).rating, 4);

    // A user's decision for a photo without a row changes nothing and is logged, without the
    // banner: there is nothing the user could do about it.
    Asset ghost = photo(QStringLiteral("ghost.nef"));
    // This photo was never upserted, so the update finds no row to change.
    ghost.rating = 3;
    state->persist(ghost);
    state->persistenceService().drain();
    // The observer joins category and message with a colon and a blank, hence the leading category
    // in the expected text.
    const QString loss = QStringLiteral("persistence: setCulling(") + ghost.id +
                         QStringLiteral(") failed \u2014 the decision did not reach disk: ");
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines().first().startsWith(loss)) << logLines().first().toStdString();
    // Delivers what has been posted to this thread first, so a banner raised by a posted event
    // would be seen by the next check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(state->persistenceWriteFailed());

    // The assistant's write must change exactly one row.
    QFuture<CullingPersistenceOutcome> failed =
        state->persistenceService().persistCullingForMCP(ghost, database);
    ASSERT_TRUE(waitUntil([&] { return failed.isFinished(); }));
    EXPECT_EQ(failed.result(), CullingPersistenceOutcome::writeFailed);
    EXPECT_TRUE(state->persistenceWriteFailed());
    ASSERT_EQ(logLines().size(), 2);
    EXPECT_TRUE(logLines().last().startsWith(loss + QStringLiteral("setCulling matched no asset row")))
        << logLines().last().toStdString();
}

TEST_F(PersistenceLaneTest, TheDrainBeforeQuitWritesEverythingPending)
{
    auto state = makeState(database);
    // Arms a resume write that is still in its debounce when the drain begins, so the drain has to
    // write it early.
    state->setSelectionIndex(2);
    ASSERT_TRUE(state->persistenceService().hasPendingResumeWrite());
    Asset decided = assets[1];
    decided.pick = Pick::pick;
    state->persist(decided);
    // True means everything was written within the limit; the rows can be read without a further
    // drain.
    EXPECT_TRUE(state->drainPersistenceBeforeQuit(std::chrono::seconds(10)));
    EXPECT_EQ(resumePoint(), assets[2].id);
    EXPECT_EQ(stored(decided.id).pick, 1);
    EXPECT_FALSE(state->persistenceService().hasPendingResumeWrite());

    // A resume write still waiting for its debounce when the state goes away is written too.
    state->setSelectionIndex(1);
    // Destroying the state has to finish the armed write before reset() returns, as the next line
    // reads the catalogue directly.
    state.reset();
    EXPECT_EQ(resumePoint(), assets[1].id);
}

// Another program holding the catalogue file locked (a backup tool, a second reader).
class PersistenceLaneOnALockedCatalogue : public PersistenceLaneTest {
protected:
    // Replaces the base fixture's catalogue with one in a file, which a second connection can
    // lock. The new catalogue is empty, so the photos and the folder are entered again.
    void SetUp() override
    {
        PersistenceLaneTest::SetUp();
        path = dir.filePath(QStringLiteral("cull.sqlite"));
        auto opened = Database::open(path);
        ASSERT_TRUE(opened.has_value());
        database = *opened;
        ASSERT_TRUE(database->upsert(assets).has_value());
        ASSERT_TRUE(database->recordRecentFolder(folder, 3).has_value());
    }
    // The closing bracket is part of the prefix, so an id that merely begins with the given one is
    // not counted.
    QStringList linesAbout(const QString& id)
    {
        QStringList found;
        for (const QString& line : logLines())
            if (line.startsWith(QStringLiteral("persistence: setCulling(") + id + u')'))
                found << line;
        return found;
    }

    QString path;
};

TEST_F(PersistenceLaneOnALockedCatalogue, EveryDecisionLandsInOrderOnceTheLockIsGone)
{
    auto state = makeState(database);
    // Declared after the state, so a failed assertion that leaves the test destroys the lock first
    // and the state after it.
    auto lock = std::make_unique<test::CatalogueLock>(path);
    if (lock->unavailable())
        GTEST_SKIP() << lock->unavailable()->toStdString();

    // Typed while the catalogue is locked: three ratings of one photo, a flag and a label of
    // another, and an assistant's rating of the third.
    Asset first = assets[0];
    // The last rating is neither the highest nor the lowest, so a final 2 can come only from
    // keeping the order.
    for (const int rating : {1, 4, 2}) {
        first.rating = rating;
        state->persist(first);
    }
    Asset second = assets[1];
    second.pick = Pick::pick;
    state->persist(second);
    // second still has its flag from the step before, so this write carries both flag and label.
    second.label = LabelColor::blue;
    state->persist(second);
    Asset third = assets[2];
    third.rating = 5;
    QFuture<CullingPersistenceOutcome> assistant =
        state->persistenceService().persistCullingForMCP(third, database);
    state->setSelectionIndex(1);
    state->flushResumeWrite(); // returns at once: nothing waits on the lock

    // The refusal raises the banner and is logged once per decision; nothing is answered yet.
    ASSERT_TRUE(waitUntil([&] { return state->persistenceWriteFailed(); }));
    ASSERT_TRUE(waitUntil([&] { return linesAbout(third.id).size() == 1; }));
    // A locked catalogue is not an answer: the future stays open until the write succeeds, unlike
    // the missing row, which ends it with writeFailed.
    EXPECT_FALSE(assistant.isFinished());
    // Three decisions for the first photo, two for the second, one for the third and the resume
    // write: 3 + 2 + 1 + 1 = 7.
    EXPECT_GE(state->persistenceService().undeliveredWriteCount(), 7u);
    for (const QString& line : linesAbout(first.id))
        EXPECT_TRUE(line.contains(QStringLiteral("database is locked"))) << line.toStdString();

    lock->release();
    ASSERT_TRUE(waitUntil([&] { return assistant.isFinished(); }, 30'000));
    EXPECT_EQ(assistant.result(), CullingPersistenceOutcome::committed);
    // The assistant's answer says nothing about the resume write, so the count has to reach zero
    // before the rows are read.
    ASSERT_TRUE(waitUntil([&] { return state->persistenceService().undeliveredWriteCount() == 0; }, 30'000));
    EXPECT_EQ(stored(first.id), (StoredDecision{2, std::nullopt, 0}));
    EXPECT_EQ(stored(second.id), (StoredDecision{0, QStringLiteral("Blue"), 1}));
    EXPECT_EQ(stored(third.id), (StoredDecision{5, std::nullopt, 0}));
    EXPECT_EQ(resumePoint(), assets[1].id);
    EXPECT_EQ(linesAbout(first.id).size(), 3) << "one line per refused decision, none per retry";
    EXPECT_TRUE(state->persistenceWriteFailed()) << "the banner stays raised";

    // Later decisions land as usual.
    first.rating = 3;
    state->persist(first);
    state->persistenceService().drain();
    EXPECT_EQ(stored(first.id).rating, 3);
}

TEST_F(PersistenceLaneOnALockedCatalogue, AQuitDuringTheLockNamesWhatWasNotWritten)
{
    auto state = makeState(database);
    test::CatalogueLock lock(path);
    if (lock.unavailable())
        GTEST_SKIP() << lock.unavailable()->toStdString();
    Asset decided = assets[0];
    decided.rating = 1;
    state->persist(decided);
    // A second decision for the same photo, so that the line logged at the quit has to show the
    // newer values: rating 4 and Red, not rating 1.
    decided.rating = 4;
    decided.label = LabelColor::red;
    state->persist(decided);

    // False means the limit passed with writes still undelivered. They are kept, as the end of the
    // test shows.
    EXPECT_FALSE(state->drainPersistenceBeforeQuit(std::chrono::milliseconds(1500)));
    const QStringList lines = linesAbout(decided.id);
    ASSERT_FALSE(lines.isEmpty());
    const QString last = lines.last();
    EXPECT_TRUE(last.contains(QStringLiteral(" failed \u2014 the decision did not reach disk: ")))
        << last.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral("database is locked"))) << last.toStdString();
    EXPECT_TRUE(last.endsWith(QStringLiteral("still unsaved when the application ended: rating 4, label Red, "
                                             "flag none")))
        << last.toStdString();
    // Two decisions were refused but only one line is added at the quit, since it describes the
    // photo's latest decision: 3 lines less 2 refusals leave 1.
    const qsizetype named = lines.count() - 2; // after the two refusals, the quit's line
    EXPECT_EQ(named, 1);

    // Once the lock is gone, the state's end still writes it, and names nothing twice.
    lock.release();
    state.reset();
    EXPECT_EQ(stored(decided.id), (StoredDecision{4, QStringLiteral("Red"), 0}));
    // The count is unchanged after the state's end, so the late write added no line for this
    // photo.
    EXPECT_EQ(linesAbout(decided.id).size(), lines.size());
}

} // namespace
} // namespace tarvo
