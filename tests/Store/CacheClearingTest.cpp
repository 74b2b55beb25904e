// Clearing the cache, root safety, backup exclusion and launch recovery.
#include "CacheTestSupport.h"

#include "Store/CacheFileSystem.h"
#include "Store/CacheManifestRebuildFlight.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/CacheStatePaths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <latch>
#include <thread>

namespace tarvo::test {
namespace {

using Kind = CacheMaintenanceError::Kind;

// The names hold only digits, hyphens and the lower-case prefix, so they satisfy the upper-case
// UUID rule that the listing test below checks. The leading slash lets them be appended straight
// to parent().
constexpr char oldSibling1[] = "/.clearing-00000000-0000-4000-8000-000000000001";
constexpr char oldSibling2[] = "/.clearing-00000000-0000-4000-8000-000000000002";

// The root's content apart from its backup-exclusion tag.
QStringList contentOf(const QString& root)
{
    // Names that start with a dot are hidden on Unix, so without the Hidden flag a leftover
    // staging folder in the root would go unseen and the emptiness checks would pass wrongly.
    QStringList names =
        QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // A missing tag goes unnoticed here, so tests that care about it ask isExcludedFromBackup()
    // separately.
    names.removeAll(QStringLiteral("CACHEDIR.TAG"));
    return names;
}

// Starts its tests with a root that prepareRootForUse() has already accepted. Tests that need a
// missing, foreign or linked root change that state themselves.
class CacheClearingTest : public CacheFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because root() and maintenance() belong to it. A
        // fatal failure in SetUp() makes GoogleTest skip the test body.
        CacheFixture::SetUp();
        ASSERT_TRUE(maintenance().prepareRootForUse());
    }
};

// Follows one clear from start to end: the old tree is moved aside next to the root, the result
// names it, and its deletion finishes later in the background. That is why the returned path is
// checked before the wait and the empty root after it.
TEST_F(CacheClearingTest, AClearReturnsTheRecordedBytesAndLeavesAnEmptyMarkedRoot)
{
    writeAssetFile(root(), "a", "preview.jpg", 2'000'000);
    // The freed bytes are taken from a valid manifest, so the file has to be recorded there before
    // the clear; with an invalid manifest the answer would be 0.
    ASSERT_TRUE(maintenance().rebuildManifestFromDiskReportingApply().applied);

    const auto result = maintenance().clearAll();
    ASSERT_TRUE(result) << qPrintable(result.error().what());
    EXPECT_EQ(result->freedBytes, 2'000'000);
    // The epoch starts at 0 and one clear raises it to 1, both in the result and in the
    // process-wide value.
    EXPECT_EQ(result->clearEpoch, 1u);
    EXPECT_EQ(CacheSizeAccounting::clearEpoch(), 1u);
    ASSERT_TRUE(result->pendingDeleteURL);
    const QString pending = *result->pendingDeleteURL;
    // The folder must lie directly in the root's parent, since that is where
    // listClearingSiblings() looks for trees whose deletion was cut short.
    EXPECT_EQ(QFileInfo(pending).absolutePath(), parent());
    EXPECT_TRUE(QFileInfo(pending).fileName().startsWith(".clearing-"));
    // The prefix ".clearing-" is 10 characters long, so mid(10) leaves just the UUID.
    EXPECT_TRUE(CacheStatePaths::isUpperCaseUuid(QFileInfo(pending).fileName().mid(10)));

    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(pending); }, backgroundDeadlineMs));
    EXPECT_TRUE(QFileInfo(root()).isDir());
    EXPECT_TRUE(contentOf(root()).isEmpty());
    EXPECT_TRUE(CacheMaintenance::isExcludedFromBackup(root()));
    // The four values are total bytes, folder count, validity and clear epoch: an emptied manifest
    // is valid at once and needs no rebuild.
    EXPECT_EQ(manifestOf(*db), (Database::CacheManifestStats{0, 0, true, 1}));
}

TEST_F(CacheClearingTest, TheNextClearSweepsFoldersEarlierClearsLeft)
{
    ASSERT_TRUE(QDir().mkpath(parent() + oldSibling1));
    ASSERT_TRUE(QDir().mkpath(parent() + oldSibling2));
    const auto result = maintenance().clearAll();
    ASSERT_TRUE(result);
    // The sweep runs in the background, hence the wait. The list becomes empty only once both old
    // folders and this clear's own moved-aside tree are gone.
    EXPECT_TRUE(waitUntil([&] { return CacheMaintenance::listClearingSiblings(parent()).empty(); },
                          backgroundDeadlineMs));
}

