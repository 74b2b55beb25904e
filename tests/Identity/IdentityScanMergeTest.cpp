// The identity merge of a folder end to end: the scan merge with its identity steps over real files
// and a fake mount table, the reconcile transaction's frame driven with plans of a test's own, and
// the record of a veto.
#include "Identity/IdentityContentWindow.h"
#include "Identity/IdentityPlanApplication.h"
#include "Identity/IdentityPrecommit.h"
#include "Identity/IdentityReconcileTransaction.h"
#include "Identity/IdentityScanMergeSteps.h"
#include "Identity/IdentitySteps.h"
#include "IdentityTestSupport.h"
#include "Scan/ScanMergeService.h"
#include "Store/Database.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace tarvo;

namespace {

using Kind = IdentityReconcileClassification::Kind;
using Error = IdentityReconcileDatabaseError;

class IdentityScanMergeTest : public ::testing::Test {
public:
    void SetUp() override
    {
        root = QDir(dir.path()).canonicalPath();
        folder = root + QStringLiteral("/shoot");
        ASSERT_TRUE(QDir().mkpath(folder));
        layer = test::fakeLayerWith(
            {root, QStringLiteral("ext4"), QStringLiteral("/dev/sdc1"), QStringLiteral("vol-uuid")});
        for (const char* name : {"a.nef", "b.nef", "c.nef"})
            ASSERT_TRUE(test::writePattern(path(name), 4096, name[0]));
        db = *Database::open(root + QStringLiteral("/cull.sqlite"));
    }

    QString path(const char* name) const { return folder + u'/' + QLatin1String(name); }
    IdentityLocatorProvider::Options evidence() const { return {layer, nullptr, {}}; }
    ScanMergeService service(ScanMergeService::ScanFunction rescan = {}) const
    {
        return ScanMergeService(std::make_shared<IdentityScanMergeSteps>(evidence(), std::move(rescan)));
    }

    QStringList journalKinds() const { return test::journalKinds(*db); }
    QJsonObject lastPayload() const { return test::lastJournalPayload(*db); }
    std::optional<IdentityCatalogEntry> entry(const QString& id) const
    {
        const auto entries = db->loadIdentityCatalogEntriesInScope(folder);
        for (const IdentityCatalogEntry& entry : *entries)
            if (entry.location.assetID == id)
                return entry;
        return std::nullopt;
    }
    std::optional<Asset> row(const QString& id) const
    {
        const auto found = entry(id);
        return found ? std::optional(found->asset) : std::nullopt;
    }
    std::optional<IdentityAssetLocation> location(const QString& id) const
    {
        const auto found = entry(id);
        return found ? std::optional(found->location) : std::nullopt;
    }

    QTemporaryDir dir;
    QString root, folder;
    std::shared_ptr<test::FakeMountLayer> layer;
    std::shared_ptr<Database> db;
};

QStringList idsOf(const QList<Asset>& assets)
{
    QStringList ids;
    for (const Asset& asset : assets)
        ids.append(asset.id);
    return ids;
}

} // namespace

TEST_F(IdentityScanMergeTest, ModeOffMergesByPathAndLeavesTheIdentityTablesAlone)
{
    const auto result = service().scanAndUpsert(folder, db.get(), true);
    ASSERT_TRUE(result.scanned);
    EXPECT_FALSE(result.mergeError);
    EXPECT_EQ(idsOf(*result.scanned), (QStringList{IdentityCatalogID::pathIdentifier(path("a.nef")),
                                                   IdentityCatalogID::pathIdentifier(path("b.nef")),
                                                   IdentityCatalogID::pathIdentifier(path("c.nef"))}));

    // The reconcile itself degrades to the same upsert in mode off.
    IdentityReconcileArguments arguments;
    arguments.snapshot = *Scanner::scanFolderSnapshot(folder);
    arguments.folder = folder;
    const auto plain = reconcileIdentitySnapshot(*db, arguments);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->plan);
    EXPECT_TRUE(plain->relocatedAssetIDs.isEmpty() && plain->revisedAssetIDs.isEmpty());
    EXPECT_EQ(plain->assets, *result.scanned);

    EXPECT_TRUE(db->identityRelinkJournal()->isEmpty());
    for (const Asset& asset : *result.scanned)
        EXPECT_TRUE(db->loadIdentityLocators(asset.id)->isEmpty());
}

