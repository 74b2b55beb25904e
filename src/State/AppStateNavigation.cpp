// Cursor navigation and the multi-selection: what the arrows, Tab, Home and End, Shift and Ctrl
// with the arrows or a click, select-all and Escape do to the cursor, the selection and its
// anchor. Everything works on the visible order and its tiles; with bursts stacked the cursor
// steps from tile to tile, so a collapsed burst counts once. Nothing wraps around.

#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "State/CullingRules.h"
#include "State/DisplayPosition.h"
#include "State/GridInputRecorder.h"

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

// Navigation: the first tile that shows a photo or stands for it; moves and range
// extensions by any number of positions.
std::optional<int> AppState::tileHolding(const QString& assetID)
{
    const QList<DisplayItem>& tiles = displayItems();
    // The display index names that tile at once; the walk is for a memo that lacks the photo.
    const int indexed = displayIndexByAssetID().value(assetID, -1);
    if (indexed >= 0 && indexed < tiles.size() &&
        DisplayProjection::itemRepresents(tiles.at(indexed), groups_, assetID))
        return indexed;
    for (int tile = 0; tile < tiles.size(); ++tile)
        if (DisplayProjection::itemRepresents(tiles.at(tile), groups_, assetID))
            return tile;
    return std::nullopt;
}

// Input about to move the cursor names where it comes from (the keyboard does so for every
// stroke it handles); `other` is ignored.
void AppState::noteSelectionOrigin(SelectionOrigin origin)
{
    if (origin != SelectionOrigin::other)
        selectionInput_ = SelectionInput{origin, selectionInput_.sequence + 1};
}

// Cursor to the photo; the multi-selection collapses to it. Nothing when it is not shown.
// An origin other than `other` is kept as the latest selection input's.
void AppState::select(const QString& id, SelectionOrigin origin)
{
    noteSelectionOrigin(origin);
    const OrderIndex& index = orderIndexByID();
    const auto found = index.constFind(id);
    if (found == index.cend())
        return;
    setSelectionIndex(found.value());
    noteGridModel(view_, id);
}

// A plain click in the grid.
void AppState::selectClicked(const QString& id)
{
    noteGridInput(id, QStringLiteral("click"));
    select(id);
}

// Arrow keys: by photos (by tiles under stacking), clamped to the ends; an empty order clears
// the cursor. byRow multiplies by the grid's column count.
void AppState::move(int delta)
{
    moveBy(delta);
}

void AppState::moveByRow(int rows)
{
    moveBy(rowsToPositions(rows, gridColumnCount_));
}

void AppState::moveBy(std::int64_t delta)
{
    const QList<Asset>& items = order_.applied().items;
    if (items.isEmpty()) {
        setSelectionIndex(std::nullopt);
        return;
    }
    QString target;
    if (stackBursts_ && !groups_.isEmpty()) {
        const QList<DisplayItem>& tiles = displayItems();
        if (tiles.isEmpty()) {
            setSelectionIndex(std::nullopt);
            return;
        }
        const int count = static_cast<int>(tiles.size());
        const std::optional<Asset> cursor = selected();
        const OrderIndex& tileOf = displayIndexByAssetID();
        const auto found = cursor ? tileOf.constFind(cursor->id) : tileOf.cend();
        const int tile =
            found != tileOf.cend() ? clampedStep(found.value(), delta, count) : (delta < 0 ? count - 1 : 0);
        target = tiles.at(tile).asset().id;
    } else {
        const int count = static_cast<int>(items.size());
        const int position =
            selectionIndex_ ? clampedStep(*selectionIndex_, delta, count) : (delta < 0 ? count - 1 : 0);
        target = items.at(position).id;
    }
    noteGridInput(target, QStringLiteral("key|move"));
    select(target);
}

