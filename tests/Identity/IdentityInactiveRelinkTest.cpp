// The manual relink of inactive photos on a temporary tree that the fake mount layer presents as
// a trusted volume, over a real catalogue: the candidate search, the confirmation and its
// refusals, and the location queries.
#include "Identity/IdentityInactiveRelink.h"
#include "Identity/IdentitySourceChecks.h"
#include "IdentityTestSupport.h"
#include "Scan/SidecarFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace tarvo;

namespace {

using Error = IdentityReconcileDatabaseError;

class IdentityInactiveRelinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = *Database::open(std::nullopt);
        ASSERT_TRUE(db->setIdentityMode(IdentityMode::automatic));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/old")));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/new")));
        chosen = root + QStringLiteral("/new/a.nef");
        ASSERT_TRUE(test::writePattern(chosen, 5000, 'a'));
    }

    // The chosen file as the application observes it before it asks.
    IdentityScanEntry observe(const QString& path)
    {
        Asset asset;
        asset.id = IdentityCatalogID::pathIdentifier(path);
        asset.url = path;
        auto scan = IdentitySourceChecks::freshSourceScan(path, asset, options);
        EXPECT_TRUE(scan) << qPrintable(scan.error().what());
        return *scan;
    }

    // A decided photo catalogued at `oldPath` with `evidence`'s size, time and locators, then
    // proven missing at `inactiveAt`.
    void catalogueInactive(const QString& id, const QString& oldPath, const IdentityScanEntry& evidence,
                           double inactiveAt = 100)
    {
        Asset asset = evidence.asset;
        asset.id = id;
        asset.url = oldPath;
        asset.filename = QFileInfo(oldPath).fileName();
        ASSERT_TRUE(db->upsert({asset}));
        ASSERT_TRUE(db->setCulling(id, 4, LabelColor::red, Pick::pick, true));
        ASSERT_TRUE(db->exec("BEGIN IMMEDIATE TRANSACTION;"));
        ASSERT_TRUE(db->persistResolvedIdentityLocatorsLocked(id, evidence.locators));
        ASSERT_TRUE(db->exec("COMMIT;"));
        auto statement = db->prepare("UPDATE assets SET last_known_path = path, path = NULL,\n"
                                     "  location_state = 'inactive', inactive_at = ?2 WHERE id = ?1;");
        ASSERT_TRUE(statement);
        Database::bindText(*statement, 1, id);
        Database::bindDouble(*statement, 2, inactiveAt);
        statement->step();
    }

    QStringList candidateIDs(const IdentityScanEntry& scan)
    {
        const auto found = IdentityInactiveRelink::candidates(*db, scan, options);
        EXPECT_TRUE(found) << qPrintable(describe(found.error()));
        QStringList ids;
        for (const IdentityInactiveRelinkCandidate& candidate :
             found.value_or(QList<IdentityInactiveRelinkCandidate>{}))
            ids.append(candidate.assetID + QStringLiteral("@") + candidate.lastKnownPath.mid(root.size()));
        return ids;
    }

    std::expected<Asset, IdentityOperationError> confirm(const IdentityInactiveRelinkCandidate& candidate,
                                                         const IdentityScanEntry& scan)
    {
        return IdentityInactiveRelink::confirm(*db, candidate, scan, QProcessEnvironment(), options);
    }

    test::TrustedVolumeTree tree;
    const QString& root = tree.root;
    const IdentityLocatorProvider::Options& options = tree.options;
    QTemporaryDir elsewhere; // a tree on the root volume, not on the photo's
    QString chosen;
    std::shared_ptr<Database> db;
};

} // namespace

