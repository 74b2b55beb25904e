// The derivative store: its root, write tokens, commit and invalidation.
#include "CacheTestSupport.h"

#include "Store/CacheFileSystem.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/CacheStatePaths.h"
#include "Store/DerivativeStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace tarvo::test {
namespace {

using namespace DerivativeStore;

// The same revision serves the tests that commit under B and E. The folder a commit writes to
// follows the identifier given to captureWriteTokens, not the "A" in here.
const AssetFileRevision revision{QStringLiteral("A"), 10, 1000.0};

// Gives an empty array for a file that cannot be opened, so a missing file and an empty one look
// alike. Callers therefore compare with text that is not empty.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class DerivativeStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The accounting must know this catalogue before a test commits or invalidates, because
        // the tests read the manifest rows back from the same database.
        root = freshStoreRoot();
        db = memoryCatalogue();
        CacheSizeAccounting::setDatabase(db);
    }
    // The accounting is detached before the fixture drops its own pointer, so work in a later test
    // cannot be recorded in this test's catalogue.
    void TearDown() override { CacheSizeAccounting::setDatabase(nullptr); }

    // Searches freshly read manifest rows on each call, so two calls around a commit or an
    // invalidation can differ. No row gives nullopt, which is not the same as a row of 0 bytes.
    std::optional<Database::CacheManifestEntry> row(const QString& id)
    {
        for (const auto& entry : manifestRowsOf(*db))
            if (entry.assetID == id)
                return entry;
        return std::nullopt;
    }

    QString root;
    std::shared_ptr<Database> db;
};

TEST_F(DerivativeStoreTest, LayoutAndStripes)
{
    EXPECT_EQ(url("abc", DerivativeKind::grid512), root + "/abc/grid.jpg");
    EXPECT_EQ(directory("abc"), root + "/abc");
    // The exact stripe numbers are pinned, so a hash that is seeded anew in each process would
    // fail here. The empty identifier has a stripe too.
    EXPECT_EQ(stripeIndex(""), 3);
    EXPECT_EQ(stripeIndex("a"), 6);
    EXPECT_EQ(stripeIndex("a"), stripeIndex(QStringLiteral("a")));
    // A quarantined photo keeps no derivatives: its identifier names no folder either.
    for (const char* id :
         {"", ".", "..", "a/b", "/", "tarvo-quarantine-v1:0123456789abcdef0123456789abcdef01234567"})
        EXPECT_FALSE(isSafeFolderName(id)) << id;
    EXPECT_TRUE(isSafeFolderName("0123456789abcdef0123456789abcdef01234567"));
}

