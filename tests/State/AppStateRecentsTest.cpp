/*
 * Checks the list of recently opened folders: its order and length, opening an entry, removing
 * one, and what is shown when the catalogue fails or is absent. The rows live in an in-memory
 * catalogue and recorded() moves their times back to fix the order. The state holds a published
 * copy of them, which changes when recents() loads, opens or removes, so tests act through
 * recents() and then read recentFolders().
 */
#include "State/AppState.h"

#include "Indexer/InteractionMonitor.h"
#include "State/RecentFoldersSubstore.h"
#include "Store/CacheTestSupport.h"
#include "Store/Database.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

namespace tarvo {
namespace {

class AppStateRecents : public ::testing::Test {
protected:
    // Callers pass their own shared pointer by copy, so they can still change the catalogue behind
    // the state afterwards. A null pointer gives a state without a catalogue.
    std::unique_ptr<AppState> make(std::shared_ptr<Database> database)
    {
        auto defaults =
            std::make_shared<QSettings>(root.filePath(QStringLiteral("Tarvo.conf")), QSettings::IniFormat);
        return test::AppStateHarness::make(monitor, {.database = std::move(database), .defaults = defaults});
    }

    // A folder under the test root, recorded as opened `secondsAgo` ago.
    QString recorded(Database& db, const QString& name, int secondsAgo, bool create = true)
    {
        const QString path = root.filePath(name);
        if (create)
            QDir().mkpath(path);
        EXPECT_TRUE(db.recordRecentFolder(path, 3));
        // The UPDATE matches on the path text, and a path that differs from the stored one would
        // change no row without reporting an error. A folder that does not exist has no canonical
        // path, so its plain path is used.
        const QString canonical = create ? QDir(path).canonicalPath() : path;
        // Folders recorded in quick succession would have nearly equal times; subtracting a
        // different offset from each makes the order certain.
        test::execOn(
            db, QStringLiteral("UPDATE recent_folders SET last_opened = last_opened - %1 WHERE path = '%2';")
                    .arg(secondsAgo)
                    .arg(canonical)
                    .toUtf8());
        return canonical;
    }

    QTemporaryDir root;
    InteractionMonitor monitor;
};

TEST_F(AppStateRecents, TheListHoldsTheTenMostRecentlyOpened)
{
    std::shared_ptr<Database> db = test::memoryCatalogue();
    QStringList newestFirst;
    // Offsets grow by 100 seconds, so shoot-0 is the newest and shoot-11 the oldest. The last two
    // fall outside the ten listed.
    for (int i = 0; i < 12; ++i)
        newestFirst.append(recorded(*db, QStringLiteral("shoot-%1").arg(i), 100 * i));
    auto state = make(db);
    state->recents().loadRecentFolders();
    QStringList listed;
    for (const RecentFolder& folder : state->recentFolders())
        listed.append(folder.url);
    EXPECT_EQ(listed, newestFirst.mid(0, 10));
}

TEST_F(AppStateRecents, AFolderThatIsGoneOrAFileIsRefusedAndStaysListed)
{
    std::shared_ptr<Database> db = test::memoryCatalogue();
    const QString gone = recorded(*db, QStringLiteral("gone"), 10);
    const QString file = recorded(*db, QStringLiteral("now-a-file"), 20);
    const QString present = recorded(*db, QStringLiteral("present"), 30);
    // The folders had to exist while they were recorded, so they are removed only now, and the
    // second path is then reused for a plain file.
    ASSERT_TRUE(QDir(gone).removeRecursively());
    ASSERT_TRUE(QDir(file).removeRecursively());
    ASSERT_TRUE(test::writeFile(file, "not a folder"));

    auto state = make(db);
    for (const QString& path : {gone, file}) {
        SCOPED_TRACE(path.toStdString());
        // Emptying the published list first means that the three entries found below can only have
        // come from a new read of the catalogue.
        state->setRecentFolders({});
        state->recents().openRecentFolder(RecentFolder{path, 0, std::nullopt});
        EXPECT_FALSE(state->folder());
        EXPECT_EQ(state->recentFolders().size(), 3) << "republished from the catalogue, the entry kept";
    }
    // The decision can be checked on its own: activation() returns what to do with an entry, and
    // no state takes part.
    EXPECT_EQ(RecentFoldersSubstore::activation(RecentFolder{present, 0, 3}),
              RecentFolderActivation::open(present));
    state->recents().openRecentFolder(RecentFolder{present, 0, 3});
    EXPECT_EQ(state->folder(), present);
}

TEST_F(AppStateRecents, RemovingAndFailingReads)
{
    std::shared_ptr<Database> db = test::memoryCatalogue();
    const QString a = recorded(*db, QStringLiteral("a"), 10);
    const QString b = recorded(*db, QStringLiteral("b"), 20);
    auto state = make(db);
    state->recents().loadRecentFolders();
    // The entry passed in carries only the path, with a time of 0 and no third value, so removal
    // has to find the row by path.
    state->recents().removeRecentFolder(RecentFolder{a, 0, std::nullopt});
    ASSERT_EQ(state->recentFolders().size(), 1);
    EXPECT_EQ(state->recentFolders().front().url, b);

    // A catalogue that cannot be read publishes an empty list rather than the previous one.
    test::execOn(*db, "DROP TABLE recent_folders;");
    state->recents().loadRecentFolders();
    EXPECT_TRUE(state->recentFolders().isEmpty());

    // Without a catalogue, removing empties the list.
    auto detached = make(nullptr);
    // With no catalogue to load from, the list is filled by hand so that the removal has something
    // to empty.
    detached->setRecentFolders({RecentFolder{b, 0, std::nullopt}});
    detached->recents().removeRecentFolder(RecentFolder{b, 0, std::nullopt});
    EXPECT_TRUE(detached->recentFolders().isEmpty());
    detached->recents().loadRecentFolders();
    EXPECT_TRUE(detached->recentFolders().isEmpty());
}

} // namespace
} // namespace tarvo
