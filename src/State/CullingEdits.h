#pragma once
// The culling edits: the user's stars, flags and labels on a photo or a selection, their undo and
// redo, and the same edits asked for by an AI assistant, which must learn whether they reached
// the catalogue.
//
// The user's road publishes at once and queues its writes; the assistant's road stages each
// photo, awaits its write and publishes only what is still valid then. Both record one undo step
// per edit in the culling history, which this part owns; every change of a stack is published as
// the central state's undoStackChanged or redoStackChanged. The photos, the visible order and the
// cursor are the central state's: an edit changes them through its public operations.
//
// GUI thread only; the futures finish on the GUI thread.

#include "Model/Asset.h"
#include "State/AppStatePersistenceService.h"
#include "State/CullingEditService.h"
#include "State/CullingHistory.h"
#include "State/TarvoSnapshot.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tarvo {

class AppState;
struct ConfirmedCullingEdit;
struct CullingMCPStage;
struct PreparedCullingEdits;

class CullingEdits final {
public:
    explicit CullingEdits(AppState& state);
    CullingEdits(const CullingEdits&) = delete;
    CullingEdits& operator=(const CullingEdits&) = delete;

    // ------------------------ the user's edits of a photo or a selection
    // The keyboard, the photo menu, the loupe control bar and the menus. The targets are the active
    // pane's photo while comparing; else the photo the input refers to, or the whole selection in
    // display order when that photo belongs to it (or none is given). Photos that may not be edited
    // are skipped and counted in the feedback.
    bool performInputCullingEdit(const CullingEditService::Edit& edit, const std::optional<QString>& primary);
    // What performInputCullingEdit would answer for `primary` now, doing nothing: whether there is a
    // photo to edit, or a reason the decisions wait to tell.
    bool takesInputCullingEdit(const std::optional<QString>& primary);
    void setRating(std::int64_t rating, const QString& id, bool advance);
    void setPick(Pick pick, const QString& id, bool advance);
    void setLabel(std::optional<LabelColor> label, const QString& id, bool advance);
    void clearCulling(const QString& id);
    int applyCullingEdit(const CullingEditService::Edit& edit, const QStringList& ids, bool advance);
    PreparedCullingEdits prepareCullingEdits(const CullingEditService::Edit& edit, const QStringList& ids);
    void publishPreparedCullingEdits(const PreparedCullingEdits& prepared, bool persistNow, bool advance);
    void recordCullingEdit(const CullingEditService::Edit& edit, QList<TarvoEditSnapshot> edits,
                           int skippedCount, bool reanchor);
    // The cursor back on the photo when the order shows it, else kept at its place.
    void reanchor(const std::optional<QString>& id);

    // ------------------------ undo and redo
    const CullingHistory& history() const { return history_; }
    CullingHistory& history() { return history_; }
    bool canUndo();
    bool canRedo();
    void undo() { playHistory(HistoryPole::before); }
    void redo();

    // ------------------------ the assistant's confirmed edits
    QFuture<ConfirmedCullingEdit> applyCullingEditAndConfirmPersistence(const CullingEditService::Edit& edit,
                                                                        const QStringList& ids, bool advance);
    QFuture<CullingPersistenceOutcome> undoAndConfirmPersistence();
    QFuture<CullingPersistenceOutcome> redoAndConfirmPersistence();
    QFuture<CullingPersistenceOutcome> persistCullingForMCP(const Asset& asset);
    CullingMCPStage stageCullingMCPIntent(const Asset& asset);
    std::optional<int> validatedCullingMCPIndex(const CullingMCPStage& stage);

private:
    // The steps of the assistant's road (CullingEditsAssistant.cpp).
    class AssistantRoad;

    QStringList cullingActionIDs(const std::optional<QString>& primary);
    // Whether an input edit of `targets` acts: photos to edit, or a reason the decisions wait.
    bool takeInputCullingEdit(const QStringList& targets);
    QStringList orderedSelectionIDs();
    void finishEdit(const QString& id, bool advance);
    void updateOrderForCullingEdits(const QStringList& ids);
    void playHistory(HistoryPole pole);
    void applyHistory(const UndoStep& step, HistoryPole pole);
    void publishHistoryStep(const UndoStep& step);
    QFuture<CullingPersistenceOutcome> confirmTopHistory(HistoryPole pole);
    CullingPersistenceOutcome confirmedNoOpPersistenceOutcome() const;
    void writeBackShownDecision(const QString& id);

    AppState& state_;
    CullingHistory history_;
};

} // namespace tarvo
