// The passes after indexing: grid-size back-fill (epoch bumped, thumbnail dropped, only for the
// folder generation it was made for) and the idle reconcile of derivative flags (applied only
// where the file is unchanged, only while the folder is open, and not at all when nothing moved).

#include "Imaging/ThumbnailCache.h"
#include "Indexer/Indexer.h"
#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "Store/Database.h"
#include "Store/DerivativeStore.h"
#include "Store/IdentityTypes.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPromise>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace tarvo {
namespace {

using test::waitUntil;

// The cache root is one setting for the whole process, so it is set once however many tests run.
// Every test therefore writes below the same directory under HOME, and keeps apart from the others
// by photo identifier.
void configureDerivativeRoot()
{
    static std::once_flag once;
    std::call_once(once, [] {
        DerivativeStore::configureCacheRoot(qEnvironmentVariable("HOME") + QStringLiteral("/derivatives"));
    });
}

// The same 1200 by 800 picture is saved whatever the name, so a "grid.jpg" made here is not
// grid-sized. That is enough for tests that ask whether a derivative exists. The result is false
// when the JPEG can't be saved, for example because the directory could not be made.
bool writeDerivative(const QString& id, const QString& name)
{
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), Qt::darkCyan);
    painter.fillRect(200, 200, 400, 300, Qt::yellow);
    painter.end();
    QDir().mkpath(DerivativeStore::directory(id));
    return image.save(DerivativeStore::directory(id) + u'/' + name, "JPEG", 82);
}

class AppStateBackfillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        configureDerivativeRoot();
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("shoot")));
        // Symbolic links in the temporary path are resolved first, so the photos' addresses and
        // the folder given to the state start with the same text.
        folder = QDir(dir.path()).canonicalPath() + QStringLiteral("/shoot");
        auto opened = Database::open(std::nullopt);
        ASSERT_TRUE(opened.has_value());
        database = *opened;
    }
    // Two calls with the same name give two different identifiers, so a test must keep the Asset
    // it got and can't work the identifier out again from the name. In return, a photo starts with
    // no derivatives on disk, even if an earlier test used its name.
    Asset photo(const QString& name) const
    {
        Asset asset = test::photo(folder, name);
        // A name of its own per test run: the derivative root is shared by the process.
        asset.id = IdentityCatalogID::pathIdentifier(asset.url + QUuid::createUuid().toString());
        asset.status = AssetStatus::ready;
        asset.phash = QStringLiteral("0000000000000000");
        return asset;
    }
    std::unique_ptr<AppState> makeState(const QList<Asset>& assets)
    {
        EXPECT_TRUE(database->upsert(assets).has_value());
        // Indexing runs that a reconcile starts are recorded, and end when the test says so.
        FolderSession::Services services{.indexRun = [this](QList<Asset> pending, auto, auto) {
            // One entry is added for each run, so the outer size counts runs and the inner size
            // counts the photos of one run.
            indexed.append(pending);
            return run->future();
        }};
        auto state =
            test::AppStateHarness::make(monitor, {.database = database, .services = std::move(services)});
        state->showPhotos(assets, folder);
        return state;
    }
    // The handle is read once, on entry, so this waits for the pass scheduled last before the
    // call. A pass scheduled later needs a call of its own.
    static bool finishBackfill(AppState& state)
    {
        const QFuture<void> task = state.session().gridBackfillTask();
        const bool finished = waitUntil([&] { return task.isFinished(); }, 60000);
        // The written notices were posted before the pass returned.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return finished;
    }
    // The tests read the photos right after this returns, so they rely on the handle finishing no
    // earlier than the corrections are applied.
    static bool finishReconcile(AppState& state)
    {
        const QFuture<void> task = state.session().idleDerivativeReconcileTask();
        return waitUntil([&] { return task.isFinished(); }, 60000);
    }

    // Members go in reverse order, so the directory, declared first, is removed after the
    // catalogue pointer and the promise have been let go.
    QTemporaryDir dir;
    QString folder;
    std::shared_ptr<Database> database;
    InteractionMonitor monitor;
    QList<QList<Asset>> indexed;
    // The promise is started but not finished by any test, so a run stays in flight until it is
    // cancelled. Dropping the last reference also ends it, because an unfinished QPromise cancels
    // its future when destroyed.
    std::shared_ptr<QPromise<void>> run = [] {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        return promise;
    }();
};

