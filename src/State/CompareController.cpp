// Entering and leaving two-up compare, the active pane and its steps through the visible order.

#include "State/CompareController.h"

#include "Indexer/InteractionMonitor.h"
#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/CompareRules.h"
#include "State/CompareZoomState.h"

#include <QUuid>

namespace tarvo {

CompareController::CompareController(AppState& state, InteractionMonitor& interactionMonitor)
    : state_(state), interactionMonitor_(interactionMonitor)
{
}

// Compare: a refusal notice with a fresh token; the start of a compare of two photos.
void CompareController::postCompareNotice(const QString& message)
{
    // A fresh token, so the overlay shows a repeated refusal again.
    state_.setCompareNotice(CompareNotice{message, QUuid::createUuid()});
}

void CompareController::startCompare(const QString& leftID, const QString& rightID)
{
    CompareZoomState::shared().resetToFit();
    state_.setCompareNotice(std::nullopt);
    state_.setCompare(CompareState{leftID, rightID, CompareState::Pane::left, state_.view()});
}

// The two selected photos that have tiles, or a notice saying why not.
void CompareController::enterCompare()
{
    if (const auto pair =
            CompareRules::compareIDsFromSelection(state_.displayItems(), state_.selectedIDs())) {
        startCompare(pair->first, pair->second);
        return;
    }
    postCompareNotice(CompareRules::compareRequirementMessage(state_.navigation().shownSelectedCount()));
}

// The cursor photo and the one after it (before it, on the last photo), or a notice.
void CompareController::enterCompareFromLoupe()
{
    const QList<Asset>& items = state_.applied().items;
    if (items.size() < 2) {
        postCompareNotice(
            L10n::tr(QStringLiteral("Compare needs at least two visible photos."), "Compare from loupe"));
        return;
    }
    const std::optional<int> selectionIndex = state_.selectionIndex();
    if (!selectionIndex || *selectionIndex < 0 || *selectionIndex >= items.size()) {
        postCompareNotice(
            L10n::tr(QStringLiteral("Select a photo before starting Compare."), "Compare from loupe"));
        return;
    }
    const int cursor = *selectionIndex;
    const int neighbour = cursor + 1 < items.size() ? cursor + 1 : cursor - 1;
    startCompare(items.at(cursor).id, items.at(neighbour).id);
}

// Back to the view compare started from.
void CompareController::exitCompare()
{
    if (!state_.compare())
        return;
    const ViewMode origin = state_.compare()->origin;
    state_.setView(origin);
    state_.setCompare(std::nullopt);
}

void CompareController::toggleComparePane()
{
    const std::optional<CompareState>& compare = state_.compare();
    const bool leftActive = compare && compare->active == CompareState::Pane::left;
    setComparePane(leftActive ? CompareState::Pane::right : CompareState::Pane::left);
}

void CompareController::setComparePane(CompareState::Pane pane)
{
    if (!state_.compare())
        return;
    CompareState next = *state_.compare();
    next.active = pane;
    state_.setCompare(next);
    interactionMonitor_.noteInteraction(InteractionMonitor::now());
}

// The active pane steps through the visible order, skipping the other pane's photo.
void CompareController::stepCompareActive(int delta)
{
    const QList<Asset>& items = state_.applied().items;
    if (!state_.compare() || items.isEmpty())
        return;
    const CompareState current = *state_.compare();
    // A pane may show a photo the order has since dropped: step from the other pane then, and
    // from the matching end when neither is shown.
    const OrderIndex& index = state_.orderIndexByID();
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
    state_.setCompare(next);
    interactionMonitor_.noteInteraction(InteractionMonitor::now());
}

// The photo culling keys act on during compare; nothing when compare is not shown.
std::optional<QString> CompareController::compareTarvoKeyTargetID() const
{
    if (!state_.compare())
        return std::nullopt;
    return state_.compare()->activeID();
}

} // namespace tarvo
