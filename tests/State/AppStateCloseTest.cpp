// Closing a folder: the resume point reaches the catalogue before anything is emptied, every
// folder-bound member returns to its empty value, and a decision made just before closing or
// quitting is in the catalogue file when it is opened again.

#include "Imaging/LoupePreviewCache.h"
#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "Store/Database.h"
#include "Store/IdentityTypes.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::waitUntil;

class AppStateCloseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("shoot")));
        folder = QDir(dir.path()).canonicalPath() + QStringLiteral("/shoot");
        catalogueFile = dir.filePath(QStringLiteral("cull.sqlite"));
        auto opened = Database::open(catalogueFile);
        ASSERT_TRUE(opened.has_value()) << opened.error().what().toStdString();
        database = *opened;
        for (const char* name : {"a.nef", "b.nef", "c.nef"})
            assets.append(photo(QString::fromLatin1(name)));
        ASSERT_TRUE(database->upsert(assets).has_value());
        ASSERT_TRUE(database->recordRecentFolder(folder, 3).has_value());
        state = test::AppStateHarness::make(monitor, {.database = database});
        state->showPhotos(assets, folder);
    }
    Asset photo(const QString& name) const { return test::photo(folder, name); }
    // A key press on the photo at `position`: the edit path changes it and queues its write
    // without waiting.
    void rate(int position, std::int64_t stars)
    {
        state->culling().setRating(stars, assets[position].id, false);
    }
    // The catalogue file as the next launch sees it.
    std::shared_ptr<Database> reopen()
    {
        state.reset();
        database.reset();
        auto opened = Database::open(catalogueFile);
        EXPECT_TRUE(opened.has_value());
        return opened.value_or(nullptr);
    }

    QTemporaryDir dir;
    QString folder;
    QString catalogueFile;
    QList<Asset> assets;
    std::shared_ptr<Database> database;
    InteractionMonitor monitor;
    std::unique_ptr<AppState> state;
};

TEST_F(AppStateCloseTest, TheResumePointIsWrittenBeforeAnythingIsEmptied)
{
    state->setSelectionIndex(2);
    const QString chosen = state->selected()->id;
    ASSERT_TRUE(state->persistenceService().hasPendingResumeWrite());
    std::optional<QString> storedWhenFolderWent;
    QObject::connect(state.get(), &AppState::folderChanged,
                     [&] { storedWhenFolderWent = database->lastAsset(folder).value_or(std::nullopt); });
    state->closeFolder();
    EXPECT_EQ(storedWhenFolderWent, chosen);
    EXPECT_EQ(database->lastAsset(folder).value_or(std::nullopt), chosen);
}