TEST_F(IdentityInactiveRelinkTest, CandidatesAreExactMatchesWhoseOldLocationIsProvenGone)
{
    const IdentityScanEntry scan = observe(chosen);
    catalogueInactive(QStringLiteral("p2"), root + QStringLiteral("/old/b.nef"), scan);
    catalogueInactive(QStringLiteral("p1"), root + QStringLiteral("/old/c.nef"), scan);
    // Two exact matches come sorted by last known path, whatever their identifiers.
    EXPECT_EQ(candidateIDs(scan), (QStringList{"p2@/old/b.nef", "p1@/old/c.nef"}));

    // A file back at the old location, another volume under the old location, evidence of
    // another file: none of those photos is offered.
    ASSERT_TRUE(test::writePattern(root + QStringLiteral("/old/b.nef"), 5000, 'b'));
    catalogueInactive(QStringLiteral("p3"), QDir(elsewhere.path()).canonicalPath() + QStringLiteral("/a.nef"),
                      scan);
    ASSERT_TRUE(test::writePattern(root + QStringLiteral("/new/other.nef"), 5000, 'o'));
    catalogueInactive(QStringLiteral("p4"), root + QStringLiteral("/old/d.nef"),
                      observe(root + QStringLiteral("/new/other.nef")));
    EXPECT_EQ(candidateIDs(scan), (QStringList{"p1@/old/c.nef"}));

    // A path an active photo holds is no destination, whatever the evidence.
    Asset holder = scan.asset;
    holder.id = QStringLiteral("holder");
    ASSERT_TRUE(db->upsert({holder}));
    EXPECT_EQ(candidateIDs(scan), QStringList());
    ASSERT_TRUE(db->exec("DELETE FROM assets WHERE id = 'holder';"));

    // Revision evidence alone matches nothing, even a photo that has no other evidence either.
    IdentityScanEntry revisionOnly = scan;
    revisionOnly.locators.removeIf(
        [](const IdentityLocatorRecord& r) { return r.strength != IdentityLocatorStrength::revision; });
    ASSERT_FALSE(revisionOnly.locators.isEmpty());
    ASSERT_TRUE(db->exec("DELETE FROM asset_locators WHERE kind NOT LIKE '%.generation.v1';"));
    EXPECT_EQ(candidateIDs(revisionOnly), QStringList());
}

TEST_F(IdentityInactiveRelinkTest, AConfirmedRelinkReactivatesThePhotoWithItsDecisions)
{
    const IdentityScanEntry scan = observe(chosen);
    const QString old = root + QStringLiteral("/old/a.nef");
    catalogueInactive(QStringLiteral("p1"), old, scan);
    const IdentityInactiveRelinkCandidate candidate{QStringLiteral("p1"), old, chosen};
    // Its sidecar moved with it, untouched: the provenance follows.
    const QString sidecar = root + QStringLiteral("/new/a.xmp");
    ASSERT_TRUE(test::writePattern(sidecar, 100, 'x'));
    ASSERT_TRUE(db->upsertXmpProvenance({{root + QStringLiteral("/old/a.xmp"), QStringLiteral("p1"), 4,
                                          std::nullopt, *SidecarFile::mtimeMsOrNil(sidecar)}}));

    // Outside mode auto nothing is relinked and nothing recorded.
    ASSERT_TRUE(db->setIdentityMode(IdentityMode::shadow));
    auto refused = confirm(candidate, scan);
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<Error>(refused.error()), Error::relocationSuppressed(IdentityMode::shadow, false));
    ASSERT_TRUE(db->setIdentityMode(IdentityMode::automatic));

    const auto relinked = confirm(candidate, scan);
    ASSERT_TRUE(relinked) << qPrintable(describe(relinked.error()));
    EXPECT_EQ(relinked->id, QStringLiteral("p1"));
    EXPECT_EQ(relinked->url, chosen);
    EXPECT_EQ(relinked->filename, QStringLiteral("a.nef"));
    EXPECT_EQ(relinked->rating, 4);
    EXPECT_EQ(relinked->label, LabelColor::red);
    EXPECT_EQ(relinked->pick, Pick::pick);
    EXPECT_EQ(*db->identityLocation(QStringLiteral("p1")),
              (IdentityAssetLocation{QStringLiteral("p1"), chosen, chosen, IdentityLocationState::active,
                                     std::nullopt}));
    EXPECT_EQ(db->loadIdentityLocators(QStringLiteral("p1"))->size(), scan.locators.size());
    const auto journal = *db->identityRelinkJournal();
    ASSERT_EQ(journal.size(), 1);
    EXPECT_EQ(journal[0].kind, QStringLiteral("explicit_inactive_relink"));
    EXPECT_EQ(journal[0].mode, IdentityMode::automatic);
    EXPECT_TRUE(journal[0].applied);
    EXPECT_FALSE(journal[0].reversible);
    const QJsonObject payload = QJsonDocument::fromJson(journal[0].payloadJSON.toUtf8()).object();
    EXPECT_EQ(payload.keys(), (QStringList{"asset_id", "from_path", "provenance_rewrites",
                                           "provenance_untrusted", "to_path"}));
    EXPECT_EQ(payload.value(QStringLiteral("to_path")).toString(), chosen);
    EXPECT_EQ(payload.value(QStringLiteral("provenance_rewrites")).toArray().size(), 1);
    EXPECT_EQ(db->loadXmpProvenance({sidecar})->value(sidecar).assetID, QStringLiteral("p1"));

    // The same confirmation again finds the photo no longer inactive.
    refused = confirm(candidate, scan);
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<Error>(refused.error()), Error::staleCatalog(QStringLiteral("p1")));
    EXPECT_EQ(db->identityRelinkJournal()->size(), 1);
}

