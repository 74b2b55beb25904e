// Sidecar provenance and recent folders following a move, on real sidecar files and a real catalogue.
#include "Identity/IdentityRelocationFollowUp.h"
#include "IdentityTestSupport.h"
#include "Scan/SidecarFile.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sqlite3.h>

using namespace tarvo;

namespace {

using Result = IdentityProvenanceRelocationResult;

bool writeSidecar(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("<x:xmpmeta/>") > 0;
}

// One row per sidecar path with its owner (none for NULL) and recorded time, in path order.
QStringList provenanceRows(Database& db)
{
    auto statement = db.prepare("SELECT sidecar_path, asset_id FROM xmp_provenance ORDER BY sidecar_path;");
    QStringList rows;
    while (statement->step() == SQLITE_ROW)
        rows.append(Database::columnText(*statement, 0).value_or(QString()) + QStringLiteral("=") +
                    Database::columnText(*statement, 1).value_or(QStringLiteral("NULL")));
    return rows;
}

} // namespace

TEST(IdentityRelocationFollowUp, ProvenanceMovesOnlyWithAnUntouchedMovedSidecar)
{
    const test::TrustedVolumeTree tree;
    ASSERT_TRUE(QDir().mkpath(tree.root + QStringLiteral("/old")));
    ASSERT_TRUE(QDir().mkpath(tree.root + QStringLiteral("/new")));
    const auto oldPhoto = [&](const char* name) -> QString {
        return tree.root + QStringLiteral("/old/") + name + ".nef";
    };
    const auto newPhoto = [&](const char* name) -> QString {
        return tree.root + QStringLiteral("/new/") + name + ".nef";
    };
    const auto oldSidecar = [&](const char* name) { return SidecarFile::sidecarURL(oldPhoto(name)); };
    const auto newSidecar = [&](const char* name) { return SidecarFile::sidecarURL(newPhoto(name)); };
    ASSERT_EQ(newSidecar("m"), tree.root + QStringLiteral("/new/m.xmp"));

    struct Case {
        const char* id;
        bool newSidecarExists;
        bool oldSidecarExists;
        double recordedOffsetMs;         // recorded time minus the new sidecar's
        std::optional<QString> owner;    // of the old sidecar's row
        bool destinationRowOwnedByPhoto; // a row already at the new sidecar path
        const char* reason;              // nothing: the row moves
    };
    const QString self = QStringLiteral("self");
    const Case cases[] = {
        {"moved", true, false, 0.999, self, false, nullptr},
        {"owner", true, false, 0, QStringLiteral("another"), false, "source_owner_mismatch"},
        {"orphan", true, false, 0, std::nullopt, false, "source_owner_mismatch"},
        {"left", false, false, 0, self, false, "destination_sidecar_missing"},
        {"edited", true, false, 1.0, self, false, "destination_revision_mismatch"},
        {"copied", true, true, 0, self, false, "source_sidecar_present"},
        {"claimed", true, false, 0, self, true, "destination_provenance_collision"},
    };
    auto db = *Database::open(std::nullopt);
    QList<IdentityRelinkMove> moves;
    Result expected;
    QStringList expectedRows;
    for (const Case& c : cases) {
        const QString id = QString::fromUtf8(c.id);
        ASSERT_TRUE(!c.newSidecarExists || writeSidecar(newSidecar(c.id)));
        ASSERT_TRUE(!c.oldSidecarExists || writeSidecar(oldSidecar(c.id)));
        const double recorded =
            SidecarFile::mtimeMsOrNil(newSidecar(c.id)).value_or(1000) + c.recordedOffsetMs;
        ASSERT_TRUE(db->upsertXmpProvenance({{oldSidecar(c.id), id, 3, std::nullopt, recorded}}));
        if (c.owner != self) {
            auto owner = db->prepare("UPDATE xmp_provenance SET asset_id = ?2 WHERE sidecar_path = ?1;");
            Database::bindText(*owner, 1, oldSidecar(c.id));
            Database::bindText(*owner, 2, c.owner);
            owner->step();
        }
        if (c.destinationRowOwnedByPhoto) {
            ASSERT_TRUE(db->upsertXmpProvenance({{newSidecar(c.id), id, 1, std::nullopt, recorded}}));
        }
        moves.append({id, oldPhoto(c.id), newPhoto(c.id)});
        if (!c.reason) {
            expected.rewrites.append({id, oldSidecar(c.id), newSidecar(c.id)});
            expectedRows.append(newSidecar(c.id) + QStringLiteral("=") + id);
            continue;
        }
        expected.untrusted.append({id, oldSidecar(c.id), newSidecar(c.id), QString::fromUtf8(c.reason)});
        expectedRows.append(oldSidecar(c.id) + QStringLiteral("=") +
                            (c.owner == self ? id : c.owner.value_or(QStringLiteral("NULL"))));
        if (c.destinationRowOwnedByPhoto) // claims the photo without proof, so it loses its owner
            expectedRows.append(newSidecar(c.id) + QStringLiteral("=NULL"));
    }
    // A photo without provenance, and one whose two names give one sidecar, change nothing.
    moves.append({QStringLiteral("none"), oldPhoto("none"), newPhoto("none")});
    ASSERT_TRUE(db->upsertXmpProvenance(
        {{tree.root + QStringLiteral("/old/case.xmp"), QStringLiteral("case"), 2, std::nullopt, 1}}));
    moves.append({QStringLiteral("case"), tree.root + QStringLiteral("/old/case.NEF"),
                  tree.root + QStringLiteral("/old/case.nef")});
    expectedRows.append(tree.root + QStringLiteral("/old/case.xmp=case"));

    auto transaction = db->beginWrite();
    ASSERT_TRUE(transaction);
    const auto result = IdentityRelocationFollowUp::rewriteRelocationProvenance(*transaction, moves);
    ASSERT_TRUE(transaction->commit());
    ASSERT_TRUE(result) << qPrintable(result.error().what());
    EXPECT_EQ(result->rewrites, expected.rewrites);
    EXPECT_EQ(result->untrusted, expected.untrusted);
    expectedRows.sort();
    EXPECT_EQ(provenanceRows(*db).join(u'\n').toStdString(), expectedRows.join(u'\n').toStdString());
}

