/*
 * Checks how a comparison of two photos starts, steps, switches panes and ends. Most tests build a
 * state from photos p0, p1 and so on, place a selection or a cursor and drive the compare
 * controller; the outcome is read back from the state, either as a CompareState or as a notice
 * that says why entry was refused. The grid entry takes its pair from the selection, the loupe
 * entry from the cursor. The step tests put a CompareState in place directly, so they do not
 * depend on the entry rules.
 */
#include "CullingTestSupport.h"
#include "State/CompareRules.h"
#include "State/CompareZoomState.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::CullingFixture;
using Pane = CompareState::Pane;

// gtest derives each test from this class, so protected inheritance is enough for the test bodies
// to call make(), shoot() and stack() unqualified, and each test starts with a fixture object of
// its own.
class Compare : public ::testing::Test, protected CullingFixture {};

// p3 stands for the burst on screen, so p2 and p4 are folded under it and do not count as shown.
// The cases below rely on that: selecting p1 and p4 counts as one photo, and p1, p4 and p6 as the
// pair p1 and p6.
const QList<BurstGroup> burst{BurstGroup{QStringLiteral("g_p2"),
                                         {QStringLiteral("p2"), QStringLiteral("p3"), QStringLiteral("p4")},
                                         QStringLiteral("p3")}};

