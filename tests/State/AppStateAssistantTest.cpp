// Confirmed culling edits of an AI assistant over a real catalogue and the real persistence lane.
// Writes are held up where a test needs the user to act "while the write is in flight" by taking
// the catalogue's connection lock on the GUI thread: the lane waits for it, the GUI thread goes on.

#include "CullingTestSupport.h"
#include "Store/Database.h"
#include "Store/IdentityTypes.h"

#include "State/CullingMCPStage.h"
#include "support/AppStateHarness.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>

#include <mutex>

namespace tarvo {
namespace {

using Edit = CullingEditService::Edit;
using Outcome = CullingPersistenceOutcome;
using Confirmed = ConfirmedCullingEdit;
using test::waitUntil;

// Gives each test a catalogue file, a folder path and photos that exist only as records. A test
// calls makeState first, then edits through the state and compares what the screen shows (shown)
// with what the catalogue holds (storedRating, storedLabel).
class AssistantEdits : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("shoot")));
        folder = QDir(dir.path()).canonicalPath() + QStringLiteral("/shoot");
        auto opened = Database::open(dir.filePath(QStringLiteral("cull.sqlite")));
        ASSERT_TRUE(opened.has_value()) << opened.error().what().toStdString();
        database = *opened;
    }

    Asset photo(const QString& name) const
    {
        Asset asset = test::photo(folder, name);
        asset.status = AssetStatus::ready;
        return asset;
    }

    // Photos a, b, c ... of the shoot; those listed in `withoutRow` have no catalogue row.
    void makeState(int count, const QStringList& withoutRow = {}, bool withCatalogue = true)
    {
        // Photos are appended to the member list, so a test that calls this again has to empty the
        // list first, as freshCatalogue does.
        QList<Asset> stored;
        for (int i = 0; i < count; ++i) {
            // Index 0 gives a.nef, 1 gives b.nef, 2 gives c.nef, and so on through the alphabet.
            const Asset asset = photo(QString(QChar(u'a' + i)) + QStringLiteral(".nef"));
            assets.append(asset);
            // Such a photo is still shown by the state, so an edit of it is accepted and then
            // fails at the catalogue. The tests use this to make a write fail at a chosen
            // position.
            if (!withoutRow.contains(asset.filename))
                stored.append(asset);
        }
        ASSERT_TRUE(database->upsert(stored).has_value());
        // A refresh the test starts stays in flight: its scan waits until the state goes.
        state = test::AppStateHarness::make(monitor, {.withCatalogue = withCatalogue,
                                                      .database = database,
                                                      .services = {.scanMerge = test::stalledScan()}});
        state->showPhotos(assets, folder);
    }

    // A new empty catalogue and no photos, for the next case of a table.
    void freshCatalogue()
    {
        // The old state goes before its catalogue is replaced, and the numbered file name keeps
        // the new catalogue from opening the rows of an earlier case.
        assets.clear();
        state.reset();
        auto opened = Database::open(dir.filePath(QStringLiteral("cull-%1.sqlite").arg(++catalogues)));
        ASSERT_TRUE(opened.has_value()) << opened.error().what().toStdString();
        database = *opened;
    }

    // The index is the position in the list makeState built, which stays the same when a test
    // changes the photos the state shows.
    QString id(int index) const { return assets.at(index).id; }
    QStringList ids(std::initializer_list<int> indices) const
    {
        QStringList list;
        for (const int index : indices)
            list.append(id(index));
        return list;
    }

    // Waits through waitUntil first, because result() on an unfinished future would block the GUI
    // thread, which has to go on for the request to publish and finish.
    template <class T> T await(QFuture<T> future)
    {
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 30000));
        return future.result();
    }

    // What the catalogue holds for the photo now; -99 when it has no row.
    std::int64_t storedRating(const QString& assetID)
    {
        // Reads the catalogue directly, past the state, so it can disagree with the screen. A
        // failed read gives -99 as well.
        const auto rows = database->assetsForFolder(folder);
        if (rows)
            for (const Asset& row : *rows)
                if (row.id == assetID)
                    return row.rating;
        return -99;
    }
    std::optional<LabelColor> storedLabel(const QString& assetID)
    {
        // An empty result can mean no label, no row or a failed read; a test that needs to tell
        // them apart has to check the row another way.
        const auto rows = database->assetsForFolder(folder);
        if (rows)
            for (const Asset& row : *rows)
                if (row.id == assetID)
                    return row.label;
        return std::nullopt;
    }
    // The photo must be in the state's list: for an unknown id the lookup yields a default index
    // and with it some other photo.
    const Asset& shown(int index) { return state->assets().at(state->assetIndexByID().value(id(index))); }
    // Ordinary user edits return before their write is done, so a test has to call this before it
    // reads the catalogue.
    void drainLane() { state->persistenceService().drain(); }

    QTemporaryDir dir;
    QString folder;
    std::shared_ptr<Database> database;
    QList<Asset> assets;
    InteractionMonitor monitor;
    // Declared after the monitor and the catalogue it was given, so it is destroyed before them;
    // the temporary folder, declared first, goes last.
    std::unique_ptr<AppState> state;
    int catalogues = 0;
};

