#pragma once
// How the multi-selection, its anchor and the cursor change: for the user's selection gestures,
// and when a new visible order replaces the old one. Pure functions over values; the central
// state applies the plans to its own fields.

#include "State/DisplayItem.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo {

struct SelectionTransitionService {
    struct MembershipPlan {
        QSet<QString> selectedIDs;
        std::optional<QString> anchorID;
        bool operator==(const MembershipPlan&) const = default;
    };
    struct OrderCursorPlan {
        std::optional<int> selectionIndex;
        std::optional<QString> lastSelectedID;
        bool operator==(const OrderCursorPlan&) const = default;
    };
    struct OrderSurvivorPlan {
        bool wasSingle = true;
        std::optional<QSet<QString>> survivorsToPublish;
        bool operator==(const OrderSurvivorPlan&) const = default;
    };
    enum class OrderMembershipFinish { reglueToCursor, repairAnchorToCursor, keep };

    // ---------------------------------------------------------------- gestures

    // Flips the photo's membership; the anchor becomes that photo either way.
    static MembershipPlan toggling(const QString& id, const QSet<QString>& selectedIDs);
    // The range from the anchor (else the current photo, else the target) to the target; the
    // plan's anchor is the given one, unchanged.
    static MembershipPlan extending(const QString& toID, const QList<DisplayItem>& displayItems,
                                    const std::optional<QString>& anchorID,
                                    const std::optional<QString>& selectedID);
    // The tiles' photos from one end to the other in display order, both included; the target
    // alone when either end has no tile (a hidden member of a collapsed stack has none).
    static QStringList rangeIDs(const QList<DisplayItem>& displayItems, const QString& anchorID,
                                const QString& targetID);
    // Every tile's photo; hidden members of collapsed stacks are not included.
    static QSet<QString> selectingAll(const QList<DisplayItem>& displayItems);
    static std::optional<QString> selectAllAnchor(const std::optional<QString>& selectedID)
    {
        return selectedID;
    }
    // The current photo alone, anchored on itself; nothing without one.
    static MembershipPlan collapsingCursor(const std::optional<QString>& selectedID);
    static MembershipPlan clearing(const std::optional<QString>& selectedID)
    {
        return collapsingCursor(selectedID);
    }
    static std::optional<int> cursorIndexToAssign(const QString& id, const OrderIndex& idToIndex);

    // ---------------------------------------------------------------- a new visible order

    // The cursor follows the photo it was on; when that photo left, it keeps its position
    // (clamped to the new last photo) and the departed photo is remembered, so that the cursor
    // can return to it when it comes back.
    static OrderCursorPlan reanchoringCursorAfterOrderChange(
        const std::optional<QString>& previouslySelectedID, const std::optional<QString>& lastSelectedID,
        std::optional<int> selectionIndex, const OrderIndex& idToIndex, int orderCount);
    // A selection of two or more shrinks to the photos still in the order.
    static OrderSurvivorPlan survivorsAfterOrderChange(const QSet<QString>& selectedIDs,
                                                       const OrderIndex& idToIndex);
    static OrderMembershipFinish finishAfterOrderChange(bool wasSingle, const QSet<QString>& selectedIDs,
                                                        const std::optional<QString>& anchorID,
                                                        const OrderIndex& idToIndex);
};

} // namespace tarvo
