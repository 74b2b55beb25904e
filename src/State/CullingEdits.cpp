// The road of the user's culling edits: decide which photos an edit acts on, apply the edit rule
// to each photo that may be edited, publish all changed photos in one step, queue every write on
// the persistence lane without waiting, show the feedback, record one undo step, and keep or
// advance the cursor.

#include "State/CullingEdits.h"

#include "State/AppState.h"
#include "State/PreparedCullingEdits.h"

#include <QUuid>

#include <algorithm>

namespace tarvo {

CullingEdits::CullingEdits(AppState& state)
    : state_(state), history_([&state](bool undo, bool redo) {
          if (undo)
              Q_EMIT state.undoStackChanged();
          if (redo)
              Q_EMIT state.redoStackChanged();
      })
{
}

QStringList CullingEdits::cullingActionIDs(const std::optional<QString>& primary)
{
    // During a compare the keys act on the active pane alone, whatever is selected.
    if (state_.compare())
        return {state_.compare()->activeID()};
    if (state_.selectedIDs().size() < 2)
        return primary ? QStringList{*primary} : QStringList{};
    const std::optional<Asset> cursor = state_.selected();
    if (!primary || (cursor && cursor->id == *primary) || state_.selectedIDs().contains(*primary))
        return orderedSelectionIDs();
    // A menu opened on a photo outside the selection acts on that photo only.
    return {*primary};
}

// The selected photos in display order, then the selected ones the order does not show.
QStringList CullingEdits::orderedSelectionIDs()
{
    QStringList ordered;
    ordered.reserve(state_.selectedIDs().size());
    QSet<QString> placed;
    for (const Asset& asset : state_.applied().items) {
        if (state_.selectedIDs().contains(asset.id)) {
            ordered.append(asset.id);
            placed.insert(asset.id);
            if (placed.size() == state_.selectedIDs().size())
                return ordered;
        }
    }
    // Selected photos the order does not show (a filter hid them) come last, in a fixed order.
    QStringList hidden;
    for (const QString& id : state_.selectedIDs())
        if (!placed.contains(id))
            hidden.append(id);
    std::sort(hidden.begin(), hidden.end());
    ordered.append(hidden);
    return ordered;
}

// One edit worked out for its targets, before anything changes.
PreparedCullingEdits CullingEdits::prepareCullingEdits(const CullingEditService::Edit& edit,
                                                       const QStringList& ids)
{
    PreparedCullingEdits prepared;
    prepared.edit = edit;
    QSet<QString> seen;
    seen.reserve(ids.size());
    for (const QString& id : ids) {
        if (seen.contains(id))
            continue;
        seen.insert(id);
        if (!prepared.primaryID)
            prepared.primaryID = id;
        ++prepared.uniqueRequestedCount;
        if (!state_.isValidActionTarget(id)) {
            ++prepared.skipped;
            continue;
        }
        const int position = state_.assetIndexByID().value(id);
        const Asset& current = state_.assets().at(position);
        const TarvoSnapshot before = TarvoSnapshot::of(current);
        Asset next = CullingEditService::applying(edit, current);
        const TarvoSnapshot after = TarvoSnapshot::of(next);
        prepared.persistable.append(next);
        if (after != before) {
            prepared.snapshots.append(TarvoEditSnapshot{id, before, after});
            prepared.replacements.append({position, std::move(next)});
        }
    }
    return prepared;
}

// Publishes the records, queues their writes (persistNow), records feedback and an undo step,
// then keeps or advances the cursor (one target) or updates the order (several).
void CullingEdits::publishPreparedCullingEdits(const PreparedCullingEdits& prepared, bool persistNow,
                                               bool advance)
{
    state_.replaceCullingAssets(prepared.replacements);
    if (persistNow) {
        // Unchanged photos are written too: the catalogue then surely holds what the screen shows.
        for (const Asset& record : prepared.persistable)
            state_.persist(record);
    }
    recordCullingEdit(prepared.edit, prepared.snapshots, prepared.skipped,
                      prepared.uniqueRequestedCount == 1);
    if (prepared.uniqueRequestedCount == 1 && prepared.primaryID &&
        state_.isValidActionTarget(prepared.primaryID)) {
        // Also when nothing changed: the cursor still advances.
        finishEdit(*prepared.primaryID, advance);
        return;
    }
    if (prepared.snapshots.isEmpty())
        return;
    QStringList changed;
    changed.reserve(prepared.snapshots.size());
    for (const TarvoEditSnapshot& edit : prepared.snapshots)
        changed.append(edit.id);
    state_.updateOrderForCullingEdits(changed);
}

// False, and nothing happens at all, when there is no target or the single target may not be
// edited; true otherwise. A single target that cannot take decisions for now is told why in the
// feedback and nothing is written.
bool CullingEdits::performInputCullingEdit(const CullingEditService::Edit& edit,
                                           const std::optional<QString>& primary)
{
    const QStringList targets = cullingActionIDs(primary);
    if (!takeInputCullingEdit(targets))
        return false;
    if (targets.size() == 1 && !state_.isValidActionTarget(targets.first())) {
        state_.setCullFeedback(
            TarvoFeedback{edit, QUuid::createUuid(), 0, 1, state_.decisionsPausedReason(targets.first())});
        return true;
    }
    publishPreparedCullingEdits(prepareCullingEdits(edit, targets), true, targets.size() == 1);
    return true;
}

bool CullingEdits::takesInputCullingEdit(const std::optional<QString>& primary)
{
    return takeInputCullingEdit(cullingActionIDs(primary));
}

bool CullingEdits::takeInputCullingEdit(const QStringList& targets)
{
    if (targets.isEmpty())
        return false;
    return targets.size() > 1 || state_.isValidActionTarget(targets.first()) ||
           state_.decisionsPausedReason(targets.first()).has_value();
}

// One photo; the loupe control bar passes advance false.
void CullingEdits::setRating(std::int64_t rating, const QString& id, bool advance)
{
    publishPreparedCullingEdits(prepareCullingEdits(CullingEditService::Edit::forRating(rating), {id}), true,
                                advance);
}

void CullingEdits::setPick(Pick pick, const QString& id, bool advance)
{
    publishPreparedCullingEdits(prepareCullingEdits(CullingEditService::Edit::forPick(pick), {id}), true,
                                advance);
}

void CullingEdits::setLabel(std::optional<LabelColor> label, const QString& id, bool advance)
{
    publishPreparedCullingEdits(prepareCullingEdits(CullingEditService::Edit::forLabel(label), {id}), true,
                                advance);
}

void CullingEdits::clearCulling(const QString& id)
{
    publishPreparedCullingEdits(prepareCullingEdits(CullingEditService::Edit::clearAll(), {id}), true, true);
}

// The number of photos whose values changed.
int CullingEdits::applyCullingEdit(const CullingEditService::Edit& edit, const QStringList& ids, bool advance)
{
    const PreparedCullingEdits prepared = prepareCullingEdits(edit, ids);
    publishPreparedCullingEdits(prepared, true, advance);
    return static_cast<int>(prepared.snapshots.size());
}

} // namespace tarvo
