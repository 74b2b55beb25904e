#include "CatalogueTestSupport.h"
#include "Store/Database.h"
#include "support/CatalogueReads.h"
#include "support/DamagedCatalogue.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <functional>
#include <future>
#include <mutex>
#include <vector>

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

// A catalogue whose decisions sit in its write-ahead log opens with them all; one whose main file
// is damaged, or that a newer version wrote, is refused before anything is written, and its three
// files stay byte for byte as they were, so that the decisions in the log can still be rescued.
TEST(CatalogueConnection, ADamagedCatalogueIsRefusedAndLeftAsItWasWithItsLog)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cull.sqlite"));

    ASSERT_TRUE(test::writeCatalogueWithLog(path));
    ASSERT_GT(QFile(path + QStringLiteral("-wal")).size(), 0);
    {
        auto sound = Database::open(path);
        ASSERT_TRUE(sound) << sound.error().what().toStdString();
    }
    EXPECT_EQ(test::decisionsIn(path), 10) << "a sound catalogue keeps the decisions of its log";

    struct Case {
        QString name;
        std::function<bool(const QString&)> damage;
        QString message;
    };
    QList<Case> cases;
    for (const test::CatalogueDamage& damage : test::catalogueDamages())
        cases.append({QString::fromLatin1(damage.name), damage.apply, QString::fromLatin1(damage.foundBy)});
    cases.append({QStringLiteral("written by a newer version"), [](const QString&) { return true; },
                  QStringLiteral("v7")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        ASSERT_TRUE(test::writeCatalogueWithLog(
            path, c.message == u"v7" ? QByteArray("PRAGMA user_version = 7;") : QByteArray()));
        ASSERT_TRUE(c.damage(path));
        const QList<QByteArray> before = test::catalogueFileBytes(path);

        auto db = Database::open(path);
        ASSERT_FALSE(db);
        if (c.message != u"v7") {
            EXPECT_EQ(db.error().code(), 1);
            EXPECT_TRUE(db.error().what().startsWith(QStringLiteral("sqlite3_open(") + path));
            EXPECT_TRUE(db.error().what().endsWith(QStringLiteral("; it was left as it is")))
                << db.error().what().toStdString();
        }
        EXPECT_TRUE(db.error().what().contains(c.message)) << db.error().what().toStdString();
        const QList<QByteArray> after = test::catalogueFileBytes(path);
        EXPECT_TRUE(after.at(0) == before.at(0)) << "the catalogue file changed";
        EXPECT_TRUE(after.at(1) == before.at(1)) << "the write-ahead log changed";
        EXPECT_TRUE(after.at(2) == before.at(2)) << "the shared memory changed";
    }
}

namespace {

// What an open told of its wait for another program, in order; safe from the opening thread.
struct HeardWaits {
    std::mutex lock;
    std::vector<bool> heard;
    std::function<void(bool)> observer()
    {
        return [this](bool waiting) {
            const std::lock_guard guard(lock);
            heard.push_back(waiting);
        };
    }
    std::vector<bool> copy()
    {
        const std::lock_guard guard(lock);
        return heard;
    }
};

} // namespace

