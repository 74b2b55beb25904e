/*
 * Exercises how limits on the derivative cache turn into maintenance passes, and how cached
 * directories are reported as orphans, removed, counted and cleared. The flight box tests swap the
 * real pass for one that blocks until released, so requests can be made to arrive while a pass is
 * running. The fixture hands a box built the same way to the AppState under test, which lets a
 * test read from the recorded limits whether a setting started a pass. Passes run off the test
 * thread, so results are polled for, and a held pass must be released before the box can go idle.
 */
#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "State/CacheMaintenanceFlight.h"
#include "State/OrphanReport.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/CacheTestSupport.h"
#include "Store/Database.h"
#include "Store/DerivativeStore.h"
#include "Store/IdentityTypes.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

namespace tarvo {
namespace {

using test::waitUntil;

// A pass that records its limit and waits until the test lets it end.
class HeldPasses {
public:
    CacheMaintenanceFlightBox::Pass pass()
    {
        // The lambda keeps a pointer to this object, so a HeldPasses has to outlive the box that
        // holds its pass. The tests declare it before the box, which destroys the box first.
        return [this](std::int64_t limit, const QString&, const std::shared_ptr<Database>&) {
            std::unique_lock lock(mutex_);
            limits_.push_back(limit);
            // A pass may end once there are as many releases as passes started. After one release
            // the first pass goes on (1 >= 1), while a second one, having recorded its limit,
            // waits (1 >= 2 fails). The releases are counted, so one that comes before its pass is
            // not lost.
            wake_.wait(lock, [this] { return released_ >= static_cast<int>(limits_.size()) || open_; });
        };
    }
    void releaseOne()
    {
        std::lock_guard lock(mutex_);
        ++released_;
        wake_.notify_all();
    }
    void releaseAll()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        wake_.notify_all();
    }
    // Returns a copy made under the lock, because a pass may append from its own thread while the
    // test reads.
    std::vector<std::int64_t> limits()
    {
        std::lock_guard lock(mutex_);
        return limits_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::int64_t> limits_;
    int released_ = 0;
    bool open_ = false;
};

// The 64-bit operand matters: 10 * gib is 10,737,418,240, beyond a 32-bit int.
constexpr std::int64_t gib = std::int64_t{1} << 30;

TEST(CacheMaintenanceFlight, RequestsDuringAPassCoalesceIntoOneFollowUpWithTheNewestLimit)
{
    HeldPasses held;
    CacheMaintenanceFlightBox box(held.pass());
    QFuture<void> owner = box.run(10 * gib, nullptr, QStringLiteral("/unused"));
    // The first pass must have started before the next requests, or they would not be requests
    // made during a pass.
    ASSERT_TRUE(waitUntil([&] { return held.limits().size() == 1; }));
    QFuture<void> second = box.run(5 * gib, nullptr, QStringLiteral("/unused"));
    QFuture<void> third = box.run(5 * gib, nullptr, QStringLiteral("/unused"));
    EXPECT_FALSE(second.isFinished()) << "a joiner waits for the running pass";

    held.releaseOne();
    // One release ends only the first pass, yet all three futures finish: joiners are answered by
    // the pass they joined, not by the follow-up, which is still held.
    ASSERT_TRUE(waitUntil([&] { return owner.isFinished() && second.isFinished() && third.isFinished(); }));
    ASSERT_TRUE(waitUntil([&] { return held.limits().size() == 2; }));
    EXPECT_EQ(held.limits(), (std::vector<std::int64_t>{10 * gib, 5 * gib}));
    held.releaseAll();
    // The generations are read only once the box is idle. They then stand at 2, one for the
    // owner's pass and one for the shared follow-up.
    ASSERT_TRUE(waitUntil([&] { return !box.state().inFlight && !box.state().chainRunning; }));
    const CacheMaintenanceFlightBox::State state = box.state();
    EXPECT_EQ(state.flightGen, 2u);
    EXPECT_EQ(state.settledGen, 2u);
    EXPECT_EQ(held.limits().size(), 2u) << "the third request caused nothing more";
}

TEST(CacheMaintenanceFlight, TheSameLimitJoinsAndALowerLimitIsNeverLost)
{
    {
        HeldPasses held;
        CacheMaintenanceFlightBox box(held.pass());
        QFuture<void> owner = box.run(10 * gib, nullptr, QStringLiteral("/unused"));
        QFuture<void> joiner = box.run(10 * gib, nullptr, QStringLiteral("/unused"));
        // No wait for the pass to start is needed here: a second request with an equal limit adds
        // no pass.
        held.releaseAll();
        ASSERT_TRUE(
            waitUntil([&] { return owner.isFinished() && joiner.isFinished() && !box.state().inFlight; }));
        EXPECT_EQ(held.limits().size(), 1u);
    }
    {
        // A caller lowering the limit while another asks for the larger one again: the newest
        // request is the one the cache ends up under.
        HeldPasses held;
        CacheMaintenanceFlightBox box(held.pass());
        box.run(20 * gib, nullptr, QStringLiteral("/unused"));
        ASSERT_TRUE(waitUntil([&] { return held.limits().size() == 1; }));
        box.run(20 * gib, nullptr, QStringLiteral("/unused"));
        box.run(8 * gib, nullptr, QStringLiteral("/unused"));
        held.releaseAll();
        // Both parts are needed: the count shows that the follow-up for 8 * gib has started, the
        // flag that it has ended.
        ASSERT_TRUE(waitUntil([&] { return held.limits().size() == 2 && !box.state().inFlight; }));
        EXPECT_EQ(held.limits().back(), 8 * gib);
        EXPECT_EQ(box.state().latestLimit, 8 * gib);
    }
}

class AppStateCache : public ::testing::Test {
protected:
    void SetUp() override { root = test::freshStoreRoot(); }
    void TearDown() override
    {
        // A pass still running settles into the box when it ends: let it end before the box goes.
        held.releaseAll();
        EXPECT_TRUE(waitUntil([&] {
            const CacheMaintenanceFlightBox::State state = box.state();
            return !state.inFlight && !state.chainRunning;
        }));
        // The accounting's database is static state shared by the whole process, so it is cleared
        // to keep one test's catalogue out of the next.
        CacheSizeAccounting::setDatabase(nullptr);
    }