TEST_F(AppStateBackfillTest, AWrittenGridBumpsTheEpochAndDropsTheThumbnail)
{
    const Asset a = photo(QStringLiteral("a.nef"));
    const Asset complete = photo(QStringLiteral("complete.nef"));
    // Photo a has a preview and no grid, which gives the pass something to write. The other photo
    // has all three files and must be passed over.
    ASSERT_TRUE(writeDerivative(a.id, QStringLiteral("preview.jpg")));
    for (const char* name : {"preview.jpg", "grid.jpg", "thumb.jpg"})
        ASSERT_TRUE(writeDerivative(complete.id, QString::fromLatin1(name)));
    auto state = makeState({a, complete});

    // The thumbnail is loaded first so that there is an entry to drop. Without it, the check after
    // the pass that the cache lacks a would hold even if nothing had been dropped.
    QFuture<ThumbnailCache::Result> thumbnail = ThumbnailCache::shared().thumbnail(a, 256);
    ASSERT_TRUE(waitUntil([&] { return thumbnail.isFinished(); }, 30000));
    ASSERT_TRUE(ThumbnailCache::shared().contains(a.id));

    QSignalSpy epochs(state.get(), &AppState::gridDerivativeEpochChanged);
    state->session().scheduleGrid512Backfill(state->assets(), state->folderGeneration());
    ASSERT_TRUE(finishBackfill(*state));
    EXPECT_TRUE(Indexer::gridExists(a.id));
    EXPECT_EQ(state->gridDerivativeEpoch().value(a.id), 1u);
    // Asking for the value would give 0 for an absent photo as well, so contains is what shows
    // that no entry was made.
    EXPECT_FALSE(state->gridDerivativeEpoch().contains(complete.id));
    EXPECT_EQ(epochs.count(), 1);
    EXPECT_FALSE(ThumbnailCache::shared().contains(a.id));

    // Written again by a later pass: 2.
    ASSERT_TRUE(QFile::remove(Indexer::gridURL(a.id)));
    // With its grid removed, a is work for the pass again. The folder generation is the same, so
    // the count goes on from 1 to 2.
    state->session().scheduleGrid512Backfill(state->assets(), state->folderGeneration());
    ASSERT_TRUE(finishBackfill(*state));
    EXPECT_EQ(state->gridDerivativeEpoch().value(a.id), 2u);
}

TEST_F(AppStateBackfillTest, AGridWrittenForAnOldGenerationChangesNoEpoch)
{
    const Asset a = photo(QStringLiteral("a.nef"));
    ASSERT_TRUE(writeDerivative(a.id, QStringLiteral("preview.jpg")));
    auto state = makeState({a});
    // Made for a generation the folder has left since: another folder opened, or this one closed,
    // before the notice arrives.
    state->session().scheduleGrid512Backfill(state->assets(), state->folderGeneration() - 1);
    ASSERT_TRUE(finishBackfill(*state));
    // The generation guards the notice and not the file: the grid is still written, and just the
    // epoch stays untouched.
    EXPECT_TRUE(Indexer::gridExists(a.id));
    EXPECT_TRUE(state->gridDerivativeEpoch().isEmpty());
}

