// The culling history and the feedback after an edit. Every feedback value carries a fresh
// token, so a repeated edit with the same counts is still news to the badge.

#include "State/AppState.h"

namespace tarvo {

void AppState::recordCullingEdit(const CullingEditService::Edit& edit, QList<TarvoEditSnapshot> edits,
                                 int skippedCount, bool reanchor)
{
    const int appliedCount = static_cast<int>(edits.size());
    if (appliedCount > 0 || skippedCount > 0)
        setCullFeedback(TarvoFeedback{edit, QUuid::createUuid(), appliedCount, skippedCount});
    if (appliedCount == 0)
        return;
    pushUndoStep(UndoStep{std::move(edits), reanchor});
    setRedoStack({});
}

void AppState::pushUndoStep(UndoStep step)
{
    // Moved out without a change signal and published once.
    QList<UndoStep> stack = std::exchange(undoStack_, QList<UndoStep>());
    stack.append(std::move(step));
    if (stack.size() > undoLimit)
        stack.remove(0, stack.size() - undoLimit);
    setUndoStack(std::move(stack));
}

} // namespace tarvo
