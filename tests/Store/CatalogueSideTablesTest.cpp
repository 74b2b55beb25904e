/*
 * Tests the records a catalogue keeps beside its assets: recent folders with their resume points,
 * XMP sidecar provenance and the identity mode. Some tests use a catalogue opened without a path
 * and go through Database alone. Others use a file, so that a RawConnection can plant exact
 * timestamps or odd values for Database to read back; it must register writer version 6 before
 * writing. Within a test the steps build on each other, so their order matters.
 */
#include "CatalogueTestSupport.h"
#include "Store/Database.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace tarvo;

namespace {

std::shared_ptr<Database> memoryCatalogue()
{
    auto db = Database::open(std::nullopt);
    // GoogleTest's ASSERT macros return void on failure, so they can't be used in a function that
    // returns a value.
    EXPECT_TRUE(db);
    return *db;
}

} // namespace

TEST(CatalogueRecents, RecordingKeepsCountsAndKeysByCanonicalPath)
{
    QTemporaryDir dir;
    // The folder has to exist, because canonicalPath() returns an empty string for a missing path.
    // It also resolves links, so the expected key holds even if the temporary directory sits
    // behind one.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("a/b"))));
    const QString plain = QDir(dir.filePath(QStringLiteral("a/b"))).canonicalPath();
    const QString dotted = dir.path() + QStringLiteral("/a/b/../b");
    auto db = memoryCatalogue();

    ASSERT_TRUE(db->recordRecentFolder(dotted, 120));
    const double firstOpened = db->recentFolders(10)->front().lastOpened;
    // A count of nullopt must not erase the stored 120, and this other spelling must land on the
    // same row, leaving one folder.
    ASSERT_TRUE(db->recordRecentFolder(plain, std::nullopt));
    auto folders = *db->recentFolders(10);
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0].url, plain);
    EXPECT_EQ(folders[0].assetCount, 120);
    // Greater or equal, since two calls close together may read the same clock value.
    EXPECT_GE(folders[0].lastOpened, firstOpened);
    EXPECT_TRUE(folders[0].isAvailable());

    // The resume point round-trips through any path naming the folder.
    EXPECT_EQ(*db->lastAsset(plain), std::nullopt);
    ASSERT_TRUE(db->setLastAsset(dotted, QStringLiteral("abc")));
    EXPECT_EQ(*db->lastAsset(plain), QStringLiteral("abc"));
    // A quarantine id is not taken as a resume point: the call succeeds but "abc" stays. Passing
    // nullopt, by contrast, clears it.
    ASSERT_TRUE(db->setLastAsset(plain, IdentityCatalogID::quarantineID(QStringLiteral("/x"))));
    EXPECT_EQ(*db->lastAsset(plain), QStringLiteral("abc"));
    ASSERT_TRUE(db->setLastAsset(plain, std::nullopt));
    EXPECT_EQ(*db->lastAsset(plain), std::nullopt);

    // A folder never recorded gets no resume point, and removing it is no error.
    const QString never = dir.filePath(QStringLiteral("never"));
    ASSERT_TRUE(db->setLastAsset(never, QStringLiteral("abc")));
    EXPECT_EQ(*db->lastAsset(never), std::nullopt);
    EXPECT_TRUE(db->removeRecentFolder(never));
    ASSERT_TRUE(db->removeRecentFolder(dotted));
    EXPECT_TRUE(db->recentFolders(10)->isEmpty());
}

TEST(CatalogueRecents, NewestFirstWithinTheLimit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cull.sqlite"));
    ASSERT_TRUE(Database::open(path));
    {
        test::RawConnection raw(path);
        raw.registerWriterVersion(6);
        // The rows get last_opened 1000 to 1011. With a limit of 10 the newest, /f11, comes first,
        // /f2 comes last, and /f1 and /f0 drop out. The row for /f11 has a NULL count, to check
        // that it reads back as nullopt and not 0.
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(raw.exec("INSERT INTO recent_folders (path, last_opened, asset_count) VALUES ('/f" +
                               QByteArray::number(i) + "', " + QByteArray::number(1000 + i) + ", " +
                               (i == 11 ? QByteArray("NULL") : QByteArray::number(i)) + ");"),
                      std::nullopt);
    }
    auto db = *Database::open(path);
    auto folders = *db->recentFolders(10);
    ASSERT_EQ(folders.size(), 10);
    EXPECT_EQ(folders.front().url, QStringLiteral("/f11"));
    EXPECT_EQ(folders.front().assetCount, std::nullopt);
    EXPECT_EQ(folders.back().url, QStringLiteral("/f2"));

    const RecentFolder gone{dir.filePath(QStringLiteral("gone")), 1, 3};
    EXPECT_FALSE(gone.isAvailable());
    EXPECT_EQ(*RecentFolder::fromJson(gone.toJson()), gone);
    const RecentFolder uncounted{QStringLiteral("/x"), 1, std::nullopt};
    // An unknown count leaves the key out of the JSON altogether.
    EXPECT_FALSE(uncounted.toJson().contains(QStringLiteral("assetCount")));
}