TEST_F(AppStateCloseTest, EveryFolderBoundMemberIsEmptiedAndTheRestKept)
{
    state->setStackBursts(true);
    state->bursts().publishLoadedGroups(
        {{QStringLiteral("g_") + assets[0].id, {assets[0].id, assets[1].id}, assets[0].id}},
        state->folderGeneration(), folder);
    state->bursts().toggleBurstExpansion(QStringLiteral("g_") + assets[0].id);
    state->culling().recordCullingEdit(CullingEditService::Edit::forRating(2),
                                       {{assets[0].id, {}, {2, std::nullopt, Pick::none}}}, 0, false);
    state->culling().history().push(UndoStep{});
    state->culling().history().moveTop(HistoryPole::before); // onto the redo stack
    state->setView(ViewMode::loupe);
    state->setCompare(CompareState{assets[0].id, assets[1].id});
    state->setOpenError(QStringLiteral("x"));
    state->setRatingsMergeFailed(true);
    state->setIsSearchPresented(true);
    state->noteGridDerivativeWritten(assets[0].id);
    state->setIndexProgress(IndexProgress{1, 3});
    state->setIsScanning(true);
    Filter filter;
    filter.minStars = 1;
    state->setFilter(filter);
    state->setCompareNotice(CompareNotice{QStringLiteral("kept"), QUuid::createUuid()});
    (void)state->currentCullProgress();
    QImage preview(8, 8, QImage::Format_RGB32);
    preview.fill(Qt::gray);
    LoupePreviewCache::shared().insert(preview, assets[0].id);
    ASSERT_TRUE(LoupePreviewCache::shared().contains(assets[0].id));
    const std::uint64_t generation = state->folderGeneration();
    const int groupsToken = state->bursts().groupsPersist().token();

    state->closeFolder();
    EXPECT_EQ(state->folder(), std::nullopt);
    EXPECT_TRUE(state->assets().isEmpty());
    EXPECT_TRUE(state->applied().items.isEmpty());
    EXPECT_EQ(state->selectionIndex(), std::nullopt);
    EXPECT_TRUE(state->selectedIDs().isEmpty());
    EXPECT_EQ(state->navigation().lastSelectedID(), std::nullopt);
    EXPECT_TRUE(state->culling().history().undoStack().isEmpty());
    EXPECT_TRUE(state->culling().history().redoStack().isEmpty());
    EXPECT_EQ(state->view(), ViewMode::grid);
    EXPECT_EQ(state->compare(), std::nullopt);
    EXPECT_EQ(state->openError(), std::nullopt);
    EXPECT_FALSE(state->ratingsMergeFailed());
    EXPECT_FALSE(state->isSearchPresented());
    EXPECT_TRUE(state->groups().isEmpty());
    EXPECT_TRUE(state->keeperIDs().isEmpty());
    EXPECT_TRUE(state->expandedBurstIDs().isEmpty());
    EXPECT_TRUE(state->gridDerivativeEpoch().isEmpty());
    EXPECT_EQ(state->indexProgress(), std::nullopt);
    EXPECT_FALSE(state->isScanning());
    EXPECT_FALSE(state->cullProgressCache.has_value());
    EXPECT_TRUE(state->order().memo().isEmpty());
    EXPECT_EQ(state->folderGeneration(), generation + 1);
    EXPECT_EQ(LoupePreviewCache::shared().count(), 0); // the folder's loupe images go with it
    ASSERT_EQ(state->recentFolders().size(), 1);
    EXPECT_EQ(state->recentFolders().first().url, folder);
    // Kept: the filter, the compare notice, the group-write counter, the stacking setting.
    EXPECT_EQ(state->filter(), filter);
    EXPECT_TRUE(state->compareNotice().has_value());
    EXPECT_EQ(state->bursts().groupsPersist().token(), groupsToken);
    EXPECT_TRUE(state->stackBursts());

    // A second close is harmless and raises the generation again.
    state->closeFolder();
    EXPECT_EQ(state->folderGeneration(), generation + 2);

    // A grouping result of the closed folder changes nothing.
    state->bursts().publishLoadedGroups({{QStringLiteral("g_x"), {QStringLiteral("x")}, QStringLiteral("x")}},
                                        generation, folder);
    EXPECT_TRUE(state->groups().isEmpty());

    // Without a catalogue the list of recent folders stays empty.
    const auto made = test::AppStateHarness::make(monitor, {.withCatalogue = false});
    AppState& loose = *made;
    loose.showPhotos(assets, folder);
    loose.closeFolder();
    EXPECT_TRUE(loose.recentFolders().isEmpty());
}

TEST_F(AppStateCloseTest, ADecisionMadeJustBeforeClosingIsInTheCatalogue)
{
    rate(1, 4);
    rate(2, -1); // a reject, coupled to the flag
    state->closeFolder();
    const std::shared_ptr<Database> next = reopen();
    ASSERT_NE(next, nullptr);
    const QList<Asset> stored = next->assetsForFolder(folder).value();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[1].rating, 4);
    EXPECT_EQ(stored[2].rating, -1);
    EXPECT_EQ(stored[2].pick, Pick::reject);
}

TEST_F(AppStateCloseTest, ADecisionMadeJustBeforeQuittingIsInTheCatalogue)
{
    rate(0, 5);
    state->setSelectionIndex(1);
    // What the application does on quit: the bounded drain, then the state goes away.
    EXPECT_TRUE(state->drainPersistenceBeforeQuit(std::chrono::seconds(30)));
    // One more key press between the drain and the end of the process: the state going away
    // still runs what was queued.
    rate(2, 2);
    const QString resume = assets[1].id;
    const std::shared_ptr<Database> next = reopen();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->assetsForFolder(folder).value()[0].rating, 5);
    EXPECT_EQ(next->assetsForFolder(folder).value()[2].rating, 2);
    EXPECT_EQ(next->lastAsset(folder).value_or(std::nullopt), resume);
}

} // namespace
} // namespace tarvo
