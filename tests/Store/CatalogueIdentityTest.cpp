// The catalogue's identity settings, circuit breaker and relink journal.
#include "CatalogueTestSupport.h"
#include "Store/Database.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace tarvo;

namespace {

// Gives each test a freshly migrated catalogue on disk with two connections to it: db runs the
// operations under test, while raw plants values those operations would not write and reads the
// tables without going through them.
class CatalogueIdentityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("cull.sqlite"));
        // Opened before raw, so that the tables raw works on already exist.
        db = *Database::open(path);
        raw = std::make_unique<test::RawConnection>(path);
        raw->registerWriterVersion(6);
    }

    // Reads the journal afresh at each call, so a test can compare it before and after an
    // operation. The read has to succeed, as its result is dereferenced unchecked.
    QList<IdentityRelinkJournalRecord> journal() { return *db->identityRelinkJournal(); }
    // Runs `body` inside a write transaction of the catalogue's connection, which it is given.
    template <class F> void inTransaction(F&& body)
    {
        // Operations ending in Locked take no transaction argument, so the tests call them from a
        // body run here. If the transaction cannot begin, the body does not run at all.
        auto transaction = db->beginWrite();
        ASSERT_TRUE(transaction);
        // Chosen at compile time: a body that accepts the transaction receives it, and any other
        // is called without arguments.
        if constexpr (std::is_invocable_v<F, Database::WriteTransaction&>)
            body(*transaction);
        else
            body();
        // An ASSERT that fails inside the body leaves only the body, so the commit still runs. An
        // operation that returns an error is not rolled back here either, which lets tests check
        // that it changed nothing by itself.
        ASSERT_TRUE(transaction->commit());
    }

    // Members are destroyed in reverse order, so both connections are released before the
    // temporary folder is removed.
    QTemporaryDir dir;
    QString path;
    std::shared_ptr<Database> db;
    std::unique_ptr<test::RawConnection> raw;
};

} // namespace

TEST_F(CatalogueIdentityTest, StoredModeChangesRestartTheBackfillOnlyWhenTheyTurnItOn)
{
    const QProcessEnvironment none;
    // Distinctive starting values make a restart visible: it clears the cursor, adds one to the
    // pass and resets the exhausted flag, turning c|4|1 into |5|0.
    ASSERT_EQ(raw->exec("UPDATE identity_backfill_state SET cursor_asset_id = 'c', pass = 4, exhausted = 1;"),
              std::nullopt);
    struct Step {
        IdentityMode mode;
        // The expected state as cursor|pass|exhausted, with nothing before the first bar when the
        // cursor is NULL.
        const char* backfill;
    };
    // off -> shadow restarts; shadow -> off and auto -> auto leave the state alone.
    const Step steps[] = {{IdentityMode::off, "c|4|1"},
                          {IdentityMode::shadow, "|5|0"},
                          {IdentityMode::off, "|5|0"},
                          {IdentityMode::automatic, "|6|0"},
                          {IdentityMode::automatic, "|6|0"}};
    for (const Step& step : steps) {
        ASSERT_TRUE(db->setIdentityMode(step.mode));
        // Read with an empty environment, so the answer can only come from the stored setting.
        EXPECT_EQ(*db->identityMode(none), step.mode);
        // SQLite's || gives NULL for a NULL cursor; read the parts that matter.
        const QString state =
            raw->scalar("SELECT coalesce(cursor_asset_id, '') || '|' || pass || '|' || exhausted "
                        "FROM identity_backfill_state;");
        EXPECT_EQ(state, QString::fromUtf8(step.backfill)) << qPrintable(rawValue(step.mode));
    }
    // Changing the mode is not an identity event: none of the five steps may leave a journal row.
    EXPECT_TRUE(journal().isEmpty());

    // No row reads as off or as the environment's valid value; a bad stored value fails first.
    ASSERT_EQ(raw->exec("DELETE FROM identity_settings;"), std::nullopt);
    QProcessEnvironment shadow;
    shadow.insert(QStringLiteral("TARVO_IDENTITY_MODE"), QStringLiteral("shadow"));
    EXPECT_EQ(*db->identityMode(none), IdentityMode::off);
    EXPECT_EQ(*db->identityMode(shadow), IdentityMode::shadow);
    // Modes are matched exactly, so the capital letter makes this value invalid. Although the
    // environment offers a valid mode, the read must report the error and not fall back to it.
    ASSERT_EQ(raw->exec("INSERT INTO identity_settings VALUES ('identity_mode', 'Auto', 0);"), std::nullopt);
    const auto invalid = db->identityMode(shadow);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().identity(), IdentityDatabaseError::invalidIdentityMode(QStringLiteral("Auto")));
    EXPECT_EQ(invalid.error().what(), QStringLiteral("invalid identity mode: Auto"));
}