TEST_F(Compare, TheGridNeedsExactlyTwoShownSelectedPhotos)
{
    struct Case {
        const char* name;
        QStringList selected;
        std::optional<QString> notice;
    };
    const Case cases[] = {
        {"none", {}, QStringLiteral("Select two visible photos to compare.")},
        {"one", {"p1"}, QStringLiteral("Select one more visible photo to compare.")},
        {"three", {"p0", "p1", "p5"}, QStringLiteral("Compare needs exactly two visible selected photos.")},
        {"one of two folded into a stack",
         {"p1", "p4"},
         QStringLiteral("Select one more visible photo to compare.")},
        {"two shown, one folded", {"p1", "p4", "p6"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = make(shoot(8));
        stack(*state, burst);
        state->setSelectedIDs(QSet<QString>(c.selected.cbegin(), c.selected.cend()));
        state->compareController().enterCompare();
        if (c.notice) {
            ASSERT_TRUE(state->compareNotice());
            EXPECT_EQ(state->compareNotice()->message, *c.notice);
            EXPECT_EQ(state->compare(), std::nullopt);
        } else {
            EXPECT_EQ(state->compareNotice(), std::nullopt);
            ASSERT_TRUE(state->compare());
            EXPECT_EQ(state->compare()->leftID, QStringLiteral("p1"));
            EXPECT_EQ(state->compare()->rightID, QStringLiteral("p6"));
        }
    }
}

TEST_F(Compare, TheLeftPaneHoldsThePhotoThatComesFirstOnScreen)
{
    auto state = make(shoot(6));
    state->navigation().select(QStringLiteral("p4"));
    state->navigation().toggleSelection(QStringLiteral("p1")); // selected second, shown first
    // The zoom store is shared by the whole process, not owned by the state. A zoom other than fit
    // is put there first, so that finding fit after entry proves that entering resets it.
    CompareZoomState::shared().setZoom({3, {0.2, 0.2}}, ComparePane::left);
    state->compareController().enterCompare();
    const CompareState expected{QStringLiteral("p1"), QStringLiteral("p4"), Pane::left, ViewMode::grid};
    EXPECT_EQ(state->compare(), expected);
    EXPECT_EQ(CompareZoomState::shared().zoom(ComparePane::left), CompareZoomState::PaneZoom::fit());
    // Compare never moves the cursor or the selection.
    EXPECT_EQ(cursorID(*state), QStringLiteral("p1"));
    EXPECT_EQ(state->selectedIDs().size(), 2);
}

TEST_F(Compare, TheLoupeComparesTheCursorWithItsNeighbour)
{
    struct Case {
        const char* name;
        int photos;
        // An index into the order on screen, not an id. The value 7 with five photos stands for a
        // cursor left beyond the end, which has to be refused with the same words as no cursor.
        std::optional<int> cursor;
        std::optional<std::pair<QString, QString>> pair;
        QString notice;
    };
    const Case cases[] = {
        {"the next photo", 5, 2, std::pair{QStringLiteral("p2"), QStringLiteral("p3")}, {}},
        {"on the last photo, the one before",
         5,
         4,
         std::pair{QStringLiteral("p4"), QStringLiteral("p3")},
         {}},
        {"one photo", 1, 0, std::nullopt, QStringLiteral("Compare needs at least two visible photos.")},
        {"no cursor", 5, std::nullopt, std::nullopt,
         QStringLiteral("Select a photo before starting Compare.")},
        {"a cursor outside the order", 5, 7, std::nullopt,
         QStringLiteral("Select a photo before starting Compare.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = make(shoot(c.photos));
        state->setView(ViewMode::loupe);
        state->setSelectionIndex(c.cursor);
        state->compareController().enterCompareFromLoupe();
        if (c.pair) {
            ASSERT_TRUE(state->compare());
            EXPECT_EQ(state->compare()->leftID, c.pair->first);
            EXPECT_EQ(state->compare()->rightID, c.pair->second);
            EXPECT_EQ(state->compare()->active, Pane::left);
        } else {
            EXPECT_EQ(state->compare(), std::nullopt);
            ASSERT_TRUE(state->compareNotice());
            EXPECT_EQ(state->compareNotice()->message, c.notice);
        }
    }
}

TEST_F(Compare, LeavingReturnsToTheViewCompareStartedFrom)
{
    // Both rounds enter through enterCompareFromLoupe(), so the grid round shows that the origin
    // is taken from the current view and not from the entry used. The view is then switched during
    // the comparison; without that, exitCompare() could pass by leaving the view alone.
    for (const ViewMode origin : {ViewMode::grid, ViewMode::loupe}) {
        auto state = make(shoot(4));
        state->setView(origin);
        state->compareController().enterCompareFromLoupe();
        ASSERT_TRUE(state->compare());
        EXPECT_EQ(state->view(), origin);
        state->setView(origin == ViewMode::grid ? ViewMode::loupe : ViewMode::grid);
        state->compareController().exitCompare();
        EXPECT_EQ(state->compare(), std::nullopt);
        EXPECT_EQ(state->view(), origin);
    }
}

TEST_F(Compare, ARepeatedRefusalIsANewNotice)
{
    auto state = make(shoot(4));
    state->setSelectedIDs({});
    state->compareController().enterCompare();
    // A copy, since the next refusal replaces the notice in the state. Both carry the same text,
    // and only the token shows that a second refusal took place.
    const CompareNotice first = *state->compareNotice();
    state->compareController().enterCompare();
    EXPECT_EQ(state->compareNotice()->message, first.message);
    EXPECT_NE(state->compareNotice()->token, first.token);
    // A refused entry leaves a compare that is shown alone; a good one clears the notice.
    state->compareController().enterCompareFromLoupe();
    const auto shown = state->compare();
    state->setSelectedIDs({});
    state->compareController().enterCompare();
    EXPECT_EQ(state->compare(), shown);
    state->compareController().enterCompareFromLoupe();
    EXPECT_EQ(state->compareNotice(), std::nullopt);
}

TEST_F(Compare, PanesSwitchAndCullingKeysFollowTheActivePane)
{
    auto state = make(shoot(4));
    EXPECT_EQ(state->compareController().compareTarvoKeyTargetID(), std::nullopt);
    state->compareController().toggleComparePane(); // not comparing: nothing
    EXPECT_EQ(state->compare(), std::nullopt);
    state->compareController().enterCompareFromLoupe();
    EXPECT_EQ(state->compareController().compareTarvoKeyTargetID(), QStringLiteral("p0"));
    state->compareController().toggleComparePane();
    EXPECT_EQ(state->compare()->active, Pane::right);
    EXPECT_EQ(state->compareController().compareTarvoKeyTargetID(), QStringLiteral("p1"));
    state->compareController().toggleComparePane();
    EXPECT_EQ(state->compare()->active, Pane::left);
    state->compareController().setComparePane(Pane::right);
    EXPECT_EQ(state->compareController().compareTarvoKeyTargetID(), QStringLiteral("p1"));
}

TEST_F(Compare, SteppingSkipsTheOtherPaneAndStopsAtTheEnds)
{
    struct Case {
        const char* name;
        QString left, right;
        Pane active;
        int delta;
        QString expectedActive;
    };
    // With p5 on the left and p4 active on the right, a step forwards finds p5 taken and nothing
    // behind it, so p4 stays. Going back from p2 with p1 on the left, p1 is passed over and p0
    // comes up.
    const Case cases[] = {
        {"next photo", "p0", "p3", Pane::left, +1, "p1"},
        {"over the other pane's photo", "p2", "p3", Pane::left, +1, "p4"},
        {"only the sign counts", "p0", "p3", Pane::left, +3, "p1"},
        {"zero steps forward", "p0", "p3", Pane::left, 0, "p1"},
        {"on the last photo", "p0", "p5", Pane::right, +1, "p5"},
        {"only the other pane's photo ahead", "p5", "p4", Pane::right, +1, "p4"},
        {"backwards over the other", "p1", "p2", Pane::right, -1, "p0"},
        {"backwards at the start", "p0", "p3", Pane::left, -1, "p0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = make(shoot(6));
        state->setCompare(CompareState{c.left, c.right, c.active, ViewMode::grid});
        state->compareController().stepCompareActive(c.delta);
        EXPECT_EQ(state->compare()->activeID(), c.expectedActive);
        EXPECT_EQ(state->compare()->otherID(), c.active == Pane::left ? c.right : c.left);
        EXPECT_EQ(state->compare()->active, c.active);
        EXPECT_EQ(cursorID(*state), QStringLiteral("p0"));
    }
}

TEST_F(Compare, SteppingAfterTheActivePhotoWasFilteredOut)
{
    // With p1 filtered out, its position is lost and p2, at index 1 of the four left, serves as
    // the start: one forwards gives index 2, which is p4. When the other photo is gone too, the
    // step enters at the end it moves away from.
    struct Case {
        const char* name;
        QString active, other;
        int delta;
        QString expected;
    };
    // p1 and p3 are rated and filtered out by the "unrated" bucket; the order is p0 p2 p4 p5.
    const Case cases[] = {
        {"from the other pane's place", "p1", "p2", +1, "p4"},
        {"both gone: forwards from the first", "p1", "p3", +1, "p0"},
        {"both gone: backwards from the last", "p1", "p3", -1, "p5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Asset> assets = shoot(6);
        assets[1].rating = 2;
        assets[3].rating = 4;
        auto state = make(assets);
        Filter unrated;
        unrated.bucket = FilterBucket::unrated;
        state->setFilter(unrated);
        state->setCompare(CompareState{c.active, c.other, Pane::left, ViewMode::grid});
        state->compareController().stepCompareActive(c.delta);
        EXPECT_EQ(state->compare()->activeID(), c.expected);
    }
}

TEST(CompareStep, SteppedIndexAsAFunction)
{
    const QList<Asset> order{test::photo("a"), test::photo("b"), test::photo("c")};
    // The third argument is the id to pass over. From index 0 the next is b, so the result is 2;
    // from 1 the next is c and the list ends there, so 1 comes back. An empty order gives 0, which
    // is no valid index into it.
    EXPECT_EQ(CompareRules::steppedCompareIndex(0, +1, QStringLiteral("b"), order), 2);
    EXPECT_EQ(CompareRules::steppedCompareIndex(1, +1, QStringLiteral("c"), order), 1);
    EXPECT_EQ(CompareRules::steppedCompareIndex(2, -5, std::nullopt, order), 1);
    EXPECT_EQ(CompareRules::steppedCompareIndex(0, +1, std::nullopt, {}), 0);
}

} // namespace
} // namespace tarvo
