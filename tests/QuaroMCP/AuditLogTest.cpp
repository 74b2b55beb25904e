/*
 * Checks recording, reading back, observing and exporting through the audit log itself. A log
 * lives either in memory with a cap on its entries, or on a file that it holds exclusively and
 * reloads when opened again. Each accepted record also refreshes the streams given out by
 * observeRecent, which keep just the newest snapshot until it is taken. After a failed write the
 * log refuses further records, and a file can be opened again only once the log holding it is
 * destroyed.
 */
#include "QuaroMCP/AuditLog.h"

#include "QuaroMCPTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

using namespace quaro;
using quaro::test::exists;
using quaro::test::modeOf;
using quaro::test::readText;
using quaro::test::TempFolder;
using Error = AuditLogPersistenceError;
using Phase = AuditLogEntry::Phase;

namespace {

const AuditLog::RetentionPolicy application(500, 1'048'576, 1);

AuditLog::Entry entry(int n)
{
    return AuditLog::Entry(n, "rate", ToolTier::write, Phase::requested, "call " + std::to_string(n));
}

struct PersistentLog {
    TempFolder root;
    // The state folder isn't created here; opening the log has to do it.
    std::string live = root / "state/mcp-audit.jsonl";
    std::unique_ptr<AuditLog> log;

    // GoogleTest's ASSERT macros can't be used in a constructor, so a failed open leaves log null
    // and each test asserts the pointer before using it.
    PersistentLog()
    {
        auto opened = AuditLog::open(live, application);
        if (opened)
            log = std::move(*opened);
    }
};

// A deadline for waits, so that a missed wake-up fails the test instead of hanging it. The steady
// clock isn't moved by changes to the system time.
std::chrono::steady_clock::time_point soon()
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(5);
}

} // namespace

TEST(AuditLog, RecordsDurablyAndReloadsTheHistory)
{
    PersistentLog persistent;
    ASSERT_TRUE(persistent.log);
    EXPECT_TRUE(persistent.log->isPersistent());
    ASSERT_TRUE(persistent.log->record(entry(1)));
    ASSERT_TRUE(persistent.log->record(AuditLog::SystemEvent::consentEnabled, 2));
    // A system event takes its place in the history as an ordinary entry and counts like one.
    EXPECT_EQ(persistent.log->count(), 2);

    // A second log on the same file is refused while the first holds it.
    auto rival = AuditLog::open(persistent.live, application);
    ASSERT_FALSE(rival);
    EXPECT_EQ(rival.error(), Error::storageInUse);

    // The file must be given up first, or this open would be refused just as the rival was.
    persistent.log.reset();
    auto reopened = AuditLog::open(persistent.live, application);
    ASSERT_TRUE(reopened);
    EXPECT_EQ((*reopened)->recent(10),
              (std::vector<AuditLog::Entry>{entry(1), auditEntry(AuditLog::SystemEvent::consentEnabled, 2)}));
}

TEST(AuditLog, AFailedWriteLatchesAndRefusesEveryLaterRecord)
{
    PersistentLog persistent;
    ASSERT_TRUE(persistent.log);
    ASSERT_TRUE(persistent.log->record(entry(1)));
    // Fails before a single byte is written, so the file still holds exactly entry 1.
    persistent.log->setStorageWriteCallForTesting([](int, const void*, std::size_t) -> ssize_t {
        errno = EIO;
        return -1;
    });
    auto failed = persistent.log->record(entry(2));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), Error::ioFailure);
    EXPECT_FALSE(persistent.log->isPersistent());

    persistent.log->setStorageWriteCallForTesting({}); // writes would work again; the latch holds
    const std::string before = readText(persistent.live);
    auto refused = persistent.log->record(entry(3));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::ioFailure);
    EXPECT_EQ(readText(persistent.live), before);
    // Memory must agree with the file: neither the entry whose write failed nor the one refused
    // later may appear.
    EXPECT_EQ(persistent.log->recent(10), std::vector<AuditLog::Entry>{entry(1)});
}

TEST(AuditLog, AnInMemoryLogKeepsItsCap)
{
    AuditLog log(3);
    EXPECT_FALSE(log.isPersistent());
    for (int n = 1; n <= 5; ++n)
        ASSERT_TRUE(log.record(entry(n)));
    EXPECT_EQ(log.recent(10), (std::vector<AuditLog::Entry>{entry(3), entry(4), entry(5)}));
    // A smaller count takes entries from the newest end, while the result still runs from oldest
    // to newest.
    EXPECT_EQ(log.recent(1), std::vector<AuditLog::Entry>{entry(5)});
    EXPECT_TRUE(log.recent(0).empty());
    // A negative count is treated as zero.
    EXPECT_TRUE(log.recent(-3).empty());
    EXPECT_EQ(AuditLog(0).count(), 0);
    AuditLog tiny(0); // clamped to one
    ASSERT_TRUE(tiny.record(entry(1)));
    ASSERT_TRUE(tiny.record(entry(2)));
    EXPECT_EQ(tiny.recent(5), std::vector<AuditLog::Entry>{entry(2)});
}

