// Two-up compare: two photos side by side, one pane active. The keys step the active pane through
// the visible order while the other stays put. Compare never moves the cursor or the
// multi-selection; leaving it returns to the view it started from.

#include "Indexer/InteractionMonitor.h"
#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/CompareZoomState.h"

namespace tarvo {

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

std::optional<std::pair<QString, QString>>
AppState::compareIDsFromSelection(const QList<DisplayItem>& displayItems, const QSet<QString>& selectedIDs)
{
    // A selected photo folded into a collapsed stack has no tile of its own and does not count.
    QStringList shown;
    for (const DisplayItem& tile : displayItems) {
        if (selectedIDs.contains(tile.asset.id)) {
            shown.append(tile.asset.id);
            if (shown.size() > 2)
                return std::nullopt;
        }
    }
    if (shown.size() != 2)
        return std::nullopt;
    return std::pair{shown.at(0), shown.at(1)};
}

QString AppState::compareRequirementMessage(int shownSelectedCount)
{
    switch (shownSelectedCount) {
    case 0:
        return L10n::tr(QStringLiteral("Select two visible photos to compare."), "Compare requirement");
    case 1:
        return L10n::tr(QStringLiteral("Select one more visible photo to compare."), "Compare requirement");
    default:
        return L10n::tr(QStringLiteral("Compare needs exactly two visible selected photos."),
                        "Compare requirement");
    }
}

void AppState::enterCompare()
{
    if (const auto pair = compareIDsFromSelection(displayItems(), selectedIDs_)) {
        startCompare(pair->first, pair->second);
        return;
    }
    postCompareNotice(compareRequirementMessage(shownSelectedCount()));
}

void AppState::enterCompareFromLoupe()
{
    const QList<Asset>& items = applied_.items;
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

int AppState::steppedCompareIndex(int current, int delta, const std::optional<QString>& otherID,
                                  const QList<Asset>& order)
{
    // Only the direction counts: +3 steps once, and 0 steps forward.
    const int direction = delta < 0 ? -1 : 1;
    for (qsizetype index = static_cast<qsizetype>(current) + direction; index >= 0 && index < order.size();
         index += direction) {
        if (!otherID || order.at(index).id != *otherID)
            return static_cast<int>(index);
    }
    return current;
}

void AppState::stepCompareActive(int delta)
{
    const QList<Asset>& items = applied_.items;
    if (!compare_ || items.isEmpty())
        return;
    const CompareState current = *compare_;
    // A pane may show a photo the order has since dropped: step from the other pane then, and
    // from the matching end when neither is shown.
    const QHash<QString, int>& index = orderIndexByID();
    int start = 0;
    if (const auto active = index.constFind(current.activeID()); active != index.cend())
        start = active.value();
    else if (const auto other = index.constFind(current.otherID()); other != index.cend())
        start = other.value();
    else
        start = delta < 0 ? static_cast<int>(items.size()) : -1;
    const int target = steppedCompareIndex(start, delta, current.otherID(), items);
    if (target < 0 || target >= items.size() || items.at(target).id == current.activeID())
        return;
    CompareState next = current;
    (next.active == CompareState::Pane::right ? next.rightID : next.leftID) = items.at(target).id;
    setCompare(next);
    interactionMonitor_.noteInteraction(InteractionMonitor::now());
}

std::optional<QString> AppState::compareTarvoKeyTargetID() const
{
    if (!compare_)
        return std::nullopt;
    return compare_->activeID();
}

} // namespace tarvo
