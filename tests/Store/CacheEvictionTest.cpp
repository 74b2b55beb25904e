// Eviction to the size limit, deletion of asset folders, eviction residues and orphans.
#include "CacheTestSupport.h"

#include "Platform/VolumeRoots.h"
#include "Store/CacheFileSystem.h"
#include "Store/CacheManifestRebuildFlight.h"
#include "Store/CacheWriteLease.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cmath>
#include <limits>

namespace tarvo::test {
namespace {

using Removal = CacheMaintenance::Removal;

constexpr qint64 oldTime = 1'600'000'000; // long idle
// Seconds since the epoch, the unit evict() compares folder times in; read once, so the tests
// share one value.
const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());

// Builds caches of known sizes and ages. Files are written first and the manifest is then rebuilt
// from the disk, so the figures evict() works with match the folders exactly.
class CacheEvictionTest : public CacheFixture {
protected:
    // Folders with the given sizes, all with the same old time, recorded in a valid manifest.
    void makeFolders(const QList<std::pair<QString, qint64>>& folders)
    {
        for (const auto& [id, bytes] : folders) {
            // A size of 0 makes a folder without files, which therefore has no file time to judge
            // its age by.
            if (bytes > 0)
                writeAssetFile(root(), id, "preview.jpg", bytes, oldTime);
            else
                ASSERT_TRUE(QDir().mkpath(root() + u'/' + id));
        }
        ASSERT_TRUE(maintenance().rebuildManifestFromDiskReportingApply().applied);
    }
    bool present(const QString& id) const { return QFile::exists(root() + u'/' + id); }
    // Finds staging folders left in the root. Their names start with a dot, so the Hidden flag is
    // needed to see them.
    QStringList hiddenInRoot() const
    {
        return QDir(root())
            .entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot)
            .filter(QStringLiteral(".evicting-"));
    }
};

TEST_F(CacheEvictionTest, EvictsOldestFirstUntilBelowTheHeadroom)
{
    makeFolders({{"c", 600}, {"b", 500}, {"a", 400}});
    // The total is 1500 and the goal 1000 × 0.9 = 900. Removing a leaves 1100, still too much;
    // removing b leaves 600, so c stays. The times are equal, and a goes before b although it was
    // made last.
    EXPECT_EQ(maintenance().evict(1000, 0.9, now, 30, {}), (Removal{2, 900}));
    EXPECT_FALSE(present("a"));
    EXPECT_FALSE(present("b"));
    EXPECT_TRUE(present("c"));
    EXPECT_EQ(manifestOf(*db), (Database::CacheManifestStats{600, 1, true, 0}));
    EXPECT_TRUE(hiddenInRoot().isEmpty()); // the staging folder is gone
}