TEST_F(IdentityScanMergeTest, ShadowCapturesOnceAndAnUnchangedRescanChangesNothing)
{
    ASSERT_TRUE(db->setIdentityMode(IdentityMode::shadow));
    const auto first = service().scanAndUpsert(folder, db.get(), true);
    ASSERT_TRUE(first.scanned);
    ASSERT_FALSE(first.mergeError) << qPrintable(first.mergeError->what());
    QStringList ids = idsOf(*first.scanned);
    EXPECT_EQ(ids, (QStringList{IdentityCatalogID::pathIdentifier(path("a.nef")),
                                IdentityCatalogID::pathIdentifier(path("b.nef")),
                                IdentityCatalogID::pathIdentifier(path("c.nef"))}));
    EXPECT_EQ(db->lastUpsertWriteCount(), 3);
    int locators = 0;
    for (const QString& id : ids) {
        const auto stored = *db->loadIdentityLocators(id);
        EXPECT_FALSE(stored.isEmpty());
        locators += static_cast<int>(stored.size());
    }
    ASSERT_EQ(journalKinds(), QStringList{QStringLiteral("shadow_scan_capture")});
    IdentityPaths::sortAsBytes(ids);
    const QJsonObject payload = lastPayload();
    EXPECT_EQ(payload.value(u"locator_writes").toInt(), locators);
    EXPECT_EQ(payload.value(u"asset_ids").toVariant().toStringList(), ids);

    const auto again = service().scanAndUpsert(folder, db.get(), false);
    ASSERT_FALSE(again.mergeError) << qPrintable(again.mergeError->what());
    EXPECT_EQ(again.scanned, first.scanned);
    EXPECT_EQ(db->lastUpsertWriteCount(), 0);
    EXPECT_EQ(journalKinds().size(), 1);
    EXPECT_FALSE(*db->identityCircuitBreakerOpen());
}

// In mode auto a photo that vanished from a trusted volume needs a second, quiet look before it is
// made inactive: without a quiet watcher the veto is journalled and a retry asked for; a second
// scan that fails quarantines the first one's photos; a quiet second look deactivates the photo
// with its decisions.
TEST_F(IdentityScanMergeTest, AutoDeactivatesAMissingPhotoOnlyAfterAQuietSecondLook)
{
    ASSERT_TRUE(db->setIdentityMode(IdentityMode::automatic));
    const auto first = service().scanAndUpsert(folder, db.get(), true);
    ASSERT_FALSE(first.mergeError) << qPrintable(first.mergeError->what());
    ASSERT_EQ(first.scanned->size(), 3);
    const QString gone = first.scanned->at(2).id;
    EXPECT_NE(gone, IdentityCatalogID::pathIdentifier(path("c.nef"))); // a random identifier
    ASSERT_TRUE(db->setCulling(gone, 4, LabelColor::red, Pick::pick, true));
    ASSERT_TRUE(QFile::remove(path("c.nef")));

    const auto noisy = service().scanAndUpsert(folder, db.get(), true, [] { return false; });
    ASSERT_TRUE(noisy.mergeError);
    EXPECT_EQ(std::get<Error>(noisy.mergeError->error),
              Error::precommitVeto(WholeFolderRelinkVeto::watcherEvent));
    EXPECT_TRUE(noisy.retryIdentityScan);
    EXPECT_EQ(journalKinds().back(), QStringLiteral("precommit_veto"));
    EXPECT_EQ(db->identityRelinkJournal()->back().payloadJSON,
              QStringLiteral("{\"reason\":\"watcherEvent\"}"));

    const auto brokenRescan = service([](const QString&, std::stop_token) {
        return std::expected<Scanner::Snapshot, Scanner::ScanError>(std::unexpected(Scanner::ScanError{}));
    });
    const auto failed = brokenRescan.scanAndUpsert(folder, db.get(), true, [] { return true; });
    ASSERT_TRUE(failed.mergeError);
    EXPECT_TRUE(std::holds_alternative<Scanner::ScanError>(failed.mergeError->error));
    ASSERT_EQ(failed.scanned->size(), 2);
    EXPECT_TRUE(IdentityCatalogID::isQuarantined(failed.scanned->front().id));

    const auto quiet = service().scanAndUpsert(folder, db.get(), true, [] { return true; });
    ASSERT_FALSE(quiet.mergeError) << qPrintable(quiet.mergeError->what());
    EXPECT_EQ(idsOf(*quiet.scanned), idsOf(first.scanned->mid(0, 2)));
    EXPECT_EQ(journalKinds().back(), QStringLiteral("deactivate_missing"));
    const auto lost = location(gone);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->state, IdentityLocationState::inactive);
    EXPECT_EQ(lost->lastKnownPath, path("c.nef"));
    EXPECT_EQ(row(gone)->rating, 4);
    EXPECT_EQ(row(gone)->pick, Pick::pick);
}

