/*
 * Checks how overlapping decodes of one photo id are joined, replaced and stored. Most tests use
 * operations held at a latch, so the test decides when a decode ends and what is asked of the
 * cache in the meantime. Each operation returns an image of a chosen width, which tells later
 * whose result was kept. The checks follow two things, the claim that a running decode holds on
 * its id and the image that only the current claim may store. The last tests cover capacity and
 * how it is parsed.
 */
#include "Imaging/LoupePreviewCache.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFuture>

#include <latch>
#include <memory>

namespace tarvo {
namespace {

using test::waitUntil;
using Kind = LoupePreviewCache::DecodeEntry::Kind;

QImage imageOf(int width)
{
    QImage image(width, 10, QImage::Format_RGB32);
    image.fill(Qt::gray);
    return image;
}

// An operation that returns an image of `width` once the test opens its latch.
struct HeldOperation {
    // Shared because the operation keeps its own reference: a std::latch can be neither copied nor
    // moved, and the decode may still be waiting on it when this struct is gone.
    std::shared_ptr<std::latch> open = std::make_shared<std::latch>(1);
    LoupePreviewCache::Operation operation(int width) const
    {
        return [open = open, width] {
            open->wait();
            return LoupePreviewCache::Result(imageOf(width));
        };
    }
    // Call this once per object, since the count starts at 1 and must not go below zero. Releasing
    // before the operation runs is fine: the latch stays open and wait() returns at once.
    void release() const { open->count_down(); }
};

// Gives a bool to assert on before result() is called, because QFuture::result() would block on a
// decode that never ends.
bool finished(const QFuture<LoupePreviewCache::Result>& future)
{
    return waitUntil([&] { return future.isFinished(); });
}

TEST(LoupePreviewCache, DecodeAnswersByLadderAndClaim)
{
    struct Case {
        const char* name;
        std::optional<DecodeLadder> running; // absent: nothing in flight
        DecodeLadder requested;
        Kind expected;
        DecodeLadder expectedLadder;
    };
    const Case cases[] = {
        {"nothing running", std::nullopt, DecodeLadder::full, Kind::started, DecodeLadder::full},
        {"full upgrades disk-only", DecodeLadder::diskOnly, DecodeLadder::full, Kind::started,
         DecodeLadder::full},
        {"full joins full", DecodeLadder::full, DecodeLadder::full, Kind::join, DecodeLadder::full},
        {"disk-only joins full", DecodeLadder::full, DecodeLadder::diskOnly, Kind::join, DecodeLadder::full},
        {"disk-only joins disk-only", DecodeLadder::diskOnly, DecodeLadder::diskOnly, Kind::join,
         DecodeLadder::diskOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoupePreviewCache cache(24);
        HeldOperation first;
        HeldOperation second;
        QFuture<LoupePreviewCache::Result> running;
        if (c.running)
            running = cache.decode("a", 0, *c.running, first.operation(10)).task;
        const LoupePreviewCache::DecodeEntry entry = cache.decode("a", 1, c.requested, second.operation(20));
        EXPECT_EQ(entry.kind, c.expected);
        // A join reports the ladder of the decode already running, not the one asked for: a
        // disk-only request that joins a full decode gets full back.
        EXPECT_EQ(entry.ladder, c.expectedLadder);
        first.release();
        // Opened in every case. After a join the second operation has nothing to do, and its open
        // latch does no harm.
        second.release();
        ASSERT_TRUE(finished(entry.task));
        if (c.running) {
            ASSERT_TRUE(finished(running));
        }
        // Whatever ran last for the current claim is what the cache keeps.
        EXPECT_TRUE(cache.contains("a"));
    }

    LoupePreviewCache cache(24);
    cache.insert(imageOf(5), "a");
    // A cached image is answered without running anything, so the operation can be empty. Width 5
    // shows that the inserted image came back.
    const LoupePreviewCache::DecodeEntry cached = cache.decode("a", 1, DecodeLadder::full, {});
    EXPECT_EQ(cached.kind, Kind::cached);
    EXPECT_EQ(cached.image.width(), 5);
}

TEST(LoupePreviewCache, OnlyTheCurrentClaimStoresItsImage)
{
    LoupePreviewCache cache(24);
    HeldOperation diskOnly;
    HeldOperation full;
    QFuture<LoupePreviewCache::Result> replaced =
        cache.decode("a", 0, DecodeLadder::diskOnly, diskOnly.operation(10)).task;
    QFuture<LoupePreviewCache::Result> upgraded =
        cache.decode("a", 1, DecodeLadder::full, full.operation(20)).task;

    // The replaced decode is let go first, while the full one is still held. If the cache held
    // anything now, it could only be the stale image of width 10.
    diskOnly.release();
    ASSERT_TRUE(finished(replaced));
    ASSERT_TRUE(replaced.result().has_value()) << "the replaced claim still answers its callers";
    EXPECT_FALSE(cache.contains("a"));

    full.release();
    ASSERT_TRUE(finished(upgraded));
    ASSERT_TRUE(cache.image("a").has_value());
    EXPECT_EQ(cache.image("a")->width(), 20);
}

TEST(LoupePreviewCache, InvalidateAndClearDuringADecode)
{
    for (bool clearAll : {false, true}) {
        SCOPED_TRACE(clearAll ? "clear" : "invalidate");
        LoupePreviewCache cache(24);
        HeldOperation held;
        QFuture<LoupePreviewCache::Result> task =
            cache.decode("a", 1, DecodeLadder::full, held.operation(10)).task;
        if (clearAll)
            cache.clear();
        else
            cache.invalidate("a");
        // The claim goes at once, although the decode is still held at its latch.
        EXPECT_FALSE(cache.hasClaim("a"));
        held.release();
        ASSERT_TRUE(finished(task));
        EXPECT_TRUE(task.result().has_value());
        EXPECT_FALSE(cache.contains("a"));

        // Opened before the request, so this decode runs straight through. It must be a new start:
        // joining the dropped decode would leave the cache without an image.
        HeldOperation again;
        again.release();
        const LoupePreviewCache::DecodeEntry next =
            cache.decode("a", 1, DecodeLadder::full, again.operation(10));
        EXPECT_EQ(next.kind, Kind::started);
        ASSERT_TRUE(finished(next.task));
        EXPECT_TRUE(cache.contains("a"));
    }

    // An operation that yields nothing leaves no entry and no claim.
    LoupePreviewCache cache(24);
    QFuture<LoupePreviewCache::Result> empty =
        cache.decode("a", 1, DecodeLadder::full, [] { return LoupePreviewCache::Result(); }).task;
    ASSERT_TRUE(finished(empty));
    EXPECT_FALSE(empty.result().has_value());
    EXPECT_FALSE(cache.hasClaim("a"));
}

// A decode can finish on its thread before the caller has even returned: it is stored all the
// same and leaves no claim behind. Many tries, since the decode must win the race.
TEST(LoupePreviewCache, ADecodeThatFinishesAtOnceIsStoredAndReleasesItsClaim)
{
    LoupePreviewCache cache(24);
    for (int i = 0; i < 400; ++i) {
        const QString id = QString::number(i % 20);
        // The ids repeat every 20 tries. Without this, try 20 would find the image of try 0 and be
        // answered as cached instead of started.
        cache.invalidate(id);
        const LoupePreviewCache::DecodeEntry entry =
            cache.decode(id, 1, DecodeLadder::full, [] { return LoupePreviewCache::Result(imageOf(3)); });
        ASSERT_EQ(entry.kind, Kind::started);
        ASSERT_TRUE(finished(entry.task));
        ASSERT_TRUE(cache.contains(id)) << "try " << i;
        // Nothing waits between the future finishing and this check, so the claim must already be
        // released when the future reports its end.
        ASSERT_FALSE(cache.hasClaim(id)) << "try " << i;
    }
}

TEST(LoupePreviewCache, CapacityBoundsEntriesAndReadsProtect)
{
    LoupePreviewCache cache(24);
    // Ids 0 to 23 fill the cache exactly. Reading "0" then makes "1" the oldest, so adding "24"
    // pushes out "1".
    for (int i = 0; i < 24; ++i)
        cache.insert(imageOf(1), QString::number(i));
    EXPECT_TRUE(cache.image("0").has_value()); // protected
    EXPECT_TRUE(cache.contains("1"));          // not protected
    cache.insert(imageOf(1), "24");
    EXPECT_EQ(cache.count(), 24);
    EXPECT_TRUE(cache.contains("0"));
    EXPECT_FALSE(cache.contains("1"));
}

TEST(LoupePreviewCache, CapacityFromTheEnvironment)
{
    struct Case {
        std::optional<QString> value;
        int expected;
    };
    // Only a whole string that is a positive number within range counts, with a leading plus
    // allowed. Zero, negatives, trailing letters as in "12x" and a number too large for an int all
    // give the default of 24.
    const Case cases[] = {
        {std::nullopt, 24},           {QString(), 24}, {"0", 24},  {"-3", 24}, {"twelve", 24}, {"12x", 24},
        {"99999999999999999999", 24}, {"+", 24},       {"12", 12}, {"+7", 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoupeProbe::parseCacheCapacity(c.value), c.expected)
            << c.value.value_or("<unset>").toStdString();
}

} // namespace
} // namespace tarvo