// Covers how the stored breaker value is read, then what a reset writes, and last that a reset
// which fails changes neither the breaker nor the journal.
TEST_F(CatalogueIdentityTest, BreakerValuesAndReset)
{
    EXPECT_FALSE(*db->identityCircuitBreakerOpen());
    // nullopt marks a value that must be refused. The last two rows show that neither surrounding
    // space nor letter case is forgiven.
    const std::pair<const char*, std::optional<bool>> values[] = {
        {"open", true}, {"1", true},      {"true", true},          {"closed", false},
        {"0", false},   {"false", false}, {" open", std::nullopt}, {"OPEN", std::nullopt}};
    for (const auto& [value, open] : values) {
        ASSERT_EQ(raw->exec(QByteArray("INSERT OR REPLACE INTO identity_settings VALUES "
                                       "('identity_circuit_breaker', '") +
                            value + "', 0);"),
                  std::nullopt);
        const auto read = db->identityCircuitBreakerOpen();
        if (open) {
            // Compares the whole result with the expected flag. A failed read equals neither true
            // nor false, so an error cannot pass for a closed breaker.
            EXPECT_EQ(read, *open) << value;
        } else {
            ASSERT_FALSE(read) << value;
            EXPECT_TRUE(read.error().what().startsWith(
                QStringLiteral("invalid identity circuit breaker value: ") + QString::fromUtf8(value)));
        }
    }
    // The loop's last value is invalid. Removing the row also shows that a reset creates the
    // setting when there is none to update.
    ASSERT_EQ(raw->exec("DELETE FROM identity_settings WHERE key = 'identity_circuit_breaker';"),
              std::nullopt);
    ASSERT_TRUE(db->resetIdentityCircuitBreaker(QProcessEnvironment()));
    EXPECT_EQ(raw->scalar("SELECT value FROM identity_settings WHERE key = 'identity_circuit_breaker';"),
              QStringLiteral("closed"));
    const auto rows = journal();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].kind, QStringLiteral("circuit_breaker_reset"));
    EXPECT_EQ(rows[0].payloadJSON, QStringLiteral("{\"state\":\"closed\"}"));
    EXPECT_EQ(rows[0].mode, IdentityMode::off);
    // The reset is journalled as an event and not as an applied change to the catalogue.
    EXPECT_FALSE(rows[0].applied);

    // A reset under an invalid stored mode fails whole: the breaker stays open.
    inTransaction([&] { ASSERT_TRUE(db->setIdentityCircuitBreakerLocked(true)); });
    // An UPDATE changes only rows that exist, so this step relies on an identity_mode row already
    // being in the settings.
    ASSERT_EQ(raw->exec("UPDATE identity_settings SET value = 'x' WHERE key = 'identity_mode';"),
              std::nullopt);
    EXPECT_FALSE(db->resetIdentityCircuitBreaker(QProcessEnvironment()));
    EXPECT_TRUE(*db->identityCircuitBreakerOpen());
    // Still the single row of the successful reset: the failed one must not be journalled.
    EXPECT_EQ(journal().size(), 1);
}