TEST_F(AppStateBackfillTest, SchedulingAgainStopsThePassBeforeItWritesAnotherPhoto)
{
    const Asset b = photo(QStringLiteral("b.nef"));
    ASSERT_TRUE(writeDerivative(b.id, QStringLiteral("preview.jpg")));
    auto state = makeState({b});
    // The user is busy: a pass waits at its continuation check before each photo.
    InteractionMonitor& input = InteractionMonitor::shared();
    // The monitor is shared by the process, and a failed ASSERT leaves the test early. The guard
    // resets it on each way out, so that later tests don't find the user busy.
    const auto quiet = qScopeGuard([&] { input.noteInteraction(InteractionMonitor::distantPast()); });
    // The last input is placed 600 s ahead, far beyond the 60 s waits here, so the quiet the pass
    // waits for can't come by itself.
    input.noteInteraction(InteractionMonitor::now() + InteractionMonitor::Seconds(600));

    state->session().scheduleGrid512Backfill({b}, state->folderGeneration());
    // The first handle is copied before the second call replaces it in the session.
    const QFuture<void> first = state->session().gridBackfillTask();
    state->session().scheduleGrid512Backfill({b}, state->folderGeneration());
    // The input is still busy here, so the first pass can end only because it was overtaken, not
    // because it got its turn.
    ASSERT_TRUE(waitUntil([&] { return first.isFinished(); }, 60000));
    EXPECT_FALSE(Indexer::gridExists(b.id));

    // Only the pass now scheduled writes, once the input stops.
    input.noteInteraction(InteractionMonitor::distantPast());
    ASSERT_TRUE(finishBackfill(*state));
    EXPECT_TRUE(Indexer::gridExists(b.id));
    // A count of 1 shows that one pass of the two reported a write.
    EXPECT_EQ(state->gridDerivativeEpoch().value(b.id), 1u);

    // Cancelled outright: the handle goes at once.
    state->session().scheduleGrid512Backfill({b}, state->folderGeneration());
    state->session().cancelGridBackfill();
    EXPECT_FALSE(state->session().gridBackfillTask().isValid());
}

TEST_F(AppStateBackfillTest, TheReconcileFixesFlagsOnlyWhereTheFileIsUnchanged)
{
    // The catalogue and the photos believe every derivative is there; the cache holds none.
    QList<Asset> assets;
    for (const char* name : {"a.nef", "b.nef", "c.nef"}) {
        Asset asset = photo(QString::fromLatin1(name));
        asset.hasPreview = asset.hasThumb = asset.hasGrid = true;
        assets.append(asset);
    }
    auto state = makeState(assets);
    // Publications that changed derivative flags (the indexing run the reconcile starts may
    // publish the photos' groups as well).
    int flagPublications = 0;
    // One flag per photo is compared with what was last seen. Corrections turn true, true, true
    // into false, true, false, which counts once. A later publication of groups repeats the same
    // three values and adds 0.
    QList<std::optional<bool>> shown{true, true, true};
    QObject::connect(state.get(), &AppState::assetsChanged, [&] {
        QList<std::optional<bool>> now;
        for (const Asset& asset : state->assets())
            now.append(asset.hasThumb);
        flagPublications += now != shown;
        shown = now;
    });
    state->session().scheduleIdleDerivativeReconcile(state->folderGeneration());
    // b's file is rewritten while the check runs: its row no longer describes it.
    state->withUniqueCullingAssetsBuffer([](QList<Asset>& list) { list[1].size = 999; });
    (void)state->currentCullProgress();
    ASSERT_TRUE(finishReconcile(*state));

    EXPECT_EQ(flagPublications, 1); // every correction in one publication
    EXPECT_EQ(state->assets()[0].hasPreview, false);
    EXPECT_EQ(state->assets()[0].hasGrid, false);
    // No file exists for b either, yet its flag stays true: its size changed after the check was
    // scheduled, so the finding is not applied to it.
    EXPECT_EQ(state->assets()[1].hasPreview, true);
    EXPECT_EQ(state->assets()[2].hasThumb, false);
    // The progress was read before the wait so that there was something cached to clear. Left in
    // place, it would describe the photos as they were before the correction.
    EXPECT_FALSE(state->cullProgressCache.has_value());
    EXPECT_FALSE(state->assetIndexByIDCache.has_value());
}

