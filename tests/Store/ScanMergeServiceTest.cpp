/*
 * Runs scanAndUpsert on a small real folder with a real catalogue and checks what each outcome
 * leaves behind: merged photos, a discarded scan, or photos under quarantine identifiers. Scans
 * are steered by injected scan functions and stop sources, merges by SQL run over a second
 * connection, and identity failures by a stub with a fixed outcome. Tests that need a catalogue
 * build their own Shoot, so no rows carry over between cases. Its recentCount() shows whether the
 * folder was recorded, which must not happen after a discarded or failed merge.
 */
#include "Scan/ScanMergeService.h"
#include "CatalogueTestSupport.h"
#include "Platform/PerfProbe.h"
#include "Store/Database.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <thread>

using namespace tarvo;
using Result = ScanMergeService::ScanMergeResult;

namespace {

// A folder with three photos and an open catalogue beside it. Members are destroyed in reverse
// order, so this object lets go of the database before the temporary directory is deleted.
struct Shoot {
    QTemporaryDir dir;
    QString folder;
    std::shared_ptr<Database> db;

    Shoot()
    {
        // Links in the temporary directory's path are resolved first, because the tests derive
        // path identifiers from path() and compare them with those of scanned files.
        folder = QDir(dir.path()).canonicalPath() + QStringLiteral("/shoot");
        // IMG_10 is there to tell number order from text order, in which it would come before
        // IMG_2.
        for (const char* name : {"IMG_1.NEF", "IMG_2.NEF", "IMG_10.NEF"})
            test::writeFile(folder + QLatin1Char('/') + QLatin1String(name), "raw");
        db = *Database::open(dir.filePath(QStringLiteral("cull.sqlite")));
    }
    QString path(const char* name) const { return folder + QLatin1Char('/') + QLatin1String(name); }
    // Gives -1 when no folder was recorded or its count is unset, so "nothing recorded" differs
    // from a recorded folder of 0 photos.
    std::int64_t recentCount()
    {
        auto folders = *db->recentFolders(10);
        return folders.isEmpty() ? -1 : folders.front().assetCount.value_or(-1);
    }
};

QStringList idsOf(const QList<Asset>& assets)
{
    QStringList out;
    for (const Asset& asset : assets)
        out.append(asset.id);
    return out;
}

// A missing or empty scan gives false, so a check cannot pass for want of photos. The photos must
// also be pending and without an error of their own: the failure belongs to the merge, not to the
// files.
bool allQuarantined(const Result& result)
{
    if (!result.scanned || result.scanned->isEmpty())
        return false;
    for (const Asset& asset : *result.scanned)
        if (!IdentityCatalogID::isQuarantined(asset.id) || asset.status != AssetStatus::pending ||
            asset.error)
            return false;
    return true;
}

} // namespace

TEST(ScanStartGate, CancellationWins)
{
    ScanStartGate armed;
    armed.arm();
    // The gate is already armed, so this returns at once instead of blocking the test.
    EXPECT_TRUE(armed.waitArmed());

    ScanStartGate cancelledFirst;
    // A cancellation is final: arming afterwards does not reopen the gate.
    cancelledFirst.cancel();
    cancelledFirst.arm();
    EXPECT_FALSE(cancelledFirst.waitArmed());

    ScanStartGate cancelledAfter;
    // The opposite order gives the same answer, so a waiter that arrives late still learns of the
    // cancellation.
    cancelledAfter.arm();
    cancelledAfter.cancel();
    EXPECT_FALSE(cancelledAfter.waitArmed());

    // A parked waiter is released by either.
    for (bool cancel : {false, true}) {
        ScanStartGate gate;
        std::optional<bool> answer;
        // The thread may reach the wait before or after the call below. Both orders must give the
        // same answer, so the test needs no sleep.
        std::jthread waiter([&] { answer = gate.waitArmed(); });
        cancel ? gate.cancel() : gate.arm();
        // The join comes before the read, because `answer` is written by the other thread without
        // a lock.
        waiter.join();
        EXPECT_EQ(answer, !cancel);
    }
}

