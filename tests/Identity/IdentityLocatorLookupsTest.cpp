// Lookups of stored locators by value, and the probe for a cross-root relink, over a real catalogue.
#include "Identity/IdentityLocatorLookups.h"
#include "Identity/IdentityContentWindow.h"
#include "Identity/IdentitySourceChecks.h"
#include "IdentityTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using namespace tarvo;

namespace {

// The strength is fixed at revision for every row, even the stat.target.v1 ones, so a lookup in
// this test can tell rows apart only by kind, volume, payload and provider class.
IdentityLocatorRecord stored(const char* assetID, const char* kind, std::optional<QString> volume,
                             QByteArray payload, std::optional<QString> providerClass)
{
    return {QString::fromUtf8(assetID),
            QString::fromUtf8(kind),
            std::move(volume),
            std::move(payload),
            IdentityLocatorStrength::revision,
            std::move(providerClass),
            1.0};
}

// A failed lookup is turned into an empty list. Comparing with a non-empty list therefore also
// catches an error, but an empty list would not tell "nothing found" from "failed", so the error
// cases below look at the expected value itself.
QStringList assetsOf(const std::expected<QList<IdentityLocatorRecord>, IdentityOperationError>& found)
{
    QStringList ids;
    for (const IdentityLocatorRecord& record : found.value_or(QList<IdentityLocatorRecord>{}))
        ids.append(record.assetID);
    return ids;
}

} // namespace

TEST(IdentityLocatorLookups, GenerationPayloadsCompareByWhatTheyDecodeTo)
{
    auto db = *Database::open(std::nullopt);
    const QString windowClass = QString::fromUtf8(IdentityContentWindow::providerClass);
    // The two windows share their first three values and differ only in the 32-byte array, so a
    // comparison that stopped before that array would take a1 and a2 for the same content.
    const QByteArray first = IdentityContentWindow::encode({10, 1, 0, QByteArray(32, 'a')});
    const QByteArray second = IdentityContentWindow::encode({10, 1, 0, QByteArray(32, 'b')});
    const QString vol = QStringLiteral("vol");
    // Each row isolates one condition: a2 differs from a1 in payload only, a3 in volume only. The
    // rows without a usable class sit on volumes of their own, because on "vol" they would make
    // the lookups for a1 fail as well.
    const QList<IdentityLocatorRecord> rows{
        stored("a1", "ext4.generation.v1", vol, first, windowClass),
        stored("a2", "ext4.generation.v1", vol, second, windowClass),
        stored("a3", "ext4.generation.v1", std::nullopt, first, windowClass),
        stored("b1", "ext4.generation.v1", QStringLiteral("bare"), second, std::nullopt),
        stored("c1", "ext4.generation.v1", QStringLiteral("foreign"), second, QStringLiteral("other.class")),
        stored("d1", "stat.target.v1", vol, first, std::nullopt),
        stored("d2", "stat.target.v1", vol, second, std::nullopt),
    };
    for (const IdentityLocatorRecord& row : rows)
        ASSERT_TRUE(db->upsert({test::identityAsset(row.assetID, QStringLiteral("/p/") + row.assetID)}));
    // The locators are written inside an explicit transaction opened by the caller. BEGIN
    // IMMEDIATE takes SQLite's write lock at once instead of at the first write.
    ASSERT_TRUE(db->exec("BEGIN IMMEDIATE TRANSACTION;"));
    for (const IdentityLocatorRecord& row : rows) {
        ASSERT_TRUE(db->persistResolvedIdentityLocatorsLocked(row.assetID, {row}));
    }
    ASSERT_TRUE(db->exec("COMMIT;"));

    const auto lookup = [&](const char* kind, std::optional<QString> volume, const QByteArray& payload) {
        return IdentityLocatorLookups::lookupIdentityLocators(*db, QString::fromUtf8(kind), volume, payload);
    };
    EXPECT_EQ(assetsOf(lookup("ext4.generation.v1", vol, first)), QStringList{"a1"});
    // A missing volume is a value to match, not a wildcard: a1 holds the same payload on "vol" and
    // must stay out of the result.
    EXPECT_EQ(assetsOf(lookup("ext4.generation.v1", std::nullopt, first)), QStringList{"a3"});
    // The stat.target.v1 rows have no provider class either, yet d1, which differs, does not make
    // the lookup fail. The need for a class applies to generation payloads.
    EXPECT_EQ(assetsOf(lookup("stat.target.v1", vol, second)), QStringList{"d2"});
    // b1 is found although it has no provider class, since its stored bytes equal the ones asked
    // for. The class matters only once the bytes differ, as the next lookup shows.
    EXPECT_EQ(assetsOf(lookup("ext4.generation.v1", QStringLiteral("bare"), second)), QStringList{"b1"});

    // A differing row that cannot be decoded fails the lookup instead of being passed over.
    const auto bare = lookup("ext4.generation.v1", QStringLiteral("bare"), first);
    ASSERT_FALSE(bare);
    EXPECT_TRUE(
        describe(bare.error()).startsWith(QStringLiteral("generation locator has no provider class")));
    const auto foreign = lookup("ext4.generation.v1", QStringLiteral("foreign"), first);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(std::get<IdentityCaptureError>(foreign.error()).kind,
              IdentityCaptureError::Kind::generationClassUnavailable);
}

