// Cursor and order after a culling edit. The order on screen must show the new values (photos
// that no longer pass leave it, photos that now pass enter it), and the cursor must land where a
// photographer culling at speed expects it: on the photo they were judging, or with auto-advance
// on the next one, a collapsed burst counting as one photo.

#include "Platform/PerfSignpost.h"
#include "State/AppState.h"

#include <algorithm>

namespace tarvo {

// Culling edits: whether the photo still shows where the order on screen keeps it.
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

// After an edit aimed at one photo, already stored in assets(): the order follows it, and the
// cursor stays on its photo or, with auto-advance, moves to the next tile (a collapsed burst
// counting once). Nothing moves the cursor during a compare.
void AppState::finishEdit(const QString& id, bool advance)
{
    PerfSignpost::Scope signpost("culling.edit-apply");
    const std::optional<Asset> cursor = selected();
    const std::optional<QString> notedID = cursor ? std::optional<QString>(cursor->id) : std::nullopt;
    const std::optional<int> notedIndex = selectionIndex_;

    updateOrderForSingleTarvoEdit(id);
    if (compare_)
        return;
    if (!autoAdvance_ || !advance || !orderIndexByID().contains(id)) {
        // A photo the filter now hides leaves the cursor at its place: the next photo comes
        // under it without a further step.
        reanchor(notedID);
        return;
    }

    const bool stacking = stackBursts_ && !groups_.isEmpty();
    if (stacking && order_.applied().inputs.sort.key == SortKey::filename && notedID) {
        // The tile that holds the cursor's photo: its own, or its collapsed burst's.
        if (const std::optional<int> tile = navigation().tileHolding(*notedID)) {
            const QList<DisplayItem>& tiles = displayItems();
            navigation().select(tiles.at(std::min(*tile + 1, static_cast<int>(tiles.size()) - 1)).asset().id);
            return;
        }
    }

    const QList<Asset>& items = order_.applied().items;
    const int count = static_cast<int>(items.size());
    const int target = std::min(notedIndex ? *notedIndex + 1 : 0, count - 1);
    if (stacking && target >= 0 && target < count) {
        const QList<DisplayItem>& tiles = displayItems();
        const OrderIndex& tileOf = displayIndexByAssetID();
        int tile = tileOf.value(items.at(target).id, -1);
        if (tile >= 0 && tile < tiles.size()) {
            // Under a sort by capture time or rating a burst's frames may follow one another, so
            // the next position can fold back into the stack just judged: walk on to the first
            // position shown by another tile, or stay when there is none.
            const int heldTile = notedID ? tileOf.value(*notedID, -1) : -1;
            for (int position = target + 1; tile == heldTile && position < count; ++position) {
                const int next = tileOf.value(items.at(position).id, -1);
                if (next != heldTile && next >= 0 && next < tiles.size())
                    tile = next;
            }
            navigation().select(tiles.at(tile).asset().id);
            return;
        }
    }
    setSelectionIndex(target);
}

// The cursor back on the photo when the order shows it, else kept at its position, clamped.
void AppState::reanchor(const std::optional<QString>& id)
{
    if (id) {
        const OrderIndex& index = orderIndexByID();
        if (const auto found = index.constFind(*id); found != index.cend()) {
            setSelectionIndex(found.value());
            return;
        }
    }
    if (order_.applied().items.isEmpty()) {
        setSelectionIndex(std::nullopt);
        return;
    }
    if (!selectionIndex_)
        return;
    setSelectionIndex(std::min(*selectionIndex_, static_cast<int>(order_.applied().items.size()) - 1));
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