// ---------------------------------------------------------------- the frame with plans of our own

namespace {

// Two catalogue photos with decisions, at p1 and p2, and scan evidence for both paths.
struct Catalogued {
    QList<IdentityCatalogEntry> catalog;
    Scanner::Snapshot snapshot;
    QHash<QString, IdentityScanEntry> scans;
};

IdentityLocatorRecord statTarget(char inode)
{
    return {QString(),
            QStringLiteral("stat.target.v1"),
            QStringLiteral("vol-uuid"),
            QByteArray(32, inode),
            IdentityLocatorStrength::session,
            std::nullopt,
            1.0};
}

} // namespace

class IdentityReconcileFrameTest : public IdentityScanMergeTest {
public:
    void SetUp() override
    {
        IdentityScanMergeTest::SetUp();
        ASSERT_TRUE(db->setIdentityMode(IdentityMode::automatic));
        p1 = path("a.nef");
        p2 = path("b.nef");
        const auto rows = *db->upsert({test::identityAsset(IdentityCatalogID::pathIdentifier(p1), p1),
                                       test::identityAsset(IdentityCatalogID::pathIdentifier(p2), p2)});
        a = rows[0];
        b = rows[1];
        ASSERT_TRUE(db->setCulling(a.id, 5, LabelColor::green, Pick::pick, true));
        ASSERT_TRUE(db->setCulling(b.id, 1, std::nullopt, Pick::reject, true));
        p3 = path("c.nef");
        for (const QString& p : {p1, p2, p3}) {
            const Asset scanned = test::identityAsset(QString(), p);
            scanned_.insert(p, scanned);
            arguments.scanLocators.insert(p, {scanned, {statTarget(p == p1 ? 'b' : 'a')}, 1});
        }
        arguments.snapshot.assets = {scanned_[p1], scanned_[p2]};
        arguments.folder = folder;
        // A QString, not the string builder that would outlive its left operand.
        arguments.newID = [](const Asset& s) -> QString { return QStringLiteral("new:") + s.url; };
    }

