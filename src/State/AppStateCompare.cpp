// Two-up compare: two photos side by side, one pane active. The keys step the active pane through
// the visible order while the other stays put. Compare never moves the cursor or the
// multi-selection; leaving it returns to the view it started from.

#include "Indexer/InteractionMonitor.h"
#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/CompareRules.h"
#include "State/CompareZoomState.h"

#include <QUuid>

namespace tarvo {

// Compare: a refusal notice with a fresh token; the start of a compare of two photos.
void AppState::postCompareNotice(const QString& message)
{
    // A fresh token, so the overlay shows a repeated refusal again.
    setCompareNotice(CompareNotice{message, QUuid::createUuid()});
}

void AppState::startCompare(const QString& leftID, const QString& rightID)
{
    CompareZoomState::shared().resetToFit();
    setCompareNotice(std::nullopt);
    setCompare(CompareState{leftID, rightID, CompareState::Pane::left, view_});
}

// The two selected photos that have tiles, or a notice saying why not.
void AppState::enterCompare()
{
    if (const auto pair = CompareRules::compareIDsFromSelection(displayItems(), selectedIDs_)) {
        startCompare(pair->first, pair->second);
        return;
    }
    postCompareNotice(CompareRules::compareRequirementMessage(navigation().shownSelectedCount()));
}

// The cursor photo and the one after it (before it, on the last photo), or a notice.
void AppState::enterCompareFromLoupe()
{
    const QList<Asset>& items = order_.applied().items;
    if (items.size() < 2) {
        postCompareNotice(
            L10n::tr(QStringLiteral("Compare needs at least two visible photos."), "Compare from loupe"));
        return;
    }
    if (!selectionIndex_ || *selectionIndex_ < 0 || *selectionIndex_ >= items.size()) {
        postCompareNotice(
            L10n::tr(QStringLiteral("Select a photo before starting Compare."), "Compare from loupe"));
        return;
    }
    const int cursor = *selectionIndex_;
    const int neighbour = cursor + 1 < items.size() ? cursor + 1 : cursor - 1;
    startCompare(items.at(cursor).id, items.at(neighbour).id);
}

// Back to the view compare started from.
void AppState::exitCompare()
{
    if (!compare_)
        return;
    const ViewMode origin = compare_->origin;
    setView(origin);
    setCompare(std::nullopt);
}

void AppState::toggleComparePane()
{
    const bool leftActive = compare_ && compare_->active == CompareState::Pane::left;
    setComparePane(leftActive ? CompareState::Pane::right : CompareState::Pane::left);
}

void AppState::setComparePane(CompareState::Pane pane)
{
    if (!compare_)
        return;
    CompareState next = *compare_;
    next.active = pane;
    setCompare(next);
    interactionMonitor_.noteInteraction(InteractionMonitor::now());
}

// The active pane steps through the visible order, skipping the other pane's photo.
void AppState::stepCompareActive(int delta)
{
    const QList<Asset>& items = order_.applied().items;
    if (!compare_ || items.isEmpty())
        return;
    const CompareState current = *compare_;
    // A pane may show a photo the order has since dropped: step from the other pane then, and
    // from the matching end when neither is shown.
    const OrderIndex& index = orderIndexByID();
    int start = 0;
    if (const auto active = index.constFind(current.activeID()); active != index.cend())
        start = active.value();
    else if (const auto other = index.constFind(current.otherID()); other != index.cend())
        start = other.value();
    else
        start = delta < 0 ? static_cast<int>(items.size()) : -1;
    const int target = CompareRules::steppedCompareIndex(start, delta, current.otherID(), items);
    if (target < 0 || target >= items.size() || items.at(target).id == current.activeID())
        return;
    CompareState next = current;
    (next.active == CompareState::Pane::right ? next.rightID : next.leftID) = items.at(target).id;
    setCompare(next);
    interactionMonitor_.noteInteraction(InteractionMonitor::now());
}

// The photo culling keys act on during compare; nothing when compare is not shown.
std::optional<QString> AppState::compareTarvoKeyTargetID() const
{
    if (!compare_)
        return std::nullopt;
    return compare_->activeID();
}

} // namespace tarvo