// Fixes the exact JSON that the appenders store. The text is compared byte for byte, so key order,
// escaped slashes and the order inside arrays are all part of what is tested.
TEST_F(CatalogueIdentityTest, TheReconcileAppendersWriteTheirPayloads)
{
    IdentityRelinkOffer offer{
        QStringLiteral("/old"),
        QStringLiteral("/new"),
        {{QStringLiteral("a1"), QStringLiteral("/old/x.nef"), QStringLiteral("/new/x.nef")}},
        IdentityRelinkOfferReason::weakEvidence};
    IdentityReconcilePlan plan;
    // The asset IDs are given as b, a and expected as a, b, which shows that the appender sorts
    // them.
    plan.conflicts = {{IdentityReconcileConflictReason::occupiedDestination,
                       {QStringLiteral("/new/x.nef")},
                       {QStringLiteral("b"), QStringLiteral("a")}}};
    IdentityReconcilePlannedEntry moved;
    moved.classification = IdentityReconcileClassification::relocated(
        QStringLiteral("a1"), QStringLiteral("/o/1"), QStringLiteral("/n/1"));
    // The default entry carries no relocation. It must be left out, so the expected payload lists
    // a single move.
    plan.entries = {IdentityReconcilePlannedEntry{}, moved};
    // The order of these five calls sets the order of the expected rows and their sequence numbers
    // 1 to 5.
    inTransaction([&](Database::WriteTransaction& tx) {
        ASSERT_TRUE(db->appendIdentityRelinkOffer(tx, offer, IdentityMode::automatic));
        ASSERT_TRUE(db->appendIdentityConflicts(tx, plan, IdentityMode::automatic));
        // A plan without conflicts still writes a row, with an empty list.
        ASSERT_TRUE(db->appendIdentityConflicts(tx, IdentityReconcilePlan{}, IdentityMode::shadow));
        // The flag passed here appears in the payload as breaker_open. An open breaker in shadow
        // mode gives a shadow_observation row; the call below, closed and automatic, gives
        // breaker_suppressed with no moves.
        ASSERT_TRUE(db->appendSuppressedIdentityRelocations(tx, plan, true, IdentityMode::shadow));
        ASSERT_TRUE(db->appendSuppressedIdentityRelocations(tx, IdentityReconcilePlan{}, false,
                                                            IdentityMode::automatic));
    });
    const auto rows = journal();
    const std::pair<const char*, const char*> expected[] = {
        {"explicit_relink_offer",
         R"({"destination_root":"\/new","moves":[{"asset_id":"a1","from_path":"\/old\/x.nef","to_path":"\/new\/x.nef"}],"reason":"weakEvidence","source_root":"\/old"})"},
        {"conflict",
         R"({"conflicts":[{"catalog_asset_ids":["a","b"],"reason":"occupiedDestination","scan_paths":["\/new\/x.nef"]}]})"},
        {"conflict", R"({"conflicts":[]})"},
        {"shadow_observation",
         R"({"breaker_open":true,"moves":[{"asset_id":"a1","from_path":"\/o\/1","to_path":"\/n\/1"}]})"},
        {"breaker_suppressed", R"({"breaker_open":false,"moves":[]})"},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(rows[i].kind, QString::fromUtf8(expected[i].first));
        EXPECT_EQ(rows[i].payloadJSON, QString::fromUtf8(expected[i].second));
        EXPECT_FALSE(rows[i].reversible);
        EXPECT_EQ(rows[i].sequence, static_cast<std::int64_t>(i + 1));
    }
    EXPECT_EQ(rows[1].mode, IdentityMode::automatic);
    EXPECT_TRUE(*db->identityCircuitBreakerOpen()); // the conflicts appender opened it
}

TEST_F(CatalogueIdentityTest, JournalRowsReadBackAndUnencodablePayloadsAreRefused)
{
    inTransaction([&](Database::WriteTransaction& tx) {
        ASSERT_TRUE(
            db->appendIdentityJournal(tx, QStringLiteral("single_relocate"), IdentityMode::automatic, true,
                                      JsonObject{{QStringLiteral("asset_id"), QStringLiteral("a")}}, true));
        // Text without exact UTF-8 is refused, never journalled half-encoded.
        const auto refused =
            db->appendIdentityJournal(tx, QStringLiteral("conflict"), IdentityMode::automatic, false,
                                      JsonObject{{QStringLiteral("path"), QString(QChar(0xD800))}}, false);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().what().startsWith(QStringLiteral("encode identity journal payload")));
    });
    const auto rows = journal();
    // The transaction commits after the refusal, so the one row shows both that the earlier append
    // survived and that the refused one left nothing behind.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].applied);
    EXPECT_TRUE(rows[0].reversible);
    // The caller passes no time; the row is stamped as it is written, so only a lower bound can be
    // tested.
    EXPECT_GT(rows[0].timestamp, 1.6e9);
    EXPECT_EQ(rows[0].payloadJSON, QStringLiteral("{\"asset_id\":\"a\"}"));
}

namespace {

// Builds a locator as a capture would supply it. Its asset ID is a dummy, because the persisting
// call receives the real one separately and must store that.
IdentityLocatorRecord storedLocator(const char* kind, QByteArray payload, IdentityLocatorStrength strength,
                                    const char* volume = "vol")
{
    return {QStringLiteral("ignored"),
            QString::fromUtf8(kind),
            QString::fromUtf8(volume),
            std::move(payload),
            strength,
            std::nullopt,
            5.0};
}

} // namespace

