// The catalogue's side of the shadow back-fill: what storing a capture refuses, writes, removes
// and journals, how the cursor and the pass move, and when two stored locator lists are the same.
#include "CatalogueTestSupport.h"
#include "Store/Database.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace tarvo;

namespace {

using S = IdentityLocatorStrength;

IdentityLocatorRecord locator(const char* assetID, const char* kind, QByteArray payload,
                              S strength = S::session)
{
    return {QString::fromUtf8(assetID),
            QString::fromUtf8(kind),
            QStringLiteral("vol"),
            std::move(payload),
            strength,
            std::nullopt,
            5.0};
}

} // namespace

TEST(CatalogueBackfill, StoringACaptureWritesOnlyWhatChangedAndMovesTheCursorWithinItsPass)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cull.sqlite"));
    auto db = *Database::open(path);
    test::RawConnection raw(path);
    raw.registerWriterVersion(6);
    const QProcessEnvironment none;
    ASSERT_TRUE(db->setIdentityMode(IdentityMode::shadow));
    Asset photo = test::scannedAsset(QStringLiteral("/shoot/a.nef"));
    photo.id = QStringLiteral("a");
    ASSERT_TRUE(db->upsert({photo}));
    const auto batch = *db->identityBackfillBatch(10);
    ASSERT_EQ(batch.size(), 1);
    const IdentityBackfillCandidate candidate = batch[0];
    EXPECT_EQ(candidate,
              (IdentityBackfillCandidate{"a", photo.url, photo.size, photo.mtimeMs,
                                         raw.integer("SELECT pass FROM identity_backfill_state;")}));

    // Records that cannot be this candidate's capture are refused before anything is read.
    const QList<std::pair<QList<IdentityLocatorRecord>, IdentityDatabaseError>> refused{
        {{locator("a", "stat.target.v1", "s"), locator("b", "stat.target.v1", "s")},
         IdentityDatabaseError::locatorAssetMismatch("a", "b")},
        {{locator("a", "stat.target.v1", "s"), locator("a", "stat.target.v1", "t")},
         IdentityDatabaseError::duplicateLocatorKind("stat.target.v1")},
        {{locator("a", "apfs.fileid.v1", "k", S::strong)},
         IdentityDatabaseError::unapprovedStrongLocator("apfs.fileid.v1")},
    };
    for (const auto& [records, error] : refused)
        EXPECT_EQ(
            db->persistIdentityCapture(candidate, records, IdentityMode::shadow, none).error().identity(),
            error);

    // Stored beside the capture: a kind the provider does not manage, and a strong locator.
    ASSERT_EQ(raw.exec("INSERT INTO asset_locators VALUES ('a', 'custom.v1', NULL, x'00', 'weak', NULL, 0),"
                       " ('a', 'apfs.fileid.v1', 'vol', x'01', 'strong', NULL, 0);"),
              std::nullopt);
    const QList<IdentityLocatorRecord> capture{locator("a", "stat.target.v1", "s1"),
                                               locator("a", "ext4.generation.v1", "g", S::revision)};
    EXPECT_EQ(db->persistIdentityCapture(candidate, capture, IdentityMode::shadow, none), 2);
    EXPECT_EQ(raw.scalar("SELECT cursor_asset_id FROM identity_backfill_state;"), QStringLiteral("a"));
    // The same capture again writes and journals nothing.
    EXPECT_EQ(db->persistIdentityCapture(candidate, capture, IdentityMode::shadow, none), 0);
    // A stat target the capture no longer shows is removed; the other two kinds stay.
    EXPECT_EQ(db->persistIdentityCapture(candidate, {capture[1]}, IdentityMode::shadow, none), 1);
    EXPECT_EQ(
        raw.scalar("SELECT group_concat(kind, ',') FROM (SELECT kind FROM asset_locators ORDER BY kind);"),
        QStringLiteral("apfs.fileid.v1,custom.v1,ext4.generation.v1"));
    const auto journal = *db->identityRelinkJournal();
    ASSERT_EQ(journal.size(), 2);
    const auto payload = [&](int row) {
        return QJsonDocument::fromJson(journal[row].payloadJSON.toUtf8()).object();
    };
    EXPECT_EQ(journal[0].kind, QStringLiteral("shadow_observation"));
    EXPECT_EQ(payload(0).value("changed_kinds").toArray(),
              QJsonArray({"ext4.generation.v1", "stat.target.v1"}));
    EXPECT_EQ(payload(1).value("changed_kinds").toArray(), QJsonArray());
    EXPECT_EQ(payload(1).value("removed_kinds").toArray(), QJsonArray({"stat.target.v1"}));

    // A row that changed since it was handed out, and a mode switched meanwhile, are refused.
    IdentityBackfillCandidate stale = candidate;
    stale.mtimeMs += 1;
    EXPECT_EQ(db->persistIdentityCapture(stale, capture, IdentityMode::shadow, none).error().identity(),
              IdentityDatabaseError::staleBackfillCandidate("a"));
    EXPECT_EQ(
        db->recordIdentityBackfillFailure(candidate, IdentityMode::automatic, "x", none).error().identity(),
        IdentityDatabaseError::identityModeChanged(IdentityMode::automatic, IdentityMode::shadow));

    // A restart while a candidate is in hand wins: the candidate is stored, the cursor stays cleared.
    ASSERT_TRUE(db->setIdentityMode(IdentityMode::automatic));
    EXPECT_EQ(db->persistIdentityCapture(candidate, capture, IdentityMode::automatic, none), 1);
    EXPECT_EQ(raw.scalar("SELECT quote(cursor_asset_id) FROM identity_backfill_state;"),
              QStringLiteral("NULL"));
    EXPECT_EQ(db->identityBackfillBatch(10)->size(), 1);
    EXPECT_TRUE(db->identityBackfillBatch(0)->isEmpty());
}

TEST(CatalogueBackfill, LocatorListsAreTheSameInAnyOrderButNotWithOtherCounts)
{
    const auto a = locator("x", "stat.target.v1", "s");
    const auto b = locator("y", "ext4.generation.v1", "g", S::revision);
    auto otherPayload = b;
    otherPayload.payload = "h";
    auto otherTime = b;
    otherTime.updatedAt = 99;
    struct Case {
        const char* name;
        QList<IdentityLocatorRecord> stored;
        QList<IdentityLocatorRecord> reference;
        bool equivalent;
    };
    const Case cases[] = {
        {"both empty", {}, {}, true},
        {"another order, other assets and times", {a, b}, {otherTime, a}, true},
        {"one more", {a}, {a, b}, false},
        {"a kind twice in the reference", {a, b}, {a, a}, false},
        {"another payload", {a, b}, {a, otherPayload}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Database::identityLocatorSetsEquivalent(c.stored, c.reference), c.equivalent) << c.name;
}
