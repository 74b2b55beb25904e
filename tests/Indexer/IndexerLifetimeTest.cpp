// An indexer going away: when the application quits or a folder closes, its runs may be over with
// continuations chained onto them, or still in flight.
#include "Indexer/Indexer.h"

#include "IndexerTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>

namespace tarvo {
namespace {

QList<Asset> dngPhotos(const QString& folder, int count)
{
    QList<Asset> assets;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + u"/IMG_%1.dng"_qs.arg(i, 4, 10, QChar(u'0'));
        if (!test::writeDng(path, QSize(640, 480)))
            return {};
        assets.push_back(test::pendingAsset(path));
    }
    return assets;
}

// A continuation chained onto a finished run, waited for and dropped, leaves the run's future
// pointing at the continuation's freed state; the indexer must not touch it when it goes away.
TEST(IndexerLifetimeTest, GoesAwayAfterARunWhoseChainedContinuationHasFinishedAndBeenDropped)
{
    QTemporaryDir folder;
    const QList<Asset> assets = dngPhotos(folder.path(), 3);
    ASSERT_EQ(assets.size(), 3);
    auto indexer = std::make_unique<Indexer>(test::memoryCatalogue());
    std::atomic<int> reported = 0;
    {
        QFuture<int> chained =
            indexer->index(assets, [&](const Asset&) { ++reported; }, {}).then([] { return 7; });
        ASSERT_TRUE(test::waitUntil([&] { return chained.isFinished(); }));
        EXPECT_EQ(chained.result(), 7);
    }
    ASSERT_TRUE(test::waitUntil([&] { return reported == 3; }));
    indexer.reset();
    EXPECT_EQ(reported, 3);
}

// Quitting or closing the folder while photos are being indexed: the indexer stops starting
// photos, waits for the ones in flight, and every future the callers hold finishes.
TEST(IndexerLifetimeTest, GoingAwayDuringRunsStopsThemAndFinishesEveryFuture)
{
    QTemporaryDir folder;
    const QList<Asset> assets = dngPhotos(folder.path(), 40);
    ASSERT_EQ(assets.size(), 40);
    auto indexer = std::make_unique<Indexer>(test::memoryCatalogue());
    std::atomic<int> reported = 0;
    auto count = [&](const Asset&) { ++reported; };
    QFuture<void> first = indexer->index(assets, count, {});
    QFuture<bool> chained = indexer->index(assets.mid(0, 20), count, {}).then([] { return true; });
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return reported > 0;
    }));
    indexer.reset();
    EXPECT_TRUE(first.isFinished());
    ASSERT_TRUE(test::waitUntil([&] { return chained.isFinished(); }));
    QCoreApplication::processEvents();
    EXPECT_LT(reported, 60) << "a run went on to its end after the indexer had gone";
}

} // namespace
} // namespace tarvo
