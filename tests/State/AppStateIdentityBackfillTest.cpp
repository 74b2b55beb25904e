// Scheduling the identity back-fill: it runs only with a catalogue and identity on, in bounded
// runs until the cursor is through, and stops at a mode change, an error or a new schedule.

#include "OpenTestSupport.h"

#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "Store/Database.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace tarvo {
namespace {

using test::waitUntil;

// What the runs were asked for, from the back-fill's own thread.
struct Recorder {
    // Guards both vectors, which a run appends to on its own thread while the test thread may be
    // reading them.
    std::mutex lock;
    std::vector<std::pair<int, int>> limits; // batch limit, maximum
    std::vector<IdentityMode> modes;
    // Takes no lock itself, so the caller must already hold `lock`. The fixture's calls() is the
    // locking form for tests.
    int calls() const { return static_cast<int>(limits.size()); }
};

class AppStateIdentityBackfillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a
        // null database.
        auto opened = Database::open(std::nullopt);
        ASSERT_TRUE(opened.has_value());
        database = *opened;
    }
    // The mode is pasted into the SQL text, so it must not contain a quote. An UPDATE that matches
    // no row also succeeds, so this relies on the settings row being there already.
    void storeMode(const char* mode)
    {
        ASSERT_TRUE(database
                        ->exec(QByteArray("UPDATE identity_settings SET value = '") + mode +
                               "' WHERE key = 'identity_mode';")
                        .has_value());
    }
    // A run that processes `perRun` photos of `total` and reports the cursor exhausted at the end;
    // `during` runs inside each run.
    FolderSession::IdentityBackfillRunFunction runner(int total, std::function<void(int call)> during = {})
    {
        // Shared between copies of the returned function, so the countdown carries on from one run
        // to the next.
        auto remaining = std::make_shared<std::atomic<int>>(total);
        return
            [recorder = recorder, remaining, during](Database&, IdentityMode mode, int batchLimit,
                                                     int maximum, const std::function<bool()>& shouldContinue)
                -> std::expected<IdentityShadowBackfillResult, DatabaseError> {
                int call = 0;
                {
                    // Released before `during` is called: that callback may block for long, and
                    // calls() on the test thread would block with it.
                    const std::lock_guard guard(recorder->lock);
                    recorder->limits.emplace_back(batchLimit, maximum);
                    recorder->modes.push_back(mode);
                    call = recorder->calls();
                }
                if (during)
                    during(call);
                IdentityShadowBackfillResult result;
                // Asked after `during`, so a cancellation that arrives while the callback holds
                // the run is seen here. Such a run reports nothing processed and leaves the
                // countdown as it was.
                if (!shouldContinue()) {
                    result.cancelled = true;
                    return result;
                }
                // With a total of 1,300 and a maximum of 512 the runs process 512, 512 and 276,
                // and the third reports exhausted. A total of 1,024 is already exhausted after the
                // second.
                result.processed = std::min(maximum, remaining->load());
                *remaining -= result.processed;
                result.locatorWrites = result.processed;
                result.exhausted = *remaining == 0;
                return result;
            };
    }
    int calls()
    {
        const std::lock_guard guard(recorder->lock);
        return recorder->calls();
    }
    std::unique_ptr<AppState> make(std::shared_ptr<Database> catalogue,
                                   FolderSession::IdentityBackfillRunFunction run)
    {
        return test::AppStateHarness::make(
            monitor, {.database = std::move(catalogue), .services = {.identityBackfillRun = std::move(run)}});
    }

    InteractionMonitor monitor;
    std::shared_ptr<Database> database;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(AppStateIdentityBackfillTest, WithoutACatalogueOrWithIdentityOffNothingRuns)
{
    auto withoutCatalogue = make(nullptr, runner(100));
    withoutCatalogue->session().scheduleIdentityShadowBackfill();
    // Checked without waiting: with no catalogue the task must already be finished when the
    // schedule call returns.
    EXPECT_TRUE(withoutCatalogue->session().identityBackfillTask().isFinished());
    EXPECT_EQ(calls(), 0);

    auto off = make(database, runner(100)); // the stored default mode is "off"
    off->session().scheduleIdentityShadowBackfill();
    ASSERT_TRUE(waitUntil([&] { return off->session().identityBackfillTask().isFinished(); }));
    EXPECT_EQ(calls(), 0);

    storeMode("sideways"); // none of the three: ends without a word
    off->session().scheduleIdentityShadowBackfill();
    ASSERT_TRUE(waitUntil([&] { return off->session().identityBackfillTask().isFinished(); }));
    EXPECT_EQ(calls(), 0);
}

TEST_F(AppStateIdentityBackfillTest, RunsOfAtMost512InBatchesOf64UntilTheCursorIsThrough)
{
    storeMode("shadow");
    auto state = make(database, runner(1'300));
    state->session().scheduleIdentityShadowBackfill();
    ASSERT_TRUE(waitUntil([&] { return state->session().identityBackfillTask().isFinished(); }));
    // Held to the end of the test, which is why recorder->calls() is used below. The fixture's
    // calls() would lock the same non-recursive mutex again.
    const std::lock_guard guard(recorder->lock);
    ASSERT_EQ(recorder->calls(), 3); // 512 + 512 + 276
    for (const auto& [batch, maximum] : recorder->limits) {
        EXPECT_EQ(batch, 64);
        // The last run is asked for 512 as well, though just 276 photos are left.
        EXPECT_EQ(maximum, 512);
    }
    for (const IdentityMode mode : recorder->modes)
        EXPECT_EQ(mode, IdentityMode::shadow);
}

TEST_F(AppStateIdentityBackfillTest, AModeSwitchedDuringARunEndsTheBackfill)
{
    storeMode("shadow");
    // The first run leaves 9,488 of the 10,000 photos, so a single call cannot be explained by an
    // exhausted cursor. The new mode is stored from inside that run.
    auto state = make(database, runner(10'000, [this](int call) {
                          if (call == 1)
                              storeMode("auto");
                      }));
    state->session().scheduleIdentityShadowBackfill();
    ASSERT_TRUE(waitUntil([&] { return state->session().identityBackfillTask().isFinished(); }));
    EXPECT_EQ(calls(), 1);
}

TEST_F(AppStateIdentityBackfillTest, ANewScheduleOrARefreshStartCancelsTheRunningOne)
{
    storeMode("shadow");
    // Declared before `state`, so both flags outlive the callback that refers to them.
    std::atomic<bool> entered = false;
    std::atomic<bool> release = false;
    auto state = make(database, runner(10'000, [&](int) {
                          entered = true;
                          while (!release)
                              std::this_thread::yield();
                      }));
    state->session().scheduleIdentityShadowBackfill();
    ASSERT_TRUE(waitUntil([&] { return entered.load(); }));
    // Copied before the refresh, so the checks below stay on this back-fill even if the session
    // replaces its task.
    const QFuture<void> first = state->session().identityBackfillTask();
    state->showPhotos({test::photo(QStringLiteral("/photos/shoot"), QStringLiteral("a.jpg"))},
                      QStringLiteral("/photos/shoot"));
    state->session().startRefreshScanImmediately(); // (its scan finds nothing: the folder is not there)
    // The run is still spinning on `release` here, so the cancellation comes from the refresh
    // start and not from the run ending.
    EXPECT_TRUE(first.isCanceled());
    // Must come before the wait, since the future cannot finish while the callback spins.
    release = true;
    ASSERT_TRUE(waitUntil([&] { return first.isFinished(); }));
    EXPECT_EQ(calls(), 1); // the cancelled back-fill took no further run
}

} // namespace
} // namespace tarvo