TEST(AuditLog, ObserversSeeTheNewestSnapshotOnly)
{
    AuditLog log(100);
    ASSERT_TRUE(log.record(entry(1)));
    auto stream = log.observeRecent(2);
    EXPECT_EQ(stream->take(), std::vector<AuditLog::Entry>{entry(1)}); // the first snapshot at once
    // Taking a snapshot removes it, so there is nothing more until the next record.
    EXPECT_EQ(stream->take(), std::nullopt);

    std::atomic<int> wakeUps = 0;
    stream->setOnAvailable([&] { ++wakeUps; });
    for (int n = 2; n <= 4; ++n)
        ASSERT_TRUE(log.record(entry(n)));
    // Each record wakes the reader, even while an earlier snapshot is still waiting.
    EXPECT_EQ(wakeUps, 3);
    // The stream shows two entries, so the three records produced {1, 2}, {2, 3} and {3, 4} in
    // turn, each replacing the one before.
    EXPECT_EQ(stream->take(), (std::vector<AuditLog::Entry>{entry(3), entry(4)})); // a lagging reader skips

    auto empty = log.observeRecent(-1);
    // A negative limit acts as zero but the stream still works: it delivers an empty list, which
    // is different from having no snapshot.
    EXPECT_EQ(empty->take(), std::vector<AuditLog::Entry>{});
    ASSERT_TRUE(log.record(entry(5)));
    EXPECT_EQ(empty->take(), std::vector<AuditLog::Entry>{});

    std::thread recorder([&] { (void)log.record(entry(6)); });
    EXPECT_TRUE(stream->waitNext(soon()));
    // The thread uses the log by reference, so it has to end before the log is destroyed.
    recorder.join();
}

TEST(AuditLog, AFinishedObserverIsUnregistered)
{
    AuditLog log(100);
    std::atomic<int> wakeUps = 0;
    {
        auto stream = log.observeRecent(5);
        stream->setOnAvailable([&] { ++wakeUps; });
        ASSERT_TRUE(log.record(entry(1)));
    }
    ASSERT_TRUE(log.record(entry(2)));
    EXPECT_EQ(wakeUps, 1);

    auto finished = log.observeRecent(5);
    finished->setOnAvailable([&] { ++wakeUps; });
    finished->finish();
    ASSERT_TRUE(log.record(entry(3)));
    EXPECT_EQ(wakeUps, 1);
    // The first snapshot was never taken, so finish() must also discard what was waiting, besides
    // stopping later deliveries.
    EXPECT_EQ(finished->take(), std::nullopt);

    // A stream may outlive its log, and may be dropped from inside its own callback.
    std::unique_ptr<AuditRecentStream> orphan;
    {
        AuditLog shortLived(10);
        orphan = shortLived.observeRecent(1);
        // The callback destroys the stream that is calling it, so record() must get through the
        // notification without touching the stream again.
        orphan->setOnAvailable([&] { orphan.reset(); });
        ASSERT_TRUE(shortLived.record(entry(1)));
        EXPECT_FALSE(orphan);
        // This stream is kept past the end of the block, so its log dies first and the reset below
        // must cope with that.
        orphan = shortLived.observeRecent(1);
    }
    orphan.reset();
}

TEST(AuditLog, ExportsAPrettySortedPrivateArray)
{
    PersistentLog persistent;
    ASSERT_TRUE(persistent.log);
    ASSERT_TRUE(persistent.log->record(
        AuditLog::Entry(1.25, "open_folder", ToolTier::write, Phase::allowed, "/photos", "consent:enabled")));
    ASSERT_TRUE(persistent.log->record(entry(2)));
    auto data = persistent.log->exportData();
    ASSERT_TRUE(data);
    // ordered_json keeps keys in the order of the text. The default json type sorts them and would
    // hide an unsorted export.
    auto parsed = nlohmann::ordered_json::parse(*data);
    ASSERT_TRUE(parsed.is_array());
    ASSERT_EQ(parsed.size(), 2u);
    std::vector<std::string> keys;
    for (auto it = parsed[0].begin(); it != parsed[0].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"at", "detail", "phase", "reason", "tier", "tool"}));
    EXPECT_EQ(parsed[0]["at"], 1.25);
    // An entry without a reason leaves the key out instead of writing null.
    EXPECT_FALSE(parsed[1].contains("reason"));
    EXPECT_NE(data->find("\n  {"), std::string::npos); // indented, one member per line
    EXPECT_NE(data->find(R"("\/photos")"), std::string::npos);

    const std::string destination = persistent.root / "audit-export.json";
    ASSERT_TRUE(persistent.log->exportTo(destination));
    EXPECT_EQ(readText(destination), *data);
    EXPECT_EQ(modeOf(destination), 0600u);
}

TEST(AuditLog, RefusesToExportOntoItsOwnFiles)
{
    PersistentLog persistent;
    ASSERT_TRUE(persistent.log);
    ASSERT_TRUE(persistent.log->record(entry(1)));
    const std::string folder = persistent.root / "state";
    const std::string before = readText(persistent.live);
    // The last path is an archive that doesn't exist. It must be refused by name alone, and the
    // refusal must not create it.
    for (const std::string& path :
         {persistent.live, folder + "/.mcp-audit.jsonl.lock", folder + "/mcp-audit.jsonl.7"}) {
        auto refused = persistent.log->exportTo(path);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error(), Error::exportFailed);
    }
    EXPECT_EQ(readText(persistent.live), before);
    EXPECT_EQ(readText(folder + "/.mcp-audit.jsonl.lock"), "");
    EXPECT_FALSE(exists(folder + "/mcp-audit.jsonl.7"));
    EXPECT_FALSE(persistent.log->exportTo(persistent.root / "missing-folder/export.json"));
}