TEST_F(DerivativeStoreTest, CommitFollowsTheGenerationAndTheManifestFollowsTheFiles)
{
    // Captured before an invalidation: rejected, the temporary file goes, nothing is published.
    const DerivativeWriteToken stale =
        captureWriteTokens("A", revision, {DerivativeKind::thumb256}).at(DerivativeKind::thumb256);
    // A kind that was never invalidated is at generation 0. The invalidation below raises it to 1,
    // so this token's 0 no longer matches when the commit compares them.
    EXPECT_EQ(stale.generation, 0u);
    invalidate("A", {DerivativeKind::thumb256});
    const QString rejected = writeTemporaryDerivative("A", "old");
    EXPECT_FALSE(commit(rejected, stale));
    EXPECT_FALSE(QFile::exists(rejected));
    EXPECT_FALSE(QFile::exists(url("A", DerivativeKind::thumb256)));

    // Captured after it: published, recorded.
    const auto tokens =
        captureWriteTokens("A", revision, {DerivativeKind::thumb256, DerivativeKind::grid512});
    // Generations count per kind within a photo: thumb256 went from 0 to 1 above, while grid512
    // was not named in that invalidation and is still at 0.
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens.at(DerivativeKind::thumb256).generation, 1u);
    EXPECT_EQ(tokens.at(DerivativeKind::grid512).generation, 0u);
    const QString fresh = writeTemporaryDerivative("A", "12345");
    EXPECT_TRUE(commit(fresh, tokens.at(DerivativeKind::thumb256)));
    // The temporary name is gone after a successful commit just as after a rejected one, so a
    // caller has nothing to remove in either case.
    EXPECT_FALSE(QFile::exists(fresh));
    EXPECT_EQ(contents(url("A", DerivativeKind::thumb256)), "12345");
    ASSERT_TRUE(row("A"));
    EXPECT_EQ(row("A")->bytes, 5);
    EXPECT_EQ(manifestOf(*db).totalBytes, 5);

    // A second commit of the same generation replaces the file.
    EXPECT_TRUE(commit(writeTemporaryDerivative("A", "1234567"), tokens.at(DerivativeKind::thumb256)));
    EXPECT_EQ(contents(url("A", DerivativeKind::thumb256)), "1234567");
    // The total is 7 and not 5 + 7 = 12: the photo's row is measured anew and replaced, and the
    // folder still counts once.
    EXPECT_EQ(manifestOf(*db).totalBytes, 7);
    EXPECT_EQ(manifestOf(*db).dirCount, 1);

    // Invalidating everything empties the folder, which stays; its row records 0 bytes.
    invalidate("A", replacementInvalidationKinds());
    // Hidden and system entries are listed as well, so a temporary file left behind under a dotted
    // name would make this fail.
    EXPECT_TRUE(
        QDir(directory("A")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    ASSERT_TRUE(row("A"));
    EXPECT_EQ(row("A")->bytes, 0);
    EXPECT_EQ(manifestOf(*db).totalBytes, 0);
    // No grid512 file was ever published for this photo, yet its generation rose from 0 to 1.
    // Invalidation counts whether or not there is a file to delete, otherwise a render still under
    // way could commit.
    EXPECT_EQ(
        captureWriteTokens("A", revision, {DerivativeKind::grid512}).at(DerivativeKind::grid512).generation,
        1u);

    // Removing the folder and invalidating again drops the row.
    ASSERT_TRUE(QDir(directory("A")).removeRecursively());
    // There was no preview1600 file either. Invalidating one kind is enough to have the whole
    // folder measured again, and a folder that is gone loses its row instead of getting one of 0
    // bytes.
    invalidate("A", {DerivativeKind::preview1600});
    EXPECT_FALSE(row("A"));
    EXPECT_EQ(manifestOf(*db).dirCount, 0);
}

TEST_F(DerivativeStoreTest, EmptyInvalidationTouchesNothing)
{
    const QString published = writeTemporaryDerivative("B", "x");
    ASSERT_TRUE(commit(
        published, captureWriteTokens("B", revision, {DerivativeKind::grid512}).at(DerivativeKind::grid512)));
    // The row is deleted behind the store's back. If the empty invalidation measured the folder
    // after all, the row would come back and the check below would see it.
    execOn(*db, "DELETE FROM cache_entry;");
    invalidate("B", {});
    EXPECT_TRUE(QFile::exists(url("B", DerivativeKind::grid512)));
    EXPECT_FALSE(row("B"));
    EXPECT_EQ(
        captureWriteTokens("B", revision, {DerivativeKind::grid512}).at(DerivativeKind::grid512).generation,
        0u);
}

TEST_F(DerivativeStoreTest, IdentifiersThatAreNoSingleComponentNeverWrite)
{
    // A token is handed out even for these identifiers. The refusal comes at the commit, which
    // also has to remove the temporary file.
    for (const QString& id : {QStringLiteral(".."), QStringLiteral("x/../../escape"), QString()}) {
        const QString temporary = root + QStringLiteral("/.tmp-unsafe.jpg");
        ASSERT_TRUE(writeFile(temporary, "x"));
        const auto token =
            captureWriteTokens(id, revision, {DerivativeKind::thumb256}).at(DerivativeKind::thumb256);
        EXPECT_FALSE(commit(temporary, token)) << qPrintable(id);
        EXPECT_FALSE(QFile::exists(temporary));
    }
    // These are the places the identifiers would reach if they were simply appended:
    // "x/../../escape" leads to a folder beside the root, and ".." puts thumb.jpg there.
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/../escape")));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/../thumb.jpg")));
}

TEST_F(DerivativeStoreTest, StagingMovesOnlyExistingFolders)
{
    EXPECT_FALSE(stageDirectoryForEviction("missing", root + "/missing", root + "/.evicting-x"));
    ASSERT_TRUE(writeFile(root + "/C/thumb.jpg", "x"));
    // The folder moves as a whole from the second path to the third, and its files keep their
    // names.
    EXPECT_TRUE(stageDirectoryForEviction("C", root + "/C", root + "/.staged-C"));
    EXPECT_TRUE(QFile::exists(root + "/.staged-C/thumb.jpg"));
}

