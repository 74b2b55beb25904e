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

#include <sqlite3.h>

#include <csignal>
#include <cstdlib>
#include <functional>

#include <signal.h>
#include <unistd.h>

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
             found.value_or(IdentityInactiveRelink::Search{}).candidates)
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

namespace {

// What a later scan makes of the file it finds at `path`: a new, undecided photo `id` carrying the
// file's evidence.
void catalogueAnew(Database& db, const QString& id, const IdentityScanEntry& file)
{
    Asset asset = file.asset;
    asset.id = id;
    ASSERT_TRUE(db.upsert({asset}));
    ASSERT_TRUE(db.exec("BEGIN IMMEDIATE TRANSACTION;"));
    ASSERT_TRUE(db.persistResolvedIdentityLocatorsLocked(id, file.locators));
    ASSERT_TRUE(db.exec("COMMIT;"));
}

// (identifier, path or last known path, state, rating) of every row, and its locator count.
QStringList rows(Database& db, const QString& root)
{
    QStringList out;
    auto statement = db.prepare("SELECT id, last_known_path, location_state, rating,\n"
                                "  (SELECT COUNT(*) FROM asset_locators WHERE asset_id = assets.id)\n"
                                "FROM assets ORDER BY id;");
    while (statement && statement->step() == SQLITE_ROW)
        out.append(QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(*Database::columnText(*statement, 0),
                            Database::columnText(*statement, 1)->mid(root.size()),
                            *Database::columnText(*statement, 2))
                       .arg(*Database::columnInt(*statement, 3))
                       .arg(*Database::columnInt(*statement, 4)));
    return out;
}

} // namespace

// A photo sorted into a subfolder of its shoot, and one put back at its own path: in both a scan
// has catalogued the file anew, without decisions, where the sheet would bring the photo back.
// That undecided photo gives the path up; one with a decision of its own never does.
TEST_F(IdentityInactiveRelinkTest, ThePhotoAScanCataloguedAnewForTheFileGivesThePathUpUnlessItHasADecision)
{
    struct Case {
        const char* name;
        bool backAtItsOwnPath;
        std::function<void(Database&)> decide; // what the new photo was given
        bool offered;
    };
    const auto cull = [](std::int64_t rating, std::optional<LabelColor> label, Pick pick) {
        return [=](Database& d) {
            ASSERT_TRUE(d.setCulling(QStringLiteral("fresh"), rating, label, pick, true));
        };
    };
    const std::vector<Case> cases{
        {"sorted into a subfolder", false, [](Database&) {}, true},
        {"back at its own path", true, [](Database&) {}, true},
        {"the new photo has a rating", false, cull(1, std::nullopt, Pick::none), false},
        {"the new photo has a label", true, cull(0, LabelColor::blue, Pick::none), false},
        {"the new photo is rejected", false, cull(0, std::nullopt, Pick::reject), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db = *Database::open(std::nullopt);
        ASSERT_TRUE(db->setIdentityMode(IdentityMode::automatic));
        const IdentityScanEntry scan = observe(chosen);
        const QString old = c.backAtItsOwnPath ? chosen : root + QStringLiteral("/old/a.nef");
        catalogueInactive(QStringLiteral("p1"), old, scan);
        catalogueAnew(*db, QStringLiteral("fresh"), scan);
        c.decide(*db);
        const QStringList before = rows(*db, root);

        const auto found = IdentityInactiveRelink::candidates(*db, scan, options);
        ASSERT_TRUE(found) << qPrintable(describe(found.error()));
        if (!c.offered) {
            EXPECT_TRUE(found->candidates.isEmpty());
            EXPECT_EQ(found->decidedHolderID, QStringLiteral("fresh"));
            // The photo whose decisions wait, so that the refusal can name them.
            ASSERT_EQ(found->waiting.size(), 1);
            EXPECT_EQ(found->waiting.constFirst().id, QStringLiteral("p1"));
            EXPECT_EQ(found->waiting.constFirst().rating, 4);
            EXPECT_EQ(found->waiting.constFirst().pick, Pick::pick);
            EXPECT_EQ(found->waiting.constFirst().label, LabelColor::red);
            // Even a confirmation made up without the search is refused, and nothing changes.
            const auto refused = confirm({QStringLiteral("p1"), old, chosen, QStringLiteral("fresh")}, scan);
            ASSERT_FALSE(refused);
            EXPECT_EQ(std::get<Error>(refused.error()), Error::staleCatalog(QStringLiteral("fresh")));
            EXPECT_EQ(rows(*db, root), before);
            EXPECT_EQ(test::journalKinds(*db), QStringList());
            continue;
        }
        const IdentityInactiveRelinkCandidate candidate{QStringLiteral("p1"), old, chosen,
                                                        QStringLiteral("fresh")};
        ASSERT_EQ(*found, (IdentityInactiveRelink::Search{{candidate}, std::nullopt, {}}));
        const auto relinked = confirm(candidate, scan);
        ASSERT_TRUE(relinked) << qPrintable(describe(relinked.error()));
        EXPECT_EQ(relinked->id, QStringLiteral("p1"));
        EXPECT_EQ(relinked->rating, 4);
        // One row for the file: the photo with its decisions and the file's evidence.
        EXPECT_EQ(rows(*db, root),
                  QStringList{QStringLiteral("p1 /new/a.nef active 4 %1")
                                  .arg(db->loadIdentityLocators(QStringLiteral("p1"))->size())});
        EXPECT_EQ(test::journalKinds(*db), QStringList{"explicit_inactive_relink"});
        const QJsonObject payload = test::lastJournalPayload(*db);
        EXPECT_EQ(payload.value(QStringLiteral("retired_asset_id")).toString(), QStringLiteral("fresh"));
        EXPECT_EQ(payload.value(QStringLiteral("from_path")).toString(), old);
        EXPECT_EQ(payload.value(QStringLiteral("to_path")).toString(), chosen);
    }
}

// A file that matches no inactive photo stays refused, whoever holds its path; an undecided
// inactive photo makes no ambiguity; and the photo to retire that gained a decision between the
// inspection and the confirmation keeps it.
TEST_F(IdentityInactiveRelinkTest, NoMatchStaysRefusedAndADecisionMadeSinceTheInspectionIsKept)
{
    const IdentityScanEntry scan = observe(chosen);
    catalogueAnew(*db, QStringLiteral("fresh"), scan);
    const QString other = root + QStringLiteral("/new/other.nef");
    ASSERT_TRUE(test::writePattern(other, 5000, 'o'));
    catalogueInactive(QStringLiteral("p1"), root + QStringLiteral("/old/a.nef"), observe(other));
    EXPECT_EQ(*IdentityInactiveRelink::candidates(*db, scan, options), IdentityInactiveRelink::Search{});

    catalogueInactive(QStringLiteral("p2"), root + QStringLiteral("/old/b.nef"), scan);
    // The file moved on once more since: the new photo it had went missing too, without decisions,
    // and leaves the photo with decisions the one match.
    catalogueInactive(QStringLiteral("p3"), root + QStringLiteral("/old/c.nef"), scan);
    ASSERT_TRUE(db->setCulling(QStringLiteral("p3"), 0, std::nullopt, Pick::none, true));
    const auto found = IdentityInactiveRelink::candidates(*db, scan, options);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->candidates.size(), 1);
    EXPECT_EQ(found->candidates.first().assetID, QStringLiteral("p2"));
    ASSERT_TRUE(db->setCulling(QStringLiteral("fresh"), 3, std::nullopt, Pick::none, true));
    const QStringList before = rows(*db, root);
    const auto refused = confirm(found->candidates.first(), scan);
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<Error>(refused.error()), Error::staleCatalog(QStringLiteral("fresh")));
    EXPECT_EQ(rows(*db, root), before);
    EXPECT_FALSE(*db->identityCircuitBreakerOpen());
}

