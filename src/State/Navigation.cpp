// The cursor's moves and the multi-selection's changes, on the central state's visible order and
// tiles.

#include "State/Navigation.h"

#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "State/CullingRules.h"
#include "State/DisplayPosition.h"
#include "State/GridInputRecorder.h"
#include "State/SelectionTransitionService.h"

#include <algorithm>
#include <cstdint>

namespace tarvo {
namespace {

// The position `delta` away, kept within 0 ... count - 1 (count > 0); never overflows.
int clampedStep(int from, std::int64_t delta, int count)
{
    return static_cast<int>(std::clamp<std::int64_t>(from + delta, 0, count - 1));
}

std::int64_t rowsToPositions(int rows, int columns)
{
    return static_cast<std::int64_t>(rows) * std::max(columns, 1);
}

// The grid-input probe's model event for the cursor's photo; only while the grid is shown.
void noteGridModel(ViewMode view, const QString& id)
{
    if (view == ViewMode::grid && !id.isEmpty() && GridInputRecorder::isArmed())
        GridInputRecorder::note(GridInputRecorder::Model{id});
}

} // namespace

Navigation::Navigation(AppState& state, InteractionMonitor& interactionMonitor)
    : state_(state), interactionMonitor_(interactionMonitor)
{
}

// The display index names that tile at once; the walk is for a memo that lacks the photo.
std::optional<int> Navigation::tileHolding(const QString& assetID)
{
    const QList<DisplayItem>& tiles = state_.displayItems();
    const int indexed = state_.displayIndexByAssetID().value(assetID, -1);
    if (indexed >= 0 && indexed < tiles.size() &&
        DisplayProjection::itemRepresents(tiles.at(indexed), state_.groups(), assetID))
        return indexed;
    for (int tile = 0; tile < tiles.size(); ++tile)
        if (DisplayProjection::itemRepresents(tiles.at(tile), state_.groups(), assetID))
            return tile;
    return std::nullopt;
}

// Input about to move the cursor names where it comes from (the keyboard does so for every
// stroke it handles); `other` is ignored.
void Navigation::noteSelectionOrigin(SelectionOrigin origin)
{
    if (origin != SelectionOrigin::other)
        selectionInput_ = SelectionInput{origin, selectionInput_.sequence + 1};
}

// Cursor to the photo; the multi-selection collapses to it. Nothing when it is not shown.
// An origin other than `other` is kept as the latest selection input's.
void Navigation::select(const QString& id, SelectionOrigin origin)
{
    noteSelectionOrigin(origin);
    const OrderIndex& index = state_.orderIndexByID();
    const auto found = index.constFind(id);
    if (found == index.cend())
        return;
    state_.setSelectionIndex(found.value());
    noteGridModel(state_.view(), id);
}

// A plain click in the grid.
void Navigation::selectClicked(const QString& id)
{
    noteGridInput(id, QStringLiteral("click"));
    select(id);
}

// Arrow keys: by photos (by tiles under stacking), clamped to the ends; an empty order clears
// the cursor. byRow multiplies by the grid's column count.
void Navigation::move(int delta)
{
    moveBy(delta);
}

void Navigation::moveByRow(int rows)
{
    moveBy(rowsToPositions(rows, state_.gridColumnCount()));
}

void Navigation::moveBy(std::int64_t delta)
{
    const QList<Asset>& items = state_.applied().items;
    if (items.isEmpty()) {
        state_.setSelectionIndex(std::nullopt);
        return;
    }
    QString target;
    if (state_.stackBursts() && !state_.groups().isEmpty()) {
        const QList<DisplayItem>& tiles = state_.displayItems();
        if (tiles.isEmpty()) {
            state_.setSelectionIndex(std::nullopt);
            return;
        }
        const int count = static_cast<int>(tiles.size());
        const std::optional<Asset> cursor = state_.selected();
        const OrderIndex& tileOf = state_.displayIndexByAssetID();
        const auto found = cursor ? tileOf.constFind(cursor->id) : tileOf.cend();
        const int tile =
            found != tileOf.cend() ? clampedStep(found.value(), delta, count) : (delta < 0 ? count - 1 : 0);
        target = tiles.at(tile).asset().id;
    } else {
        const int count = static_cast<int>(items.size());
        const std::optional<int> cursor = state_.selectionIndex();
        const int position = cursor ? clampedStep(*cursor, delta, count) : (delta < 0 ? count - 1 : 0);
        target = items.at(position).id;
    }
    noteGridInput(target, QStringLiteral("key|move"));
    select(target);
}

// Tab and Shift-Tab: the next or previous undecided tile (a stack by its representative).
void Navigation::advanceToUndecided(bool forward)
{
    const QList<DisplayItem>& tiles = state_.displayItems();
    if (tiles.isEmpty())
        return;
    const int count = static_cast<int>(tiles.size());
    const std::optional<Asset> cursor = state_.selected();
    const std::optional<int> current = cursor ? tileHolding(cursor->id) : std::nullopt;
    const int step = forward ? 1 : -1;
    int tile = current ? *current + step : (forward ? 0 : count - 1);
    for (; tile >= 0 && tile < count; tile += step) {
        // A collapsed stack is judged by its representative alone.
        if (!CullingRules::isDecided(tiles.at(tile).asset())) {
            const QString target = tiles.at(tile).asset().id;
            noteGridInput(target, QStringLiteral("key|tab"));
            select(target);
            return;
        }
    }
}

// Home and End.
void Navigation::selectFirstShown()
{
    const QList<DisplayItem>& tiles = state_.displayItems();
    if (tiles.isEmpty())
        return;
    const QString target = tiles.first().asset().id;
    noteGridInput(target, QStringLiteral("key|home"));
    select(target);
}

void Navigation::selectLastShown()
{
    const QList<DisplayItem>& tiles = state_.displayItems();
    if (tiles.isEmpty())
        return;
    const QString target = tiles.last().asset().id;
    noteGridInput(target, QStringLiteral("key|end"));
    select(target);
}

// Shift with arrows, and Shift-click: the range from the anchor to the target tile; the anchor
// itself does not move.
void Navigation::extendSelection(int delta)
{
    extendSelectionBy(delta);
}

void Navigation::extendSelectionByRow(int rows)
{
    extendSelectionBy(rowsToPositions(rows, state_.gridColumnCount()));
}

void Navigation::extendSelectionBy(std::int64_t delta)
{
    const QList<DisplayItem>& tiles = state_.displayItems();
    if (tiles.isEmpty())
        return;
    const std::optional<Asset> cursor = state_.selected();
    const int from = (cursor ? tileHolding(cursor->id) : std::nullopt).value_or(0);
    const QString target = tiles.at(clampedStep(from, delta, static_cast<int>(tiles.size()))).asset().id;
    noteGridInput(target, QStringLiteral("key|move"));
    extendSelectionToPhoto(target);
}

void Navigation::extendSelectionToID(const QString& id, SelectionOrigin origin)
{
    noteSelectionOrigin(origin);
    noteGridInput(id, QStringLiteral("click"));
    extendSelectionToPhoto(id);
}

void Navigation::extendSelectionToPhoto(const QString& targetID)
{
    const std::optional<Asset> cursor = state_.selected();
    const SelectionTransitionService::MembershipPlan plan =
        SelectionTransitionService::extending(targetID, state_.displayItems(), selectionAnchorID_,
                                              cursor ? std::optional<QString>(cursor->id) : std::nullopt);
    // The cursor follows the range's moving end; the anchor stays where it was and the resume
    // point is not rescheduled.
    {
        const CollapseSuppression keepingSelection(*this);
        state_.setSelectedIDs(plan.selectedIDs);
        const OrderIndex& index = state_.orderIndexByID();
        if (const auto found = index.constFind(targetID); found != index.cend())
            state_.setSelectionIndex(found.value());
    }
    interactionMonitor_.noteInteraction(InteractionMonitor::now());
    noteGridModel(state_.view(), targetID);
}

// Ctrl-click: flips the photo's membership and moves the cursor to it.
void Navigation::toggleSelection(const QString& id, SelectionOrigin origin)
{
    noteSelectionOrigin(origin);
    noteGridInput(id, QStringLiteral("click"));
    {
        const CollapseSuppression keepingSelection(*this);
        // The cursor moves to the photo even when the click takes it out of the selection.
        const OrderIndex& index = state_.orderIndexByID();
        if (const auto found = index.constFind(id); found != index.cend())
            state_.setSelectionIndex(found.value());
        const SelectionTransitionService::MembershipPlan plan =
            SelectionTransitionService::toggling(id, state_.selectedIDs());
        state_.setSelectedIDs(plan.selectedIDs);
        selectionAnchorID_ = plan.anchorID;
    }
    interactionMonitor_.noteInteraction(InteractionMonitor::now());
    noteGridModel(state_.view(), id);
}

// Every tile's photo (a collapsed stack by its representative); the cursor stays.
void Navigation::selectAllShown()
{
    state_.setSelectedIDs(SelectionTransitionService::selectingAll(state_.displayItems()));
    const std::optional<Asset> cursor = state_.selected();
    selectionAnchorID_ = SelectionTransitionService::selectAllAnchor(
        cursor ? std::optional<QString>(cursor->id) : std::nullopt);
    interactionMonitor_.noteInteraction(InteractionMonitor::now());
}

// Escape: back to the cursor photo alone.
void Navigation::clearMultiSelection()
{
    const std::optional<Asset> cursor = state_.selected();
    const SelectionTransitionService::MembershipPlan plan = SelectionTransitionService::collapsingCursor(
        cursor ? std::optional<QString>(cursor->id) : std::nullopt);
    state_.setSelectedIDs(plan.selectedIDs);
    selectionAnchorID_ = plan.anchorID;
}

bool Navigation::isDisplayItemActive(const DisplayItem& item)
{
    const std::optional<Asset> cursor = state_.selected();
    if (!cursor)
        return false;
    const QList<DisplayItem>& tiles = state_.displayItems();
    const OrderIndex& tileOf = state_.displayIndexByAssetID();
    const auto found = tileOf.constFind(cursor->id);
    if (found == tileOf.cend() || found.value() < 0 || found.value() >= tiles.size())
        return false;
    return tiles.at(found.value()).id() == item.id();
}

bool Navigation::isDisplayItemSelected(const DisplayItem& item) const
{
    return state_.selectedIDs().contains(item.asset().id);
}

// Selected photos that have a tile of their own.
int Navigation::shownSelectedCount()
{
    const QList<DisplayItem>& tiles = state_.displayItems();
    const OrderIndex& tileOf = state_.displayIndexByAssetID();
    int shown = 0;
    for (const QString& id : state_.selectedIDs()) {
        const int tile = tileOf.value(id, -1);
        // A folded member of a collapsed stack maps to the stack's tile, which shows another photo.
        if (tile >= 0 && tile < tiles.size() && tiles.at(tile).asset().id == id)
            ++shown;
    }
    return shown;
}

// 1-based position of the cursor among the tiles (under stacking) or the photos shown.
std::optional<DisplayPosition> Navigation::displayPosition()
{
    const std::optional<int> cursor = state_.selectionIndex();
    const QList<Asset>& items = state_.applied().items;
    if (!cursor || *cursor < 0 || *cursor >= items.size())
        return std::nullopt;
    if (state_.stackBursts() && !state_.groups().isEmpty()) {
        const int count = static_cast<int>(state_.displayItems().size());
        const OrderIndex& tileOf = state_.displayIndexByAssetID();
        const auto found = tileOf.constFind(items.at(*cursor).id);
        if (found == tileOf.cend())
            return std::nullopt;
        return DisplayPosition{found.value() + 1, count};
    }
    return DisplayPosition{*cursor + 1, static_cast<int>(items.size())};
}

// Grid input and model events for the grid-input probe; only while the grid is shown.
void Navigation::noteGridInput(const QString& id, const QString& detail) const
{
    if (state_.view() == ViewMode::grid && !id.isEmpty() && GridInputRecorder::isArmed())
        GridInputRecorder::note(GridInputRecorder::Input{id, detail});
}

} // namespace tarvo