TEST(IdentityRelocationFollowUp, ARelinkedFolderTakesOverTheRecentEntry)
{
    struct Recent {
        const char* path;
        double opened;
        std::optional<QString> cursor;
    };
    struct Case {
        const char* name;
        QList<Recent> before;
        std::variant<bool, IdentityReconcileDatabaseError> outcome;
        QStringList after; // path|opened|count|cursor
    };
    const auto veto =
        IdentityReconcileDatabaseError::precommitVeto(WholeFolderRelinkVeto::destinationCollision);
    const Case cases[] = {
        {"only the source is recent", {{"/a", 10, "m1"}}, true, {"/b|10|2|m1"}},
        {"a source cursor outside the move is dropped", {{"/a", 10, "x"}}, true, {"/b|10|2|"}},
        {"the later opening supplies the cursor", {{"/a", 10, "m1"}, {"/b", 20, "m2"}}, true, {"/b|20|2|m2"}},
        {"equal openings prefer the source", {{"/a", 20, "m1"}, {"/b", 20, "m2"}}, true, {"/b|20|2|m1"}},
        {"a destination cursor outside the move vetoes",
         {{"/a", 10, "m1"}, {"/b", 20, "x"}},
         veto,
         {"/a|10||m1", "/b|20||x"}},
        {"a source that is no recent folder", {{"/b", 20, "x"}}, false, {"/b|20||x"}},
    };
    const WholeFolderRelinkPackage package(
        QStringLiteral("/a"), QStringLiteral("/b"),
        {{QStringLiteral("m1"), QStringLiteral("/a/1.nef"), QStringLiteral("/b/1.nef")},
         {QStringLiteral("m2"), QStringLiteral("/a/2.nef"), QStringLiteral("/b/2.nef")}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = *Database::open(std::nullopt);
        for (const Recent& recent : c.before) {
            auto insert = db->prepare(
                "INSERT INTO recent_folders (path, last_opened, last_asset_id) VALUES (?1, ?2, ?3);");
            Database::bindText(*insert, 1, QString::fromUtf8(recent.path));
            Database::bindDouble(*insert, 2, recent.opened);
            Database::bindText(*insert, 3, recent.cursor);
            ASSERT_EQ(insert->step(), SQLITE_DONE);
        }
        auto transaction = db->beginWrite();
        ASSERT_TRUE(transaction);
        const auto migrated = IdentityRelocationFollowUp::migrateRecentFolder(*transaction, package);
        if (migrated)
            ASSERT_TRUE(transaction->commit());
        else
            transaction->rollback();
        if (const bool* flag = std::get_if<bool>(&c.outcome)) {
            ASSERT_TRUE(migrated);
            EXPECT_EQ(*migrated, *flag);
        } else {
            ASSERT_FALSE(migrated);
            EXPECT_EQ(std::get<IdentityReconcileDatabaseError>(migrated.error()),
                      std::get<IdentityReconcileDatabaseError>(c.outcome));
        }
        auto rows = db->prepare(
            "SELECT path, last_opened, asset_count, last_asset_id FROM recent_folders ORDER BY path;");
        QStringList after;
        while (rows->step() == SQLITE_ROW)
            after.append(QStringList{
                Database::columnText(*rows, 0).value_or(QString()),
                QString::number(Database::columnDouble(*rows, 1).value_or(-1)),
                Database::columnInt(*rows, 2) ? QString::number(*Database::columnInt(*rows, 2)) : QString(),
                Database::columnText(*rows, 3).value_or(QString())}
                             .join(u'|'));
        EXPECT_EQ(after, c.after);
    }
    auto db = *Database::open(std::nullopt);
    auto transaction = db->beginWrite();
    ASSERT_TRUE(transaction);
    EXPECT_EQ(IdentityRelocationFollowUp::migrateRecentFolder(
                  *transaction, WholeFolderRelinkPackage(QStringLiteral("/a"), QStringLiteral("/a"), {})),
              false);
}