TEST(ScanMergeService, CancellationBeforeAndAroundTheScanDiscards)
{
    Shoot shoot;
    int scans = 0;
    std::stop_source caller;
    // A scan during which the caller is cancelled: noticed right after it.
    ScanMergeService cancelledDuringScan({}, [&](const QString& folder, std::stop_token stop) {
        ++scans;
        // The real scan runs to its end and succeeds, and the stop is requested afterwards. The
        // result must be thrown away although the snapshot is complete.
        auto snapshot = Scanner::scanFolderSnapshot(folder, stop);
        caller.request_stop();
        return snapshot;
    });

    std::stop_source already;
    // This token is stopped before the call, so the injected scan must not run at all and the
    // count stays 0. The next call, with the other token, raises it to 1.
    already.request_stop();
    EXPECT_EQ(
        cancelledDuringScan.scanAndUpsert(shoot.folder, shoot.db.get(), true, {}, {}, already.get_token()),
        ScanMergeService::discarded());
    EXPECT_EQ(scans, 0);

    EXPECT_EQ(
        cancelledDuringScan.scanAndUpsert(shoot.folder, shoot.db.get(), true, {}, {}, caller.get_token()),
        ScanMergeService::discarded());
    EXPECT_EQ(scans, 1);
    // Neither photos nor a recent folder were stored, so the cancellation was noticed before the
    // catalogue was written.
    EXPECT_TRUE(shoot.db->assetsForFolder(shoot.folder)->isEmpty());
    EXPECT_TRUE(shoot.db->recentFolders(10)->isEmpty());

    // A scan that stops because of cancellation, or a folder that cannot be scanned.
    ScanMergeService service;
    std::stop_source inScan;
    // Here the scan itself returns an error after the stop, which must count as discarded and not
    // as a failed merge.
    ScanMergeService stoppedScan({}, [&](const QString&, std::stop_token) {
        inScan.request_stop();
        return std::expected<Scanner::Snapshot, Scanner::ScanError>(std::unexpected(Scanner::ScanError{}));
    });
    EXPECT_TRUE(stoppedScan.scanAndUpsert(shoot.folder, shoot.db.get(), true, {}, {}, inScan.get_token())
                    .isDiscarded());
    // No token is passed here, so the discard comes from the scan failing: first on a file where a
    // folder is expected, then on a folder that does not exist.
    EXPECT_TRUE(service.scanAndUpsert(shoot.path("IMG_1.NEF"), shoot.db.get(), true).isDiscarded());
    EXPECT_TRUE(
        service.scanAndUpsert(shoot.folder + QStringLiteral("/missing"), shoot.db.get(), true).isDiscarded());
}

TEST(ScanMergeService, PathMergeWritesOnceAndRecordsTheFolder)
{
    Shoot shoot;
    ScanMergeService service;
    // The counters are armed around the first call alone, so the two later calls cannot add to the
    // values compared below.
    PerfProbe::armScanCounters();
    const Result first = service.scanAndUpsert(shoot.folder, shoot.db.get(), true);
    const PerfProbe::ScanCounterSnapshot counted = PerfProbe::scanCounterSnapshot();
    PerfProbe::disarmScanCounters();
    EXPECT_EQ(counted, (PerfProbe::ScanCounterSnapshot{1, 1, 0}));

    ASSERT_TRUE(first.scanned);
    EXPECT_FALSE(first.mergeError);
    // The order is part of the check: numbers in names compare by value, giving 1, 2, 10. Plain
    // text order would give 1, 10, 2.
    EXPECT_EQ(idsOf(*first.scanned),
              (QStringList{IdentityCatalogID::pathIdentifier(shoot.path("IMG_1.NEF")),
                           IdentityCatalogID::pathIdentifier(shoot.path("IMG_2.NEF")),
                           IdentityCatalogID::pathIdentifier(shoot.path("IMG_10.NEF"))}));
    EXPECT_EQ(shoot.db->lastUpsertWriteCount(), 3);
    EXPECT_EQ(shoot.recentCount(), 3);

    const Result second = service.scanAndUpsert(shoot.folder, shoot.db.get(), false);
    EXPECT_EQ(second.scanned, first.scanned);
    // The files did not change, so the second merge writes no row, after 3 for the first, and
    // still returns equal photos.
    EXPECT_EQ(shoot.db->lastUpsertWriteCount(), 0);

    // Without a catalogue the photos come back with their path identifiers and nothing is kept.
    const Result memoryOnly = service.scanAndUpsert(shoot.folder, nullptr, true);
    ASSERT_TRUE(memoryOnly.scanned);
    EXPECT_EQ(idsOf(*memoryOnly.scanned), idsOf(*first.scanned));
    EXPECT_FALSE(memoryOnly.mergeError);
}

