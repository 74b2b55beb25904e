/*
 * Checks the undo and redo stacks of culling steps. Steps enter the undo stack by record or push,
 * moveTop carries the top step to the other stack and returns it, and a callback reports which
 * stacks were assigned. The tests follow those reports, the size limit and the rule for which step
 * can be replayed.
 */
#include "State/CullingHistory.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace tarvo {
namespace {

// Builds a step for a single photo. The id is the only part that varies, so comparing steps shows
// which one sits where.
UndoStep stepOf(const QString& id)
{
    return UndoStep{{{id, {}, {1, std::nullopt, Pick::none}}}, false};
}

TEST(CullingHistory, EachOperationReportsTheStacksItAssigned)
{
    struct Case {
        const char* name;
        std::function<void(CullingHistory&)> operation;
        // The undo stack comes first, the redo stack second. A pair of two false values means that
        // the callback is not called at all.
        std::pair<bool, bool> reported;
    };
    const Case cases[] = {
        {"record", [](CullingHistory& h) { h.record(stepOf("c")); }, {true, true}},
        {"push", [](CullingHistory& h) { h.push(stepOf("c")); }, {true, false}},
        {"move toward before", [](CullingHistory& h) { h.moveTop(HistoryPole::before); }, {true, true}},
        {"move toward after", [](CullingHistory& h) { h.moveTop(HistoryPole::after); }, {true, true}},
        {"prune nothing", [](CullingHistory& h) { h.prune({}); }, {false, false}},
        {"prune a photo not held", [](CullingHistory& h) { h.prune({"x"}); }, {true, true}},
        {"clear", [](CullingHistory& h) { h.clear(); }, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<std::pair<bool, bool>> reports;
        CullingHistory history([&](bool undo, bool redo) { reports.append({undo, redo}); });
        history.push(stepOf("a"));
        history.push(stepOf("b"));
        history.moveTop(HistoryPole::before);
        // By now "a" is on the undo stack and "b" on the redo stack, so either direction has a
        // step to move. Clearing drops the reports of this setup.
        reports.clear();
        c.operation(history);
        const QList<std::pair<bool, bool>> expected = c.reported == std::pair{false, false}
                                                          ? QList<std::pair<bool, bool>>{}
                                                          : QList<std::pair<bool, bool>>{c.reported};
        EXPECT_EQ(reports, expected);
    }
}

TEST(CullingHistory, AStepTheRedoTakesBackIsNotCountedAgainstTheLimit)
{
    CullingHistory history({}, 2);
    history.push(stepOf("a"));
    history.push(stepOf("b"));
    EXPECT_EQ(history.moveTop(HistoryPole::before), stepOf("b"));
    history.push(stepOf("c"));
    // The push of "c" left the redo stack alone, so "b" is still there to take back. The undo
    // stack then holds three steps although the limit is 2.
    EXPECT_EQ(history.moveTop(HistoryPole::after), stepOf("b"));
    EXPECT_EQ(history.undoStack(), (QList<UndoStep>{stepOf("a"), stepOf("c"), stepOf("b")}));
    EXPECT_TRUE(history.redoStack().isEmpty());
    // A new step trims back to the limit from the oldest.
    history.push(stepOf("d"));
    // With "d" there would be four steps, so the two oldest, "a" and "c", are dropped.
    EXPECT_EQ(history.undoStack(), (QList<UndoStep>{stepOf("b"), stepOf("d")}));
}

TEST(CullingHistory, OnlyATopStepWithAnEligiblePhotoCanBeReplayed)
{
    CullingHistory history;
    const auto onlyA = [](const QString& id) { return id == QStringLiteral("a"); };
    EXPECT_FALSE(history.canReplay(HistoryPole::before, onlyA));
    // One eligible photo is enough: "b" is refused by the filter, but "a" in the same step makes
    // it replayable.
    history.push(UndoStep{{{"b", {}, {}}, {"a", {}, {}}}, false});
    EXPECT_TRUE(history.canReplay(HistoryPole::before, onlyA));
    EXPECT_FALSE(history.canReplay(HistoryPole::after, onlyA));
    history.push(stepOf("b"));
    EXPECT_FALSE(history.canReplay(HistoryPole::before, onlyA)); // only the top step counts
    // Moving the "b" step away uncovers the step that holds "a", while the redo stack now has a
    // top step with no eligible photo.
    history.moveTop(HistoryPole::before);
    EXPECT_FALSE(history.canReplay(HistoryPole::after, onlyA));
    EXPECT_TRUE(history.canReplay(HistoryPole::before, onlyA));
}

} // namespace
} // namespace tarvo