TEST_F(IdentityInactiveRelinkTest, ACollisionOpensTheBreakerAndAChangedFileIsRefusedQuietly)
{
    const IdentityScanEntry scan = observe(chosen);
    const QString old = root + QStringLiteral("/old/a.nef");
    catalogueInactive(QStringLiteral("p1"), old, scan);
    const IdentityInactiveRelinkCandidate candidate{QStringLiteral("p1"), old, chosen};

    // A file changed since it was inspected: refused, without a record.
    const QString edited = root + QStringLiteral("/new/b.nef");
    ASSERT_TRUE(test::writePattern(edited, 5000, 'b'));
    catalogueInactive(QStringLiteral("p2"), root + QStringLiteral("/old/b.nef"), observe(edited));
    const IdentityScanEntry inspected = observe(edited);
    ASSERT_TRUE(test::writePattern(edited, 5000, 'B'));
    auto refused = confirm({QStringLiteral("p2"), root + QStringLiteral("/old/b.nef"), edited}, inspected);
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<Error>(refused.error()),
              Error::precommitVeto(WholeFolderRelinkVeto::changedSecondObservation));
    EXPECT_TRUE(db->identityRelinkJournal()->isEmpty());
    EXPECT_FALSE(*db->identityCircuitBreakerOpen());

    // Another photo took the path since: refused, recorded, and the breaker stops every relink.
    Asset other = scan.asset;
    other.id = QStringLiteral("other");
    ASSERT_TRUE(db->upsert({other}));
    refused = confirm(candidate, scan);
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<Error>(refused.error()),
              Error::precommitVeto(WholeFolderRelinkVeto::destinationCollision));
    EXPECT_EQ(db->identityLocation(QStringLiteral("p1"))->value().state, IdentityLocationState::inactive);
    EXPECT_TRUE(*db->identityCircuitBreakerOpen());
    const auto journal = *db->identityRelinkJournal();
    ASSERT_EQ(journal.size(), 1);
    EXPECT_EQ(journal[0].kind, QStringLiteral("explicit_inactive_relink_failure"));
    EXPECT_FALSE(journal[0].applied);
    EXPECT_EQ(QJsonDocument::fromJson(journal[0].payloadJSON.toUtf8()).object().value("error").toString(),
              QStringLiteral("identity relocation precommit veto: destinationCollision"));

    refused = confirm(candidate, scan);
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<Error>(refused.error()), Error::relocationSuppressed(IdentityMode::automatic, true));
}

TEST_F(IdentityInactiveRelinkTest, LocationQueries)
{
    const IdentityScanEntry scan = observe(chosen);
    catalogueInactive(QStringLiteral("early"), root + QStringLiteral("/old/a.nef"), scan, 100);
    catalogueInactive(QStringLiteral("late"), root + QStringLiteral("/old/b.nef"), scan, 200);
    const auto inactive = *db->inactiveIdentityAssets();
    ASSERT_EQ(inactive.size(), 2);
    EXPECT_EQ(inactive[0],
              (IdentityInactiveAsset{QStringLiteral("late"), root + QStringLiteral("/old/b.nef"), 200}));
    EXPECT_EQ(inactive[1].assetID, QStringLiteral("early"));
    EXPECT_EQ(*db->identityLocation(QStringLiteral("nobody")), std::nullopt);
    const auto location = *db->identityLocation(QStringLiteral("early"));
    ASSERT_TRUE(location);
    EXPECT_EQ(location->path, std::nullopt);
    EXPECT_EQ(location->inactiveAt, 100);
}