TEST(CatalogueProvenance, RoundTripClampsAndSkipsQuarantinedPhotos)
{
    auto db = memoryCatalogue();
    const QString quarantined = IdentityCatalogID::quarantineID(QStringLiteral("/s/q.nef"));
    // A batch holding just a quarantined photo still succeeds. The next batch mixes one with
    // ordinary rows, which must be stored all the same.
    ASSERT_TRUE(db->upsertXmpProvenance({{QStringLiteral("/s/q.xmp"), quarantined, 3, std::nullopt, 1}}));
    // Ratings are clamped into the range -1 to 5: 7 comes back as 5 and -3 as -1.
    ASSERT_TRUE(db->upsertXmpProvenance({
        {QStringLiteral("/s/a.xmp"), QStringLiteral("a"), 7, LabelColor::blue, 10},
        {QStringLiteral("/s/b.xmp"), QStringLiteral("b"), -3, std::nullopt, 20},
        {QStringLiteral("/s/q.xmp"), quarantined, 3, std::nullopt, 1},
    }));
    QStringList paths;
    // 2000 unknown paths plus three named ones check that a long list loads and that paths without
    // a row are left out. The result has two rows, since the quarantined one was not stored.
    for (int i = 0; i < 2000; ++i)
        paths.append(QStringLiteral("/s/none%1.xmp").arg(i));
    paths << QStringLiteral("/s/a.xmp") << QStringLiteral("/s/b.xmp") << QStringLiteral("/s/q.xmp");
    auto rows = *db->loadXmpProvenance(paths);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.value(QStringLiteral("/s/a.xmp")),
              (XmpProvenance{QStringLiteral("/s/a.xmp"), QStringLiteral("a"), 5, LabelColor::blue, 10}));
    EXPECT_EQ(rows.value(QStringLiteral("/s/b.xmp")).rating, -1);
    EXPECT_EQ(rows.value(QStringLiteral("/s/b.xmp")).label, std::nullopt);

    // Writing the same sidecar path again replaces the whole row, so the blue label is gone and
    // not kept from before.
    ASSERT_TRUE(
        db->upsertXmpProvenance({{QStringLiteral("/s/a.xmp"), QStringLiteral("a2"), 1, std::nullopt, 11}}));
    EXPECT_EQ(db->loadXmpProvenance({QStringLiteral("/s/a.xmp")})->value(QStringLiteral("/s/a.xmp")),
              (XmpProvenance{QStringLiteral("/s/a.xmp"), QStringLiteral("a2"), 1, std::nullopt, 11}));
    // Deleting a path that has no row is not an error. Of the two stored rows, b.xmp remains.
    ASSERT_TRUE(db->deleteXmpProvenance({QStringLiteral("/s/a.xmp"), QStringLiteral("/s/none.xmp")}));
    EXPECT_EQ(db->loadXmpProvenance(paths)->size(), 1);
    EXPECT_TRUE(db->loadXmpProvenance({})->isEmpty());
}

TEST(CatalogueProvenance, LenientReadsOfStoredValues)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cull.sqlite"));
    ASSERT_TRUE(Database::open(path));
    {
        test::RawConnection raw(path);
        raw.registerWriterVersion(6);
        // The values follow the column order: sidecar path, asset id, rating, label, time. The
        // NULL id should read as an empty string, and a label text that names no known colour as
        // no label.
        ASSERT_EQ(raw.exec("INSERT INTO xmp_provenance VALUES ('/s/x.xmp', NULL, 2, 'Mauve', 3);"),
                  std::nullopt);
    }
    auto db = *Database::open(path);
    const XmpProvenance row =
        db->loadXmpProvenance({QStringLiteral("/s/x.xmp")})->value(QStringLiteral("/s/x.xmp"));
    EXPECT_EQ(row.assetID, QString());
    EXPECT_EQ(row.label, std::nullopt);
}

TEST(CatalogueIdentityMode, StoredValueThenEnvironment)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cull.sqlite"));
    auto db = *Database::open(path);
    // The environment is passed in, so the result doesn't depend on the variables of the process
    // running the tests. A null value leaves the variable unset.
    const auto withMode = [](const char* value) {
        QProcessEnvironment environment;
        if (value)
            environment.insert(QStringLiteral("TARVO_IDENTITY_MODE"), QString::fromUtf8(value));
        return environment;
    };
    EXPECT_EQ(*db->identityMode(withMode(nullptr)), IdentityMode::off);
    // A valid variable overrides the stored "off". "Auto" with a capital is not recognised, so the
    // stored value applies again.
    EXPECT_EQ(*db->identityMode(withMode("shadow")), IdentityMode::shadow);
    EXPECT_EQ(*db->identityMode(withMode("Auto")), IdentityMode::off);

    test::RawConnection raw(path);
    raw.registerWriterVersion(6);
    // db stays open during this change, so the next call has to read the setting from the file.
    // The error names the stored text although the variable says "auto", so the variable does not
    // hide a bad stored value.
    ASSERT_EQ(raw.exec("UPDATE identity_settings SET value = 'sometimes';"), std::nullopt);
    auto invalid = db->identityMode(withMode("auto"));
    ASSERT_FALSE(invalid);
    ASSERT_TRUE(invalid.error().identity());
    EXPECT_EQ(invalid.error().identity()->kind, IdentityDatabaseError::Kind::invalidIdentityMode);
    EXPECT_EQ(invalid.error().identity()->text, QStringLiteral("sometimes"));
}
