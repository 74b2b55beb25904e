// The road of the user's culling edits: decide which photos an edit acts on, apply the edit rule
// to each photo that may be edited, publish all changed photos in one step, queue every write on
// the persistence lane without waiting, show the feedback, record one undo step, and keep or
// advance the cursor.

#include "State/AppState.h"
#include "State/PreparedCullingEdits.h"

#include <QUuid>

#include <algorithm>

namespace tarvo {

QStringList AppState::cullingActionIDs(const std::optional<QString>& primary)
{
    // During a compare the keys act on the active pane alone, whatever is selected.
    if (compare_)
        return {compare_->activeID()};
    if (selectedIDs_.size() < 2)
        return primary ? QStringList{*primary} : QStringList{};
    const std::optional<Asset> cursor = selected();
    if (!primary || (cursor && cursor->id == *primary) || selectedIDs_.contains(*primary))
        return orderedSelectionIDs();
    // A menu opened on a photo outside the selection acts on that photo only.
    return {*primary};
}

// The selected photos in display order, then the selected ones the order does not show.
QStringList AppState::orderedSelectionIDs()
{
    QStringList ordered;
    ordered.reserve(selectedIDs_.size());
    QSet<QString> placed;
    for (const Asset& asset : order_.applied().items) {
        if (selectedIDs_.contains(asset.id)) {
            ordered.append(asset.id);
            placed.insert(asset.id);
            if (placed.size() == selectedIDs_.size())
                return ordered;
        }
    }
    // Selected photos the order does not show (a filter hid them) come last, in a fixed order.
    QStringList hidden;
    for (const QString& id : selectedIDs_)
        if (!placed.contains(id))
            hidden.append(id);
    std::sort(hidden.begin(), hidden.end());
    ordered.append(hidden);
    return ordered;
}

// One edit worked out for its targets, before anything changes.
PreparedCullingEdits AppState::prepareCullingEdits(const CullingEditService::Edit& edit,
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
        if (!isValidActionTarget(id)) {
            ++prepared.skipped;
            continue;
        }
        const int position = assetIndexByID().value(id);
        const Asset& current = assets_.at(position);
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
void AppState::publishPreparedCullingEdits(const PreparedCullingEdits& prepared, bool persistNow,
                                           bool advance)
{
    replaceCullingAssets(prepared.replacements);
    if (persistNow) {
        // Unchanged photos are written too: the catalogue then surely holds what the screen shows.
        for (const Asset& record : prepared.persistable)
            persist(record);
    }
    recordCullingEdit(prepared.edit, prepared.snapshots, prepared.skipped,
                      prepared.uniqueRequestedCount == 1);
    if (prepared.uniqueRequestedCount == 1 && prepared.primaryID && isValidActionTarget(prepared.primaryID)) {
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
    updateOrderForCullingEdits(changed);
}

// False, and nothing happens at all, when there is no target or the single target may not be
// edited; true otherwise. A single target that cannot take decisions for now is told why in the
// feedback and nothing is written.
bool AppState::performInputCullingEdit(const CullingEditService::Edit& edit,
                                       const std::optional<QString>& primary)
{
    const QStringList targets = cullingActionIDs(primary);
    if (targets.isEmpty())
        return false;
    if (targets.size() == 1 && !isValidActionTarget(targets.first())) {
        std::optional<QString> reason = decisionsPausedReason(targets.first());
        if (!reason)
            return false;
        setCullFeedback(TarvoFeedback{edit, QUuid::createUuid(), 0, 1, std::move(reason)});
        return true;
    }
    publishPreparedCullingEdits(prepareCullingEdits(edit, targets), true, targets.size() == 1);
    return true;
}

// One photo; the loupe control bar passes advance false.
void AppState::setRating(std::int64_t rating, const QString& id, bool advance)
{
    publishPreparedCullingEdits(prepareCullingEdits(CullingEditService::Edit::forRating(rating), {id}), true,
                                advance);
}

void AppState::setPick(Pick pick, const QString& id, bool advance)
{
    publishPreparedCullingEdits(prepareCullingEdits(CullingEditService::Edit::forPick(pick), {id}), true,
                                advance);
}

void AppState::setLabel(std::optional<LabelColor> label, const QString& id, bool advance)
{
    publishPreparedCullingEdits(prepareCullingEdits(CullingEditService::Edit::forLabel(label), {id}), true,
                                advance);
}

void AppState::clearCulling(const QString& id)
{
    publishPreparedCullingEdits(prepareCullingEdits(CullingEditService::Edit::clearAll(), {id}), true, true);
}

// The number of photos whose values changed.
int AppState::applyCullingEdit(const CullingEditService::Edit& edit, const QStringList& ids, bool advance)
{
    const PreparedCullingEdits prepared = prepareCullingEdits(edit, ids);
    publishPreparedCullingEdits(prepared, true, advance);
    return static_cast<int>(prepared.snapshots.size());
}

} // namespace tarvo
