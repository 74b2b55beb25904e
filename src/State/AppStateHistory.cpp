// Undo and redo of culling edits. A step holds the values themselves, not the edit, so undo puts
// back exactly what the photos had, whatever rule produced the change. Both write the restored
// values to the catalogue and bring the order and the cursor up to date.

#include "State/AppState.h"

namespace tarvo {

// The top step holds an edit of a photo that may be edited now.
bool AppState::canUndo()
{
    return history_.canReplay(HistoryPole::before,
                              [this](const QString& id) { return isValidActionTarget(id); });
}

bool AppState::canRedo()
{
    return history_.canReplay(HistoryPole::after,
                              [this](const QString& id) { return isValidActionTarget(id); });
}

void AppState::redo()
{
    if (canRedo())
        playHistory(HistoryPole::after);
}

// Restores the top step's values toward the pole, queues their writes and moves the step to
// the other stack; no feedback.
void AppState::playHistory(HistoryPole pole)
{
    const bool undoing = pole == HistoryPole::before;
    if (undoing ? !canUndo() : !canRedo())
        return;
    // Each stack is published once; the step the redo takes came from the undo stack, so the
    // undo limit does not apply to it again.
    const UndoStep step = history_.moveTop(pole);
    applyHistory(step, pole);
    publishHistoryStep(step);
}

// Undo and redo: the pole's values of a step into the photos, with their writes queued.
void AppState::applyHistory(const UndoStep& step, HistoryPole pole)
{
    QList<std::pair<int, Asset>> restored;
    restored.reserve(step.edits.size());
    for (const TarvoEditSnapshot& edit : step.edits) {
        // Photos that may no longer be edited are left alone; the step still moves.
        if (!isValidActionTarget(edit.id))
            continue;
        const int position = assetIndexByID().value(edit.id);
        Asset record = assets_.at(position);
        const TarvoSnapshot values = edit.at(pole);
        record.rating = values.rating;
        record.label = values.label;
        record.pick = values.pick;
        restored.append({position, std::move(record)});
    }
    replaceCullingAssets(restored);
    for (const auto& [position, record] : restored)
        persist(record);
}

// Brings order and cursor up to date after a replayed step.
void AppState::publishHistoryStep(const UndoStep& step)
{
    updateOrderForCullingEdits(CullingHistory::editedIDs(step));
    // A step aimed at one photo brings the cursor back to it; a selection's step leaves the
    // cursor where the order put it.
    if (!compare_ && step.reanchor && !step.edits.isEmpty())
        reanchor(step.edits.last().id);
}

} // namespace tarvo