TEST_F(DerivativeStoreTest, ALinkedRootIsNeverWritten)
{
    // Swap the real root for a link to another folder of the same name.
    const QString elsewhere = root + QStringLiteral("-elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // rmdir removes just an empty folder, so this has to come before anything is written to the
    // root. It frees the name for the link.
    ASSERT_TRUE(QDir().rmdir(root));
    ASSERT_TRUE(QFile::link(elsewhere, root));
    EXPECT_FALSE(prepareCacheRootForWrite());
    // Asked a second time because the first refusal must not leave the root marked as prepared.
    EXPECT_FALSE(prepareCacheRootForWrite());
    const QString temporary = elsewhere + QStringLiteral("/.tmp-x.jpg");
    ASSERT_TRUE(writeFile(temporary, "x"));
    EXPECT_FALSE(
        commit(temporary,
               captureWriteTokens("D", revision, {DerivativeKind::thumb256}).at(DerivativeKind::thumb256)));
    // Refusing the root does not excuse the commit from removing the temporary file, which here
    // lies in the link's target.
    EXPECT_FALSE(QFile::exists(temporary));
    EXPECT_FALSE(QFile::exists(elsewhere + "/D"));
    // Removing a link by its own name takes away the link and leaves the folder it points to.
    ASSERT_TRUE(QFile::remove(root));
}

TEST_F(DerivativeStoreTest, ACommitRacingAClearFailsAndItsTemporaryFileGoesWithTheOldRoot)
{
    // The token is captured before the clear, so the later commit holds a permission from the time
    // of the old root.
    const auto token =
        captureWriteTokens("E", revision, {DerivativeKind::preview1600}).at(DerivativeKind::preview1600);
    ASSERT_TRUE(prepareCacheRootForWrite());
    const QString temporary = writeTemporaryDerivative("E", "preview");

    const auto cleared = CacheMaintenance(root, db).clearAll();
    ASSERT_TRUE(cleared) << qPrintable(cleared.error().what());
    ASSERT_TRUE(cleared->pendingDeleteURL);

    EXPECT_FALSE(commit(temporary, token));
    EXPECT_FALSE(QFile::exists(url("E", DerivativeKind::preview1600)));
    EXPECT_FALSE(QFile::exists(directory("E"))); // no empty folder left in the new root
    // The folder set aside by the clear is deleted in the background, so the test polls up to a
    // deadline instead of looking once.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(*cleared->pendingDeleteURL); }, backgroundDeadlineMs));
    EXPECT_FALSE(QFile::exists(temporary));
    EXPECT_TRUE(manifestRowsOf(*db).isEmpty());
}

TEST(DerivativeStoreRootTest, ResolutionFollowsBenchmarkConfiguredAndFallbackRules)
{
    using detail::resolveCacheRoot;
    const QString state = CacheStatePaths::stateFolder();
    const QString configured = QStringLiteral("/configured/derivatives");
    const QString refused = QDir::tempPath() + QStringLiteral("/tarvo-probe-deriv-REFUSED");
    // The variable counts just when `live` is true and the text is not empty; otherwise the
    // configured root is used. A path in the state folder gives the refused root and true. The
    // state folder's name with "2" appended shares its leading text but is a sibling, so
    // containment must be judged by whole path components.
    struct Case {
        bool live;
        QString variable;
        detail::RootResolution expected;
    } cases[] = {
        {true, QStringLiteral("/bench/deriv"), {QStringLiteral("/bench/deriv"), false}},
        {true, QStringLiteral("~/bench"), {QDir::homePath() + QStringLiteral("/bench"), false}},
        {true, state + QStringLiteral("/derivatives"), {refused, true}},
        {true, state, {refused, true}},
        {true, state + QStringLiteral("2/derivatives"), {state + QStringLiteral("2/derivatives"), false}},
        {false, QStringLiteral("/bench/deriv"), {configured, false}},
        {true, QString(), {configured, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveCacheRoot(c.live, c.variable, configured), c.expected) << qPrintable(c.variable);

    // With neither a variable nor a configured root, the path carries the process number, which
    // keeps two running processes apart. Resolving it creates nothing on disk.
    const QString fallback = resolveCacheRoot(false, {}, std::nullopt).root;
    EXPECT_TRUE(fallback.startsWith(QDir::tempPath() + QStringLiteral("/Tarvo-unconfigured-") +
                                    QString::number(QCoreApplication::applicationPid()) + u'-'))
        << qPrintable(fallback);
    EXPECT_TRUE(fallback.endsWith(QStringLiteral("/derivatives")));
    EXPECT_FALSE(QFile::exists(fallback));
}

TEST(DerivativeStoreRootTest, ABenchmarkRootReachedThroughALinkIntoTheStateFolderIsForbidden)
{
    const QString state = CacheStatePaths::stateFolder();
    // The folder has to exist so that the path through the alias below leads to something real.
    ASSERT_TRUE(QDir().mkpath(state + QStringLiteral("/derivatives")));
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::link(state, dir.path() + QStringLiteral("/alias")));
    EXPECT_TRUE(isForbiddenProbeDerivRoot(dir.path() + QStringLiteral("/alias/derivatives")));
    // A path in the state folder is forbidden even before it exists, so the check cannot depend on
    // resolving the full path.
    EXPECT_TRUE(isForbiddenProbeDerivRoot(state + QStringLiteral("/not-yet/there")));
    EXPECT_FALSE(isForbiddenProbeDerivRoot(dir.path() + QStringLiteral("/derivatives")));
}

TEST(DerivativeStoreRootTest, ConfiguringTheSameRootTwiceIsFineAnotherStopsTheProcess)
{
    const QString root = CacheStatePaths::stateDerivativesRoot();
    configureCacheRoot(root);
    // A trailing slash does not make it a different root.
    configureCacheRoot(root + u'/');
    // The death test runs its statement in a child process, so this process survives and keeps the
    // root configured above.
    EXPECT_DEATH(configureCacheRoot(QStringLiteral("/elsewhere/derivatives")), "already configured");
}

} // namespace
} // namespace tarvo::test
