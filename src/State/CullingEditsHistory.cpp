// The culling history: recording an edit with its feedback, and undo and redo. Every feedback
// value carries a fresh token, so a repeated edit with the same counts is still news to the badge.
// A step holds the values themselves, not the edit, so undo puts back exactly what the photos
// had, whatever rule produced the change. Both write the restored values to the catalogue and
// bring the order and the cursor up to date.

#include "State/AppState.h"
#include "State/CullingEdits.h"

#include <QUuid>

namespace tarvo {

// After an edit: feedback when anything changed or was skipped (a fresh token every time),
// and an undo step when anything changed; the oldest step beyond the limit goes and the
// redo stack empties.
void CullingEdits::recordCullingEdit(const CullingEditService::Edit& edit, QList<TarvoEditSnapshot> edits,
                                     int skippedCount, bool reanchor)
{
    const int appliedCount = static_cast<int>(edits.size());
    if (appliedCount > 0 || skippedCount > 0) {
        // Every photo skipped while the folder's photos cannot take decisions: the feedback says why.
        std::optional<QString> refusal =
            appliedCount == 0 && skippedCount > 0 ? state_.decisionsPausedReason() : std::nullopt;
        state_.setCullFeedback(
            TarvoFeedback{edit, QUuid::createUuid(), appliedCount, skippedCount, std::move(refusal)});
    }
    if (appliedCount == 0)
        return;
    history_.record(UndoStep{std::move(edits), reanchor});
}

// The top step holds an edit of a photo that may be edited now.
bool CullingEdits::canUndo()
{
    return history_.canReplay(HistoryPole::before,
                              [this](const QString& id) { return state_.isValidActionTarget(id); });
}

bool CullingEdits::canRedo()
{
    return history_.canReplay(HistoryPole::after,
                              [this](const QString& id) { return state_.isValidActionTarget(id); });
}

void CullingEdits::redo()
{
    if (canRedo())
        playHistory(HistoryPole::after);
}

// Restores the top step's values toward the pole, queues their writes and moves the step to
// the other stack; no feedback.
void CullingEdits::playHistory(HistoryPole pole)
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
void CullingEdits::applyHistory(const UndoStep& step, HistoryPole pole)
{
    QList<std::pair<int, Asset>> restored;
    restored.reserve(step.edits.size());
    for (const TarvoEditSnapshot& edit : step.edits) {
        // Photos that may no longer be edited are left alone; the step still moves.
        if (!state_.isValidActionTarget(edit.id))
            continue;
        const int position = state_.assetIndexByID().value(edit.id);
        Asset record = state_.assets().at(position);
        edit.at(pole).applyTo(record);
        restored.append({position, std::move(record)});
    }
    state_.replaceCullingAssets(restored);
    for (const auto& [position, record] : restored)
        state_.persist(record);
}

// Brings order and cursor up to date after a replayed step.
void CullingEdits::publishHistoryStep(const UndoStep& step)
{
    state_.updateOrderForCullingEdits(CullingHistory::editedIDs(step));
    // A step aimed at one photo brings the cursor back to it; a selection's step leaves the
    // cursor where the order put it.
    if (!state_.compare() && step.reanchor && !step.edits.isEmpty())
        reanchor(step.edits.last().id);
}

} // namespace tarvo
