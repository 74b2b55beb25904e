/*
 * Pins down the eviction rules of a string-to-int LRU cache by inserting a few entries and reading
 * the keys back, oldest first and most recent last. The constructor takes a count limit and then a
 * cost limit, and setValue takes value, key and cost in that order. Reads through value() change
 * the order that later evictions follow, so the sequence of calls in each test is part of what it
 * checks.
 */
#include "Imaging/LRUCache.h"

#include <gtest/gtest.h>

#include <QString>

namespace tarvo {
namespace {

using Cache = LRUCache<QString, int>;

QList<QString> keys(const Cache& cache)
{
    return cache.keysByRecency();
}

TEST(LRUCache, CountLimitEvictsLeastRecentlyUsedAndReadsProtect)
{
    Cache plain(2, 0);
    plain.setValue(1, "A", 1);
    plain.setValue(2, "B", 1);
    plain.setValue(3, "C", 1);
    EXPECT_EQ(keys(plain), (QList<QString>{"B", "C"}));

    Cache read(2, 0);
    read.setValue(1, "A", 1);
    read.setValue(2, "B", 1);
    EXPECT_EQ(read.value("A"), 1);
    read.setValue(3, "C", 1);
    // Reading A left B as the oldest, so adding C past the limit of two drops B.
    EXPECT_EQ(keys(read), (QList<QString>{"A", "C"}));

    // contains() looks without protecting.
    Cache looked(2, 0);
    looked.setValue(1, "A", 1);
    looked.setValue(2, "B", 1);
    EXPECT_TRUE(looked.contains("A"));
    looked.setValue(3, "C", 1);
    EXPECT_FALSE(looked.contains("A"));
}

TEST(LRUCache, LastEntryIsKeptWhateverTheLimits)
{
    Cache zeroCount(0, 0);
    zeroCount.setValue(1, "A", 1);
    zeroCount.setValue(2, "B", 1);
    EXPECT_EQ(keys(zeroCount), (QList<QString>{"B"}));

    Cache huge(10, 100);
    huge.setValue(1, "A", 10);
    huge.setValue(2, "B", 1000);
    EXPECT_EQ(keys(huge), (QList<QString>{"B"}));
    // 1000 is ten times the bound, yet the newest entry stays because it is the only one left.
    EXPECT_EQ(huge.totalCost(), 1000);
}

TEST(LRUCache, CostBoundAppliesOnlyAboveZeroAndReinsertCostsTheDifference)
{
    for (std::int64_t noBound : {0, -1}) {
        Cache cache(3, noBound);
        cache.setValue(1, "A", 1'000'000);
        cache.setValue(2, "B", 1'000'000);
        EXPECT_EQ(cache.count(), 2) << noBound;
    }

    Cache cache(10, 10);
    cache.setValue(1, "A", 3);
    cache.setValue(2, "B", 3);
    cache.setValue(3, "C", 3);
    cache.setValue(4, "A", 6); // re-inserted: 3 + 3 + 6 > 10, the oldest other entry goes
    EXPECT_EQ(keys(cache), (QList<QString>{"C", "A"}));
    // The old A's 3 has to be subtracted on re-insertion. Were it still counted, dropping B would
    // leave 12, still over 10, and C would go too.
    EXPECT_EQ(cache.totalCost(), 9);
    EXPECT_EQ(cache.value("A"), 4);
}

TEST(LRUCache, TrimAndRemove)
{
    for (std::int64_t n : {0, -5}) {
        Cache cache(10, 0);
        cache.setValue(1, "A", 2);
        cache.setValue(2, "B", 2);
        cache.trim(n);
        EXPECT_EQ(cache.count(), 0);
        EXPECT_EQ(cache.totalCost(), 0);
    }
    Cache cache(10, 0);
    cache.setValue(1, "A", 2);
    cache.setValue(2, "B", 3);
    // The argument is a number of entries, not a cost: the two entries cost 5 together and both
    // stay.
    cache.trim(2);
    EXPECT_EQ(cache.count(), 2);
    cache.trim(1);
    EXPECT_EQ(keys(cache), (QList<QString>{"B"}));

    EXPECT_EQ(cache.removeValue("missing"), std::nullopt);
    EXPECT_EQ(cache.totalCost(), 3);
    // What comes back is the stored value 2, not the cost 3.
    EXPECT_EQ(cache.removeValue("B"), 2);
    EXPECT_EQ(cache.totalCost(), 0);
    EXPECT_TRUE(keys(cache).isEmpty());
}

TEST(LRUCache, CopiesAreIndependent)
{
    Cache original(3, 0);
    original.setValue(1, "A", 1);
    original.setValue(2, "B", 1);
    Cache copy = original;
    copy.setValue(3, "C", 1);
    copy.value("A");
    EXPECT_EQ(keys(original), (QList<QString>{"A", "B"}));
    EXPECT_EQ(keys(copy), (QList<QString>{"B", "C", "A"}));
    EXPECT_EQ(copy.totalCost(), 3);
}

} // namespace
} // namespace tarvo