namespace {

// The fake volumes as they are, but the process is killed at the given look at the file system:
// a mount-table read or a path probe.
class KillingMountLayer final : public MountLayer {
public:
    // `beforeKill` runs first, in the process about to die.
    KillingMountLayer(std::shared_ptr<const MountLayer> inner, int killAt, std::function<void()> beforeKill)
        : inner_(std::move(inner)), killAt_(killAt), beforeKill_(std::move(beforeKill))
    {
    }
    std::expected<QList<VolumeRoots::MountInfoRow>, int> mounts() const override
    {
        look();
        return inner_->mounts();
    }
    std::optional<int> mountID(const QByteArray& path) const override { return inner_->mountID(path); }
    std::optional<QString> volumeUUID(const VolumeRoots::MountInfoRow& mount) const override
    {
        return inner_->volumeUUID(mount);
    }
    std::optional<QString> volumeLabel(const VolumeRoots::MountInfoRow& mount) const override
    {
        return inner_->volumeLabel(mount);
    }
    std::optional<bool> isRemovable(const VolumeRoots::MountInfoRow& mount) const override
    {
        return inner_->isRemovable(mount);
    }
    std::optional<QString> deviceFilesystemType(const VolumeRoots::MountInfoRow& mount) const override
    {
        return inner_->deviceFilesystemType(mount);
    }
    int lstatErrno(const QByteArray& path) const override
    {
        look();
        return inner_->lstatErrno(path);
    }

private:
    void look() const
    {
        if (++looks_ != killAt_)
            return;
        beforeKill_();
        ::kill(::getpid(), SIGKILL);
    }
    std::shared_ptr<const MountLayer> inner_;
    const int killAt_;
    const std::function<void()> beforeKill_;
    mutable int looks_ = 0;
};

} // namespace

