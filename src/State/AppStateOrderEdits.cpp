// The visible order after culling edits of several photos: a file-name order keeps every place and
// is patched in place; any other order, whose places the edited values decide, is computed again.

#include "State/AppState.h"

#include <algorithm>

namespace tarvo {

// Whether the photo still shows where the order on screen keeps it.
bool AppState::passesAppliedInputs(const Asset& asset) const
{
    const OrderInputs& inputs = order_.applied().inputs;
    if (!inputs.filter.passes(asset, inputs.blurThreshold) || !assetMatchesAppliedSearch(asset))
        return false;
    // Keepers only: a burst's other frames stay hidden.
    if (inputs.keepersOnly && !keeperIDs_.isEmpty() && !keeperIDs_.contains(asset.id))
        return std::none_of(groups_.cbegin(), groups_.cend(),
                            [&](const BurstGroup& group) { return group.assetIDs.contains(asset.id); });
    return true;
}

// After an edit that changed several photos: patched in place when every photo keeps its
// place in a file-name order, else recomputed.
void AppState::updateOrderForCullingEdits(const QStringList& ids)
{
    if (ids.isEmpty())
        return;
    if (ids.size() == 1) {
        updateOrderForSingleTarvoEdit(ids.first());
        return;
    }
    const OrderInputs inputs = order_.applied().inputs;
    if (inputs.sort.key != SortKey::filename) {
        // The edited values decide the places: one computation, unless the settings already
        // describe another order, whose recompute is pending.
        if (currentInputs() == inputs) {
            applyRequestedOrder(false);
        } else {
            for (const QString& id : ids)
                updateOrderForSingleTarvoEdit(id);
        }
        return;
    }
    // A file-name order keeps every place: patch the values in one step while every photo stays
    // in the order, else compute it again.
    QList<OrderSlotPatch> patches;
    patches.reserve(ids.size());
    const QHash<QString, int>& assetIndex = assetIndexByID();
    for (const QString& id : ids) {
        const auto position = assetIndex.constFind(id);
        if (position == assetIndex.cend()) {
            applyRequestedOrder(false);
            return;
        }
        const Asset& photo = assets_.at(position.value());
        const OrderIndex& slots = orderIndexByID();
        const auto slot = slots.constFind(id);
        if (!passesAppliedInputs(photo) || slot == slots.cend()) {
            applyRequestedOrder(false);
            return;
        }
        patches.append(OrderSlotPatch{slot.value(), photo});
    }
    patchOrderSlotValues(patches);
    rescheduleIfRequestedOrderDiffers();
}

} // namespace tarvo
