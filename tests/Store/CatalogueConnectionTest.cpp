#include "CatalogueTestSupport.h"
#include "Store/Database.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <sys/stat.h>

using namespace tarvo;

namespace {

mode_t permissions(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

} // namespace

TEST(CatalogueConnection, InMemoryCatalogueIsMigratedLikeAFile)
{
    auto db = Database::open(std::nullopt);
    ASSERT_TRUE(db) << db.error().what().toStdString();
    EXPECT_FALSE((*db)->storeURL());
    auto version = (*db)->prepare("PRAGMA user_version;");
    ASSERT_TRUE(version);
    ASSERT_EQ(version->step(), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(*version, 0), 6);
}

TEST(CatalogueConnection, NewFileIsOwnerOnlyWithItsWalAndSharedMemory)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cull.sqlite"));
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().what().toStdString();
    ASSERT_TRUE((*db)->recordRecentFolder(dir.path(), 1)); // a write, so the WAL exists
    EXPECT_EQ(permissions(path), 0600u);
    EXPECT_EQ(permissions(path + QStringLiteral("-wal")), 0600u);
    EXPECT_EQ(permissions(path + QStringLiteral("-shm")), 0600u);
}

TEST(CatalogueConnection, OpenFailuresAreCodeOneNamingThePath)
{
    QTemporaryDir dir;
    const QString missingFolder = dir.filePath(QStringLiteral("missing/cull.sqlite"));
    const QString target = dir.filePath(QStringLiteral("real.sqlite"));
    const QString link = dir.filePath(QStringLiteral("link.sqlite"));
    ASSERT_TRUE(Database::open(target));
    ASSERT_TRUE(QFile::link(target, link));

    for (const QString& path : {missingFolder, link}) {
        auto db = Database::open(path);
        ASSERT_FALSE(db) << path.toStdString();
        EXPECT_TRUE(db.error().isCatalogueError());
        EXPECT_EQ(db.error().domain(), QStringLiteral("Tarvo.Database"));
        EXPECT_EQ(db.error().code(), 1);
        EXPECT_TRUE(
            db.error().what().startsWith(QStringLiteral("sqlite3_open(") + path + QStringLiteral("): ")))
            << db.error().what().toStdString();
    }
}

TEST(CatalogueConnection, StatementErrorsCarryContextAndSqliteMessage)
{
    auto db = *Database::open(std::nullopt);

    auto prepared = db->prepare("SELECT nope FROM nowhere;");
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().code(), 2);
    EXPECT_EQ(prepared.error().what(),
              QStringLiteral("prepare failed for: SELECT nope FROM nowhere;: no such table: nowhere"));

    // A failed script repeats SQLite's text around ": ".
    auto script = db->exec("CREATE TABLE t (x); CREATE TABLE t (x);");
    ASSERT_FALSE(script);
    EXPECT_EQ(script.error().what(), QStringLiteral("table t already exists: table t already exists"));

    // A failure that is not SQLite's still ends with whatever SQLite reports at that moment.
    auto culling = db->setCulling(QStringLiteral("unknown"), 3, std::nullopt, Pick::none, true);
    ASSERT_FALSE(culling);
    EXPECT_EQ(culling.error().code(), 2);
    EXPECT_TRUE(culling.error().what().startsWith(QStringLiteral("setCulling matched no asset row: ")));
}

TEST(CatalogueConnection, LockIsRecursiveForTheThreadThatHoldsIt)
{
    auto db = *Database::open(std::nullopt);
    const bool recorded = db->withConnectionLock([&] {
        // A caller holding the lock may still call public operations.
        return db->recordRecentFolder(QStringLiteral("/a"), 1).has_value() &&
               db->recentFolders(10)->size() == 1;
    });
    EXPECT_TRUE(recorded);
}
