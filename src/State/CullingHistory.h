#pragma once
// The culling history: the undo and redo stacks of the user's culling edits and the rules over
// them. A step can be replayed while it still holds a photo that may be edited, a new step pushes
// out the oldest beyond the limit, and photos that left the folder take their edits with them.
//
// The history knows nothing of photos or writes: whoever replays a step puts its values into the
// photos. Every operation that assigns a stack reports it, also when the stack comes out equal,
// so the owner can publish each change once.
//
// GUI thread only.

#include "State/UndoStep.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace tarvo {

class CullingHistory final {
public:
    // Called after every operation with the stacks it assigned: the undo stack, the redo stack.
    using Changed = std::function<void(bool undo, bool redo)>;
    // The user's edits the history keeps.
    static constexpr qsizetype stepLimit = 300;

    explicit CullingHistory(Changed changed = {}, qsizetype limit = stepLimit);

    qsizetype limit() const { return limit_; }
    // Oldest first; the last step is the one replayed next.
    const QList<UndoStep>& undoStack() const { return undo_; }
    const QList<UndoStep>& redoStack() const { return redo_; }
    // The stack a replay toward `pole` takes its step from: undo's toward before, redo's toward after.
    const QList<UndoStep>& source(HistoryPole pole) const
    {
        return pole == HistoryPole::before ? undo_ : redo_;
    }

    // The top step of the pole's source holds at least one photo that `eligible` accepts.
    bool canReplay(HistoryPole pole, const std::function<bool(const QString&)>& eligible) const;

    // A new edit: its step on top of the undo stack, the oldest beyond the limit gone, redo emptied.
    void record(UndoStep step);
    // The step on top of the undo stack, the oldest beyond the limit gone; redo is left alone.
    void push(UndoStep step);
    // Moves the top step of the pole's source onto the other stack and returns it; the undo limit
    // does not apply to a step the redo takes back. The source must not be empty.
    UndoStep moveTop(HistoryPole pole);
    // Removes every edit of these photos from both stacks; steps left empty go. Without any photo,
    // nothing is assigned.
    void prune(const QSet<QString>& removedIDs);
    // Empties both stacks.
    void clear();

    // The photos the step edited, in its order.
    static QStringList editedIDs(const UndoStep& step);

private:
    void notify(bool undo, bool redo) const;

    const Changed changed_;
    const qsizetype limit_;
    QList<UndoStep> undo_;
    QList<UndoStep> redo_;
};

} // namespace tarvo