// A clear's own deletion of the moved-aside tree and a statistics request's sweep of clearing
// folders can walk the same tree at once; each finds entries the other removed meanwhile, and
// between them the tree must still go.
TEST_F(CacheClearingTest, TwoRemovalsOfOneTreeAtOnceLeaveNothingBehind)
{
    // Whether the two walks really collide depends on thread scheduling, so the race is run eight
    // times, each with a fresh tree.
    for (int round = 0; round < 8; ++round) {
        // "race-0" and the like are not UUIDs, so these trees do not match the names that the
        // sibling listing accepts and stay with the two threads here.
        const QString tree = parent() + QStringLiteral("/.clearing-race-%1").arg(round);
        for (int i = 0; i < 300; ++i)
            writeAssetFile(tree, QStringLiteral("asset-%1").arg(i), "thumb.jpg", 16);
        // The latch opens when both threads have arrived, so neither gets a head start. A
        // std::latch cannot be reset, which is why each round makes its own.
        std::latch start(2);
        const auto remove = [&] {
            start.arrive_and_wait();
            (void)CacheFileSystem::removeTree(tree);
        };
        std::thread first(remove);
        std::thread second(remove);
        // Both joins must come before the check and before the end of the round, because the
        // threads use tree and start by reference.
        first.join();
        second.join();
        ASSERT_FALSE(QFileInfo::exists(tree))
            << "round " << round << ": " << contentOf(tree).size() << " entries left";
    }
}

// Without a trusted total the clear still removes the files but reports 0 bytes, not an estimate.
// The second half shows that quickStats() applies the same kind of trust.
TEST_F(CacheClearingTest, FreedBytesAreZeroWhenTheManifestIsNotTrusted)
{
    writeAssetFile(root(), "a", "preview.jpg", 100);
    ASSERT_TRUE(db->invalidateCacheManifest());
    const auto cleared = maintenance().clearAll();
    ASSERT_TRUE(cleared && cleared->pendingDeleteURL);
    EXPECT_EQ(cleared->freedBytes, 0);
    // The moved-aside tree is itself a clearing sibling. If it were still there, quickStats()
    // below would answer nothing for that reason and the comparison would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(*cleared->pendingDeleteURL); }, backgroundDeadlineMs));

    // A leftover of an earlier clear makes even a valid manifest untrusted.
    ASSERT_TRUE(maintenance().rebuildManifestFromDiskReportingApply().applied);
    EXPECT_TRUE(maintenance().quickStats());
    ASSERT_TRUE(QDir().mkpath(parent() + oldSibling1));
    // The manifest is still valid here; the new folder beside the root is the one thing that
    // changed since the successful call.
    EXPECT_EQ(maintenance().quickStats(), std::nullopt);
}

// With no root there is nothing to move aside, so the result has no pending path, yet the clear
// still counts: the process epoch goes from 5 to 6 and an empty root appears.
TEST_F(CacheClearingTest, AMissingRootIsCreatedAndWithoutACatalogueOnlyTheProcessEpochMoves)
{
    ASSERT_TRUE(QDir(root()).removeRecursively());
    // The shared catalogue must be unset before the one-argument constructor runs below, because
    // the object takes its catalogue at construction.
    CacheSizeAccounting::setDatabase(nullptr);
    CacheSizeAccounting::adoptEpoch(5);
    const auto result = CacheMaintenance(root()).clearAll();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->pendingDeleteURL, std::nullopt);
    EXPECT_EQ(result->clearEpoch, 6u);
    EXPECT_TRUE(QFileInfo(root()).isDir());
}