TEST(ScanMergeService, FailedMergeQuarantinesThePhotosAndRecordsNothing)
{
    struct Case {
        const char* name;
        QByteArray sabotage;
        QString message;
    };
    // The two cases fail at different steps. The trigger aborts the insert itself, while the
    // unknown mode is refused when the stored setting is read. The result must look the same apart
    // from its message.
    const std::vector<Case> cases{
        {"failing upsert",
         "CREATE TRIGGER boom BEFORE INSERT ON assets BEGIN SELECT RAISE(ABORT, 'boom'); END;",
         QStringLiteral("upsert step: boom")},
        {"invalid stored mode", "UPDATE identity_settings SET value = 'maybe';",
         QStringLiteral("invalid identity mode: maybe")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shoot shoot;
        {
            // The inner scope closes this second connection before the service uses the catalogue.
            test::RawConnection raw(shoot.dir.filePath(QStringLiteral("cull.sqlite")));
            // A raw connection starts without the schema-writer function, so it is registered
            // before the edit runs.
            raw.registerWriterVersion(6);
            ASSERT_EQ(raw.exec(c.sabotage), std::nullopt);
        }
        const Result result = ScanMergeService().scanAndUpsert(shoot.folder, shoot.db.get(), true);
        ASSERT_TRUE(result.mergeError);
        EXPECT_EQ(result.mergeError->what(), c.message);
        EXPECT_TRUE(allQuarantined(result));
        // The photos still come back, all three of them, so a failed merge does not hide the
        // folder's contents from the caller.
        EXPECT_EQ(result.scanned->size(), 3);
        EXPECT_EQ(shoot.recentCount(), -1);
    }
}

TEST(ScanMergeService, IdentifierHeldByAnotherRowQuarantinesOnlyThatFile)
{
    Shoot shoot;
    ScanMergeService service;
    ASSERT_TRUE(service.scanAndUpsert(shoot.folder, shoot.db.get(), true).scanned);
    // The identifier is derived from the path, so a new file at this path gets the same one again.
    const QString id = IdentityCatalogID::pathIdentifier(shoot.path("IMG_2.NEF"));
    ASSERT_TRUE(shoot.db->setCulling(id, 5, LabelColor::purple, Pick::pick, true));
    {
        // Identity moved the row elsewhere; a new file then appears at its old path.
        test::RawConnection raw(shoot.dir.filePath(QStringLiteral("cull.sqlite")));
        raw.registerWriterVersion(6);
        // The path changes but the id stays. The rescan then derives an id for IMG_2.NEF that a
        // row with another path already holds, and writing it would hand that row's rating to a
        // different file.
        ASSERT_EQ(raw.exec("UPDATE assets SET path = '/elsewhere/IMG_2.NEF', last_known_path = "
                           "'/elsewhere/IMG_2.NEF' WHERE id = '" +
                           id.toUtf8() + "';"),
                  std::nullopt);
    }
    const Result result = service.scanAndUpsert(shoot.folder, shoot.db.get(), true);
    ASSERT_TRUE(result.scanned);
    // One conflicting file is not a failed merge. It is named in identifierConflicts and the other
    // photos go through as usual.
    EXPECT_FALSE(result.mergeError);
    EXPECT_EQ(result.identifierConflicts, QStringList{shoot.path("IMG_2.NEF")});
    ASSERT_EQ(result.scanned->size(), 3);
    // Index 1 is IMG_2.NEF, as the photos keep their number order and a quarantined one keeps its
    // place.
    EXPECT_EQ((*result.scanned)[1].id, IdentityCatalogID::quarantineID(shoot.path("IMG_2.NEF")));
    EXPECT_FALSE(IdentityCatalogID::isQuarantined((*result.scanned)[0].id));
    // The quarantined file counts too, so the folder is recorded with 3 photos and not 2.
    EXPECT_EQ(shoot.recentCount(), 3);
    // The moved row keeps its decision.
    auto moved = *shoot.db->loadByPaths({QStringLiteral("/elsewhere/IMG_2.NEF")});
    EXPECT_EQ(moved.value(QStringLiteral("/elsewhere/IMG_2.NEF")).rating, 5);
}

TEST(ScanMergeService, RetryByVeto)
{
    using V = WholeFolderRelinkVeto;
    for (V veto :
         {V::incompleteScan, V::watcherEvent, V::missingSecondObservation, V::changedSecondObservation,
          V::unmountedDestination, V::destinationCollision, V::sourceAvailabilityChanged}) {
        SCOPED_TRACE(static_cast<int>(veto));
        // The limit relies on the numeric order of the enumerators: values 0 to 4 ask for another
        // scan, 5 and above do not. Adding or moving an enumerator below the limit changes what
        // this expects.
        EXPECT_EQ(ScanMergeService::identityShouldRetry(veto, false), static_cast<int>(veto) < 5);
        // With true as the second argument no veto leads to a retry, whatever its value.
        EXPECT_FALSE(ScanMergeService::identityShouldRetry(veto, true));
    }
}

namespace {

// Stands in for the identity subsystem: answers every merge with a fixed outcome.
class FixedIdentity final : public IdentityScanMerge, public IdentityScanObservation {
public:
    // When set, observe() fails and returns no observation, so the outcome below is not reached
    // through it.
    std::optional<ScanMergeError> observeError;
    Outcome outcome = Discarded{};

    std::expected<std::unique_ptr<IdentityScanObservation>, ScanMergeError> observe(Database&,
                                                                                    const QString&) override
    {
        if (observeError)
            return std::unexpected(*observeError);
        // The caller takes sole ownership of what observe() returns, while the stub is shared with
        // the test. A small forwarder is handed out instead of the stub itself.
        return std::make_unique<Forward>(*this);
    }
    Outcome merge(const Scanner::Snapshot&, const QString&, IdentityMode,
                  const std::optional<IdentityRelinkOffer>&, const std::function<bool()>&,
                  std::stop_token) override
    {
        return outcome;
    }

private:
    struct Forward final : IdentityScanObservation {
        explicit Forward(FixedIdentity& owner) : owner(owner) {}
        Outcome merge(const Scanner::Snapshot& s, const QString& f, IdentityMode m,
                      const std::optional<IdentityRelinkOffer>& o, const std::function<bool()>& w,
                      std::stop_token t) override
        {
            return owner.merge(s, f, m, o, w, t);
        }
        // A plain reference, so the stub must outlive the forwarder. The test's own shared pointer
        // sees to that.
        FixedIdentity& owner;
    };
};

// The text is left empty, so cases differ just in kind, offer and veto.
ScanMergeError reconcileError(IdentityReconcileDatabaseError::Kind kind,
                              std::optional<IdentityRelinkOffer> offer,
                              std::optional<WholeFolderRelinkVeto> veto)
{
    return {IdentityReconcileDatabaseError{kind, QString(), std::move(offer), veto}};
}

} // namespace

TEST(ScanMergeService, IdentityFailuresFoldIntoTheResult)
{
    using K = IdentityReconcileDatabaseError::Kind;
    const IdentityRelinkOffer offer{
        QStringLiteral("/old"), QStringLiteral("/new"), {}, IdentityRelinkOfferReason::partialMove};
    const ScanMergeError captureFailed{
        IdentityReconcileDatabaseError::evidenceCaptureFailed(QStringLiteral("statfs"))};
    struct Case {
        const char* name;
        std::optional<ScanMergeError> observeError;
        ScanMergeError mergeError;
        std::optional<IdentityRelinkOffer> confirmed;
        bool expectOffer;
        bool expectRetry;
    };
    // The two watcher cases differ just in the confirmed offer: the same veto asks for a retry
    // without one and not with one. An offer comes back just where the error carries it.
    const std::vector<Case> cases{
        {"needs confirmation", {}, reconcileError(K::relinkRequiresConfirmation, offer, {}), {}, true, false},
        {"watcher veto",
         {},
         reconcileError(K::precommitVeto, {}, WholeFolderRelinkVeto::watcherEvent),
         {},
         false,
         true},
        {"watcher veto after confirmation",
         {},
         reconcileError(K::precommitVeto, {}, WholeFolderRelinkVeto::watcherEvent),
         offer,
         false,
         false},
        {"collision veto",
         {},
         reconcileError(K::precommitVeto, {}, WholeFolderRelinkVeto::destinationCollision),
         {},
         false,
         false},
        {"observation before the scan", captureFailed, captureFailed, {}, false, false},
    };
    // The mode comes from the environment for all cases and is unset after the loop, since a
    // process-wide variable would reach tests that run later.
    qputenv("TARVO_IDENTITY_MODE", "shadow");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shoot shoot;
        auto identity = std::make_shared<FixedIdentity>();
        identity->observeError = c.observeError;
        identity->outcome = IdentityScanObservation::Failed{c.mergeError, std::nullopt};
        const Result result =
            ScanMergeService(identity).scanAndUpsert(shoot.folder, shoot.db.get(), true, {}, c.confirmed);
        ASSERT_TRUE(result.mergeError);
        // A failed observation decides the result even though the stub also holds an outcome. Its
        // error is reported and its photos are quarantined as after a failed merge.
        EXPECT_EQ(*result.mergeError, c.observeError ? *c.observeError : c.mergeError);
        EXPECT_TRUE(allQuarantined(result));
        EXPECT_EQ(result.relinkOffer.has_value(), c.expectOffer);
        EXPECT_EQ(result.retryIdentityScan, c.expectRetry);
        EXPECT_EQ(shoot.recentCount(), -1);
    }
    qunsetenv("TARVO_IDENTITY_MODE");
}