    IdentityReconcilePlannedEntry relocated(const Asset& scanned, const Asset& catalog) const
    {
        return {scanned,
                catalog,
                {},
                IdentityReconcileClassification::relocated(catalog.id, catalog.url, scanned.url)};
    }
    // A body that applies `plan` as if the reconciler had made it.
    IdentityReconcileBody applying(IdentityReconcilePlan plan, std::function<void()> beforeCommit = {}) const
    {
        return [plan, beforeCommit](Database::WriteTransaction& transaction,
                                    const IdentityReconcileArguments& a, IdentityMode,
                                    IdentityReconcileSlots& slots) -> IdentityReconcileTransactionOutcome {
            slots.plan = plan;
            auto applied =
                IdentitySteps::value(applyIdentityPlan(transaction, plan, {}, a.snapshot, a.scanLocators,
                                                       a.environment, std::nullopt, std::nullopt, a.newID));
            slots.beforeCommit = beforeCommit;
            return applied;
        };
    }
    IdentityReconcilePlan plan(QList<IdentityReconcilePlannedEntry> entries) const
    {
        return IdentityReconcilePlan(IdentityMode::automatic, std::move(entries), {}, {}, {}, false, true);
    }
    // A strong locator for the photo, as only a trusted provider would store it.
    void giveStrongKey(const QString& id) const
    {
        ASSERT_TRUE(db->exec(
            "INSERT INTO asset_locators (asset_id, kind, volume_key, payload, strength, updated_at)\n"
            "VALUES ('" +
            id.toUtf8() + "', 'apfs.fileid.v1', 'vol-uuid', x'41', 'strong', 1);"));
    }
    static IdentityLocatorRecord strongKey()
    {
        return {QString(), QStringLiteral("apfs.fileid.v1"), QStringLiteral("vol-uuid"),
                "A",       IdentityLocatorStrength::strong,  std::nullopt,
                1.0};
    }
    static IdentityLocatorRecord contentLocator()
    {
        return {QString(),
                QStringLiteral("ext4.generation.v1"),
                QStringLiteral("vol-uuid"),
                IdentityContentWindow::encode({10, 1, 0, QByteArray(32, 'c')}),
                IdentityLocatorStrength::revision,
                QStringLiteral("linux.content-window.v1"),
                1.0};
    }
    void giveContent(const QString& id) const
    {
        ASSERT_TRUE(db->persistResolvedIdentityLocatorsLocked(id, {contentLocator()}));
    }
    // The photo at p1 found renamed to p3, by a strong key and its content.
    void renameAWithStrongEvidence()
    {
        giveStrongKey(a.id);
        giveContent(a.id);
        arguments.snapshot.assets = {scanned_[p3]};
        arguments.scanLocators = {{p3, {scanned_[p3], {strongKey(), contentLocator()}, 1}}};
    }
    // A second look on the mounted root that saw what the first did, with a quiet watcher.
    void giveQuietSecondLook()
    {
        const IdentityMountedRootObservation observed{
            folder, 1, QStringLiteral("vol-uuid"), QStringLiteral("ext4"), root, false, false};
        arguments.rootObservation = observed;
        arguments.precommit = IdentityPrecommitEvidence{
            arguments.snapshot, arguments.scanLocators, observed, observed, true, false};
        arguments.watcherStillStable = [] { return true; };
    }
    bool noStagingPaths() const
    {
        const auto paths = db->allAssetPaths();
        for (const auto& [id, path] : *paths)
            if (path.startsWith(QLatin1String(identityStagingPathPrefix)))
                return false;
        return true;
    }

    QString p1, p2, p3;
    QHash<QString, Asset> scanned_;
    Asset a, b;
    IdentityReconcileArguments arguments;
};

TEST_F(IdentityReconcileFrameTest, ASwapAppliesAsOneRotationKeepingBothDecisions)
{
    const Asset& atP1 = arguments.snapshot.assets[0];
    const Asset& atP2 = arguments.snapshot.assets[1];
    const auto result =
        reconcileIdentitySnapshot(*db, arguments, applying(plan({relocated(atP1, b), relocated(atP2, a)})));
    ASSERT_TRUE(result);
    QStringList both{a.id, b.id};
    IdentityPaths::sortAsBytes(both);
    EXPECT_EQ(result->relocatedAssetIDs, both);
    EXPECT_EQ(idsOf(result->assets), (QStringList{b.id, a.id}));
    EXPECT_EQ(db->lastUpsertWriteCount(), 2);

    EXPECT_EQ(location(a.id)->path, p2);
    EXPECT_EQ(location(a.id)->lastKnownPath, p2);
    EXPECT_EQ(location(b.id)->path, p1);
    EXPECT_EQ(row(a.id)->rating, 5);
    EXPECT_EQ(row(a.id)->label, LabelColor::green);
    EXPECT_EQ(row(b.id)->pick, Pick::reject);
    EXPECT_TRUE(noStagingPaths());

    EXPECT_EQ(journalKinds().back(), QStringLiteral("atomic_rotation"));
    const QJsonObject payload = lastPayload();
    EXPECT_EQ(payload.value(u"moves").toArray().size(), 2);
    EXPECT_FALSE(payload.value(u"recent_migrated").toBool(true));
    // The scanned files' evidence is stored under the photos they resolved to.
    EXPECT_EQ(db->loadIdentityLocators(a.id)->front().payload, QByteArray(32, 'a'));
}