// Eviction starts only above the limit and then goes down to limit × headroom. Limits of zero or
// less switch it off. A headroom of 1.5 taken literally would allow 2100 for a limit of 1400 and
// evict nothing, so it is capped. With 0.5 the goal is 500: 1100 and 600 are still above it, so
// the third folder goes too. A negative headroom empties the cache, and NaN gives the outcome that
// 0.9 or 1 would.
TEST_F(CacheEvictionTest, LimitAndHeadroomRules)
{
    struct Case {
        std::int64_t limit;
        double headroom;
        Removal expected;
    } cases[] = {
        {0, 0.9, {0, 0}},
        {-5, 0.9, {0, 0}},
        {1500, 0.9, {0, 0}}, // total equal to the limit
        {1000, std::numeric_limits<double>::quiet_NaN(), {2, 900}},
        {1000, 1.5, {2, 900}}, // behaves as 1: frees 500
        {1400, 1.5, {1, 400}},
        {1000, 0.5, {3, 1500}},
        {1000, -1, {3, 1500}},
    };
    for (const Case& c : cases) {
        // The previous case may have evicted folders, so the root is emptied and the same three
        // are made again.
        ASSERT_TRUE(QDir(root()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(root()));
        makeFolders({{"a", 400}, {"b", 500}, {"c", 600}});
        EXPECT_EQ(maintenance().evict(c.limit, c.headroom, now, 30, {}), c.expected)
            << c.limit << " " << c.headroom;
    }
}

// Four reasons to be skipped, one per folder: named in the caller's set, held by a write lease,
// changed too recently, or holding no bytes.
TEST_F(CacheEvictionTest, LeasedRecentAndEmptyFoldersAreSkipped)
{
    makeFolders({{"leased", 100}, {"written", 100}, {"recent", 100}, {"empty", 0}});
    ASSERT_TRUE(writeFile(root() + "/recent/thumb.jpg", "x"));
    // Ten seconds old falls inside the 30-second window passed to evict(). The folder also holds
    // an old file, so it is the newest file that counts.
    ASSERT_TRUE(setMtime(root() + "/recent/thumb.jpg", static_cast<qint64>(now) - 10));
    // The manifest still has the old time from makeFolders(), so the folder must be recorded again
    // for the change to be seen.
    maintenance().recordDirectory("recent", 0);
    CacheWriteLease::acquire("written");

    // A limit of 1 byte puts the 300 recorded bytes far over it, so any folder without a reason to
    // stay would go.
    EXPECT_EQ(maintenance().evict(1, 0.9, now, 30, {"leased"}), (Removal{0, 0}));
    CacheWriteLease::release("written");
    for (const char* id : {"leased", "written", "recent", "empty"})
        EXPECT_TRUE(present(id)) << id;
}

TEST_F(CacheEvictionTest, AnInvalidManifestIsRebuiltBeforeAnythingIsEvicted)
{
    makeFolders({{"a", 400}, {"b", 500}});
    // Ten seconds older than the others, so it is first in line once the rebuild finds it.
    writeAssetFile(root(), "unrecorded", "preview.jpg", 300, oldTime - 10);
    ASSERT_TRUE(db->invalidateCacheManifest());
    // The two recorded folders hold 900 bytes, under the limit, so the old figures would evict
    // nothing. The rebuild finds 1200; removing the oldest 300 leaves 900, exactly the goal, and
    // the eviction stops.
    EXPECT_EQ(maintenance().evict(1000, 0.9, now, 30, {}), (Removal{1, 300}));
    EXPECT_FALSE(present("unrecorded"));
    EXPECT_TRUE(manifestOf(*db).valid);
}

// An entry is deleted only when its identifier is a plain folder name and its path is that folder
// in the root. The first row shows what is at stake: an empty identifier paired with the root
// itself would take the whole cache.
TEST_F(CacheEvictionTest, OnlyFoldersOfTheRootNamedByTheirIdentifierAreDeleted)
{
    makeFolders({{"good", 10}});
    writeAssetFile(parent(), "outside", "preview.jpg", 10);
    const QString r = root();
    const std::vector<CacheMaintenance::Entry> entries{
        {"", r, 10, 0},
        {"..", r + "/..", 10, 0},
        {"../outside", r + "/../outside", 10, 0},
        {"a:b", r + "/a:b", 10, 0},
        {"outside", parent() + "/outside", 10, 0}, // URL elsewhere than the root's folder
        {"good", r + "/good", 10, 0},
    };
    // The folder really exists, so it survives because its name is refused and not because there
    // was nothing to delete.
    ASSERT_TRUE(QDir().mkpath(r + "/a:b"));
    EXPECT_EQ(maintenance().deleteEntries(entries), (Removal{1, 10}));
    EXPECT_FALSE(present("good"));
    EXPECT_TRUE(QFile::exists(parent() + "/outside/preview.jpg"));
    EXPECT_TRUE(present("a:b"));
}

// Zero-padded names f000 to f129 give 130 folders of 10 bytes, 1300 in all. The totals must add up
// across batches, and the manifest must end at zero yet valid.
TEST_F(CacheEvictionTest, ManyFoldersAreRemovedInBatchesAndTheManifestEmpties)
{
    QList<std::pair<QString, qint64>> folders;
    for (int i = 0; i < 130; ++i)
        folders.append({QStringLiteral("f%1").arg(i, 3, 10, QChar(u'0')), 10});
    makeFolders(folders);
    EXPECT_EQ(maintenance().deleteEntries(maintenance().entries()), (Removal{130, 1300}));
    EXPECT_EQ(manifestOf(*db), (Database::CacheManifestStats{0, 0, true, 0}));
    for (const auto& [id, bytes] : folders)
        EXPECT_TRUE(CacheWriteLease::beginEvictionIfUnleased(id))
            << qPrintable(id); // every mark was released
}

// One real staging folder stands beside three near misses: the same name in lower case, a plain
// file, and a link to a folder. Following the link would put a folder outside the cache at risk.
TEST_F(CacheEvictionTest, ResiduesAreOnlyUpperCaseStagingFolders)
{
    const QString name = QStringLiteral(".evicting-6F9619FF-8B86-D011-B42D-00C04FC964FF");
    ASSERT_TRUE(QDir().mkpath(root() + u'/' + name + "/a-x"));
    ASSERT_TRUE(QDir().mkpath(root() + u'/' + name.toLower()));
    ASSERT_TRUE(writeFile(root() + "/.evicting-00000000-0000-0000-0000-00000000000A", "file"));
    ASSERT_TRUE(QDir().mkpath(parent() + "/target"));
    ASSERT_TRUE(
        QFile::link(parent() + "/target", root() + "/.evicting-00000000-0000-0000-0000-00000000000B"));
    EXPECT_EQ(CacheMaintenance::listEvictionResidues(root()), std::vector<QString>{root() + u'/' + name});
}

TEST_F(CacheEvictionTest, TheResidueSweepRemovesResiduesAndHasTheManifestRebuilt)
{
    ASSERT_TRUE(maintenance().prepareRootForUse());
    ASSERT_TRUE(db->resetCacheManifest(0));
    // With no residue the call reports false and must not invalidate the manifest, or an ordinary
    // start would pay for a needless rebuild.
    EXPECT_FALSE(maintenance().scheduleBackgroundEvictionResidueSweep());
    EXPECT_TRUE(manifestOf(*db).valid);

    writeAssetFile(root(), "kept", "preview.jpg", 25);
    const QString residue = root() + "/.evicting-6F9619FF-8B86-D011-B42D-00C04FC964FF";
    writeAssetFile(residue, "a-1", "preview.jpg", 1000);
    EXPECT_TRUE(maintenance().scheduleBackgroundEvictionResidueSweep());
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(residue); }, backgroundDeadlineMs));
    // The residue goes first and the rebuild follows, so the manifest is read after both waits.
    // Its total is the 25 bytes of the kept folder, without the 1000 that were staged.
    EXPECT_TRUE(waitUntil([&] { return manifestOf(*db).valid; }, backgroundDeadlineMs));
    EXPECT_EQ(manifestOf(*db).totalBytes, 25);
}

