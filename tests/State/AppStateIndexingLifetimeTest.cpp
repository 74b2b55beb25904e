// Closing the folder or quitting while its photos are being indexed by the real indexer: the run
// stops, nothing it still reports reaches the next folder or a state that is gone, and a decision
// made during the run is in the catalogue.

#include "OpenTestSupport.h"

#include "Indexer/InteractionMonitor.h"
#include "Platform/CanonicalPath.h"
#include "RAW/DngFixture.h"
#include "State/AppState.h"
#include "Store/Database.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

namespace tarvo {
namespace {

using test::waitUntil;

// Enough that, two at a time, the run outlasts several publications of its progress even in
// the optimised build.
constexpr int photoCount = 200;

class AppStateIndexingLifetimeTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        test::derivativeRoot();
        folder = canonicalPath(dir.path()) + QStringLiteral("/Shoot");
        for (int i = 0; i < photoCount; ++i) {
            test::DngSpec spec;
            spec.preview = test::texturedImage(QSize(400, 266), static_cast<quint32>(i));
            ASSERT_TRUE(
                test::writeFile(folder + u"/DSC_%1.dng"_qs.arg(i, 4, 10, QChar(u'0')), test::makeDng(spec)));
        }
        catalogueFile = canonicalPath(dir.path()) + QStringLiteral("/cull.sqlite");
    }

    QTemporaryDir dir;
    QString folder;
    QString catalogueFile;
};

TEST_P(AppStateIndexingLifetimeTest, EndingTheFolderDuringARunStopsItAndKeepsTheDecision)
{
    const bool quit = GetParam();
    InteractionMonitor monitor;
    // The user is busy throughout: at most two photos are indexed at a time, so the run is still
    // going when the test ends it.
    monitor.noteInteraction(InteractionMonitor::now() + InteractionMonitor::Seconds(3600));
    QString ratedID;
    {
        auto opened = Database::open(catalogueFile);
        ASSERT_TRUE(opened.has_value());
        auto state = test::AppStateHarness::make(monitor, {.database = *opened});
        state->open(folder);
        ASSERT_TRUE(waitUntil([&] {
            const auto progress = state->indexProgress();
            return !state->isScanning() && progress && progress->indexed > 0;
        }));
        ASSERT_LT(state->indexProgress()->indexed, photoCount)
            << "the run ended before the test could end it";
        ratedID = state->assets().at(3).id;
        state->culling().setRating(4, ratedID, false);
        if (quit) {
            EXPECT_TRUE(state->drainPersistenceBeforeQuit(std::chrono::seconds(30)));
        } else {
            state->closeFolder();
            EXPECT_TRUE(state->assets().isEmpty());
            EXPECT_EQ(state->indexProgress(), std::nullopt);
            // Reports of the stopped run still queued must not bring anything back.
            QCoreApplication::processEvents();
            EXPECT_TRUE(state->assets().isEmpty());
        }
        state.reset(); // what quitting does last; the indexer goes with the state
        QCoreApplication::processEvents();
    }
    auto reopened = Database::open(catalogueFile);
    ASSERT_TRUE(reopened.has_value());
    const QList<Asset> stored = (*reopened)->assetsForFolder(folder).value();
    ASSERT_EQ(stored.size(), photoCount);
    for (const Asset& asset : stored) {
        if (asset.id == ratedID) {
            EXPECT_EQ(asset.rating, 4);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CloseOrQuit, AppStateIndexingLifetimeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Quit" : "CloseFolder"; });

} // namespace
} // namespace tarvo