TEST_F(AssistantEdits, EveryPhotoWrittenIsCommittedOnlyOnceTheCatalogueHoldsIt)
{
    makeState(4);
    // Attached after makeState, so the signals of showing the photos are not counted.
    QSignalSpy assetsChanged(state.get(), &AppState::assetsChanged);
    // The lock is taken before the request is made; otherwise the lane could finish the first
    // write before the checks below.
    std::unique_lock hold(database->connectionLock()); // no write can reach the catalogue yet
    QFuture<Confirmed> future =
        state->culling().applyCullingEditAndConfirmPersistence(Edit::forRating(3), ids({0, 1, 2}), false);
    // Whatever the GUI thread is handed meanwhile, nothing is reported or published before the
    // first write has returned.
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    EXPECT_FALSE(future.isFinished());
    EXPECT_EQ(shown(0).rating, 0);
    EXPECT_EQ(assetsChanged.count(), 0);
    // The lock must be released before waiting, or the lane could never write and the future would
    // not finish.
    hold.unlock();
    const Confirmed result = await(future);
    // The numbers after the outcome are the photos asked for, those written and published, and
    // those that were not: 3, 3 and 0 here.
    EXPECT_EQ(result, (Confirmed{Outcome::committed, 3, 3, 0}));
    for (const int i : {0, 1, 2}) {
        EXPECT_EQ(storedRating(id(i)), 3);
        EXPECT_EQ(shown(i).rating, 3);
    }
    // Three photos give one signal and, below, one undo step with three edits: the request is
    // published as a whole, not photo by photo.
    EXPECT_EQ(assetsChanged.count(), 1);
    ASSERT_EQ(state->culling().history().undoStack().size(), 1);
    EXPECT_EQ(state->culling().history().undoStack().last().edits.size(), 3);
    // A step over several photos does not move the selection back to one of them; the step of a
    // single photo does carry this flag, as a later test shows.
    EXPECT_FALSE(state->culling().history().undoStack().last().reanchor);
    ASSERT_TRUE(state->cullFeedback());
    EXPECT_EQ(state->cullFeedback()->appliedCount, 3);
}

