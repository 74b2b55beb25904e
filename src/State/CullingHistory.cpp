/*
 * Holds undo and redo as two lists whose last element is the top, and moves whole steps between
 * them. Recording appends to undo and empties redo; for a replay the owner asks canReplay, then
 * moveTop carries the step across and hands it back for its values to be applied. Each operation
 * finishes with both lists before it calls the owner's callback, so a callback that reads them
 * sees the final state.
 */
#include "State/CullingHistory.h"

#include <utility>

namespace tarvo {
namespace {

// Keeps the order, so the oldest step stays first; a step for which removing() returns nothing is
// dropped.
QList<UndoStep> pruned(const QList<UndoStep>& stack, const QSet<QString>& removedIDs)
{
    QList<UndoStep> kept;
    kept.reserve(stack.size());
    for (const UndoStep& step : stack)
        if (std::optional<UndoStep> remaining = step.removing(removedIDs))
            kept.push_back(std::move(*remaining));
    return kept;
}

} // namespace

CullingHistory::CullingHistory(Changed changed, qsizetype limit) : changed_(std::move(changed)), limit_(limit)
{
}

bool CullingHistory::canReplay(HistoryPole pole, const std::function<bool(const QString&)>& eligible) const
{
    const QList<UndoStep>& stack = source(pole);
    if (stack.isEmpty())
        return false;
    // One accepted photo is enough: a step over three photos replays even if two are refused.
    for (const TarvoEditSnapshot& edit : stack.last().edits)
        if (eligible(edit.id))
            return true;
    return false;
}

void CullingHistory::record(UndoStep step)
{
    undo_.append(std::move(step));
    // With a limit of 300, the 301st step leaves one too many, and one entry goes from the front.
    if (undo_.size() > limit_)
        undo_.remove(0, undo_.size() - limit_);
    redo_.clear();
    notify(true, true);
}

void CullingHistory::push(UndoStep step)
{
    undo_.append(std::move(step));
    if (undo_.size() > limit_)
        undo_.remove(0, undo_.size() - limit_);
    notify(true, false);
}

UndoStep CullingHistory::moveTop(HistoryPole pole)
{
    const bool undoing = pole == HistoryPole::before;
    // takeLast needs a non-empty list, so callers check canReplay first.
    UndoStep step = (undoing ? undo_ : redo_).takeLast();
    (undoing ? redo_ : undo_).append(step);
    notify(true, true);
    return step;
}

void CullingHistory::prune(const QSet<QString>& removedIDs)
{
    if (removedIDs.isEmpty())
        return;
    // Both stacks are assigned even when nothing left them, so each notifies once.
    undo_ = pruned(undo_, removedIDs);
    redo_ = pruned(redo_, removedIDs);
    notify(true, true);
}

void CullingHistory::clear()
{
    undo_.clear();
    redo_.clear();
    notify(true, true);
}

QStringList CullingHistory::editedIDs(const UndoStep& step)
{
    QStringList ids;
    ids.reserve(step.edits.size());
    for (const TarvoEditSnapshot& edit : step.edits)
        ids.append(edit.id);
    return ids;
}

void CullingHistory::notify(bool undo, bool redo) const
{
    if (changed_)
        changed_(undo, redo);
}

} // namespace tarvo