// Another program that keeps even readers out (a shell in exclusive locking mode; for moments, any
// program whose last connection folds the log as it closes, or that rebuilds the log's index after
// a crash): the open waits for it and says so, opens once it lets go, and refuses the catalogue
// only when the wait outlasts its patience, leaving the three files as they were.
TEST(CatalogueConnection, AnOpenWaitsForAProgramThatHoldsTheCatalogueAndRefusesOnlyPastItsPatience)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cull.sqlite"));
    for (const bool released : {false, true}) {
        SCOPED_TRACE(released ? "the lock is let go during the wait" : "the lock stays");
        ASSERT_TRUE(test::writeCatalogueWithLog(path));
        test::CatalogueLock lock(path, test::CatalogueLock::Keeps::readersOut);
        if (lock.unavailable())
            GTEST_SKIP() << lock.unavailable()->toStdString();
        const QList<QByteArray> before = test::catalogueFileBytes(path);
        HeardWaits waits;
        auto opening = std::async(std::launch::async, [&] {
            return Database::open(path, released ? Database::openPatience : std::chrono::milliseconds(300),
                                  waits.observer());
        });
        if (released) {
            ASSERT_TRUE(test::waitUntil([&] { return !waits.copy().empty(); }, 30'000))
                << "the open did not say that it waits";
            lock.release();
        }
        const auto db = opening.get();
        EXPECT_EQ(waits.copy(), (std::vector<bool>{true, false}));
        if (released) {
            ASSERT_TRUE(db) << db.error().what().toStdString();
            EXPECT_EQ(test::decisionsIn(path), 10);
            continue;
        }
        ASSERT_FALSE(db);
        EXPECT_TRUE(db.error().isBusy());
        EXPECT_TRUE(db.error().what().startsWith(
            QStringLiteral("another program still held the catalogue after 0.3 s of waiting for it: ")))
            << db.error().what().toStdString();
        EXPECT_TRUE(test::catalogueFileBytes(path) == before) << "the catalogue's files changed";
    }
}

// Folded, the catalogue file alone holds every decision, and the log is empty.
TEST(CatalogueConnection, ACheckpointLeavesEveryDecisionInTheFileAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cull.sqlite"));
    ASSERT_TRUE(test::writeCatalogueWithLog(path));
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().what().toStdString();
    const QString alone = dir.filePath(QStringLiteral("alone.sqlite"));
    ASSERT_TRUE(QFile::copy(path, alone));
    ASSERT_LT(test::decisionsIn(alone), 10) << "the fixture's decisions are not in its log";
    QFile::remove(alone);

    ASSERT_TRUE((*db)->checkpointWriteAheadLog());
    EXPECT_EQ(QFile(path + QStringLiteral("-wal")).size(), 0);
    ASSERT_TRUE(QFile::copy(path, alone));
    EXPECT_EQ(test::decisionsIn(alone), 10);
}

namespace {

// What another program reads from the catalogue: a sqlite3 shell of its own, started and ended.
QString readByAnotherProgram(const QString& path, const QString& sql)
{
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (shell.isEmpty())
        return QStringLiteral("<no sqlite3 shell>");
    QProcess process;
    process.start(shell, {path, sql});
    if (!process.waitForFinished(30'000))
        return QStringLiteral("<the shell did not finish>");
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The catalogue file at `path` copied without its log: how many of the ten decisions it holds
// (-1 while the copy cannot be read).
int decisionsInTheFileAlone(const QString& path)
{
    QTemporaryDir copy;
    const QString alone = copy.filePath(QStringLiteral("alone.sqlite"));
    return QFile::copy(path, alone) ? test::decisionsIn(alone) : -1;
}

} // namespace

// A second open of the catalogue in the process (a second application object, a probe) must not
// drop the locks the first connection holds: another program that then closes the catalogue
// would take it for unused, fold and delete the log under the first connection, and every
// decision that connection writes afterwards would go to a deleted file.
TEST(CatalogueConnection, ASecondOpenInTheProcessLeavesTheFirstConnectionsLogInPlace)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        GTEST_SKIP() << "the sqlite3 shell is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cull.sqlite"));
    auto first = Database::open(path);
    ASSERT_TRUE(first) << first.error().what().toStdString();
    ASSERT_TRUE((*first)->recordRecentFolder(QStringLiteral("/shoots/one"), 1));
    {
        auto second = Database::open(path);
        ASSERT_TRUE(second) << second.error().what().toStdString();
    }
    EXPECT_EQ(
        readByAnotherProgram(path, QStringLiteral("SELECT count(*) FROM recent_folders;")).toStdString(),
        "1");
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("-wal")))
        << "another program deleted the log the first connection still writes to";

    ASSERT_TRUE((*first)->recordRecentFolder(QStringLiteral("/shoots/two"), 2));
    EXPECT_EQ(readByAnotherProgram(path, QStringLiteral("SELECT path FROM recent_folders ORDER BY path;"))
                  .toStdString(),
              "/shoots/one\n/shoots/two")
        << "the decision written after the other program's read went to a deleted log";
}