TEST_F(AssistantEdits, AUserEditDuringTheWritesWinsForThatPhoto)
{
    makeState(4);
    std::unique_lock hold(database->connectionLock()); // the lane waits for the first write
    QFuture<Confirmed> future =
        state->culling().applyCullingEditAndConfirmPersistence(Edit::forRating(4), ids({0, 1, 2}), false);
    // The request's write for this photo, with rating 4, is already waiting for the lock. The
    // user's 1 is newer, so the request must neither show its value nor leave it in the catalogue.
    state->culling().setRating(1, id(0), false);              // a photo already staged
    state->culling().setLabel(LabelColor::red, id(2), false); // a photo not staged yet
    hold.unlock();
    // Of three photos the first went to the user and is counted as not applied; the other two were
    // published, so the outcome is still committed.
    EXPECT_EQ(await(future), (Confirmed{Outcome::committed, 3, 2, 1}));
    // The user's own writes are queued apart from the request's future, so they have to be
    // finished before the catalogue is compared.
    drainLane();
    EXPECT_EQ(shown(0).rating, 1);
    EXPECT_EQ(storedRating(id(0)), 1);
    // The later photo's values were worked out when its turn came: the user's label stays.
    EXPECT_EQ(shown(2).rating, 4);
    EXPECT_EQ(shown(2).label, LabelColor::red);
    EXPECT_EQ(storedRating(id(2)), 4);
    EXPECT_EQ(storedLabel(id(2)), LabelColor::red);
    // The undo step holds the two published photos, before and after as they were written.
    const UndoStep step = state->culling().history().undoStack().last();
    // The first photo is missing from the step, so undoing the request cannot overwrite the user's
    // rating. Position 1 is therefore the third photo.
    ASSERT_EQ(step.edits.size(), 2);
    EXPECT_EQ(step.edits.at(1).id, id(2));
    // The label was set after the request was made but before this photo's turn, so it belongs to
    // the state before the edit and an undo keeps it.
    EXPECT_EQ(step.edits.at(1).before.label, LabelColor::red);
    EXPECT_EQ(step.edits.at(1).after.rating, 4);
}