TEST_F(CatalogueIdentityTest, LocatorsPersistWithoutStrongOnesOrRewrites)
{
    using S = IdentityLocatorStrength;
    const Asset photo = test::scannedAsset(QStringLiteral("/shoot/a.nef"));
    ASSERT_TRUE(db->upsert({photo}));
    // Hands back the number of rows written or removed, or the error. The transaction is committed
    // in either case.
    const auto persist = [&](const QList<IdentityLocatorRecord>& records) {
        std::expected<std::int64_t, DatabaseError> written = 0;
        inTransaction([&] { written = db->persistResolvedIdentityLocatorsLocked(photo.id, records); });
        return written;
    };
    // Three locators go in and two are stored: the strong one is left out. The empty payload is
    // there to check that a zero-length value is kept as such.
    const QList<IdentityLocatorRecord> capture{storedLocator("stat.target.v1", "s1", S::session),
                                               storedLocator("ext4.generation.v1", "", S::revision),
                                               storedLocator("apfs.fileid.v1", "k", S::strong)};
    EXPECT_EQ(persist(capture), 2);
    EXPECT_EQ(persist(capture), 0); // unchanged: nothing rewritten
    auto stored = *db->loadIdentityLocators(photo.id);
    ASSERT_EQ(stored.size(), 2);
    // The indexes used here and below rely on locators coming back ordered by kind.
    EXPECT_EQ(stored[0].kind, QStringLiteral("ext4.generation.v1"));
    EXPECT_EQ(stored[0].payload, QByteArray()); // a zero-length blob, not NULL
    EXPECT_EQ(stored[0].assetID, photo.id);
    EXPECT_EQ(raw->scalar("SELECT typeof(payload) FROM asset_locators WHERE kind = 'ext4.generation.v1';"),
              QStringLiteral("blob"));

    // A kind the capture no longer shows goes when the provider manages it, stays otherwise.
    ASSERT_EQ(raw->exec("INSERT INTO asset_locators VALUES ('" + photo.id.toUtf8() +
                        "', 'custom.v1', NULL, x'00', 'weak', NULL, 0);"),
              std::nullopt);
    // The count of 2 is one payload rewritten from s1 to s2 and one ext4.generation.v1 row
    // removed. The custom.v1 row is absent from the capture too, but it stays.
    EXPECT_EQ(persist({storedLocator("stat.target.v1", "s2", S::session)}),
              2); // rewritten + generation removed
    stored = *db->loadIdentityLocators(photo.id);
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].kind, QStringLiteral("custom.v1"));
    EXPECT_EQ(stored[1].payload, QByteArray("s2"));

    // Two locators of one kind for the same photo are refused whole. As the helper commits anyway,
    // finding s2 afterwards proves that neither a nor b was written before the refusal.
    const auto duplicate = persist(
        {storedLocator("stat.target.v1", "a", S::session), storedLocator("stat.target.v1", "b", S::session)});
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().identity(),
              IdentityDatabaseError::duplicateLocatorKind(QStringLiteral("stat.target.v1")));
    EXPECT_EQ(db->loadIdentityLocators(photo.id)->at(1).payload, QByteArray("s2"));
}