TEST(IdentityLocatorLookups, TheProbeAnswersWhetherAScanWouldMoveACataloguedPhoto)
{
    const test::TrustedVolumeTree tree;
    const QString& root = tree.root;
    const IdentityLocatorProvider::Options& options = tree.options;
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/shoot")));
    const QString path = root + QStringLiteral("/shoot/a.nef");
    ASSERT_TRUE(test::writePattern(path, 5000, 'a'));
    Asset file;
    file.id = IdentityCatalogID::pathIdentifier(path);
    file.url = path;
    const IdentityScanEntry scan = *IdentitySourceChecks::freshSourceScan(path, file, options);
    Scanner::Snapshot snapshot;
    snapshot.assets = {scan.asset};
    const QHash<QString, IdentityScanEntry> locators{{path, scan}};

    auto db = *Database::open(std::nullopt);
    // Stores the scanned asset as p1 at the given path, with the scan's own locators, so the two
    // cases below differ in the catalogued path alone. A failing ASSERT in here leaves the lambda
    // only, and the test body goes on.
    const auto catalogueAt = [&](const QString& at) {
        Asset asset = scan.asset;
        asset.id = QStringLiteral("p1");
        asset.url = at;
        ASSERT_TRUE(db->upsert({asset}));
        ASSERT_TRUE(db->exec("BEGIN IMMEDIATE TRANSACTION;"));
        ASSERT_TRUE(db->persistResolvedIdentityLocatorsLocked(QStringLiteral("p1"), scan.locators));
        ASSERT_TRUE(db->exec("COMMIT;"));
    };
    // Catalogued path and scanned path are the same, so the matching evidence calls for no move.
    catalogueAt(path);
    EXPECT_EQ(
        IdentityLocatorLookups::identityHasCrossRootRelinkCandidate(*db, snapshot, locators, root + "/shoot"),
        false);

    // The same photo catalogued in another folder: the scan would relink it.
    ASSERT_TRUE(db->exec("DELETE FROM asset_locators; DELETE FROM assets;"));
    // Nothing is written to /card, and it lies outside the probed /shoot folder. The file in
    // /shoot carries the evidence of p1, whose catalogued path is now elsewhere.
    catalogueAt(root + QStringLiteral("/card/a.nef"));
    EXPECT_EQ(
        IdentityLocatorLookups::identityHasCrossRootRelinkCandidate(*db, snapshot, locators, root + "/shoot"),
        true);
}