TEST_F(AppStateBackfillTest, AReconcileThatFindsNothingOrNoFolderPublishesNothing)
{
    Asset done = photo(QStringLiteral("done.nef"));
    for (const char* name : {"preview.jpg", "grid.jpg", "thumb.jpg"})
        ASSERT_TRUE(writeDerivative(done.id, QString::fromLatin1(name)));
    done.hasPreview = done.hasThumb = done.hasGrid = true;
    auto state = makeState({done});
    QSignalSpy published(state.get(), &AppState::assetsChanged);
    state->session().scheduleIdleDerivativeReconcile(state->folderGeneration());
    ASSERT_TRUE(finishReconcile(*state));
    EXPECT_EQ(published.count(), 0);

    Asset missing = photo(QStringLiteral("missing.nef"));
    missing.hasPreview = missing.hasThumb = missing.hasGrid = true;
    auto closed = makeState({missing});
    QSignalSpy closedPublished(closed.get(), &AppState::assetsChanged);
    closed->session().scheduleIdleDerivativeReconcile(closed->folderGeneration());
    // The folder goes but the photos stay listed, so a correction applied by mistake would show up
    // as a false flag below.
    closed->setFolder(std::nullopt);
    ASSERT_TRUE(finishReconcile(*closed));
    EXPECT_EQ(closedPublished.count(), 0);
    EXPECT_EQ(closed->assets()[0].hasPreview, true);

    // Cancelled by opening or closing a folder: nothing arrives.
    auto cancelled = makeState({missing});
    QSignalSpy cancelledPublished(cancelled.get(), &AppState::assetsChanged);
    cancelled->session().scheduleIdleDerivativeReconcile(cancelled->folderGeneration());
    // The handle is taken before the cancel, since the session may not hand it out afterwards.
    QFuture<void> task = cancelled->session().idleDerivativeReconcileTask();
    cancelled->session().cancelIdleDerivativeReconcile();
    ASSERT_TRUE(waitUntil([&] { return task.isFinished(); }, 60000));
    // A result posted in spite of the cancel gets its chance to arrive before the count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(cancelledPublished.count(), 0);
}

TEST_F(AppStateBackfillTest, PhotosThatNowNeedIndexingAreIndexedUnderAHandleThatOpenAndCloseStop)
{
    const QString other = QDir(dir.path()).canonicalPath() + QStringLiteral("/other");
    ASSERT_TRUE(QDir().mkpath(other));
    struct Case {
        const char* what;
        std::function<void(AppState&)> leave;
    };
    const Case cases[] = {
        {"closing the folder", [](AppState& state) { state.closeFolder(); }},
        {"opening another folder", [&](AppState& state) { state.open(other); }},
    };
    for (const Case& c : cases) {
        indexed.clear();
        // Leaving the folder cancelled the promise of the case before, so each case needs a fresh
        // one. With the old one the handle would be over from the start.
        run = std::make_shared<QPromise<void>>();
        run->start();
        Asset lost = photo(QStringLiteral("lost.nef"));
        lost.hasPreview = lost.hasThumb = lost.hasGrid = true;
        Asset done = photo(QStringLiteral("done.nef"));
        for (const char* name : {"preview.jpg", "grid.jpg", "thumb.jpg"})
            ASSERT_TRUE(writeDerivative(done.id, QString::fromLatin1(name)));
        done.hasPreview = done.hasThumb = done.hasGrid = true;
        auto state = makeState({done, lost});
        state->session().scheduleIdleDerivativeReconcile(state->folderGeneration());
        // The wait is for the run to begin, not for the reconcile to end, because the run is held
        // open by the test.
        ASSERT_TRUE(waitUntil([&] { return !indexed.isEmpty(); }, 60000)) << c.what;
        ASSERT_EQ(indexed.size(), 1) << c.what;
        ASSERT_EQ(indexed.first().size(), 1) << c.what;
        // The finished photo comes first in the list, yet the one run holds just the photo whose
        // derivatives are gone.
        EXPECT_EQ(indexed.first().first().id, lost.id) << c.what;
        const QFuture<void> handle = state->session().idleReconcileIndexTask();
        EXPECT_FALSE(handle.isFinished()) << c.what;

        c.leave(*state);
        EXPECT_TRUE(handle.isCanceled()) << c.what; // at once, not by a later run of the reconcile
        // Cancelling must also reach the future of the run itself, or indexing would go on for a
        // folder that was left. That may take a moment, hence a wait here and none for the handle.
        const QFuture<void> indexing = run->future();
        EXPECT_TRUE(waitUntil([&] { return indexing.isCanceled() && handle.isCanceled(); }, 60000)) << c.what;
    }
}

} // namespace
} // namespace tarvo