// The answer comes from the text of the path, so none of these need exist. A volume needs a
// complete name: /media/ana stops at the user and /media//x has an empty component, so both fall
// back to "/".
TEST(CacheOrphanTest, VolumeRootsAreDecidedLexically)
{
    const std::pair<QString, QString> cases[] = {
        {"/media/ana/Card/DCIM/1.ARW", "/media/ana/Card"},
        {"/run/media/ana/Card/DCIM/1.ARW", "/run/media/ana/Card"},
        {"/mnt/usb/a.jpg", "/mnt/usb"},
        {"/media/ana", "/"},
        {"/media/", "/"},
        {"/media//x/a.jpg", "/"},
        {"/mnt/", "/"},
        {"/home/ana/a.jpg", "/"},
    };
    for (const auto& [path, root] : cases)
        EXPECT_EQ(CacheMaintenance::volumeRoot(path), root) << qPrintable(path);

    // The mount table writes a space in a mount point as the octal escape \040, which the parser
    // must decode for the path to match real file names.
    const QByteArray table = "36 35 98:0 / / rw - ext4 /dev/root rw\n"
                             "40 36 8:17 / /media/ana/My\\040Card rw,nosuid - vfat /dev/sdb1 rw\n";
    EXPECT_EQ(VolumeRoots::parseMountInfo(table), (QSet<QString>{"/", "/media/ana/My Card"}));
    EXPECT_TRUE(VolumeRoots::mountedVolumeRoots().contains("/"));
}

