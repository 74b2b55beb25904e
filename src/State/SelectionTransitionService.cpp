/*
 * Works out what a selection becomes after a click, a range extension, a select-all or a change of
 * the photo order. Everything is computed from the arguments and handed back as a plan or value,
 * so nothing changes until the caller applies it. User input yields a new set of ids, mostly
 * paired with an anchor from which later ranges are measured. After an order change, separate
 * steps filter the selected ids, place the cursor and decide what happens to the anchor, all by
 * looking ids up in the new order's index.
 */
#include "State/SelectionTransitionService.h"

#include <algorithm>

namespace tarvo {

using Plan = SelectionTransitionService::MembershipPlan;

// The toggled id becomes the anchor even when the toggle deselected it, and removing the only
// selected id leaves an empty set.
Plan SelectionTransitionService::toggling(const QString& id, const QSet<QString>& selectedIDs)
{
    QSet<QString> next = selectedIDs;
    if (!next.remove(id))
        next.insert(id);
    return Plan{std::move(next), id};
}

// The range replaces the old selection instead of adding to it. The anchor is passed through as
// given, so repeated extensions pivot on the same photo; a start borrowed from the cursor is not
// turned into an anchor.
Plan SelectionTransitionService::extending(const QString& toID, const QList<DisplayItem>& displayItems,
                                           const std::optional<QString>& anchorID,
                                           const std::optional<QString>& selectedID)
{
    const QString from = anchorID ? *anchorID : selectedID ? *selectedID : toID;
    const QStringList range = rangeIDs(displayItems, from, toID);
    return Plan{QSet<QString>(range.cbegin(), range.cend()), anchorID};
}

// Both ends are included and the ids come in display order whichever way the range runs: anchor at
// 5 and target at 2 give positions 2 to 5, four ids. If either end is not displayed, the target
// alone is returned.
QStringList SelectionTransitionService::rangeIDs(const QList<DisplayItem>& displayItems,
                                                 const QString& anchorID, const QString& targetID)
{
    qsizetype anchor = -1;
    qsizetype target = -1;
    for (qsizetype i = 0; i < displayItems.size() && (anchor < 0 || target < 0); ++i) {
        const QString& id = displayItems.at(i).asset().id;
        if (anchor < 0 && id == anchorID)
            anchor = i;
        if (target < 0 && id == targetID)
            target = i;
    }
    if (anchor < 0 || target < 0)
        return {targetID};
    QStringList ids;
    const qsizetype low = std::min(anchor, target);
    const qsizetype high = std::max(anchor, target);
    ids.reserve(high - low + 1);
    for (qsizetype i = low; i <= high; ++i)
        ids.append(displayItems.at(i).asset().id);
    return ids;
}

QSet<QString> SelectionTransitionService::selectingAll(const QList<DisplayItem>& displayItems)
{
    QSet<QString> ids;
    ids.reserve(displayItems.size());
    for (const DisplayItem& item : displayItems)
        ids.insert(item.asset().id);
    return ids;
}

// Without a cursor the plan is empty; otherwise the cursor photo is both the whole selection and
// the anchor.
Plan SelectionTransitionService::collapsingCursor(const std::optional<QString>& selectedID)
{
    if (!selectedID)
        return Plan{};
    return Plan{QSet<QString>{*selectedID}, selectedID};
}

std::optional<int> SelectionTransitionService::cursorIndexToAssign(const QString& id,
                                                                   const OrderIndex& idToIndex)
{
    const auto hit = idToIndex.constFind(id);
    if (hit == idToIndex.cend())
        return std::nullopt;
    return hit.value();
}

// Follows the photo to its new position if it is still there, and otherwise keeps the cursor near
// its old position. `lastSelectedID` is consulted only when there was no previous selection, not
// when the previous photo has vanished.
SelectionTransitionService::OrderCursorPlan SelectionTransitionService::reanchoringCursorAfterOrderChange(
    const std::optional<QString>& previouslySelectedID, const std::optional<QString>& lastSelectedID,
    std::optional<int> selectionIndex, const OrderIndex& idToIndex, int orderCount)
{
    const std::optional<QString> remembered = previouslySelectedID ? previouslySelectedID : lastSelectedID;
    if (previouslySelectedID) {
        if (const auto hit = idToIndex.constFind(*previouslySelectedID); hit != idToIndex.cend())
            return {hit.value(), previouslySelectedID};
    } else if (lastSelectedID) {
        if (const auto hit = idToIndex.constFind(*lastSelectedID); hit != idToIndex.cend())
            return {hit.value(), lastSelectedID};
    }
    if (orderCount <= 0)
        return {std::nullopt, remembered};
    // With an old index of 7 and five photos left, the cursor goes to 4. The remembered id remains
    // that of the vanished photo, not of the one now at that position.
    if (selectionIndex)
        return {std::clamp(*selectionIndex, 0, orderCount - 1), remembered};
    return {std::nullopt, remembered};
}

SelectionTransitionService::OrderSurvivorPlan
SelectionTransitionService::survivorsAfterOrderChange(const QSet<QString>& selectedIDs,
                                                      const OrderIndex& idToIndex)
{
    // Fewer than two ids are not filtered: the missing set means no survivors were computed,
    // unlike an empty set, which means none survived.
    if (selectedIDs.size() < 2)
        return {true, std::nullopt};
    QSet<QString> survivors;
    for (const QString& id : selectedIDs)
        if (idToIndex.contains(id))
            survivors.insert(id);
    return {false, std::move(survivors)};
}

SelectionTransitionService::OrderMembershipFinish
SelectionTransitionService::finishAfterOrderChange(bool wasSingle, const QSet<QString>& selectedIDs,
                                                   const std::optional<QString>& anchorID,
                                                   const OrderIndex& idToIndex)
{
    // A multiple selection that lost all its photos is treated like a single one and follows the
    // cursor.
    if (wasSingle || selectedIDs.isEmpty())
        return OrderMembershipFinish::reglueToCursor;
    if (!anchorID)
        return OrderMembershipFinish::keep;
    if (idToIndex.isEmpty())
        return OrderMembershipFinish::repairAnchorToCursor;
    if (idToIndex.contains(*anchorID))
        return OrderMembershipFinish::keep;
    return OrderMembershipFinish::repairAnchorToCursor;
}

} // namespace tarvo
