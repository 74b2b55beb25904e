// What the reconcile decides when a folder's files look like catalogued photos from elsewhere, in
// mode auto, over real files and a fake mount table: files that are still in their old folder too
// are copies that take no decisions and wait for a quiet second look, re-checked right before the
// commit; a suggestion whose old files are partly still there opens the breaker; a confirmed offer
// that the folder no longer bears out is refused. Every time the catalogued photos keep their paths
// and decisions unless the merge applies.

#include "Identity/IdentityScanMergeSteps.h"
#include "IdentityTestSupport.h"
#include "Scan/ScanMergeService.h"
#include "Store/Database.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <unistd.h>

using namespace tarvo;

namespace {

using Error = IdentityReconcileDatabaseError;
using Veto = WholeFolderRelinkVeto;

const QStringList names{QStringLiteral("a.nef"), QStringLiteral("b.nef"), QStringLiteral("c.nef")};

// (path, location state, rating) of every catalogue row, in path order.
struct Row {
    QString path;
    QString state;
    std::int64_t rating = 0;
    bool operator==(const Row&) const = default;
};

class IdentityReconcileDecisions : public ::testing::Test {
public:
    // A rated shoot of three photos, merged in mode auto on an ext4 volume with a UUID.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = QDir(dir.path()).canonicalPath();
        shoot = root + QStringLiteral("/shoot");
        ASSERT_TRUE(QDir().mkpath(shoot));
        layer = test::fakeLayerWith(
            {root, QStringLiteral("ext4"), QStringLiteral("/dev/sdc1"), QStringLiteral("vol-uuid")});
        for (const QString& name : names)
            ASSERT_TRUE(test::writePattern(shoot + u'/' + name, 4096, name.at(0).toLatin1()));
        db = *Database::open(root + QStringLiteral("/cull.sqlite"));
        ASSERT_TRUE(db->setIdentityMode(IdentityMode::automatic));
        const auto first = merge(shoot);
        ASSERT_FALSE(first.mergeError) << qPrintable(first.mergeError->what());
        for (const Asset& asset : *first.scanned)
            ASSERT_TRUE(db->setCulling(asset.id, 4, std::nullopt, Pick::pick, true));
        rated = rows();
        ASSERT_EQ(rated.size(), 3);
    }

    ScanMergeService::ScanMergeResult merge(const QString& folder, std::function<bool()> watcher = quiet,
                                            std::optional<IdentityRelinkOffer> confirmed = std::nullopt) const
    {
        const ScanMergeService service(
            std::make_shared<IdentityScanMergeSteps>(IdentityLocatorProvider::Options{layer, nullptr, {}}));
        return service.scanAndUpsert(folder, db.get(), true, std::move(watcher), std::move(confirmed));
    }
    static bool quiet() { return true; }

    // The shoot's files hard-linked into `folder`: the same file objects in a second folder.
    void linkShootInto(const QString& folder, const QString& from) const
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString& name : names)
            ASSERT_EQ(::link(QFile::encodeName(from + u'/' + name).constData(),
                             QFile::encodeName(folder + u'/' + name).constData()),
                      0);
    }

    QList<Row> rows() const
    {
        QList<Row> list;
        auto statement = db->prepare(
            "SELECT last_known_path, location_state, rating FROM assets ORDER BY last_known_path;");
        EXPECT_TRUE(statement.has_value());
        while (statement && statement->step() == SQLITE_ROW)
            list.append({Database::columnText(*statement, 0).value_or(QString()),
                         Database::columnText(*statement, 1).value_or(QString()),
                         Database::columnInt(*statement, 2).value_or(-1)});
        return list;
    }
    QStringList journalKinds() const { return test::journalKinds(*db); }
    QJsonObject lastPayload() const { return test::lastJournalPayload(*db); }
    static Error errorOf(const ScanMergeService::ScanMergeResult& result)
    {
        EXPECT_TRUE(result.mergeError);
        if (!result.mergeError || !std::holds_alternative<Error>(result.mergeError->error))
            return {};
        return std::get<Error>(result.mergeError->error);
    }

    QTemporaryDir dir;
    QString root, shoot;
    std::shared_ptr<test::FakeMountLayer> layer;
    std::shared_ptr<Database> db;
    QList<Row> rated;
};

} // namespace