// An identifier is dropped only on firm evidence. A missing file counts when its volume is
// mounted, so mounted-gone and boot-gone go, while unmounted stays because its card may come back.
// An active record without a path stays, an inactive one stays if rated, and one existing file is
// enough to keep twice.
TEST(CacheOrphanTest, LiveIdentifiersKeepDerivativesWheneverInDoubt)
{
    const QSet<QString> existing{"/home/ana/here.jpg", "/media/ana/Mounted/here.ARW"};
    // File existence is answered from the set above, so the outcome does not depend on the disk of
    // the machine running the test.
    const auto fileExists = [&](const QString& path) { return existing.contains(path); };
    const QSet<QString> mounted{"/", "/media/ana/Mounted"};
    using R = CacheAssetRetentionRecord;
    const auto active = IdentityLocationState::active;
    const auto inactive = IdentityLocationState::inactive;
    const QList<R> records{
        R("unmounted", "/media/ana/Card/DCIM/1.ARW", active, 0, std::nullopt, Pick::none),
        R("mounted-gone", "/media/ana/Mounted/gone.ARW", active, 0, std::nullopt, Pick::none),
        R("mounted-here", "/media/ana/Mounted/here.ARW", active, 0, std::nullopt, Pick::none),
        R("boot-here", "/home/ana/here.jpg", active, 0, std::nullopt, Pick::none),
        R("boot-gone", "/home/ana/gone.jpg", active, 0, std::nullopt, Pick::none),
        R("no-path", std::nullopt, active, 0, std::nullopt, Pick::none),
        R("inactive-plain", std::nullopt, inactive, 0, std::nullopt, Pick::none),
        R("inactive-rated", std::nullopt, inactive, 3, std::nullopt, Pick::none),
        R("twice", "/home/ana/gone.jpg", active, 0, std::nullopt, Pick::none),
        R("twice", "/home/ana/here.jpg", active, 0, std::nullopt, Pick::none),
    };
    EXPECT_EQ(
        CacheMaintenance::liveIDs(records, mounted, fileExists),
        (QSet<QString>{"unmounted", "mounted-here", "boot-here", "no-path", "inactive-rated", "twice"}));
    // The overload for identifier and path pairs follows the same rule: q is dropped because "/"
    // is mounted and its file is gone.
    EXPECT_EQ(CacheMaintenance::liveIDs(QList<std::pair<QString, QString>>{{"p", "/home/ana/here.jpg"},
                                                                           {"q", "/home/ana/gone.jpg"}},
                                        mounted, fileExists),
              QSet<QString>{"p"});
}

TEST_F(CacheEvictionTest, OrphansAreTheFoldersNoKeptIdentifierNames)
{
    makeFolders({{"kept", 10}, {"stray", 20}});
    // An identifier that was never cached names no folder and changes nothing.
    const auto orphans = maintenance().orphans({"kept", "never-cached"});
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_EQ(orphans[0].id, "stray");
    // An empty set keeps nothing, so both folders are orphans. A caller must therefore not pass an
    // empty set to mean "unknown".
    EXPECT_EQ(maintenance().orphans({}).size(), 2u);
    EXPECT_EQ(maintenance().deleteEntries(orphans), (Removal{1, 20}));
    EXPECT_TRUE(present("kept"));
}

} // namespace
} // namespace tarvo::test