// A confirmation killed at every look it takes at the file system, the last ones between its
// writes and its commit, and once right after it returned: the catalogue on disk holds either
// the state before it or the whole relink, the undecided photo retired and the inactive one back.
TEST_F(IdentityInactiveRelinkTest, AConfirmationKilledAnywhereLeavesTheOldStateOrTheWholeRelink)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    const QString file = root + QStringLiteral("/catalogue.sqlite");
    db = *Database::open(file);
    ASSERT_TRUE(db->setIdentityMode(IdentityMode::automatic));
    const IdentityScanEntry scan = observe(chosen);
    const QString old = root + QStringLiteral("/old/a.nef");
    catalogueInactive(QStringLiteral("p1"), old, scan);
    catalogueAnew(*db, QStringLiteral("fresh"), scan);
    const IdentityInactiveRelinkCandidate candidate{QStringLiteral("p1"), old, chosen,
                                                    QStringLiteral("fresh")};
    ASSERT_EQ(IdentityInactiveRelink::candidates(*db, scan, options)->candidates, QList{candidate});
    const QStringList before = rows(*db, root);
    const QString locators = QString::number(db->loadIdentityLocators(QStringLiteral("fresh"))->size());
    const QStringList whole{QStringLiteral("p1 /new/a.nef active 4 ") + locators};
    db.reset();

    int oldStates = 0;
    int killedAfterWrites = 0;
    for (int killAt = 1; killAt < 500; ++killAt) {
        SCOPED_TRACE(killAt);
        EXPECT_EXIT(
            {
                auto child = Database::open(file);
                if (!child)
                    std::_Exit(2);
                IdentityLocatorProvider::Options killing = options;
                // Notes a kill that comes once the relink's writes are made and not committed.
                const auto noteWritten = [&] {
                    auto left = (*child)->prepare("SELECT COUNT(*) FROM assets WHERE id = 'fresh';");
                    if (left && left->step() == SQLITE_ROW && Database::columnInt(*left, 0) == 0)
                        (void)test::writePattern(file + QStringLiteral(".written-%1").arg(killAt), 1, 'w');
                };
                killing.mounts = std::make_shared<KillingMountLayer>(options.mounts, killAt, noteWritten);
                (void)IdentityInactiveRelink::confirm(**child, candidate, scan, QProcessEnvironment(),
                                                      killing);
                ::kill(::getpid(), SIGKILL); // returned: killed before anything else happens
            },
            ::testing::KilledBySignal(SIGKILL), "");
        auto reopened = Database::open(file);
        ASSERT_TRUE(reopened);
        const QStringList now = rows(**reopened, root);
        const QStringList journal = test::journalKinds(**reopened);
        if (now == before) {
            EXPECT_EQ(journal, QStringList());
            ++oldStates;
            killedAfterWrites += QFile::exists(file + QStringLiteral(".written-%1").arg(killAt));
            continue;
        }
        ASSERT_EQ(now, whole);
        EXPECT_EQ(journal, QStringList{"explicit_inactive_relink"});
        EXPECT_GE(oldStates, 4) << "every look the confirmation takes was a place to kill it";
        EXPECT_GE(killedAfterWrites, 1) << "no kill came between the writes and the commit";
        return;
    }
    FAIL() << "the confirmation never completed";
}

// The folder's count of decisions that wait: inactive photos with decisions whose file a scan
// catalogued anew, undecided, in the folder; nothing outside mode auto, where no relink is made.
TEST_F(IdentityInactiveRelinkTest, DecisionsWaitWhileTheirFileIsInTheFolderAsANewUndecidedPhoto)
{
    const IdentityScanEntry scan = observe(chosen);
    catalogueInactive(QStringLiteral("p1"), root + QStringLiteral("/old/a.nef"), scan);
    const auto waiting = [&](const QString& folder) {
        return IdentityInactiveRelink::waitingDecisions(*db, folder, QProcessEnvironment()).value_or(-1);
    };
    EXPECT_EQ(waiting(root), 0) << "the file is not catalogued anew yet";
    catalogueAnew(*db, QStringLiteral("fresh"), scan);
    EXPECT_EQ(waiting(root), 1);
    EXPECT_EQ(waiting(root + QStringLiteral("/old")), 0) << "the new photo lies in another folder";
    ASSERT_TRUE(db->setIdentityMode(IdentityMode::shadow));
    EXPECT_EQ(waiting(root), 0);
    ASSERT_TRUE(db->setIdentityMode(IdentityMode::automatic));
    ASSERT_TRUE(db->setCulling(QStringLiteral("fresh"), 1, std::nullopt, Pick::none, true));
    EXPECT_EQ(waiting(root), 0) << "the new photo has a decision of its own";
}
