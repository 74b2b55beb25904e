// Every change of the visible order that does not install a computed order wholesale: a new
// order, the update after one photo's decision changed (patched in place, moved, dropped or let
// in, without a sort), and value patches at known positions. Each keeps the cursor and the
// selection on the same photos and the display memo consistent with the order.

#include "State/AppState.h"
#include "State/ListShift.h"

#include <algorithm>

namespace tarvo {

// Publication and in-place patches. Each keeps the cursor, the multi-selection and the
// anchor on the same photos and the display memo consistent with the new order.
void AppState::publishOrder(AppliedOrder order, const std::optional<QString>& previouslySelectedId)
{
    const int count = static_cast<int>(order.items.size());
    order_.memo().forgetAll();
    order_.memo().orderIndexByID = DisplayProjection::orderIndex(order.items);
    setApplied(std::move(order));
    reanchorSelectionAfterOrderChange(previouslySelectedId, *order_.memo().orderIndexByID, count);
}

// The visible photos, moved out of the published order (left empty, without a change
// signal) so the caller edits the only copy; the caller publishes before returning.
QList<Asset> AppState::takeUniqueOrderBuffer()
{
    // Moved out without a change signal: views would reset their selection and scroll position
    // on an empty list, and the caller publishes the edited list before the turn ends.
    QList<Asset> items = order_.takeItems();
    return items;
}

bool AppState::assetMatchesAppliedSearch(const Asset& asset) const
{
    const SearchQuery& query = order_.applied().inputs.searchQuery;
    if (query.isEmpty())
        return true;
    return SearchFilter::matches(asset, query);
}

// After one photo's decision changed in assets(): patch, move, drop or let in that photo,
// judged against the inputs of the order on screen; a full computation when it is unknown.
void AppState::updateOrderForSingleTarvoEdit(const QString& assetID)
{
    const QHash<QString, int>& assetIndex = assetIndexByID();
    const auto found = assetIndex.constFind(assetID);
    if (found == assetIndex.cend() || found.value() < 0 || found.value() >= assets_.size()) {
        applyRequestedOrder(false);
        return;
    }
    const Asset photo = assets_.at(found.value());
    const std::optional<Asset> cursor = selected();
    const std::optional<QString> previouslySelectedId =
        cursor ? std::optional<QString>(cursor->id) : std::nullopt;

    // Judged against the order on screen, not the current settings: a change still waiting for
    // its recompute is caught at the end.
    const OrderInputs inputs = order_.applied().inputs;
    bool keeperVisible = true;
    if (inputs.keepersOnly && !keeperIDs_.isEmpty() && !keeperIDs_.contains(photo.id)) {
        for (const BurstGroup& group : groups_) {
            if (group.assetIDs.contains(photo.id)) {
                keeperVisible = false;
                break;
            }
        }
    }
    const bool visible = inputs.filter.passes(photo, inputs.blurThreshold) &&
                         assetMatchesAppliedSearch(photo) && keeperVisible;

    const OrderIndex& index = orderIndexByID();
    const auto slotHit = index.constFind(photo.id);
    const std::optional<int> slot =
        slotHit != index.cend() && slotHit.value() >= 0 && slotHit.value() < order_.applied().items.size()
            ? std::optional<int>(slotHit.value())
            : std::nullopt;

    const Scanner::NaturalKey key = NaturalKeyCache::key(photo, session_->naturalKeyCache());
    const AppliedOrder::KeyFor keyFor = [this](const Asset& other) {
        return NaturalKeyCache::key(other, session_->naturalKeyCache());
    };

    if (slot && visible && order_.applied().keepsSortPosition(photo, *slot, key, keyFor)) {
        patchOrderSlotValues({OrderSlotPatch{*slot, photo}});
    } else if (slot || visible) {
        QList<Asset> items = takeUniqueOrderBuffer();
        std::optional<int> removed;
        std::optional<int> inserted;
        if (slot && visible) {
            // Taken out and put back in one move: only the photos between the two places shift.
            const int from = *slot;
            const int to = static_cast<int>(order_.applied().insertionIndex(photo, items, from, key, keyFor));
            moveWithin(items, from, to, photo);
            removed = from;
            inserted = to;
        } else if (slot) {
            items.removeAt(*slot);
            removed = slot;
        } else {
            const qsizetype at = order_.applied().insertionIndex(photo, items, key, keyFor);
            items.insert(at, photo);
            inserted = static_cast<int>(at);
        }
        publishOrderAfterSingleStructuralEdit(AppliedOrder{inputs, std::move(items)}, previouslySelectedId,
                                              photo.id, removed, inserted);
    }
    rescheduleIfRequestedOrderDiffers();
}

void AppState::patchOrderSlotValues(const QList<OrderSlotPatch>& patches)
{
    if (patches.isEmpty())
        return;
    OrderInputs inputs = order_.applied().inputs;
    QList<Asset> items = takeUniqueOrderBuffer();
    for (const OrderSlotPatch& patch : patches)
        if (patch.index >= 0 && patch.index < items.size())
            items[patch.index] = patch.asset;
    // Positions do not change, so both index maps stay valid and the selection stays put; the
    // tiles read their photos from the order, so they show the new values as they stand.
    setApplied(AppliedOrder{std::move(inputs), std::move(items)});
}

void AppState::publishOrderAfterSingleStructuralEdit(AppliedOrder order,
                                                     const std::optional<QString>& previouslySelectedId,
                                                     const QString& editedId, std::optional<int> removedIndex,
                                                     std::optional<int> insertedIndex)
{
    order_.memo().applyStructuralTileEdit(
        order.items.size(), DisplayProjection::tilesMatchOrder(stackBursts_, groups_, showScenes_),
        removedIndex, insertedIndex);
    // Only the positions between the photo's two places (or from its place to the end, when it
    // only left or only arrived) change, and the table rewrites just those numbers.
    std::optional<OrderIndex>& index = order_.memo().orderIndexByID;
    bool followed = index.has_value();
    if (followed && removedIndex && insertedIndex)
        followed = index->move(*removedIndex, *insertedIndex);
    else if (followed && removedIndex)
        followed = index->removeAt(*removedIndex, editedId);
    else if (followed && insertedIndex)
        followed = index->insertAt(*insertedIndex, editedId);
    if (!followed || index->size() != order.items.size())
        index = DisplayProjection::orderIndex(order.items);
    const int count = static_cast<int>(order.items.size());
    setApplied(std::move(order));
    reanchorSelectionAfterOrderChange(previouslySelectedId, *order_.memo().orderIndexByID, count);
}

void AppState::reanchorSelectionAfterOrderChange(const std::optional<QString>& previouslySelectedId,
                                                 const OrderIndex& idToIndex, int orderCount)
{
    const SelectionTransitionService::OrderCursorPlan cursor =
        SelectionTransitionService::reanchoringCursorAfterOrderChange(
            previouslySelectedId, navigation_.lastSelectedID(), selectionIndex_, idToIndex, orderCount);
    navigation_.setLastSelectedID(cursor.lastSelectedID);

    // The cursor moves with its photo: no collapse of the selection, no resume-point write.
    // An operation that already holds the suppression keeps holding it afterwards.
    const Navigation::CollapseSuppression keepingSelection(navigation_);
    setSelectionIndex(cursor.selectionIndex);

    const SelectionTransitionService::OrderSurvivorPlan survivors =
        SelectionTransitionService::survivorsAfterOrderChange(selectedIDs_, idToIndex);
    if (survivors.survivorsToPublish)
        setSelectedIDs(*survivors.survivorsToPublish);
    const std::optional<Asset> current = selected();
    const std::optional<QString> currentID = current ? std::optional<QString>(current->id) : std::nullopt;
    switch (SelectionTransitionService::finishAfterOrderChange(survivors.wasSingle, selectedIDs_,
                                                               navigation_.selectionAnchorID(), idToIndex)) {
    case SelectionTransitionService::OrderMembershipFinish::reglueToCursor:
        setSelectedIDs(currentID ? QSet<QString>{*currentID} : QSet<QString>{});
        navigation_.setSelectionAnchorID(currentID);
        break;
    case SelectionTransitionService::OrderMembershipFinish::repairAnchorToCursor:
        navigation_.setSelectionAnchorID(currentID);
        break;
    case SelectionTransitionService::OrderMembershipFinish::keep:
        break;
    }
}

} // namespace tarvo
