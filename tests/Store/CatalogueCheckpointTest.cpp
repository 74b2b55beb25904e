/*
 * Tests the copy that Database::open leaves beside a catalogue before it migrates it: what the
 * copy holds, when a copy already there is accepted, and what makes the open stop. The cases build
 * a catalogue in a temporary folder, open it through Database, and inspect or alter the files on
 * disk through a RawConnection. Some make the migration fail once the copy exists, so the
 * catalogue stays at version 5 and the next open has to judge the copy left by the one before. The
 * content fingerprint ties a copy to its source, and one case tests it alone.
 */
#include "CatalogueTestSupport.h"
#include "Store/Database.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace tarvo;
using test::RawConnection;

namespace {

QString cataloguePath(const QTemporaryDir& dir)
{
    return dir.filePath(QStringLiteral("cull.sqlite"));
}

// Returns an empty string when the fingerprint cannot be computed. Two failures would therefore
// compare equal, so tests first check a result for 64 characters and only then compare others with
// it.
QString fingerprintOf(const QString& path)
{
    RawConnection raw(path, true);
    auto fingerprint = Database::checkpointContentFingerprint(raw.get());
    return fingerprint ? *fingerprint : QString();
}

// Hidden and system entries are listed as well, so a leftover working file whose name starts with
// a dot still fails the tests.
QStringList pendingFiles(const QTemporaryDir& dir)
{
    return QDir(dir.path())
        .entryList({QStringLiteral("*.pending-*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// A view under the name of a table the migration drops makes it fail after the checkpoint.
void breakMigrationAfterCheckpoint(const QString& path)
{
    RawConnection raw(path);
    // ASSERT_EQ returns from this helper alone. The failure is recorded, but the calling test
    // carries on.
    ASSERT_EQ(raw.exec("CREATE VIEW relink_journal AS SELECT 1;"), std::nullopt);
}

// Empty means that the open succeeded. The result is local, so the test keeps no connection of its
// own when it goes on to change the files.
QString openError(const QString& path)
{
    auto db = Database::open(path);
    return db ? QString() : db.error().what();
}

} // namespace

TEST(CatalogueCheckpoint, VersionFiveGetsAVerifiedCopyBesideIt)
{
    QTemporaryDir dir;
    const QString path = cataloguePath(dir);
    test::buildLegacyCatalogue(path, 5);
    // Taken before the open, because the open migrates this same file and changes its content.
    const QString sourceFingerprint = fingerprintOf(path);
    ASSERT_EQ(sourceFingerprint.size(), 64);

    ASSERT_TRUE(Database::open(path));
    const QString checkpoint = Database::preV6CheckpointURL(path);
    ASSERT_TRUE(QFile::exists(checkpoint));
    EXPECT_TRUE(pendingFiles(dir).isEmpty());

    RawConnection copy(checkpoint, true);
    EXPECT_EQ(copy.integer("PRAGMA user_version;"), 5);
    // In delete mode the copy needs no write-ahead log beside it to be complete.
    EXPECT_EQ(copy.scalar("PRAGMA journal_mode;"), QStringLiteral("delete"));
    EXPECT_EQ(copy.integer("SELECT count(*) FROM assets WHERE rating <> 0;"), 2);
    EXPECT_EQ(copy.scalar("SELECT source_content_fingerprint FROM __tarvo_pre_v6_checkpoint_metadata;"),
              sourceFingerprint);
    EXPECT_EQ(copy.scalar("SELECT source_path FROM __tarvo_pre_v6_checkpoint_metadata;"), path);
    EXPECT_EQ(copy.integer("SELECT source_user_version FROM __tarvo_pre_v6_checkpoint_metadata;"), 5);
    // The copy's own fingerprint leaves its metadata table out, so it matches its source.
    EXPECT_EQ(fingerprintOf(checkpoint), sourceFingerprint);
    // The live catalogue never holds the metadata table.
    EXPECT_EQ(RawConnection(path, true)
                  .integer("SELECT count(*) FROM sqlite_master WHERE name = "
                           "'__tarvo_pre_v6_checkpoint_metadata';"),
              0);
}

// Three opens share one checkpoint: the first takes it and then fails, the second must accept it
// as it is, and the third must refuse it because the source has changed.
TEST(CatalogueCheckpoint, ExistingCheckpointIsValidatedNotRemade)
{
    QTemporaryDir dir;
    const QString path = cataloguePath(dir);
    test::buildLegacyCatalogue(path, 5);
    breakMigrationAfterCheckpoint(path);
    const QString first = openError(path);
    // This is SQLite's own text for a DROP TABLE that meets a view, so it proves that the open got
    // past the checkpoint and into the migration.
    EXPECT_TRUE(first.startsWith(QStringLiteral("use DROP VIEW"))) << first.toStdString();
    const QString checkpoint = Database::preV6CheckpointURL(path);
    ASSERT_TRUE(QFile::exists(checkpoint));
    // The value kept is the modification time; a checkpoint written again by the second open would
    // show a later one.
    const auto inode = QFileInfo(checkpoint).lastModified();

    // The catalogue is unchanged (rolled back): the checkpoint validates and the same DDL
    // failure comes back, not a checkpoint error.
    EXPECT_EQ(openError(path), first);
    EXPECT_EQ(QFileInfo(checkpoint).lastModified(), inode);
    EXPECT_EQ(RawConnection(path, true).integer("PRAGMA user_version;"), 5);

    // A catalogue changed after its checkpoint was taken cannot be migrated while it is there.
    ASSERT_EQ(RawConnection(path).exec("DROP VIEW relink_journal; UPDATE assets SET rating = 5;"),
              std::nullopt);
    EXPECT_EQ(openError(path),
              QStringLiteral("pre-v6 catalog checkpoint failed: existing checkpoint belongs to a "
                             "different source catalog"));
    EXPECT_TRUE(pendingFiles(dir).isEmpty());
}

// Something already occupies the checkpoint's name before the first open. The open must neither
// replace it nor migrate without a checkpoint, so the catalogue stays at version 5.
TEST(CatalogueCheckpoint, CheckpointNameThatIsNotARegularFileStopsTheOpen)
{
    for (bool asLink : {true, false}) {
        QTemporaryDir dir;
        const QString path = cataloguePath(dir);
        test::buildLegacyCatalogue(path, 5);
        const QString checkpoint = Database::preV6CheckpointURL(path);
        if (asLink)
            ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), checkpoint));
        else
            ASSERT_TRUE(QDir().mkdir(checkpoint));
        EXPECT_EQ(openError(path),
                  QStringLiteral("pre-v6 catalog checkpoint failed: existing checkpoint is not a "
                                 "regular file: ") +
                      checkpoint);
        EXPECT_EQ(RawConnection(path, true).integer("PRAGMA user_version;"), 5);
    }
}

// Each row starts from a genuine checkpoint, alters one thing in it and opens again. The source is
// not touched between the two opens, so the alteration alone decides the outcome.
TEST(CatalogueCheckpoint, ForeignOrAlteredCheckpointsAreRefused)
{
    struct Case {
        const char* name;
        std::function<void(const QString& path, const QString& checkpoint)> tamper;
        QString message; // empty: accepted
    };
    const std::vector<Case> cases{
        {"other source version",
         [](const QString&, const QString& checkpoint) {
             ASSERT_EQ(RawConnection(checkpoint).exec("PRAGMA user_version = 4;"), std::nullopt);
         },
         QStringLiteral("checkpoint user_version v4 does not match source v5")},
        {"version six",
         [](const QString&, const QString& checkpoint) {
             ASSERT_EQ(RawConnection(checkpoint).exec("PRAGMA user_version = 6;"), std::nullopt);
         },
         QStringLiteral("checkpoint user_version v6 does not match source v5")},
        {"other inode",
         [](const QString&, const QString& checkpoint) {
             // The content still matches here; only the recorded identity of the source file is
             // off, and that is enough for a refusal.
             ASSERT_EQ(RawConnection(checkpoint)
                           .exec("UPDATE __tarvo_pre_v6_checkpoint_metadata SET "
                                 "source_inode = source_inode + 1;"),
                       std::nullopt);
         },
         QStringLiteral("existing checkpoint belongs to a different source catalog")},
        {"only the recorded size differs",
         [](const QString&, const QString& checkpoint) {
             // The one alteration that is accepted: a different recorded size does not make the
             // checkpoint foreign while the rest agrees.
             ASSERT_EQ(RawConnection(checkpoint)
                           .exec("UPDATE __tarvo_pre_v6_checkpoint_metadata SET "
                                 "source_file_size = 1;"),
                       std::nullopt);
         },
         QString()},
        {"one value changed",
         [](const QString&, const QString& checkpoint) {
             // The metadata still names the right source, so only a fingerprint computed from the
             // copy's actual rows can reveal this change.
             ASSERT_EQ(RawConnection(checkpoint).exec("UPDATE assets SET rating = 0 WHERE rating = 4;"),
                       std::nullopt);
         },
         QStringLiteral("checkpoint content does not match its source catalog")},
        {"no metadata",
         [](const QString&, const QString& checkpoint) {
             ASSERT_EQ(RawConnection(checkpoint).exec("DROP TABLE __tarvo_pre_v6_checkpoint_metadata;"),
                       std::nullopt);
         },
         QStringLiteral("checkpoint has no valid source-identity metadata")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = cataloguePath(dir);
        test::buildLegacyCatalogue(path, 5);
        breakMigrationAfterCheckpoint(path);
        // This open has to fail after taking the checkpoint. Had it succeeded, the catalogue would
        // be migrated and the second open would have no reason to look at the copy.
        ASSERT_FALSE(openError(path).isEmpty());
        const QString checkpoint = Database::preV6CheckpointURL(path);
        c.tamper(path, checkpoint);
        const QString error = openError(path);
        if (c.message.isEmpty()) // accepted: the migration goes on to its own failure
            EXPECT_TRUE(error.startsWith(QStringLiteral("use DROP VIEW"))) << error.toStdString();
        else
            EXPECT_EQ(error, QStringLiteral("pre-v6 catalog checkpoint failed: ") + c.message);
        EXPECT_TRUE(pendingFiles(dir).isEmpty());
    }
}

TEST(CatalogueCheckpoint, FingerprintFollowsContentAndQuotesTableNames)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.sqlite"));
    // The table is called odd"name, with the quote doubled in SQL. A fingerprint that put table
    // names into its queries unescaped would fail on it.
    ASSERT_EQ(RawConnection(path).exec(
                  "CREATE TABLE \"odd\"\"name\" (v); INSERT INTO \"odd\"\"name\" VALUES (1), ('x');"),
              std::nullopt);
    const QString base = fingerprintOf(path);
    ASSERT_EQ(base.size(), 64);
    EXPECT_EQ(fingerprintOf(path), base);

    // Each change is applied, must alter the fingerprint, and is then undone, which must bring the
    // first fingerprint back. The result thus depends on the logical content and not on the bytes
    // of the file, which the writes alter.
    struct Change {
        const char* name;
        const char* forward;
        const char* back;
    };
    for (const Change& change :
         {Change{"row value", "UPDATE \"odd\"\"name\" SET v = 2 WHERE v = 1;",
                 "UPDATE \"odd\"\"name\" SET v = 1 WHERE v = 2;"},
          Change{"storage class", "UPDATE \"odd\"\"name\" SET v = 1.0 WHERE v = 1;",
                 "UPDATE \"odd\"\"name\" SET v = 1 WHERE v = 1.0;"},
          Change{"schema", "CREATE INDEX i ON \"odd\"\"name\" (v);", "DROP INDEX i;"}}) {
        SCOPED_TRACE(change.name);
        ASSERT_EQ(RawConnection(path).exec(change.forward), std::nullopt);
        EXPECT_NE(fingerprintOf(path), base);
        ASSERT_EQ(RawConnection(path).exec(change.back), std::nullopt);
        EXPECT_EQ(fingerprintOf(path), base);
    }
}

// A link is acceptable in the folder part of the path. The catalogue is reached through "via", and
// its checkpoint must turn up in the folder that "via" points to.
TEST(CatalogueCheckpoint, LinkedFolderAboveTheCatalogueIsFine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkdir(dir.filePath(QStringLiteral("real"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("via"))));
    const QString path = dir.filePath(QStringLiteral("via/cull.sqlite"));
    // Starting from version 1 also shows that checkpoints are not limited to version 5 sources.
    test::buildLegacyCatalogue(path, 1);
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().what().toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("real/cull.sqlite.pre-v6"))));
}