TEST_F(IdentityReconcileFrameTest, ACatalogueErrorWhileApplyingRollsBackOpensTheBreakerAndJournalsIt)
{
    // A new file at a path another row holds cannot be inserted, after the relocation was written.
    arguments.snapshot.assets = {scanned_[p3], scanned_[p2]};
    const auto result = reconcileIdentitySnapshot(
        *db, arguments,
        applying(plan({relocated(scanned_[p3], a),
                       {scanned_[p2], std::nullopt, {}, IdentityReconcileClassification::newFile()}})));
    ASSERT_FALSE(result);
    const auto& error = std::get<Error>(result.error());
    EXPECT_EQ(error.kind, Error::Kind::applyFailed);
    EXPECT_TRUE(error.text.startsWith(QStringLiteral("insert reconciled asset"))) << qPrintable(error.text);

    EXPECT_EQ(location(a.id)->path, p1);
    EXPECT_EQ(location(b.id)->path, p2);
    EXPECT_TRUE(noStagingPaths());
    EXPECT_TRUE(*db->identityCircuitBreakerOpen());
    ASSERT_EQ(journalKinds(), QStringList{QStringLiteral("apply_failure")});
    const QJsonObject payload = lastPayload();
    EXPECT_EQ(payload.value(u"scan_paths").toVariant().toStringList(), (QStringList{p3, p2}));
    EXPECT_EQ(payload.value(u"error").toString(), error.text);
}

TEST_F(IdentityReconcileFrameTest, AVetoBeforeTheCommitRollsBackAndIsRecordedOnItsOwn)
{
    arguments.snapshot.assets = {scanned_[p3]};
    const auto result =
        reconcileIdentitySnapshot(*db, arguments, applying(plan({relocated(scanned_[p3], a)}), [] {
            throw Error::precommitVeto(WholeFolderRelinkVeto::sourceAvailabilityChanged);
        }));
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<Error>(result.error()),
              Error::precommitVeto(WholeFolderRelinkVeto::sourceAvailabilityChanged));
    EXPECT_EQ(location(a.id)->path, p1);
    EXPECT_EQ(journalKinds(), QStringList{QStringLiteral("precommit_veto")});
    EXPECT_TRUE(*db->identityCircuitBreakerOpen());
}

TEST_F(IdentityReconcileFrameTest, AScannedFileWithoutEvidenceStopsBeforeAnyWrite)
{
    arguments.scanLocators[p2].locators.clear();
    const auto result = reconcileIdentitySnapshot(*db, arguments);
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<Error>(result.error()),
              Error::evidenceCaptureFailed(QStringLiteral("missing coherent locator capture for ") + p2));
    EXPECT_TRUE(journalKinds().isEmpty());
    EXPECT_FALSE(*db->identityCircuitBreakerOpen());
}

TEST_F(IdentityScanMergeTest, RecordingAVetoOpensTheBreakerOnlyForTheVetoesWaitingCannotCure)
{
    struct Case {
        WholeFolderRelinkVeto veto;
        bool breakerOpens;
    };
    for (const Case& c : {Case{WholeFolderRelinkVeto::unmountedDestination, false},
                          Case{WholeFolderRelinkVeto::destinationCollision, true}}) {
        ASSERT_TRUE(db->resetIdentityCircuitBreaker());
        const qsizetype before = journalKinds().size();
        ASSERT_TRUE(recordIdentityPrecommitVetoLocked(*db, c.veto, {}));
        EXPECT_EQ(*db->identityCircuitBreakerOpen(), c.breakerOpens) << qPrintable(rawValue(c.veto));
        const IdentityRelinkJournalRecord record = db->identityRelinkJournal()->back();
        EXPECT_EQ(journalKinds().size(), before + 1);
        EXPECT_EQ(record.kind, QStringLiteral("precommit_veto"));
        EXPECT_EQ(record.payloadJSON,
                  QStringLiteral("{\"reason\":\"") + rawValue(c.veto) + QStringLiteral("\"}"));
        EXPECT_FALSE(record.applied || record.reversible);
    }

    // With the mode unreadable nothing of the record remains.
    ASSERT_TRUE(db->resetIdentityCircuitBreaker());
    ASSERT_TRUE(db->exec("UPDATE identity_settings SET value = 'sideways' WHERE key = 'identity_mode';"));
    const qsizetype before = journalKinds().size();
    EXPECT_FALSE(recordIdentityPrecommitVetoLocked(*db, WholeFolderRelinkVeto::destinationCollision, {}));
    EXPECT_EQ(journalKinds().size(), before);
    EXPECT_FALSE(*db->identityCircuitBreakerOpen());
}

