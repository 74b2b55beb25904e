// Write leases against eviction marks.
#include "CacheTestSupport.h"

#include "Store/CacheWriteLease.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace tarvo::test {
namespace {

// Leases and marks are kept per ID in state shared by the process, so each test uses an ID of its
// own and gives back what it took.
TEST(CacheWriteLeaseTest, LeasesCountAndKeepEvictionAway)
{
    CacheWriteLease::acquire("a");
    CacheWriteLease::acquire("a");
    // Two leases are held, so one release is not enough: the ID stays active until the second.
    EXPECT_FALSE(CacheWriteLease::beginEvictionIfUnleased("a"));
    CacheWriteLease::release("a");
    EXPECT_TRUE(CacheWriteLease::active().contains("a"));
    CacheWriteLease::release("a");
    EXPECT_FALSE(CacheWriteLease::active().contains("a"));
    CacheWriteLease::release("a"); // unbalanced: harmless

    // The mark is exclusive too. A second eviction of the same ID is refused until endEviction
    // clears the first.
    EXPECT_TRUE(CacheWriteLease::beginEvictionIfUnleased("a"));
    EXPECT_FALSE(CacheWriteLease::beginEvictionIfUnleased("a"));
    CacheWriteLease::endEviction("a");
    EXPECT_TRUE(CacheWriteLease::beginEvictionIfUnleased("a"));
    CacheWriteLease::endEviction("a");
    CacheWriteLease::endEviction("a");
}

TEST(CacheWriteLeaseTest, AWriterWaitsForTheEvictionToEnd)
{
    ASSERT_TRUE(CacheWriteLease::beginEvictionIfUnleased("b"));
    std::atomic<bool> granted = false;
    // The mark is set before the thread starts, so acquire has to block whenever the thread gets
    // to run.
    std::thread writer([&] {
        CacheWriteLease::acquire("b");
        granted = true;
    });
    // The writer cannot hold the lease while the mark is there.
    EXPECT_FALSE(granted.load());
    // A waiting writer is not yet listed as active.
    EXPECT_FALSE(CacheWriteLease::active().contains("b"));
    CacheWriteLease::endEviction("b");
    EXPECT_TRUE(waitUntil([&] { return granted.load(); }, backgroundDeadlineMs));
    writer.join();
    EXPECT_TRUE(CacheWriteLease::active().contains("b"));
    CacheWriteLease::release("b");
}

TEST(CacheWriteLeaseTest, WithLeaseReleasesWhenTheBodyThrows)
{
    EXPECT_EQ(CacheWriteLease::withLease("c", [] { return 7; }), 7);
    // The exception must reach the caller unchanged, with the lease held inside the body and gone
    // afterwards.
    EXPECT_THROW(CacheWriteLease::withLease("c",
                                            [] {
                                                EXPECT_TRUE(CacheWriteLease::active().contains("c"));
                                                throw std::runtime_error("encode failed");
                                            }),
                 std::runtime_error);
    EXPECT_FALSE(CacheWriteLease::active().contains("c"));
}

} // namespace
} // namespace tarvo::test