// Checks the rollback: when the manifest cannot be reset, the files, the recorded figures and the
// epoch must be as they were, and no moved-aside folder may stay behind.
TEST_F(CacheClearingTest, AFailedResetPutsTheOldCacheBack)
{
    writeAssetFile(root(), "a", "preview.jpg", 10);
    // SQLite fires a delete trigger once per deleted row, so a row must exist in cache_entry or
    // the trigger below would not stop the reset.
    ASSERT_TRUE(maintenance().rebuildManifestFromDiskReportingApply().applied);
    execOn(*db,
           "CREATE TRIGGER refuse BEFORE DELETE ON cache_entry BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    const auto result = maintenance().clearAll();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::manifestResetFailed);
    EXPECT_TRUE(result.error().what().startsWith("cache manifest reset failed: "))
        << qPrintable(result.error().what());
    EXPECT_TRUE(QFile::exists(root() + "/a/preview.jpg"));
    // The figures are still those of the rebuild: 10 bytes in one folder, valid, at epoch 0.
    EXPECT_EQ(manifestOf(*db), (Database::CacheManifestStats{10, 1, true, 0}));
    EXPECT_EQ(CacheSizeAccounting::clearEpoch(), 0u);
    EXPECT_TRUE(CacheMaintenance::listClearingSiblings(parent()).empty());
}

// One entry qualifies and the others each break one rule: a plain file, a capital C in the prefix,
// a lower-case hex digit, and a suffix that is no UUID. The strictness matters because listed
// folders get deleted.
TEST_F(CacheClearingTest, OnlyClearingFoldersWithTheExactNameAreListed)
{
    ASSERT_TRUE(QDir().mkpath(parent() + oldSibling1));
    ASSERT_TRUE(writeFile(parent() + oldSibling2, "a file"));
    ASSERT_TRUE(QDir().mkpath(parent() + "/.Clearing-00000000-0000-4000-8000-000000000003"));
    ASSERT_TRUE(QDir().mkpath(parent() + "/.clearing-00000000-0000-4000-8000-00000000000a"));
    ASSERT_TRUE(QDir().mkpath(parent() + "/.clearing-notes"));
    EXPECT_EQ(CacheMaintenance::listClearingSiblings(parent()), std::vector<QString>{parent() + oldSibling1});
    // A parent that does not exist gives an empty list, not an error.
    EXPECT_TRUE(CacheMaintenance::listClearingSiblings(parent() + "/missing").empty());
}

TEST_F(CacheClearingTest, SiblingsOfARootTheProgramDoesNotOwnAreNotSwept)
{
    // Another program's cache tag: the folder is excluded from backups, but it is not ours.
    ASSERT_TRUE(CacheFileSystem::writeFileAtomically(root() + "/CACHEDIR.TAG",
                                                     "Signature: 8a477f597d28d172789f06886806bc55\n"));
    EXPECT_FALSE(CacheMaintenance::isProgramOwnedRoot(root()));
    ASSERT_TRUE(QDir().mkpath(parent() + oldSibling1));
    // Both ways into the sweep are tried, the scheduled one and the direct one, and neither may
    // touch the folder.
    maintenance().scheduleBackgroundClearingSweep();
    CacheMaintenance::sweepClearingSiblingsNow(parent());
    EXPECT_TRUE(QFile::exists(parent() + oldSibling1));
}

// The refusal comes before any change: the link, its target and the files behind it are all still
// there afterwards.
TEST_F(CacheClearingTest, ALinkedRootIsRefusedAndNothingChanges)
{
    const QString target = parent() + "/real";
    writeAssetFile(target, "a", "preview.jpg", 10);
    const QString linked = parent() + "/linked";
    ASSERT_TRUE(QFile::link(target, linked));
    const auto result = CacheMaintenance(linked, db).clearAll();
    ASSERT_FALSE(result);
    // The error carries the link's path as the caller gave it, not the folder it resolves to.
    EXPECT_EQ(result.error(), CacheMaintenanceError::symlinkRoot(linked));
    EXPECT_EQ(result.error().what(), "cache root is a symlink (refused): " + linked);
    EXPECT_TRUE(QFile::exists(target + "/a/preview.jpg"));
    EXPECT_TRUE(QFileInfo(linked).isSymLink());
    EXPECT_FALSE(CacheMaintenance(linked, db).prepareRootForUse());
}

// The table covers a link as the last component, a link further up, and a path whose tail does not
// exist yet. A missing tail is no ground for refusal, since preparing the root creates it.
TEST(CacheRootSafetyTest, LinksAlongTheRootAreRefusedOutsideTheStateFolder)
{
    QTemporaryDir dir;
    const QString base = dir.path();
    ASSERT_TRUE(QDir().mkpath(base + "/plain/existing"));
    ASSERT_TRUE(QFile::link(base + "/plain", base + "/alias"));
    ASSERT_TRUE(QFile::link(base + "/nowhere", base + "/dangling"));
    struct Case {
        QString path;
        bool accepted;
    } cases[] = {
        {base + "/plain/existing", true},
        {base + "/plain/not-yet/derivatives", true},
        {base + "/alias", false},
        {base + "/alias/existing", false},
        {base + "/alias/not-yet/derivatives", false},
        {base + "/dangling/derivatives", true}, // the walk stops at the link, which leads nowhere
    };
    for (const Case& c : cases) {
        const auto verdict = CacheMaintenance::refuseSymlinkInPath(c.path);
        EXPECT_EQ(verdict.has_value(), c.accepted) << qPrintable(c.path);
        if (!verdict) {
            // The error names the whole requested path, not the component that is the link: for
            // alias/existing it holds alias/existing.
            EXPECT_EQ(verdict.error(), CacheMaintenanceError::symlinkRoot(c.path));
        }
    }

    // Two levels are missing here, so the preparation has to create not-yet as well as
    // derivatives. It works without a catalogue.
    const CacheMaintenance fresh(base + "/plain/not-yet/derivatives", nullptr);
    ASSERT_TRUE(fresh.prepareRootForUse());
    EXPECT_TRUE(QFileInfo(fresh.root()).isDir());
    EXPECT_TRUE(CacheMaintenance::holdsProgramMarker(fresh.root()));
}

// The same link is judged in two ways. Above the state folder it is tolerated, so a home directory
// that lives on another disk works; for a cache elsewhere below that home it is refused.
TEST(CacheRootSafetyTest, InsideTheStateFolderOnlyLinksAtOrBelowItAreRefused)
{
    QTemporaryDir dir;
    const QString base = dir.path();
    ASSERT_TRUE(QDir().mkpath(base + "/disk/home/share"));
    ASSERT_TRUE(QFile::link(base + "/disk/home", base + "/home")); // a home folder linked elsewhere
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // The state paths follow this variable, so it has to be set before stateDerivativesRoot() is
    // asked.
    qputenv("XDG_DATA_HOME", QFile::encodeName(base + "/home/share"));

    const QString stateRoot = base + "/home/share/Tarvo/derivatives";
    EXPECT_EQ(CacheStatePaths::stateDerivativesRoot(), stateRoot);
    EXPECT_TRUE(CacheMaintenance::refuseSymlinkInPath(stateRoot));
    EXPECT_TRUE(CacheMaintenance(stateRoot, nullptr).prepareRootForUse());
    // This path passes through the same home link as stateRoot but lies outside the state folder,
    // so the stricter rule applies.
    EXPECT_FALSE(CacheMaintenance::refuseSymlinkInPath(base + "/home/share/other-cache"));

    // The state folder, or the root inside it, being a link is refused.
    ASSERT_TRUE(QDir(base + "/disk/home/share/Tarvo").removeRecursively());
    ASSERT_TRUE(QDir().mkpath(base + "/disk/elsewhere/derivatives"));
    // The state folder itself now becomes a link. Its target holds a real derivatives folder, so
    // the refusal is due to the link and not to a missing directory.
    ASSERT_TRUE(QFile::link(base + "/disk/elsewhere", base + "/disk/home/share/Tarvo"));
    EXPECT_FALSE(CacheMaintenance::refuseSymlinkInPath(stateRoot));
    qputenv("XDG_DATA_HOME", saved);
}

// On macOS /tmp and /etc are links into /private. A bare prefix comparison would also match /tmpx,
// so the alias must end at a slash or at the end of the path; letter case counts.
TEST(CacheRootSafetyTest, SystemAliasPrefixesMustBeFollowedByASlash)
{
    EXPECT_TRUE(CacheMaintenance::pathsEquivalentUnderSystemAllowlist("/tmp/x", "/private/tmp/x"));
    EXPECT_FALSE(CacheMaintenance::pathsEquivalentUnderSystemAllowlist("/tmpx/y", "/private/tmpx/y"));
    EXPECT_TRUE(CacheMaintenance::pathsEquivalentUnderSystemAllowlist("/etc", "/private/etc"));
    EXPECT_TRUE(CacheMaintenance::pathsEquivalentUnderSystemAllowlist("/a", "/a"));
    EXPECT_FALSE(CacheMaintenance::pathsEquivalentUnderSystemAllowlist("/A", "/a"));
}

TEST(CacheRootSafetyTest, ABackupTagThatCannotBeWrittenFailsThePreparation)
{
    QTemporaryDir dir;
    const QString root = dir.path() + "/derivatives";
    ASSERT_TRUE(QDir().mkpath(root + "/CACHEDIR.TAG")); // a folder where the tag belongs
    const auto prepared = CacheMaintenance(root, nullptr).prepareRootForUse();
    ASSERT_FALSE(prepared);
    // The error is a variant, and get_if returns null when it holds another alternative, so the
    // pointer is checked before use.
    const auto* error = std::get_if<CacheMaintenanceError>(&prepared.error());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::backupExclusionFailed);
    // Only the beginning is compared, because further detail follows the root's path.
    EXPECT_TRUE(error->what().startsWith("cache backup exclusion failed: " + root + ": "))
        << qPrintable(error->what());
    EXPECT_EQ(CacheMaintenanceError::manifestResetFailed("disk full").what(),
              "cache manifest reset failed: disk full");
}