TEST_F(CatalogueIdentityTest, ScopeIsTheWholeCatalogueAndMissingPhotosBecomeInactive)
{
    using S = IdentityLocatorStrength;
    // Four photos that differ in one respect each: directly in the folder, in a subfolder, in a
    // folder whose name merely begins with the same text, and in the folder but with locators on
    // two volumes.
    const Asset inside = test::scannedAsset(QStringLiteral("/card/DCIM/a.nef"));
    const Asset nested = test::scannedAsset(QStringLiteral("/card/DCIM/sub/b.nef"));
    const Asset sibling = test::scannedAsset(QStringLiteral("/card/DCIM2/c.nef"));
    const Asset twoVolumes = test::scannedAsset(QStringLiteral("/card/DCIM/d.nef"));
    ASSERT_TRUE(db->upsert({inside, nested, sibling, twoVolumes}));
    // Culling values, a recent folder and its last photo are set up so that the end of the test
    // can tell what deactivation keeps from what it clears.
    ASSERT_TRUE(db->setCulling(inside.id, 4, LabelColor::red, Pick::pick, true));
    ASSERT_TRUE(db->recordRecentFolder(QStringLiteral("/card/DCIM"), 3));
    ASSERT_TRUE(db->setLastAsset(QStringLiteral("/card/DCIM"), inside.id));
    inTransaction([&] {
        for (const Asset& a : {inside, nested, sibling})
            ASSERT_TRUE(db->persistResolvedIdentityLocatorsLocked(
                a.id, {storedLocator("stat.target.v1", "s", S::session)}));
        ASSERT_TRUE(db->persistResolvedIdentityLocatorsLocked(
            twoVolumes.id, {storedLocator("stat.target.v1", "s", S::session),
                            storedLocator("ext4.generation.v1", "g", S::revision, "other")}));
    });
    // The folder asked for holds none of the photos, yet all four come back: the scope is not
    // narrowed to the root. The loop then requires strictly ascending IDs, which also rules out
    // duplicates.
    const auto scope = *db->loadIdentityCatalogEntriesInScope(QStringLiteral("/elsewhere"));
    ASSERT_EQ(scope.size(), 4);
    for (qsizetype i = 1; i < scope.size(); ++i)
        EXPECT_LT(scope[i - 1].location.assetID, scope[i].location.assetID);

    IdentityReconcilePlan plan;
    plan.mode = IdentityMode::automatic;
    // The plan calls all four missing, so any photo left active below was spared by the
    // deactivation itself.
    plan.missingAssetIDs = {inside.id, nested.id, sibling.id, twoVolumes.id};
    // The volume "vol" is the one storedLocator uses by default. The photo that also has a locator
    // on "other" is thus only partly covered by this observation.
    const IdentityMountedRootObservation root{QStringLiteral("/card/DCIM"),
                                              7,
                                              QStringLiteral("vol"),
                                              QStringLiteral("ext4"),
                                              QStringLiteral("/card"),
                                              false,
                                              true};
    // Each call passes the scope read once above, not a fresh one. Deactivation compares it with
    // the rows as they are now, which is what makes the repeated call at the end stale.
    const auto deactivate = [&](IdentityMode mode,
                                std::optional<IdentityMountedRootObservation> observation) {
        std::expected<IdentityDeactivationResult, IdentityWriteError> result;
        inTransaction([&](Database::WriteTransaction& tx) {
            result = db->deactivateProvenMissingAssets(tx, plan, scope, {}, observation, mode);
        });
        return result;
    };
    IdentityMountedRootObservation forbidden = root;
    forbidden.allowsMissingDeactivation = false;
    // Each of these three calls lacks one condition: automatic mode, a root that allows
    // deactivation, or any observation of the root. They must leave the rows unchanged, or the
    // real call below would find its scope stale.
    EXPECT_TRUE(deactivate(IdentityMode::shadow, root)->deactivatedAssetIDs.isEmpty());
    EXPECT_TRUE(deactivate(IdentityMode::automatic, forbidden)->deactivatedAssetIDs.isEmpty());
    EXPECT_TRUE(deactivate(IdentityMode::automatic, std::nullopt)->deactivatedAssetIDs.isEmpty());

    const auto done = deactivate(IdentityMode::automatic, root);
    ASSERT_TRUE(done);
    QStringList expected{inside.id, nested.id};
    // The result lists IDs in byte order, so the expected list is sorted the same way. The later
    // check of the error uses its first element.
    IdentityPaths::sortAsBytes(expected);
    EXPECT_EQ(done->deactivatedAssetIDs, expected); // not the sibling folder, not the two-volume photo
    EXPECT_EQ(done->clearedRecentPaths, QStringList{QStringLiteral("/card/DCIM")});
    // The folder's remembered photo was one of those deactivated, so the memory of it is cleared
    // as well.
    EXPECT_EQ(*db->lastAsset(QStringLiteral("/card/DCIM")), std::nullopt);

    const auto after = *db->loadIdentityCatalogEntriesInScope(QString());
    for (const IdentityCatalogEntry& entry : after) {
        if (entry.location.assetID != inside.id)
            continue;
        EXPECT_EQ(entry.location.state, IdentityLocationState::inactive);
        // An inactive photo has no current path; the old one moves to lastKnownPath. Rating, pick
        // and locators stay, so a later relink can restore the photo with its decisions.
        EXPECT_EQ(entry.location.path, std::nullopt);
        EXPECT_EQ(entry.location.lastKnownPath, inside.url);
        EXPECT_TRUE(entry.location.inactiveAt.has_value());
        EXPECT_EQ(entry.asset.url, inside.url); // the last known path
        EXPECT_EQ(entry.asset.rating, 4);
        EXPECT_EQ(entry.asset.pick, Pick::pick);
        EXPECT_EQ(entry.locators.size(), 1); // evidence kept for a later relink
    }
    // The same plan again finds the rows changed under it.
    const auto stale = deactivate(IdentityMode::automatic, root);
    // The first call moved these rows to inactive, so they no longer match the scope. The error
    // names the first such photo in byte order.
    ASSERT_FALSE(stale);
    EXPECT_EQ(std::get<IdentityReconcileDatabaseError>(stale.error()),
              IdentityReconcileDatabaseError::staleCatalog(expected.front()));
}
