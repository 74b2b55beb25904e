// The culling history and the feedback after an edit. Every feedback value carries a fresh
// token, so a repeated edit with the same counts is still news to the badge.

#include "State/AppState.h"

#include <QUuid>

namespace tarvo {

// After an edit: feedback when anything changed or was skipped (a fresh token every time),
// and an undo step when anything changed; the oldest step beyond the limit goes and the
// redo stack empties.
void AppState::recordCullingEdit(const CullingEditService::Edit& edit, QList<TarvoEditSnapshot> edits,
                                 int skippedCount, bool reanchor)
{
    const int appliedCount = static_cast<int>(edits.size());
    if (appliedCount > 0 || skippedCount > 0) {
        // Every photo skipped while the folder's photos cannot take decisions: the feedback says why.
        std::optional<QString> refusal =
            appliedCount == 0 && skippedCount > 0 ? decisionsPausedReason() : std::nullopt;
        setCullFeedback(
            TarvoFeedback{edit, QUuid::createUuid(), appliedCount, skippedCount, std::move(refusal)});
    }
    if (appliedCount == 0)
        return;
    history_.record(UndoStep{std::move(edits), reanchor});
}

} // namespace tarvo