// Adds no preparation, unlike the fixture above, so each test builds the state that a launch would
// find.
class CacheLaunchRecoveryTest : public CacheFixture {};

TEST_F(CacheLaunchRecoveryTest, NothingToDoOnACleanLaunch)
{
    ASSERT_TRUE(maintenance().prepareRootForUse());
    ASSERT_TRUE(db->resetCacheManifest(0));
    const auto before = manifestOf(*db);
    // The returned future covers the recovery call itself; sweeps and rebuilds may go on after it,
    // which is why the test also asks for a rebuild in flight.
    CacheMaintenance::scheduleLaunchRecovery(root()).waitForFinished();
    EXPECT_FALSE(CacheManifestRebuildFlight::inFlight(root()));
    EXPECT_EQ(manifestOf(*db), before);
    EXPECT_TRUE(contentOf(root()).isEmpty());
}

TEST_F(CacheLaunchRecoveryTest, SweepsResiduesAndSiblingsAndRebuildsTheManifest)
{
    // Making the root again by hand gives a bare folder, so the tag checked after the recovery
    // must come from the recovery.
    ASSERT_TRUE(QDir(root()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(root()));
    writeAssetFile(root(), "kept", "preview.jpg", 30);
    writeAssetFile(root(), ".evicting-6F9619FF-8B86-D011-B42D-00C04FC964FF", "a-1", 100);
    writeAssetFile(parent() + oldSibling1, "old", "preview.jpg", 100);
    // This manifest is valid but empty while the disk holds 30 bytes. The validity flag alone
    // would not cause a rebuild; the leftovers have to.
    ASSERT_TRUE(db->resetCacheManifest(0));

    CacheMaintenance::scheduleLaunchRecovery(root()).waitForFinished();
    EXPECT_TRUE(CacheMaintenance::isExcludedFromBackup(root()));
    EXPECT_TRUE(waitUntil(
        [&] {
            return CacheMaintenance::listEvictionResidues(root()).empty() &&
                   CacheMaintenance::listClearingSiblings(parent()).empty() && manifestOf(*db).valid;
        },
        backgroundDeadlineMs));
    // The manifest was already valid at the start, so the flag seen above does not prove that the
    // rebuild ran. Waiting for it makes the figures final: 30 bytes in one folder, without the 100
    // staged ones.
    waitForRebuild();
    EXPECT_EQ(manifestOf(*db), (Database::CacheManifestStats{30, 1, true, 0}));
}

// No leftovers exist here, so the cleared validity flag is what brings about the rebuild.
TEST_F(CacheLaunchRecoveryTest, AnInvalidManifestIsRebuilt)
{
    writeAssetFile(root(), "kept", "preview.jpg", 30);
    ASSERT_TRUE(db->invalidateCacheManifest());
    CacheMaintenance::scheduleLaunchRecovery(root()).waitForFinished();
    waitForRebuild();
    EXPECT_EQ(manifestOf(*db), (Database::CacheManifestStats{30, 1, true, 0}));
}

} // namespace
} // namespace tarvo::test