// A photo renamed inside the folder, recognised by a strong key: shadow never moves it without a
// second look, and auto moves it with its decisions once a quiet second look confirms the folder.
TEST_F(IdentityReconcileFrameTest, ARenameMovesDecisionsOnlyInAutoAfterAQuietSecondLook)
{
    renameAWithStrongEvidence();

    ASSERT_TRUE(db->setIdentityMode(IdentityMode::shadow));
    const auto shadow = reconcileIdentitySnapshot(*db, arguments);
    ASSERT_FALSE(shadow);
    EXPECT_EQ(std::get<Error>(shadow.error()),
              Error::precommitVeto(WholeFolderRelinkVeto::missingSecondObservation));
    EXPECT_EQ(journalKinds(), QStringList{QStringLiteral("precommit_veto")});
    EXPECT_EQ(location(a.id)->path, p1);

    ASSERT_TRUE(db->setIdentityMode(IdentityMode::automatic));
    giveQuietSecondLook();
    const auto moved = reconcileIdentitySnapshot(*db, arguments);
    ASSERT_TRUE(moved) << qPrintable(
        describe(std::visit([](const auto& e) { return IdentityOperationError{e}; }, moved.error())));
    EXPECT_EQ(moved->relocatedAssetIDs, QStringList{a.id});
    EXPECT_EQ(location(a.id)->path, p3);
    EXPECT_EQ(row(a.id)->rating, 5);
    EXPECT_EQ(journalKinds().back(), QStringLiteral("single_relocate"));
}

// The same rename in mode shadow with a quiet, unchanged second look: the move is only observed,
// journalled as such, and the photo keeps its path and decisions.
TEST_F(IdentityReconcileFrameTest, ShadowOnlyObservesARenameEvenAfterAQuietSecondLook)
{
    renameAWithStrongEvidence();
    ASSERT_TRUE(db->setIdentityMode(IdentityMode::shadow));
    giveQuietSecondLook();

    const auto result = reconcileIdentitySnapshot(*db, arguments);
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<Error>(result.error()), Error::relocationSuppressed(IdentityMode::shadow, false));
    ASSERT_EQ(journalKinds(), QStringList{QStringLiteral("shadow_observation")});
    const QJsonArray moves = lastPayload().value(u"moves").toArray();
    ASSERT_EQ(moves.size(), 1);
    EXPECT_EQ(moves.first().toObject().value(u"asset_id").toString(), a.id);
    EXPECT_EQ(location(a.id)->path, p1);
    EXPECT_EQ(row(a.id)->rating, 5);
    EXPECT_EQ(row(a.id)->pick, Pick::pick);
    EXPECT_FALSE(*db->identityCircuitBreakerOpen());
}

// A move into the folder from outside it needs a second look; a move within it does not, and a
// sibling folder whose name merely begins with the folder's counts as outside.
TEST_F(IdentityReconcileFrameTest, OnlyMovesFromOutsideTheFolderNeedASecondLook)
{
    struct Case {
        const char* from;
        bool required;
    };
    for (const Case& c : {Case{"/shoot/sub/x.nef", false}, Case{"/shoot-old/x.nef", true}}) {
        const QString from = root + QLatin1String(c.from);
        const QString id = IdentityCatalogID::pathIdentifier(from);
        ASSERT_TRUE(db->upsert({test::identityAsset(id, from)}));
        giveStrongKey(id);
        giveContent(id);
        Scanner::Snapshot snapshot;
        snapshot.assets = {scanned_[p3]};
        const auto required = identityRequiresPrecommitObservation(
            *db, snapshot, {{p3, {scanned_[p3], {strongKey(), contentLocator()}, 1}}}, folder, std::nullopt);
        ASSERT_TRUE(required);
        EXPECT_EQ(*required, c.required) << c.from;
        ASSERT_TRUE(db->exec("DELETE FROM assets WHERE id = '" + id.toUtf8() + "';"));
    }
}