TEST_F(AssistantEdits, AChangeWhileTheFirstWriteIsHeldPublishesNothing)
{
    // Each change lands while the lane waits for the first write. Nothing of the request is
    // published, and the last photo it named, whose turn came after the change, holds in the
    // catalogue what the screen shows.
    struct Case {
        const char* name;
        QList<int> edited;
        std::function<void(AssistantEdits&)> interfere;
        // No case publishes anything, so the count of photos not applied equals the count asked
        // for.
        Confirmed expected;
        std::int64_t rating; // what every named photo shows afterwards
        qsizetype undoDepth;
    };
    const Case cases[] = {
        {"the user edits the single photo",
         {1},
         [](AssistantEdits& t) { t.state->culling().setRating(2, t.id(1), false); },
         {Outcome::contextInvalidated, 1, 0, 1},
         2,
         1}, // the user's own step only
        {"the folder is read again: written back as shown",
         {1},
         [](AssistantEdits& t) { t.state->session().startRefreshScanImmediately(); },
         {Outcome::contextInvalidated, 1, 0, 1},
         0,
         0},
        {"the photos may no longer be edited: the next is not written at its turn",
         {0, 1},
         [](AssistantEdits& t) { t.state->setRatingsMergeFailed(true); },
         {Outcome::contextInvalidated, 2, 0, 2},
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs rows without the ratings that the previous one left.
        freshCatalogue();
        makeState(3);
        QStringList edited;
        for (const int index : c.edited)
            edited.append(id(index));
        std::unique_lock hold(database->connectionLock());
        QFuture<Confirmed> future =
            state->culling().applyCullingEditAndConfirmPersistence(Edit::forRating(5), edited, false);
        // Runs on the GUI thread while the lane is stuck at the lock, so the change is sure to
        // come before the first write returns.
        c.interfere(*this);
        hold.unlock();
        EXPECT_EQ(await(future), c.expected);
        // When the folder is read again, the held write may already have put 5 in the catalogue;
        // the shown value is written back through the lane, and this waits for it.
        drainLane();
        for (const int index : c.edited)
            EXPECT_EQ(shown(index).rating, c.rating) << index;
        // Only the last photo is compared. In the case with two photos the first one's write was
        // already waiting at the lock when editing was forbidden, so its row is left out of the
        // check.
        EXPECT_EQ(storedRating(id(c.edited.last())), c.rating);
        EXPECT_EQ(state->culling().history().undoStack().size(), c.undoDepth);
    }
}

TEST_F(AssistantEdits, OutcomesWithoutAnythingToWrite)
{
    struct Case {
        // Three switches set up the state before the request: whether it has a catalogue, whether
        // an earlier write was lost, and whether the ratings merge failed. The ids come from a
        // function because they are known only after makeState has run.
        const char* name;
        bool catalogue;
        bool writeFailedBefore;
        bool mergeFailed;
        std::function<QStringList(AssistantEdits&)> ids;
        Confirmed expected;
    };
    const Case cases[] = {
        {"empty list",
         true,
         false,
         false,
         [](AssistantEdits&) { return QStringList{}; },
         {Outcome::notNeeded, 0, 0, 0}},
        {"empty list, no catalogue",
         false,
         false,
         false,
         [](AssistantEdits&) { return QStringList{}; },
         {Outcome::unavailable, 0, 0, 0}},
        {"empty list after a lost write",
         true,
         true,
         false,
         [](AssistantEdits&) { return QStringList{}; },
         {Outcome::writeFailed, 0, 0, 0}},
        {"ratings merge failed",
         true,
         false,
         true,
         [](AssistantEdits& t) {
             // Two known photos are named, yet all the counts are 0: the request is refused before
             // its photos are counted.
             return t.ids({0, 1});
         },
         {Outcome::contextInvalidated, 0, 0, 0}},
        {"only a quarantined photo",
         true,
         false,
         false,
         [](AssistantEdits&) { return QStringList{QStringLiteral("tarvo-quarantine-v1:x")}; },
         {Outcome::contextInvalidated, 1, 0, 1}},
        {"only unknown photos",
         true,
         false,
         false,
         [](AssistantEdits&) {
             // Three entries but two different ids: a repeated id counts once, so 2 are asked for
             // and 2 are missing.
             return QStringList{QStringLiteral("gone"), QStringLiteral("lost"), QStringLiteral("gone")};
         },
         {Outcome::assetMissing, 2, 0, 2}},
        {"no catalogue",
         false,
         false,
         false,
         [](AssistantEdits& t) {
             // Here the photos are known and counted, and both are reported as not written because
             // there is nowhere to write them.
             return t.ids({0, 1});
         },
         {Outcome::unavailable, 2, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the list is emptied. The cases share one catalogue, which works because none of
        // them is expected to write a rating.
        assets.clear();
        makeState(2, {}, c.catalogue);
        // Both switches belong to the state, so they can be set only after makeState has built it.
        if (c.writeFailedBefore)
            state->markPersistenceWriteFailed();
        state->setRatingsMergeFailed(c.mergeFailed);
        EXPECT_EQ(await(state->culling().applyCullingEditAndConfirmPersistence(Edit::forRating(2),
                                                                               c.ids(*this), false)),
                  c.expected);
        // Whatever the outcome, the screen must not show the requested rating of 2.
        EXPECT_EQ(shown(0).rating, 0);
    }
}

TEST_F(AssistantEdits, AnUnchangedValueIsWrittenAndCountedWithoutATrace)
{
    makeState(2);
    state->culling().setRating(3, id(0), false);
    drainLane();
    // Taken after the user's own edit, so the comparison below shows that the request put no new
    // feedback in its place.
    const auto feedback = state->cullFeedback();
    EXPECT_EQ(
        await(state->culling().applyCullingEditAndConfirmPersistence(Edit::forRating(3), {id(0)}, false)),
        (Confirmed{Outcome::committed, 1, 1, 0}));
    EXPECT_EQ(state->cullFeedback(), feedback);
    // The one step is the user's first rating. Undoing a request that changed nothing would do
    // nothing, so none is added.
    EXPECT_EQ(state->culling().history().undoStack().size(), 1);
}

TEST_F(AssistantEdits, TheUsersEditThatChangesNothingStillReachesTheCatalogue)
{
    makeState(2);
    state->culling().setRating(3, id(0), false);
    drainLane();
    // The catalogue drifted (another writer, a lost write): the repeated decision repairs it.
    ASSERT_TRUE(database->setCulling(id(0), 1, std::nullopt, Pick::none, true).has_value());
    // The screen already shows 3 while the catalogue holds 1. Skipping the write because the shown
    // value is the same would leave the catalogue wrong.
    ASSERT_TRUE(state->culling().performInputCullingEdit(Edit::forRating(3), id(0)));
    drainLane();
    EXPECT_EQ(storedRating(id(0)), 3);
    // The repair changes nothing on the screen, so the history still holds only the first edit.
    EXPECT_EQ(state->culling().history().undoStack().size(), 1);
}

TEST_F(AssistantEdits, AFailedWriteStopsTheRequestAndPublishesWhatWasWritten)
{
    // The third of five photos has no row, so the request fails in the middle.
    makeState(5, {QStringLiteral("c.nef")});
    // a and b are written, c fails, d and e are not tried: 2 applied and 3 not. The outcome stays
    // committed because part of the request did reach the catalogue; the failure shows in the
    // state's own flag.
    EXPECT_EQ(await(state->culling().applyCullingEditAndConfirmPersistence(Edit::forPick(Pick::pick),
                                                                           ids({0, 1, 2, 3, 4}), false)),
              (Confirmed{Outcome::committed, 5, 2, 3}));
    EXPECT_TRUE(state->persistenceWriteFailed());
    EXPECT_EQ(shown(0).pick, Pick::pick);
    EXPECT_EQ(shown(1).pick, Pick::pick);
    for (const int i : {2, 3, 4})
        EXPECT_EQ(shown(i).pick, Pick::none);
    EXPECT_EQ(storedRating(id(3)), 0);
}

TEST_F(AssistantEdits, AnEditOfOnePhotoReanchorsWithoutAdvancing)
{
    makeState(4);
    state->navigation().select(id(1));
    EXPECT_EQ(
        await(state->culling().applyCullingEditAndConfirmPersistence(Edit::forRating(2), {id(1)}, false))
            .outcome,
        Outcome::committed);
    // A rating the user types may move on to the next photo; the assistant's edit has to leave the
    // selection on the photo it changed.
    EXPECT_EQ(state->selected()->id, id(1));
    EXPECT_TRUE(state->culling().history().undoStack().last().reanchor);
}

TEST_F(AssistantEdits, ConfirmedUndoAndRedo)
{
    makeState(3);
    // With an empty history there is nothing to write, which is an outcome of its own and not a
    // failure.
    EXPECT_EQ(await(state->culling().undoAndConfirmPersistence()), Outcome::notNeeded);
    EXPECT_EQ(await(state->culling().redoAndConfirmPersistence()), Outcome::notNeeded);

    state->culling().setRating(4, id(1), false);
    // The rating must be in the catalogue first, so that the 0 read after the undo is known to
    // come from the undo.
    drainLane();
    EXPECT_EQ(await(state->culling().undoAndConfirmPersistence()), Outcome::committed);
    EXPECT_EQ(shown(1).rating, 0);
    EXPECT_EQ(storedRating(id(1)), 0);
    // A committed undo moves the step from one stack to the other, and the redo below moves it
    // back.
    EXPECT_TRUE(state->culling().history().undoStack().isEmpty());
    EXPECT_EQ(state->culling().history().redoStack().size(), 1);

    EXPECT_EQ(await(state->culling().redoAndConfirmPersistence()), Outcome::committed);
    EXPECT_EQ(shown(1).rating, 4);
    EXPECT_EQ(storedRating(id(1)), 4);
    EXPECT_EQ(state->culling().history().undoStack().size(), 1);
    EXPECT_TRUE(state->culling().history().redoStack().isEmpty());
}

TEST_F(AssistantEdits, ConfirmedUndoOfAPhotoThatLeftTheFolderWritesNothing)
{
    makeState(3);
    state->culling().setRating(4, id(1), false);
    drainLane();
    state->setAssets({assets.at(0), assets.at(2)});
    // The index maps ids to positions and would otherwise be stale: b would still be at 1, where c
    // is now.
    state->invalidateAssetIndex();
    // The version is compared again at the end: an undo that is refused must not count as a new
    // decision about the photo.
    const auto version = state->cullingIntentVersionByID.value(id(1));
    EXPECT_EQ(await(state->culling().undoAndConfirmPersistence()), Outcome::assetMissing);
    // The step stays on the stack, so it is not lost although its photo is no longer shown.
    EXPECT_EQ(state->culling().history().undoStack().size(), 1);
    EXPECT_EQ(storedRating(id(1)), 4);
    EXPECT_EQ(state->cullingIntentVersionByID.value(id(1)), version);
}

TEST_F(AssistantEdits, AConfirmedUndoThatIsOvertakenWhileHeldKeepsItsStep)
{
    // The step stays where it was, below anything the user did meanwhile, and screen and
    // catalogue agree on the photo.
    struct Case {
        // The last two fields are the rating that screen and catalogue must both end with, and the
        // size of the undo stack: 2 when the user's edit added a step, 1 when only the original
        // step is there.
        const char* name;
        std::function<void(AssistantEdits&)> interfere;
        std::int64_t rating;
        qsizetype undoDepth;
    };
    const Case cases[] = {
        {"the user edits the photo",
         [](AssistantEdits& t) { t.state->culling().setRating(2, t.id(1), false); }, 2, 2},
        {"the folder is read again: written back as shown",
         [](AssistantEdits& t) { t.state->session().startRefreshScanImmediately(); }, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshCatalogue();
        makeState(3);
        state->culling().setRating(4, id(1), false);
        drainLane();
        // A copy, so that the step can be compared after the history has changed.
        const UndoStep step = state->culling().history().undoStack().last();
        std::unique_lock hold(database->connectionLock());
        // The undo wants to write 0 and waits at the lock. In neither case may that 0 remain: the
        // user's 2 replaces it, or the 4 still on the screen is written back.
        QFuture<Outcome> future = state->culling().undoAndConfirmPersistence();
        c.interfere(*this);
        hold.unlock();
        EXPECT_EQ(await(future), Outcome::contextInvalidated);
        drainLane();
        EXPECT_EQ(shown(1).rating, c.rating);
        EXPECT_EQ(storedRating(id(1)), c.rating);
        ASSERT_EQ(state->culling().history().undoStack().size(), c.undoDepth);
        // The original step is the oldest one, so it is first in both cases, whether or not the
        // user's step lies above it.
        EXPECT_EQ(state->culling().history().undoStack().first(), step);
        // An undo that did not go through offers nothing to redo.
        EXPECT_TRUE(state->culling().history().redoStack().isEmpty());
    }
}

TEST_F(AssistantEdits, AnInterruptedUndoPublishesWhatItWroteAndARetryFinishesIt)
{
    // b has no catalogue row yet: its write fails in the middle of the step.
    makeState(3, {QStringLiteral("b.nef")});
    // The edit below names no photo, so it applies to this selection, and the three photos make
    // one step.
    state->setSelectedIDs(QSet<QString>{id(0), id(1), id(2)});
    ASSERT_TRUE(state->culling().performInputCullingEdit(Edit::forRating(5), std::nullopt));
    drainLane();
    const UndoStep step = state->culling().history().undoStack().last();
    // b is part of the step although it has no row: the step records what the screen showed, not
    // what the catalogue took.
    ASSERT_EQ(step.edits.size(), 3);

    // a is written, b fails and c is not tried. Unlike an interrupted edit, which reports
    // committed for its written part, an interrupted undo reports the failure because its step is
    // not finished.
    EXPECT_EQ(await(state->culling().undoAndConfirmPersistence()), Outcome::writeFailed);
    EXPECT_EQ(shown(0).rating, 0); // written, so shown
    EXPECT_EQ(storedRating(id(0)), 0);
    EXPECT_EQ(shown(1).rating, 5);
    EXPECT_EQ(shown(2).rating, 5);
    // The step is kept whole and not cut down to b and c, so a retry can start from the same step.
    EXPECT_EQ(state->culling().history().undoStack().last(), step);

    // Once b has its row the retry writes only what still differs: a is left alone.
    ASSERT_TRUE(database->upsert({assets.at(1)}).has_value());
    const auto versionOfA = state->cullingIntentVersionByID.value(id(0));
    EXPECT_EQ(await(state->culling().undoAndConfirmPersistence()), Outcome::committed);
    // An unchanged version shows that the retry made no new decision for a, which already had its
    // old rating of 0.
    EXPECT_EQ(state->cullingIntentVersionByID.value(id(0)), versionOfA);
    for (const int i : {0, 1, 2}) {
        EXPECT_EQ(shown(i).rating, 0);
        EXPECT_EQ(storedRating(id(i)), 0);
    }
    EXPECT_TRUE(state->culling().history().undoStack().isEmpty());
    // The redo step holds all three photos, including a, which was undone by the first attempt, so
    // one redo can bring back the whole edit.
    EXPECT_EQ(state->culling().history().redoStack().last(), step);
}

} // namespace
} // namespace tarvo