// Another program reads the catalogue while the fold runs (a backup, a sqlite3 shell inside a
// transaction): the fold folds what it may at once and waits for the reader to let go before it
// empties the log.
TEST(CatalogueConnection, AFoldWaitsOutAReaderOfAnotherProgram)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cull.sqlite"));
    ASSERT_TRUE(test::writeCatalogueWithLog(path));
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().what().toStdString();
    test::RawConnection reader(path, true);
    ASSERT_EQ(reader.exec("BEGIN; SELECT COUNT(*) FROM assets;"), std::nullopt);

    std::future<std::expected<Database::LogFold, DatabaseError>> fold = std::async(
        std::launch::async, [&] { return (*db)->checkpointWriteAheadLog(std::chrono::minutes(2)); });
    ASSERT_TRUE(test::waitUntil([&] { return decisionsInTheFileAlone(path) == 10; }, 60'000))
        << "the frames the reader does not need were not folded";
    EXPECT_EQ(fold.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the log was emptied under the reader";
    ASSERT_EQ(reader.exec("COMMIT;"), std::nullopt);

    const auto folded = fold.get();
    ASSERT_TRUE(folded) << folded.error().what().toStdString();
    EXPECT_EQ(*folded, (Database::LogFold{true, true}));
    EXPECT_EQ(QFile(path + QStringLiteral("-wal")).size(), 0);
}

// A reader that stays longer than the fold's patience: the file alone is whole when the reader
// began after the last write, and lacks that write when it began before it.
TEST(CatalogueConnection, AReaderThatStaysLeavesTheLogAndSaysWhetherTheFileIsWhole)
{
    for (const bool readerBeganBeforeTheLastWrite : {false, true}) {
        SCOPED_TRACE(readerBeganBeforeTheLastWrite ? "reader before the last write" : "reader after it");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cull.sqlite"));
        ASSERT_TRUE(test::writeCatalogueWithLog(path));
        auto db = Database::open(path);
        ASSERT_TRUE(db) << db.error().what().toStdString();
        const QByteArray lastWrite = "UPDATE assets SET rating = 5 WHERE rating = 1;";
        test::RawConnection reader(path, true);
        if (!readerBeganBeforeTheLastWrite) {
            ASSERT_TRUE((*db)->exec(lastWrite));
        }
        ASSERT_EQ(reader.exec("BEGIN; SELECT COUNT(*) FROM assets;"), std::nullopt);
        if (readerBeganBeforeTheLastWrite) {
            ASSERT_TRUE((*db)->exec(lastWrite));
        }

        const auto folded = (*db)->checkpointWriteAheadLog(std::chrono::milliseconds(300));
        ASSERT_TRUE(folded) << folded.error().what().toStdString();
        EXPECT_EQ(*folded, (Database::LogFold{!readerBeganBeforeTheLastWrite, false}));
        QTemporaryDir copy;
        const QString alone = copy.filePath(QStringLiteral("alone.sqlite"));
        ASSERT_TRUE(QFile::copy(path, alone));
        const auto fives = test::catalogueNumber(alone, "SELECT COUNT(*) FROM assets WHERE rating = 5;");
        if (readerBeganBeforeTheLastWrite)
            EXPECT_NE(fives, 4) << "the file holds a write the reader's snapshot lacks";
        else
            EXPECT_EQ(fives, 4);
        ASSERT_EQ(reader.exec("COMMIT;"), std::nullopt);
    }
}