    // A null database gives a state without a catalogue. The state borrows the fixture's monitor
    // and box, so tests keep it in a local that is gone before TearDown.
    std::unique_ptr<AppState> make(std::shared_ptr<Database> database)
    {
        return test::AppStateHarness::make(
            monitor, {.database = std::move(database), .services = {.cacheFlight = &box}});
    }
    template <class T> static T await(QFuture<T> future)
    {
        // A timeout is recorded as a failure but does not return: result() still blocks until the
        // future has its value.
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 20000));
        return future.result();
    }

    QString root;
    InteractionMonitor monitor;
    // Must stay above the box, whose initializer calls held.pass().
    HeldPasses held;
    CacheMaintenanceFlightBox box{held.pass()};
};

TEST_F(AppStateCache, TheLimitSettingDrivesEnforcement)
{
    held.releaseAll();
    auto state = make(nullptr);
    // Lets work queued while the state was built run first, so that an empty list means no pass
    // was asked for.
    QCoreApplication::processEvents();
    EXPECT_TRUE(held.limits().empty()) << "loading the settings starts no eviction";

    state->setCacheLimitGB(0);
    ASSERT_TRUE(waitUntil([&] { return state->derivativeCache().enforceCacheLimit().isFinished(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(held.limits().empty()) << "no limit, no pass";

    state->setCacheLimitGB(20);
    ASSERT_TRUE(waitUntil([&] { return held.limits().size() == 1; }));
    // 20 * 2^30 bytes.
    EXPECT_EQ(held.limits().front(), 21'474'836'480);
    // 8,589,934,592 is 2^33, and times 2^30 that makes 2^63, one more than the type can hold, so
    // the result is clamped to the maximum.
    EXPECT_EQ(AppState::cacheLimitBytes(8'589'934'592), std::numeric_limits<std::int64_t>::max());
}

TEST_F(AppStateCache, OrphansNeedACatalogueWithRecords)
{
    test::writeAssetFile(root, QStringLiteral("aaaa"), QStringLiteral("thumb.jpg"), 1000);
    auto withoutCatalogue = make(nullptr);
    EXPECT_EQ(await(withoutCatalogue->derivativeCache().scanOrphanedDerivatives()), OrphanReport::empty());
    withoutCatalogue.reset();

    // With no records at all, every cached directory would look orphaned. The scan reports none,
    // and the file written above has to survive.
    auto emptyCatalogue = make(test::memoryCatalogue());
    EXPECT_EQ(await(emptyCatalogue->derivativeCache().scanOrphanedDerivatives()).count(), 0);
    EXPECT_EQ(await(emptyCatalogue->derivativeCache().deleteOrphanedDerivatives(OrphanReport::empty())),
              (OrphanRemoval{0, 0}));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/aaaa/thumb.jpg")));
}

TEST_F(AppStateCache, OrphansOfDeletedPhotosAreFoundAndDeleted)
{
    QTemporaryDir shoot;
    std::shared_ptr<Database> db = test::memoryCatalogue();
    Asset kept;
    kept.url = shoot.filePath(QStringLiteral("kept.nef"));
    ASSERT_TRUE(test::writeFile(kept.url, "raw"));
    kept.id = IdentityCatalogID::pathIdentifier(kept.url);
    kept.filename = QStringLiteral("kept.nef");
    kept.ext = QStringLiteral(".nef");
    // Copies the record, then replaces the url, id and filename. Unlike kept.nef, gone.nef is
    // never written to disk, though both are in the catalogue and both have a cached thumbnail.
    Asset gone = kept;
    gone.url = shoot.filePath(QStringLiteral("gone.nef"));
    gone.id = IdentityCatalogID::pathIdentifier(gone.url);
    gone.filename = QStringLiteral("gone.nef");
    ASSERT_TRUE(db->upsert({kept, gone}));
    test::writeAssetFile(root, kept.id, QStringLiteral("thumb.jpg"), 1000);
    test::writeAssetFile(root, gone.id, QStringLiteral("thumb.jpg"), 2000);

    auto state = make(db);
    const OrphanReport report = await(state->derivativeCache().scanOrphanedDerivatives());
    ASSERT_EQ(report.count(), 1);
    EXPECT_EQ(report.entries.front().id, gone.id);
    // Just the 2000 bytes of gone's thumbnail count, not the 1000 of the kept one.
    EXPECT_EQ(report.bytes, 2000);
    EXPECT_EQ(await(state->derivativeCache().deleteOrphanedDerivatives(report)), (OrphanRemoval{1, 2000}));
    EXPECT_FALSE(QFileInfo::exists(DerivativeStore::directory(gone.id)));
    EXPECT_TRUE(QFileInfo::exists(DerivativeStore::directory(kept.id)));
}

// A failed identity merge shows the scanned photos under quarantine identifiers, and they are
// indexed as any others. Whatever that leaves in the cache, the orphan report lists only what the
// removal then removes.
TEST_F(AppStateCache, AQuarantinedShootLeavesNoOrphanThatRemovalCannotRemove)
{
    QTemporaryDir dir;
    // The canonical path resolves symbolic links, which a temporary directory's path may contain.
    const QString shoot = QDir(dir.path()).canonicalPath() + QStringLiteral("/Shoot");
    ASSERT_TRUE(QDir().mkpath(shoot));
    for (int i = 0; i < 3; ++i) {
        QImage image(320, 240, QImage::Format_RGB32);
        // Hues 0, 90 and 180 give the three images different contents.
        image.fill(QColor::fromHsv(i * 90, 200, 200));
        ASSERT_TRUE(image.save(shoot + QStringLiteral("/IMG_%1.jpg").arg(i)));
    }
    auto opened = Database::open(dir.filePath(QStringLiteral("cull.sqlite")));
    ASSERT_TRUE(opened.has_value());
    std::shared_ptr<Database> db = *opened;
    // A photo of another folder, catalogued and cached: the report has a catalogue to go by.
    Asset kept;
    kept.url = dir.filePath(QStringLiteral("kept.nef"));
    ASSERT_TRUE(test::writeFile(kept.url, "raw"));
    kept.id = IdentityCatalogID::pathIdentifier(kept.url);
    kept.filename = QStringLiteral("kept.nef");
    kept.ext = QStringLiteral(".nef");
    ASSERT_TRUE(db->upsert({kept}));
    test::writeAssetFile(root, kept.id, QStringLiteral("thumb.jpg"), 1000);
    // A stored identity mode that is no mode at all fails every merge of the shoot.
    ASSERT_TRUE(db->exec("INSERT OR REPLACE INTO identity_settings (key, value, updated_at) "
                         "VALUES ('identity_mode', 'maybe', 0);"));

    auto state = make(db);
    state->open(shoot);
    ASSERT_TRUE(waitUntil(
        [&] {
            const QList<Asset>& assets = state->assets();
            // The size check also guards the all_of below, which is true for an empty list.
            // Scanning and indexing must both be over, so that nothing is still being written to
            // the cache when the orphans are scanned.
            return !state->isScanning() && !state->indexProgress() && assets.size() == 3 &&
                   std::all_of(assets.begin(), assets.end(), [](const Asset& asset) {
                       return IdentityCatalogID::isQuarantined(asset.id) &&
                              asset.status == AssetStatus::ready;
                   });
        },
        20000));

    const OrphanReport report = await(state->derivativeCache().scanOrphanedDerivatives());
    const OrphanRemoval removal = await(state->derivativeCache().deleteOrphanedDerivatives(report));
    // Removal must match the report in both count and bytes; an entry that was listed but could
    // not be removed would make them differ.
    EXPECT_EQ(removal, (OrphanRemoval{report.count(), report.bytes}));
    EXPECT_EQ(await(state->derivativeCache().scanOrphanedDerivatives()), OrphanReport::empty());
    // Looks at the directory itself, hidden entries included, so a leftover that the report fails
    // to list is still caught.
    EXPECT_EQ(
        QDir(root).entryList({QStringLiteral("tarvo-quarantine-v1:*")}, QDir::AllEntries | QDir::Hidden),
        QStringList());
    EXPECT_TRUE(QFileInfo::exists(DerivativeStore::directory(kept.id)));
}

TEST_F(AppStateCache, StatisticsAndClearing)
{
    std::shared_ptr<Database> db = test::memoryCatalogue();
    auto state = make(db);
    // The manifest is reset before anything is recorded, and the same epoch then goes to the
    // accounting and to each recordDirectory call.
    const std::uint64_t epoch = db->resetCacheManifestAndBumpEpoch().value();
    CacheSizeAccounting::adoptEpoch(epoch);
    const CacheMaintenance maintenance(root, db);
    for (const char* id : {"a1", "b2", "c3"}) {
        test::writeAssetFile(root, QString::fromLatin1(id), QStringLiteral("thumb.jpg"), 500'000);
        maintenance.recordDirectory(QString::fromLatin1(id), epoch);
    }
    const CacheMaintenance::Stats stats = await(state->derivativeCache().derivativeCacheStatsSettled());
    // Three directories of 500,000 bytes each make 1,500,000.
    EXPECT_EQ(stats, (CacheMaintenance::Stats{1'500'000, 3, false}));
    // Clearing returns the number of bytes it freed, which equals the total just reported; the
    // statistics then drop to 0.
    EXPECT_EQ(await(state->derivativeCache().clearDerivativeCache()), 1'500'000);
    EXPECT_EQ(await(state->derivativeCache().derivativeCacheStatsSettled()).totalBytes, 0);
}

} // namespace
} // namespace tarvo