// Tab and Shift-Tab: the next or previous undecided tile (a stack by its representative).
void AppState::advanceToUndecided(bool forward)
{
    const QList<DisplayItem>& tiles = displayItems();
    if (tiles.isEmpty())
        return;
    const int count = static_cast<int>(tiles.size());
    const std::optional<Asset> cursor = selected();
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
void AppState::selectFirstShown()
{
    const QList<DisplayItem>& tiles = displayItems();
    if (tiles.isEmpty())
        return;
    const QString target = tiles.first().asset().id;
    noteGridInput(target, QStringLiteral("key|home"));
    select(target);
}

void AppState::selectLastShown()
{
    const QList<DisplayItem>& tiles = displayItems();
    if (tiles.isEmpty())
        return;
    const QString target = tiles.last().asset().id;
    noteGridInput(target, QStringLiteral("key|end"));
    select(target);
}

// Shift with arrows, and Shift-click: the range from the anchor to the target tile; the anchor
// itself does not move.
void AppState::extendSelection(int delta)
{
    extendSelectionBy(delta);
}

void AppState::extendSelectionByRow(int rows)
{
    extendSelectionBy(rowsToPositions(rows, gridColumnCount_));
}

void AppState::extendSelectionBy(std::int64_t delta)
{
    const QList<DisplayItem>& tiles = displayItems();
    if (tiles.isEmpty())
        return;
    const std::optional<Asset> cursor = selected();
    const int from = (cursor ? tileHolding(cursor->id) : std::nullopt).value_or(0);
    const QString target = tiles.at(clampedStep(from, delta, static_cast<int>(tiles.size()))).asset().id;
    noteGridInput(target, QStringLiteral("key|move"));
    extendSelectionToPhoto(target);
}

void AppState::extendSelectionToID(const QString& id, SelectionOrigin origin)
{
    noteSelectionOrigin(origin);
    noteGridInput(id, QStringLiteral("click"));
    extendSelectionToPhoto(id);
}

void AppState::extendSelectionToPhoto(const QString& targetID)
{
    const std::optional<Asset> cursor = selected();
    const SelectionTransitionService::MembershipPlan plan =
        SelectionTransitionService::extending(targetID, displayItems(), selectionAnchorID,
                                              cursor ? std::optional<QString>(cursor->id) : std::nullopt);
    // The cursor follows the range's moving end; the anchor stays where it was and the resume
    // point is not rescheduled.
    const bool wasSuppressing = std::exchange(suppressSelectionCollapse, true);
    setSelectedIDs(plan.selectedIDs);
    const OrderIndex& index = orderIndexByID();
    if (const auto found = index.constFind(targetID); found != index.cend())
        setSelectionIndex(found.value());
    suppressSelectionCollapse = wasSuppressing;
    interactionMonitor_.noteInteraction(InteractionMonitor::now());
    noteGridModel(view_, targetID);
}

// Ctrl-click: flips the photo's membership and moves the cursor to it.
void AppState::toggleSelection(const QString& id, SelectionOrigin origin)
{
    noteSelectionOrigin(origin);
    noteGridInput(id, QStringLiteral("click"));
    const bool wasSuppressing = std::exchange(suppressSelectionCollapse, true);
    // The cursor moves to the photo even when the click takes it out of the selection.
    const OrderIndex& index = orderIndexByID();
    if (const auto found = index.constFind(id); found != index.cend())
        setSelectionIndex(found.value());
    const SelectionTransitionService::MembershipPlan plan =
        SelectionTransitionService::toggling(id, selectedIDs_);
    setSelectedIDs(plan.selectedIDs);
    selectionAnchorID = plan.anchorID;
    suppressSelectionCollapse = wasSuppressing;
    interactionMonitor_.noteInteraction(InteractionMonitor::now());
    noteGridModel(view_, id);
}

// Every tile's photo (a collapsed stack by its representative); the cursor stays.
void AppState::selectAllShown()
{
    setSelectedIDs(SelectionTransitionService::selectingAll(displayItems()));
    const std::optional<Asset> cursor = selected();
    selectionAnchorID = SelectionTransitionService::selectAllAnchor(
        cursor ? std::optional<QString>(cursor->id) : std::nullopt);
    interactionMonitor_.noteInteraction(InteractionMonitor::now());
}

// Escape: back to the cursor photo alone.
void AppState::clearMultiSelection()
{
    const std::optional<Asset> cursor = selected();
    const SelectionTransitionService::MembershipPlan plan = SelectionTransitionService::collapsingCursor(
        cursor ? std::optional<QString>(cursor->id) : std::nullopt);
    setSelectedIDs(plan.selectedIDs);
    selectionAnchorID = plan.anchorID;
}

// Keepers-only off, search and filter back to their defaults.
void AppState::clearFilters()
{
    // Each assignment runs its own observer, so the order is re-applied after each that changes
    // an input.
    setKeepersOnly(false);
    setSearchQuery(SearchQuery::empty());
    setFilter(Filter{});
}

bool AppState::isDisplayItemActive(const DisplayItem& item)
{
    const std::optional<Asset> cursor = selected();
    if (!cursor)
        return false;
    const QList<DisplayItem>& tiles = displayItems();
    const OrderIndex& tileOf = displayIndexByAssetID();
    const auto found = tileOf.constFind(cursor->id);
    if (found == tileOf.cend() || found.value() < 0 || found.value() >= tiles.size())
        return false;
    return tiles.at(found.value()).id() == item.id();
}

// Selected photos that have a tile of their own.
int AppState::shownSelectedCount()
{
    const QList<DisplayItem>& tiles = displayItems();
    const OrderIndex& tileOf = displayIndexByAssetID();
    int shown = 0;
    for (const QString& id : selectedIDs_) {
        const int tile = tileOf.value(id, -1);
        // A folded member of a collapsed stack maps to the stack's tile, which shows another photo.
        if (tile >= 0 && tile < tiles.size() && tiles.at(tile).asset().id == id)
            ++shown;
    }
    return shown;
}

// 1-based position of the cursor among the tiles (under stacking) or the photos shown.
std::optional<DisplayPosition> AppState::displayPosition()
{
    if (!selectionIndex_ || *selectionIndex_ < 0 || *selectionIndex_ >= order_.applied().items.size())
        return std::nullopt;
    if (stackBursts_ && !groups_.isEmpty()) {
        const int count = static_cast<int>(displayItems().size());
        const OrderIndex& tileOf = displayIndexByAssetID();
        const auto found = tileOf.constFind(order_.applied().items.at(*selectionIndex_).id);
        if (found == tileOf.cend())
            return std::nullopt;
        return DisplayPosition{found.value() + 1, count};
    }
    return DisplayPosition{*selectionIndex_ + 1, static_cast<int>(order_.applied().items.size())};
}

bool AppState::hasActiveFilter() const
{
    return filter_.minStars != 0 || filter_.unratedOnly || !filter_.labels.isEmpty() ||
           filter_.pick.has_value() || filter_.bucket != FilterBucket::all || keepersOnly_ ||
           !searchQuery_.isEmpty();
}

// Grid input and model events for the grid-input probe; only while the grid is shown.
void AppState::noteGridInput(const QString& id, const QString& detail) const
{
    if (view_ == ViewMode::grid && !id.isEmpty() && GridInputRecorder::isArmed())
        GridInputRecorder::note(GridInputRecorder::Input{id, detail});
}

} // namespace tarvo