TEST_F(IdentityReconcileDecisions, FilesStillInTheirOldFolderAreCopiesThatWaitForAQuietSecondLook)
{
    const QString copy = root + QStringLiteral("/copy");
    linkShootInto(copy, shoot);

    // A watcher that saw changes: nothing is merged, and a retry is asked for.
    const auto noisy = merge(copy, [] { return false; });
    EXPECT_EQ(errorOf(noisy), Error::precommitVeto(Veto::watcherEvent));
    EXPECT_TRUE(noisy.retryIdentityScan);
    EXPECT_FALSE(noisy.relinkOffer);
    EXPECT_EQ(rows(), rated);

    // A quiet second look: the copies come in as new photos without decisions, nothing is offered,
    // and the originals keep their paths and decisions.
    const auto settled = merge(copy);
    ASSERT_FALSE(settled.mergeError) << qPrintable(settled.mergeError->what());
    EXPECT_FALSE(settled.relinkOffer);
    ASSERT_TRUE(settled.scanned);
    ASSERT_EQ(settled.scanned->size(), 3);
    for (const Asset& asset : *settled.scanned) {
        EXPECT_TRUE(asset.url.startsWith(copy + u'/')) << asset.url.toStdString();
        EXPECT_EQ(asset.rating, 0);
    }
    QList<Row> expected;
    for (const QString& name : names)
        expected.append({copy + u'/' + name, QStringLiteral("active"), 0});
    expected += rated;
    EXPECT_EQ(rows(), expected);
    EXPECT_FALSE(journalKinds().contains(QStringLiteral("conflict")));
    EXPECT_FALSE(*db->identityCircuitBreakerOpen());
}

TEST_F(IdentityReconcileDecisions, ACopysOriginalThatGoesJustBeforeTheCommitUndoesTheMerge)
{
    const QString copy = root + QStringLiteral("/copy");
    linkShootInto(copy, shoot);
    // The watcher is asked at the second look, before applying and right before the commit.
    int asked = 0;
    const auto result = merge(copy, [&] {
        if (++asked == 3) {
            EXPECT_TRUE(QFile::remove(shoot + QStringLiteral("/a.nef")));
        }
        return true;
    });
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(errorOf(result), Error::precommitVeto(Veto::sourceAvailabilityChanged));
    EXPECT_EQ(rows(), rated); // the copies' rows went with the rolled-back transaction
    EXPECT_EQ(journalKinds().back(), QStringLiteral("precommit_veto"));
}

TEST_F(IdentityReconcileDecisions, ASuggestionWhoseOldFilesArePartlyStillThereOpensTheBreaker)
{
    const QString copy = root + QStringLiteral("/copy");
    linkShootInto(copy, shoot);
    ASSERT_TRUE(QFile::remove(shoot + QStringLiteral("/b.nef"))); // one moved, two copied

    const auto result = merge(copy);
    EXPECT_EQ(errorOf(result),
              Error::conflicts({IdentityReconcileConflictReason::ambiguousRelinkSuggestion}));
    EXPECT_FALSE(result.relinkOffer);
    EXPECT_FALSE(result.retryIdentityScan);
    EXPECT_TRUE(*db->identityCircuitBreakerOpen());
    ASSERT_EQ(journalKinds().back(), QStringLiteral("conflict"));
    const QJsonArray conflicts = lastPayload().value(u"conflicts").toArray();
    ASSERT_EQ(conflicts.size(), 1);
    const QJsonObject conflict = conflicts.first().toObject();
    EXPECT_EQ(conflict.value(u"reason").toString(), QStringLiteral("ambiguousRelinkSuggestion"));
    EXPECT_EQ(conflict.value(u"scan_paths").toVariant().toStringList(),
              (QStringList{copy + QStringLiteral("/a.nef"), copy + QStringLiteral("/b.nef"),
                           copy + QStringLiteral("/c.nef")}));
    EXPECT_TRUE(conflict.value(u"catalog_asset_ids").toArray().isEmpty());
    EXPECT_EQ(rows(), rated);
}

TEST_F(IdentityReconcileDecisions, AConfirmedOfferTheFolderNoLongerBearsOutIsRefused)
{
    const QString moved = root + QStringLiteral("/moved");
    ASSERT_TRUE(QDir().rename(shoot, moved));
    const auto offered = merge(moved);
    ASSERT_TRUE(offered.relinkOffer);
    EXPECT_EQ(offered.relinkOffer->moves.size(), 3);
    EXPECT_EQ(errorOf(offered).kind, Error::Kind::relinkRequiresConfirmation);
    EXPECT_EQ(journalKinds().back(), QStringLiteral("explicit_relink_offer"));

    // Before the user confirms, the old folder is back (the same files): the moves became copies.
    linkShootInto(shoot, moved);
    const auto confirmed = merge(moved, quiet, offered.relinkOffer);
    EXPECT_EQ(errorOf(confirmed), Error::precommitVeto(Veto::changedSecondObservation));
    EXPECT_FALSE(confirmed.retryIdentityScan) << "an explicit confirmation is not retried";
    EXPECT_EQ(journalKinds().back(), QStringLiteral("precommit_veto"));
    EXPECT_EQ(rows(), rated);
}
