/*
 * Covers rating, picking and labelling photos through the culling service, and undoing and redoing
 * those edits. An edit first settles its targets: the active pane during a comparison, else the
 * photo it was called for or the whole selection. It then changes the photos that are eligible,
 * records one step for all of them, publishes feedback and may move the cursor on. Undo and redo
 * replay the recorded values and bring the cursor back only for a step of one photo. The tests
 * read the result from the assets, the history stacks, the feedback and the intent versions, which
 * go up with a queued write.
 */
#include "CullingTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThreadPool>

namespace tarvo {
namespace {

using Edit = CullingEditService::Edit;
using test::CullingFixture;

// The id alone makes a photo ineligible for edits: the test that uses it changes nothing else
// about the asset.
const QString quarantined = QStringLiteral("tarvo-quarantine-v1:abc");

class CullingEdits : public ::testing::Test, protected CullingFixture {
protected:
    static std::int64_t ratingOf(AppState& state, const QString& id)
    {
        // value() gives 0 for an unknown id, so a mistyped id reads the rating of the first photo
        // instead of failing.
        return state.assets().at(state.assetIndexByID().value(id)).rating;
    }
    static QStringList editedIDs(const UndoStep& step)
    {
        QStringList ids;
        for (const TarvoEditSnapshot& edit : step.edits)
            ids.append(edit.id);
        return ids;
    }
    // Selects the photos, the cursor on the first of them.
    static void selectPhotos(AppState& state, const QStringList& ids)
    {
        // The cursor goes first: select() also changes the selection, which the next line then
        // replaces with the full set. The list must not be empty, as first() needs an element.
        state.navigation().select(ids.first());
        state.setSelectedIDs(QSet<QString>(ids.cbegin(), ids.cend()));
    }
};

TEST_F(CullingEdits, TheEditActsOnTheMenusPhotoOrTheWholeSelection)
{
    struct Case {
        const char* name;
        QStringList selected;
        // The photo a menu or key names. It stands for the whole selection when it is part of it,
        // and for itself alone when it is not: with p1, p3 and p5 selected, p3 edits all three and
        // p6 only p6.
        std::optional<QString> primary;
        bool compare;
        QStringList expectedEdited; // in undo-step order
    };
    const Case cases[] = {
        {"one photo", {"p2"}, QStringLiteral("p2"), false, {"p2"}},
        {"a menu on a photo outside the selection", {"p1", "p3", "p5"}, QStringLiteral("p6"), false, {"p6"}},
        {"a menu on a selected photo: all, in display order",
         {"p5", "p1", "p3"},
         QStringLiteral("p3"),
         false,
         {"p1", "p3", "p5"}},
        {"the keyboard without a photo: the selection", {"p3", "p1"}, std::nullopt, false, {"p1", "p3"}},
        {"compare: the active pane only, even with a selection",
         {"p1", "p3", "p5"},
         QStringLiteral("p5"),
         true,
         {"p0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = make(shoot(8));
        selectPhotos(*state, c.selected);
        if (c.compare)
            state->setCompare(CompareState{QStringLiteral("p0"), QStringLiteral("p7"),
                                           CompareState::Pane::left, ViewMode::grid});
        ASSERT_TRUE(state->culling().performInputCullingEdit(Edit::forRating(4), c.primary));
        ASSERT_EQ(state->culling().history().undoStack().size(), 1);
        EXPECT_EQ(editedIDs(state->culling().history().undoStack().last()), c.expectedEdited);
        // The flag asks undo to put the cursor back on the photo. It is set for a step of one
        // photo only, as a step of several has no single photo to return to.
        EXPECT_EQ(state->culling().history().undoStack().last().reanchor, c.expectedEdited.size() == 1);
        for (const Asset& asset : state->assets())
            EXPECT_EQ(asset.rating, c.expectedEdited.contains(asset.id) ? 4 : 0) << asset.id.toStdString();
        ASSERT_TRUE(state->cullFeedback());
        EXPECT_EQ(state->cullFeedback()->appliedCount, c.expectedEdited.size());
        EXPECT_EQ(state->cullFeedback()->skippedCount, 0);
    }
}

TEST_F(CullingEdits, ASelectedPhotoTheFilterHidesIsEditedAfterTheShownOnes)
{
    QList<Asset> assets = shoot(6);
    assets[1].label = LabelColor::red;
    auto state = make(assets);
    selectPhotos(*state, {QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p4")});
    Filter unrated;
    unrated.bucket = FilterBucket::unrated;
    state->setFilter(unrated); // hides p1, which stays selected
    // Set again, so that the edit starts from these three ids whatever the filter change did to
    // the selection. p2 and p4 leave the bucket through the pick itself, so the recorded order has
    // to be that from before the edit.
    state->setSelectedIDs({QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p4")});
    ASSERT_TRUE(state->culling().performInputCullingEdit(Edit::forPick(Pick::pick), std::nullopt));
    EXPECT_EQ(editedIDs(state->culling().history().undoStack().last()), (QStringList{"p2", "p4", "p1"}));
}

TEST_F(CullingEdits, WithoutTargetsNothingHappens)
{
    auto state = make(shoot(3));
    // Takes the cursor away, so that with no photo named in the call either, the edit finds
    // nothing to act on.
    state->setSelectionIndex(std::nullopt);
    QSignalSpy assetsChanged(state.get(), &AppState::assetsChanged);
    EXPECT_FALSE(state->culling().performInputCullingEdit(Edit::forRating(3), std::nullopt));
    EXPECT_EQ(assetsChanged.count(), 0);
    EXPECT_EQ(state->cullFeedback(), std::nullopt);
    EXPECT_TRUE(state->cullingIntentVersionByID.isEmpty());
}

TEST_F(CullingEdits, IneligiblePhotosAreRefusedAloneAndCountedAsSkippedOtherwise)
{
    QList<Asset> assets = shoot(5);
    assets[4].id = quarantined;
    auto state = make(assets);

    // Called for one ineligible photo, this entry returns false and shows nothing. setRating()
    // below reports the same photo as skipped, and a selection returns true even if all five are
    // skipped, so the return value does not say that anything changed.
    EXPECT_FALSE(state->culling().performInputCullingEdit(Edit::forRating(2), quarantined));
    EXPECT_EQ(state->cullFeedback(), std::nullopt);

    state->culling().setRating(2, quarantined, true);
    ASSERT_TRUE(state->cullFeedback());
    EXPECT_EQ(state->cullFeedback()->appliedCount, 0);
    EXPECT_EQ(state->cullFeedback()->skippedCount, 1);
    EXPECT_TRUE(state->culling().history().undoStack().isEmpty());

    // A lost ratings merge makes every photo ineligible: a selection of five is all skipped.
    selectPhotos(*state, {"p0", "p1", "p2", "p3", quarantined});
    state->setRatingsMergeFailed(true);
    EXPECT_TRUE(state->culling().performInputCullingEdit(Edit::forRating(5), std::nullopt));
    EXPECT_EQ(state->cullFeedback()->appliedCount, 0);
    EXPECT_EQ(state->cullFeedback()->skippedCount, 5);
    for (const Asset& asset : state->assets())
        EXPECT_EQ(asset.rating, 0);
}

TEST_F(CullingEdits, AnEditThatChangesNothingIsWrittenButLeavesNoTrace)
{
    QList<Asset> assets = shoot(5);
    assets[1].rating = 3;
    auto state = make(assets);
    // Leaves one step on the redo stack and none on the undo stack. The feedback and version are
    // then copied, as the edit below may show itself only in the version and the cursor.
    state->culling().setRating(4, QStringLiteral("p3"), false);
    state->culling().undo(); // a redo step to watch
    ASSERT_EQ(state->culling().history().redoStack().size(), 1);
    const auto feedback = state->cullFeedback();
    const auto versionBefore = state->cullingIntentVersionByID.value(QStringLiteral("p1"));

    state->navigation().select(QStringLiteral("p1"));
    // p1 already has 3 stars, so the recorded values before and after would be equal. Such an edit
    // adds no step and keeps redo, where a real change would empty it.
    ASSERT_TRUE(state->culling().performInputCullingEdit(Edit::forRating(3), QStringLiteral("p1")));
    EXPECT_EQ(state->cullFeedback(), feedback);
    EXPECT_TRUE(state->culling().history().undoStack().isEmpty());
    EXPECT_EQ(state->culling().history().redoStack().size(), 1);
    // The write is queued anyway, and auto-advance still moves on.
    EXPECT_EQ(state->cullingIntentVersionByID.value(QStringLiteral("p1")), versionBefore + 1);
    EXPECT_EQ(cursorID(*state), QStringLiteral("p2"));

    // An edit that changes a photo empties the redo stack.
    state->culling().setRating(1, QStringLiteral("p0"), false);
    EXPECT_TRUE(state->culling().history().redoStack().isEmpty());
}

TEST_F(CullingEdits, TheUndoStackKeepsTheLatest300Steps)
{
    auto state = make(shoot(3));
    // Each of the 500 edits is a real change, which matters because an edit without effect adds no
    // step: a photo's turn comes every third edit, and moving on by 3 gives another value modulo
    // 5. p0 gets 1, then 4, then 2.
    for (int edit = 0; edit < 500; ++edit)
        state->culling().setRating(edit % 5 + 1, QStringLiteral("p%1").arg(edit % 3), false);
    ASSERT_EQ(state->culling().history().undoStack().size(), 300);
    // The oldest kept step is edit 200: p2 (200 % 3) rated 1 (200 % 5 + 1).
    const TarvoEditSnapshot oldest = state->culling().history().undoStack().first().edits.first();
    EXPECT_EQ(oldest.id, QStringLiteral("p2"));
    EXPECT_EQ(oldest.after.rating, 1);
}

TEST_F(CullingEdits, ASelectionEditNeverAdvancesTheCursor)
{
    auto state = make(shoot(6));
    selectPhotos(*state, {"p1", "p2"});
    ASSERT_TRUE(state->culling().performInputCullingEdit(Edit::forRating(2), std::nullopt));
    EXPECT_EQ(cursorID(*state), QStringLiteral("p1"));
    EXPECT_EQ(state->selectedIDs().size(), 2);
}

// ------------------------------------------------------------------ cursor and order after an edit

TEST_F(CullingEdits, AutoAdvanceAfterAnEdit)
{
    // The expected cursor follows from positions, not from ids. A photo still in the order moves
    // the cursor to its old position plus one in the new order: p1 at index 1, rated down to 1,
    // gives an order that begins p0 p2 p3, and index 2 is p3. A photo that has left needs no step,
    // since the next one has slid into its place: p4 hidden at index 4 leaves p5 there.
    struct Case {
        const char* name;
        QList<int> ratings; // of p0 ... p<n-1>
        SortSpec sort;
        bool unratedOnly;
        bool autoAdvance;
        QString cursor;
        int stars;
        QString expected;
        std::optional<QString> comparing = std::nullopt; // the active pane's photo
    };
    // The second value is true for ascending: by rating with false, five stars come first.
    const SortSpec byName{SortKey::filename, true};
    const SortSpec byRating{SortKey::rating, false};
    const Case cases[] = {
        {"to the next photo", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, byName, false, true, "p4", 3, "p5"},
        {"the last photo stays", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, byName, false, true, "p9", 3, "p9"},
        {"an edit that hides the photo: the next one comes under the cursor",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         byName,
         true,
         true,
         "p4",
         3,
         "p5"},
        // Order by rating: p0(5) p1(4) p2(3) p3(2) p4(1).
        {"sorted by rating, the photo moves down", {5, 4, 3, 2, 1}, byRating, false, true, "p1", 1, "p3"},
        {"sorted by rating, the photo moves up", {5, 4, 3, 2, 1}, byRating, false, true, "p3", 5, "p4"},
        {"auto-advance off keeps the photo, wherever it went",
         {5, 4, 3, 2, 1},
         byRating,
         false,
         false,
         "p1",
         1,
         "p1"},
        {"an edit that changes nothing still advances", {0, 2, 0, 0, 0}, byName, false, true, "p1", 2, "p2"},
        {"during a compare the cursor stays",
         {0, 0, 0, 0, 0},
         byName,
         false,
         true,
         "p1",
         3,
         "p1",
         QStringLiteral("p3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Asset> assets = shoot(static_cast<int>(c.ratings.size()));
        for (qsizetype i = 0; i < assets.size(); ++i)
            assets[i].rating = c.ratings.at(i);
        auto state = make(assets);
        state->setSortSpec(c.sort);
        if (c.unratedOnly) {
            Filter unrated;
            unrated.bucket = FilterBucket::unrated;
            state->setFilter(unrated);
        }
        state->setAutoAdvance(c.autoAdvance);
        state->navigation().select(c.cursor);
        if (c.comparing)
            state->setCompare(
                CompareState{QStringLiteral("p0"), *c.comparing, CompareState::Pane::right, ViewMode::grid});
        ASSERT_TRUE(state->culling().performInputCullingEdit(Edit::forRating(c.stars), c.cursor));
        // In the compare case the edit is called for p1 but lands on p3 in the active right pane,
        // so the rating is looked up there while the cursor is still expected on p1.
        EXPECT_EQ(ratingOf(*state, c.comparing.value_or(c.cursor)), c.stars);
        EXPECT_EQ(cursorID(*state), c.expected);
    }
}

TEST_F(CullingEdits, AutoAdvanceCountsACollapsedBurstAsOnePhoto)
{
    struct Case {
        const char* name;
        SortSpec sort;
        QString cursor;
        QString expected;
        // With eight photos, p7 is the last, so nothing follows the burst and the cursor stays on
        // p5; with ten, p8 and p9 come after it.
        int photos = 10;
    };
    // A burst of five, p3 ... p7, kept by p5; capture times follow the names.
    const Case cases[] = {
        {"by name: from just before the burst onto its representative",
         {SortKey::filename, true},
         "p2",
         "p5"},
        {"by name: from the representative past the whole burst", {SortKey::filename, true}, "p5", "p8"},
        {"by capture time: past the whole burst", {SortKey::capture, true}, "p5", "p8"},
        {"by capture time: onto the burst", {SortKey::capture, true}, "p2", "p5"},
        {"by capture time: from a folded member past the burst", {SortKey::capture, true}, "p4", "p8"},
        {"by rating: past the whole burst", {SortKey::rating, false}, "p5", "p8"},
        {"by capture time: the burst at the end stays", {SortKey::capture, true}, "p5", "p5", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Asset> assets = shoot(c.photos);
        for (qsizetype i = 0; i < assets.size(); ++i)
            assets[i].captureTime = 1'700'000'000.0 + static_cast<double>(i);
        auto state = make(assets);
        state->setSortSpec(c.sort);
        stack(*state,
              {BurstGroup{QStringLiteral("g_p3"), {"p3", "p4", "p5", "p6", "p7"}, QStringLiteral("p5")}});
        state->navigation().select(c.cursor);
        ASSERT_TRUE(state->culling().performInputCullingEdit(Edit::forPick(Pick::pick), c.cursor));
        EXPECT_EQ(cursorID(*state), c.expected);
    }
}

TEST_F(CullingEdits, SeveralPhotosUnderAFileNameSortArePatchedInPlace)
{
    struct Case {
        const char* name;
        SortSpec sort;
        bool patched;
    };
    const Case cases[] = {
        {"by file name: patched", {SortKey::filename, true}, true},
        {"by rating: recomputed", {SortKey::rating, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = make(shoot(6));
        state->setSortSpec(c.sort);
        (void)state->displayItems(); // the memo a patch keeps and a recompute forgets
        // Attached after the sort, so the count holds only what the edit publishes: one signal for
        // both photos together, patched or recomputed.
        QSignalSpy orders(state.get(), &AppState::appliedChanged);
        EXPECT_EQ(state->culling().applyCullingEdit(Edit::forRating(4), {"p2", "p4"}, true), 2);
        EXPECT_EQ(orders.count(), 1);
        EXPECT_EQ(state->order().memo().displayItems.has_value(), c.patched);
        // In both cases the published items carry the new ratings, so a patch has to change the
        // photos in the order as well as the assets.
        QStringList rated;
        for (const Asset& asset : state->applied().items)
            if (asset.rating == 4)
                rated.append(asset.id);
        EXPECT_EQ(rated, (QStringList{"p2", "p4"}));
    }
}

TEST_F(CullingEdits, WithAFilterChangePendingSeveralEditsFollowTheOrderOnScreen)
{
    // Large enough that the filter's order is computed off the GUI thread.
    QList<Asset> assets = shoot(1200);
    // Rising times put p11 at position 11 in the capture order, however file names such as p10 and
    // p2 compare; the check of items.at(11) rests on that.
    for (qsizetype i = 0; i < assets.size(); ++i)
        assets[i].captureTime = 1'700'000'000.0 + static_cast<double>(i);
    auto state = make(assets);
    state->setSortSpec({SortKey::capture, true});
    // The sort of 1200 photos is computed in the background too. Its result has to be in place
    // before the inputs are copied, or onScreen would hold those of an order about to be replaced.
    ASSERT_TRUE(test::waitUntil([&] { return !state->order().computeInFlight(); }, 30000));
    const OrderInputs onScreen = state->applied().inputs;
    Filter picks;
    picks.bucket = FilterBucket::picks;
    state->setFilter(picks);
    ASSERT_EQ(state->applied().inputs, onScreen);

    EXPECT_EQ(state->culling().applyCullingEdit(Edit::forRating(2), {"p10", "p11", "p12"}, true), 3);
    EXPECT_EQ(state->applied().inputs, onScreen);
    EXPECT_EQ(state->applied().items.at(11).rating, 2);
    // The pending filter's order arrives later and holds no photo, none being picked.
    ASSERT_TRUE(test::waitUntil([&] { return state->applied().inputs.filter == picks; }, 30000));
    EXPECT_TRUE(state->applied().items.isEmpty());
    // The overtaken computations finish and report before the state goes away.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

TEST_F(CullingEdits, ReanchorClampsTheCursorToTheOrder)
{
    QList<Asset> assets = shoot(6);
    assets[0].rating = 2;
    assets[1].rating = 2;
    auto state = make(assets);
    Filter rated;
    rated.minStars = 1;
    state->setFilter(rated);     // p0 p1
    state->setSelectionIndex(5); // past the new end
    // p5 is filtered out and index 5 lies beyond the two photos left, so the cursor falls back to
    // the last valid index, 1. A photo the order holds is found directly, and an empty order
    // leaves no cursor at all.
    state->culling().reanchor(QStringLiteral("p5"));
    EXPECT_EQ(cursorID(*state), QStringLiteral("p1"));
    state->culling().reanchor(QStringLiteral("p0"));
    EXPECT_EQ(cursorID(*state), QStringLiteral("p0"));
    Filter none;
    none.minStars = 5;
    state->setFilter(none);
    state->culling().reanchor(QStringLiteral("p0"));
    EXPECT_EQ(state->selectionIndex(), std::nullopt);
}

// ------------------------------------------------------------------ undo and redo

TEST_F(CullingEdits, UndoRestoresTheRecordedValues)
{
    using Snapshot = TarvoSnapshot;
    const Snapshot unrated;
    struct Case {
        const char* name;
        QList<int> ratings;  // of p0 ... p7
        QStringList targets; // none: no edit at all
        Edit edit;
        std::function<void(AppState&)> beforeUndo;
        bool canUndo;
        QList<std::pair<QString, Snapshot>> expected; // after the undo
        QString cursor;
        int redoEdits; // edits of the step on the redo stack; 0: the redo stack is empty
    };
    // The returned lambda holds the id by value because it is stored in the table and called
    // later, when a reference to the parameter could no longer be used. Removing p1 moves p2 from
    // position 2 to 1, so the id index and the order both have to be rebuilt after the list is
    // set.
    const auto leave = [](const QString& id) {
        return [id](AppState& state) {
            QList<Asset> remaining = state.assets();
            remaining.removeAt(state.assetIndexByID().value(id));
            state.setAssets(remaining);
            state.invalidateAssetIndex();
            state.recomputeOrder();
        };
    };
    const QList<int> flat{0, 0, 0, 0, 0, 0, 0, 0};
    const Case cases[] = {
        {"one photo rated 2 then 4: back to 2 and the cursor back on it",
         {0, 0, 2, 0, 0, 0, 0, 0},
         {"p2"},
         Edit::forRating(4),
         nullptr,
         true,
         {{"p2", Snapshot{2, std::nullopt, Pick::none}}},
         "p2",
         1},
        {"a rejected photo gets its stars back, exactly as recorded",
         {0, 0, 0, 3, 0, 0, 0, 0},
         {"p3"},
         Edit::forPick(Pick::reject),
         nullptr,
         true,
         {{"p3", Snapshot{3, std::nullopt, Pick::none}}},
         "p3",
         1},
        {"five selected photos in one step; the cursor is not re-anchored",
         flat,
         {"p1", "p2", "p3", "p4", "p5"},
         Edit::forLabel(LabelColor::green),
         [](AppState& state) { state.setSelectionIndex(7); },
         true,
         {{"p1", unrated}, {"p3", unrated}, {"p5", unrated}},
         "p7",
         5},
        {"an empty undo stack", flat, {}, Edit::forRating(1), nullptr, false, {{"p0", unrated}}, "p0", 0},
        {"the only photo of the step left the folder",
         flat,
         {"p1"},
         Edit::forRating(5),
         leave("p1"),
         false,
         {},
         "p2",
         0},
        {"one photo of three left the folder",
         flat,
         {"p0", "p1", "p2"},
         Edit::forRating(5),
         leave("p1"),
         true,
         {{"p0", unrated}, {"p2", unrated}},
         "p0",
         3},
        {"the saved ratings failed to merge",
         flat,
         {"p1"},
         Edit::forRating(2),
         [](AppState& state) { state.setRatingsMergeFailed(true); },
         false,
         {{"p1", Snapshot{2, std::nullopt, Pick::none}}},
         "p2",
         0},
        {"during a compare the cursor is not re-anchored",
         flat,
         {"p3"},
         Edit::forRating(2),
         [](AppState& state) {
             state.navigation().select(QStringLiteral("p0"));
             state.setCompare(CompareState{QStringLiteral("p3"), QStringLiteral("p5"),
                                           CompareState::Pane::left, ViewMode::grid});
         },
         true,
         {{"p3", unrated}},
         "p0",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Asset> assets = shoot(8);
        for (qsizetype i = 0; i < assets.size(); ++i)
            assets[i].rating = c.ratings.at(i);
        auto state = make(assets);
        if (!c.targets.isEmpty()) {
            selectPhotos(*state, c.targets);
            // One target goes in as the named photo and several through the selection. A single
            // edit advances the cursor, from p2 to p3 in the first case, so finding it on p2 after
            // the undo shows the re-anchoring.
            ASSERT_TRUE(state->culling().performInputCullingEdit(
                c.edit, c.targets.size() == 1 ? std::optional(c.targets.first()) : std::nullopt));
        }
        if (c.beforeUndo)
            c.beforeUndo(*state);
        // Copied to show that an undo that cannot run leaves the stack as it was: the step is
        // neither used up nor moved to redo when its photo is gone or the merge failed.
        const QList<UndoStep> undoBefore = state->culling().history().undoStack();
        EXPECT_EQ(state->culling().canUndo(), c.canUndo);
        state->culling().undo();
        for (const auto& [id, values] : c.expected)
            EXPECT_EQ(TarvoSnapshot::of(state->assets().at(state->assetIndexByID().value(id))), values)
                << id.toStdString();
        EXPECT_EQ(cursorID(*state), c.cursor);
        if (c.redoEdits == 0) {
            EXPECT_TRUE(state->culling().history().redoStack().isEmpty());
            EXPECT_EQ(state->culling().history().undoStack(), undoBefore);
        } else {
            ASSERT_EQ(state->culling().history().redoStack().size(), 1);
            // The step moves over whole. With p1 gone from a step of three, p0 and p2 are
            // restored, yet the redo step still counts 3 edits.
            EXPECT_EQ(state->culling().history().redoStack().last().edits.size(), c.redoEdits);
            EXPECT_TRUE(state->culling().history().undoStack().isEmpty());
        }
    }
}

TEST_F(CullingEdits, RedoPutsTheCursorBackOnThePhotoWithoutAdvancing)
{
    auto state = make(shoot(5));
    state->navigation().select(QStringLiteral("p2"));
    ASSERT_TRUE(state->culling().performInputCullingEdit(Edit::forRating(4), QStringLiteral("p2")));
    state->culling().undo();
    // Moves the cursor away, so that its return to p2 is the work of redo. The edit itself
    // advanced to p3; a replay must stop on the photo it changed.
    state->navigation().select(QStringLiteral("p0"));
    ASSERT_TRUE(state->culling().canRedo());
    state->culling().redo();
    EXPECT_EQ(ratingOf(*state, QStringLiteral("p2")), 4);
    EXPECT_EQ(cursorID(*state), QStringLiteral("p2"));
    EXPECT_EQ(state->culling().history().undoStack().size(), 1);
    EXPECT_TRUE(state->culling().history().redoStack().isEmpty());
    // A replay shows no feedback: the badge still shows the edit itself.
    EXPECT_EQ(state->cullFeedback()->edit, Edit::forRating(4));
}

TEST_F(CullingEdits, ALostRatingsMergeDisablesUndoAndRedo)
{
    auto state = make(shoot(3));
    state->culling().setRating(2, QStringLiteral("p0"), false);
    state->culling().setRating(3, QStringLiteral("p1"), false);
    state->culling().undo();
    ASSERT_TRUE(state->culling().canUndo());
    ASSERT_TRUE(state->culling().canRedo());
    state->setRatingsMergeFailed(true);
    EXPECT_FALSE(state->culling().canUndo());
    EXPECT_FALSE(state->culling().canRedo());
    // Called although canUndo() is false, to show that undo() refuses by itself and does not count
    // on its caller asking first. Of the two steps one was undone, so 1 remains.
    state->culling().undo();
    EXPECT_EQ(state->culling().history().undoStack().size(), 1);
}

TEST(UndoStep, RemovingPhotos)
{
    const TarvoSnapshot zero;
    const TarvoSnapshot three{3, std::nullopt, Pick::none};
    // Each entry holds the id, the values before and the values after. Taking out a leaves one
    // photo, and the re-anchor flag stays false: it is carried over, not worked out again from the
    // new size. With no photo left there is no step, hence nullopt.
    const UndoStep step{{{"a", zero, three}, {"b", zero, three}}, false};
    EXPECT_EQ(step.removing({QStringLiteral("a")}), (UndoStep{{{"b", zero, three}}, false}));
    EXPECT_EQ(step.removing({QStringLiteral("a"), QStringLiteral("b")}), std::nullopt);
    EXPECT_EQ(step.removing({}), step);
}

} // namespace
} // namespace tarvo
