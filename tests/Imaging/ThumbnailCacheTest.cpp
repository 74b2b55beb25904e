/*
 * Exercises the asynchronous thumbnail cache with decoders handed to its constructor. One kind
 * waits at a gate that counts calls and cancellations, so requests can be joined, stopped or
 * invalidated while a decode is known to be running; the other returns a tiny image at once and
 * serves to fill the cache. Memory pressure is raised by hand and acts on the caches alive at that
 * moment. The tests wait for the call count to reach one before they interfere, as otherwise the
 * decode might not have begun.
 */
#include "Imaging/ThumbnailCache.h"
#include "ThumbnailTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFuture>

#include <memory>

namespace tarvo {
namespace {

using test::assetNamed;
using test::DecodeGate;
using test::waitUntil;

// With no file at this path the pressure source stays unarmed, so the real memory state of the
// machine cannot trim a cache in the middle of a test.
const QString noPressureFile = QStringLiteral("/nonexistent/pressure");

// The decoder captures this, so an object of this type must stay where it was built. The gate is
// declared first and therefore destroyed last, after the cache whose decodes call into it.
struct GatedCache {
    DecodeGate gate;
    std::unique_ptr<ThumbnailCache> cache = std::make_unique<ThumbnailCache>(
        [this](const Asset&, int, std::stop_token stop) { return gate.decode(stop); }, noPressureFile);
};

bool finished(const QFuture<ThumbnailCache::Result>& future)
{
    return waitUntil([&] { return future.isFinished(); });
}

TEST(ThumbnailCache, RequestsForOnePhotoShareOneDecode)
{
    GatedCache t;
    const Asset a = assetNamed("a");
    QFuture<ThumbnailCache::Result> first = t.cache->thumbnail(a, 480);
    QFuture<ThumbnailCache::Result> second = t.cache->thumbnail(a, 480);
    ASSERT_TRUE(waitUntil([&] { return t.gate.calls == 1; }));
    EXPECT_TRUE(t.cache->isDecoding("a"));
    t.gate.release();
    ASSERT_TRUE(finished(first) && finished(second));
    EXPECT_TRUE(first.result().isLoaded());
    EXPECT_TRUE(second.result().isLoaded());
    EXPECT_EQ(t.gate.calls, 1);
    EXPECT_FALSE(t.cache->isDecoding("a"));
    EXPECT_TRUE(t.cache->contains("a"));

    // Served from memory from now on.
    QFuture<ThumbnailCache::Result> third = t.cache->thumbnail(a, 480);
    // Checked without waiting: a hit in memory returns a future that is already finished.
    EXPECT_TRUE(third.isFinished());
    EXPECT_EQ(t.gate.calls, 1);
}

TEST(ThumbnailCache, TheLastWaiterLeavingCancelsTheDecode)
{
    GatedCache t;
    const Asset a = assetNamed("a");
    std::stop_source firstStop;
    std::stop_source secondStop;
    // Each caller brings its own stop source, so one can leave without ending the decode that the
    // other still waits for.
    QFuture<ThumbnailCache::Result> first = t.cache->thumbnail(a, 480, firstStop.get_token());
    QFuture<ThumbnailCache::Result> second = t.cache->thumbnail(a, 480, secondStop.get_token());
    ASSERT_TRUE(waitUntil([&] { return t.gate.calls == 1; }));

    firstStop.request_stop();
    ASSERT_TRUE(finished(first));
    // A caller that leaves gets pending rather than a failure, and gets it while the decode is
    // still held at the gate.
    EXPECT_TRUE(first.result().isPending());
    EXPECT_TRUE(t.cache->isDecoding("a")) << "another waiter remains";
    EXPECT_EQ(t.gate.cancelled, 0);

    secondStop.request_stop();
    ASSERT_TRUE(finished(second));
    EXPECT_TRUE(second.result().isPending());
    // The gate notices the stop on its own time, after the caller has its answer, so this count
    // has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return t.gate.cancelled == 1; }));
    EXPECT_FALSE(t.cache->isDecoding("a"));
    EXPECT_FALSE(t.cache->contains("a"));

    // The next request starts afresh.
    t.gate.release();
    QFuture<ThumbnailCache::Result> again = t.cache->thumbnail(a, 480);
    ASSERT_TRUE(finished(again));
    EXPECT_TRUE(again.result().isLoaded());
    // One call for the cancelled decode and one for the new request, which did not join the old
    // one.
    EXPECT_EQ(t.gate.calls, 2);
}

TEST(ThumbnailCache, AnAlreadyCancelledRequestGetsOnlyWhatIsCached)
{
    GatedCache t;
    std::stop_source stopped;
    stopped.request_stop();
    QFuture<ThumbnailCache::Result> none = t.cache->thumbnail(assetNamed("a"), 480, stopped.get_token());
    ASSERT_TRUE(none.isFinished());
    EXPECT_TRUE(none.result().isPending());
    // A request that is stopped before it begins must not start a decode.
    EXPECT_EQ(t.gate.calls, 0);

    t.gate.release();
    ASSERT_TRUE(finished(t.cache->thumbnail(assetNamed("a"), 480)));
    QFuture<ThumbnailCache::Result> cached = t.cache->thumbnail(assetNamed("a"), 480, stopped.get_token());
    ASSERT_TRUE(cached.isFinished());
    EXPECT_TRUE(cached.result().isLoaded());
}

TEST(ThumbnailCache, PrefetchIsJoinedAndNeverDuplicated)
{
    GatedCache t;
    const Asset a = assetNamed("a");
    // The same photo twice in one list starts one decode, and the later request and prefetch both
    // join it.
    t.cache->prefetch({a, a}, 480);
    ASSERT_TRUE(waitUntil([&] { return t.gate.calls == 1; }));
    QFuture<ThumbnailCache::Result> joined = t.cache->thumbnail(a, 480);
    t.cache->prefetch({a}, 480);
    t.gate.release();
    ASSERT_TRUE(finished(joined));
    EXPECT_TRUE(joined.result().isLoaded());
    EXPECT_TRUE(waitUntil([&] { return t.cache->contains("a"); }));
    t.cache->prefetch({a}, 480);
    EXPECT_FALSE(t.cache->isDecoding("a"));
    // Still one call after three prefetches and a request; the last prefetch found the image in
    // memory.
    EXPECT_EQ(t.gate.calls, 1);
}

TEST(ThumbnailCache, InvalidatingOrClearingDuringADecodeReturnsTheImageButStoresNothing)
{
    for (bool clearAll : {false, true}) {
        SCOPED_TRACE(clearAll ? "clear" : "invalidate");
        auto t = std::make_unique<GatedCache>();
        const Asset a = assetNamed("a");
        QFuture<ThumbnailCache::Result> waiting = t->cache->thumbnail(a, 480);
        ASSERT_TRUE(waitUntil([&] { return t->gate.calls == 1; }));
        if (clearAll)
            t->cache->clear();
        else
            t->cache->invalidate(QStringLiteral("a"));
        // The cache forgets the decode at once, even if the decoder has not returned from the gate
        // yet.
        EXPECT_FALSE(t->cache->isDecoding("a"));
        // The decode was told to stop; one that finishes anyway still serves its waiter.
        t->gate.release();
        // Only the end of the wait is checked, not what it brought, because the stop and the
        // release reach the gate at about the same time.
        ASSERT_TRUE(finished(waiting));
        EXPECT_FALSE(t->cache->contains("a"));
    }

    // A decode that ignores the stop and finishes: its image reaches the caller, not the cache.
    DecodeGate gate;
    // This decoder passes the gate a default stop_token, which can never report a stop, so it is
    // sure to finish with an image after the invalidation. The gate is captured by reference and
    // outlives the cache, being declared before it.
    auto slow = std::make_unique<ThumbnailCache>(
        [&gate](const Asset&, int, std::stop_token) {
            gate.decode({}); // waits for release, blind to the stop
            QImage image(8, 8, QImage::Format_RGB32);
            return ImageLoad::loaded(image);
        },
        noPressureFile);
    QFuture<ThumbnailCache::Result> waiting = slow->thumbnail(assetNamed("b"), 480);
    ASSERT_TRUE(waitUntil([&] { return gate.calls == 1; }));
    slow->invalidate(QStringLiteral("b"));
    gate.release();
    ASSERT_TRUE(finished(waiting));
    EXPECT_TRUE(waiting.result().isLoaded());
    EXPECT_FALSE(slow->contains("b"));
    // The gate stays open once released, so this second decode passes straight through.
    QFuture<ThumbnailCache::Result> fresh = slow->thumbnail(assetNamed("b"), 480);
    ASSERT_TRUE(finished(fresh));
    EXPECT_EQ(gate.calls, 2) << "the next request decodes anew";
    EXPECT_TRUE(slow->contains("b"));
}

// The pixels are left unset because only the size matters: 4 x 4 pixels at 4 bytes make a cost of
// 64 per image.
std::unique_ptr<ThumbnailCache> instantCache()
{
    return std::make_unique<ThumbnailCache>(
        [](const Asset&, int, std::stop_token) {
            return ImageLoad::loaded(QImage(4, 4, QImage::Format_RGB32));
        },
        noPressureFile);
}

// Waits for each image before asking for the next, so the recency order is the numeric order, with
// "0" the oldest. A failed assertion ends only this function, not the test that called it.
void fill(ThumbnailCache& cache, int count)
{
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(finished(cache.thumbnail(assetNamed(QString::number(i)), 480)));
}

TEST(ThumbnailCache, CountBoundEvictsTheLeastRecentlyUsed)
{
    // 480 x 320 pixels at 4 bytes each are 614,400 bytes.
    EXPECT_EQ(ThumbnailCache::cost(QImage(480, 320, QImage::Format_RGB32)), 614'400);

    auto cache = instantCache();
    fill(*cache, 600);
    ASSERT_TRUE(finished(cache->thumbnail(assetNamed("0"), 480))); // "0" becomes the most recent
    // This is the 601st image. The read above moved "0" to the back, which leaves "1" as the
    // oldest and the one to go.
    ASSERT_TRUE(finished(cache->thumbnail(assetNamed("600"), 480)));
    EXPECT_EQ(cache->count(), 600);
    EXPECT_TRUE(cache->contains("0"));
    EXPECT_FALSE(cache->contains("1"));
    EXPECT_EQ(cache->totalCost(), 600 * 64);
}

TEST(ThumbnailCache, MemoryPressureTrimsThenEmpties)
{
    auto cache = instantCache();
    fill(*cache, 500);
    MemoryPressureSource::raiseForTesting(MemoryPressureLevel::warning);
    // A warning keeps the 300 most recent of the 500, so "0" to "199" go and "200" is now the
    // oldest. The level has taken effect when the call returns, hence no wait.
    EXPECT_EQ(cache->count(), 300);
    const QStringList kept = cache->idsByRecency();
    EXPECT_EQ(kept.first(), "200");
    EXPECT_EQ(kept.last(), "499");

    MemoryPressureSource::raiseForTesting(MemoryPressureLevel::critical);
    EXPECT_EQ(cache->count(), 0);

    // A decode running through the warning is still stored when it finishes.
    GatedCache t;
    QFuture<ThumbnailCache::Result> waiting = t.cache->thumbnail(assetNamed("late"), 480);
    ASSERT_TRUE(waitUntil([&] { return t.gate.calls == 1; }));
    // Even the critical level, which empties the cache, leaves a running decode its right to store
    // its image, unlike clear() and invalidate().
    MemoryPressureSource::raiseForTesting(MemoryPressureLevel::critical);
    t.gate.release();
    ASSERT_TRUE(finished(waiting));
    EXPECT_TRUE(t.cache->contains("late"));
}

TEST(ThumbnailCache, NoPressureFileMeansNoTriggers)
{
    MemoryPressureSource source([](MemoryPressureLevel) {}, noPressureFile);
    EXPECT_FALSE(source.isArmed());
}

} // namespace
} // namespace tarvo
