/*
 * Measures the toolbar's subviews, has the planner decide what fits, and places the result in one
 * row. computePass does the shared work for size queries and for layout: it indexes the subviews
 * by role, builds the planner's input from their widths and stores the plan beside them in a Pass.
 * Sizes and positions are then both read from that Pass, so they follow the same decision. A
 * control may have several subviews, one for each width variant, of which at most one is shown.
 * Indices in a Pass refer to the list of present subviews, so that list must not change between
 * measuring and placing.
 */
#include "Views/ToolbarOverflowLayout.h"

#include "Views/ToolbarPlanCache.h"

#include <QWidget>

#include <cmath>
#include <limits>

namespace tarvo {

using namespace ToolbarLayoutPlan;

// The id is stored as the string from rawValue, the same form in which computePass looks widths up
// and in which it is matched against the planner's items.
ToolbarSubviewRole ToolbarSubviewRole::item(ItemID id, Variant variant, std::optional<QString> groupID,
                                            Region region)
{
    return {Kind::item, rawValue(id), variant, std::move(groupID), region};
}

ToolbarSubviewRole ToolbarSubviewRole::divider(DividerID id)
{
    ToolbarSubviewRole role;
    role.kind = Kind::divider;
    role.id = rawValue(id);
    return role;
}

ToolbarSubviewRole ToolbarSubviewRole::overflowTrigger()
{
    ToolbarSubviewRole role;
    role.kind = Kind::overflowTrigger;
    return role;
}

namespace {

// Null when the slot holds a divider.
const Item* asItem(const Slot& slot)
{
    return std::get_if<Item>(&slot);
}

// One walk over a region's regionSlots, used both to measure the region and to place it, so the two
// always agree on spacing. `shown(index, x)` is called for each subview placed at x, `hidden(index)`
// for each subview of the region that stays out of sight. Returns the cursor after the last one.
template <class Shown, class Hidden>
double walkRegion(const ToolbarOverflowLayout::Pass& pass, const QList<Slot>& regionSlots, double startX,
                  Shown shown, Hidden hidden)
{
    double cursor = startX;
    // Stays true until something is actually placed, so controls that are skipped at the start
    // leave no leading gap.
    bool first = true;
    std::optional<QString> previousGroup;
    for (const Slot& slot : regionSlots) {
        if (const Item* item = asItem(slot)) {
            // No subview carries this id, so there is nothing to show or hide.
            const auto entry = pass.itemEntries.constFind(item->id);
            if (entry == pass.itemEntries.constEnd())
                continue;
            // An item absent from the plan's variants has overflowed. That case and a planned
            // variant without a subview both end up as end(), which hides all of the item's
            // variants below.
            const auto chosen = pass.plan.variant.constFind(item->id);
            const auto chosenIndex = chosen == pass.plan.variant.constEnd() ? entry->variants.end()
                                                                            : entry->variants.find(*chosen);
            for (const auto& [variant, index] : entry->variants)
                if (chosenIndex == entry->variants.end() || index != chosenIndex->second)
                    hidden(index);
            // Overflowed, or no subview renders the planned variant: nothing placed, no spacing.
            if (chosenIndex == entry->variants.end())
                continue;
            if (!first) {
                double spacing = pass.input.defaultSpacing;
                // Group spacing applies between placed neighbours of the same group. With group
                // spacing 4 and default 8, widths 40 and 30 give positions 0 and 44. An item
                // skipped between them does not alter previousGroup, so the two still count as
                // neighbours.
                if (item->groupID && previousGroup && *item->groupID == *previousGroup)
                    spacing = pass.input.groupSpacing.value(*item->groupID, pass.input.defaultSpacing);
                cursor += spacing;
            }
            const int index = chosenIndex->second;
            shown(index, cursor);
            cursor += pass.measuredSize[index].width();
            previousGroup = item->groupID;
            first = false;
        } else {
            const auto& divider = std::get<DividerGroup>(slot);
            const auto found = pass.dividerIndex.constFind(divider.id);
            if (found == pass.dividerIndex.constEnd())
                continue;
            if (!pass.plan.dividerVisible.value(divider.id, false)) {
                hidden(*found);
                continue;
            }
            // Dividers take the default spacing on both sides: the reset below makes the next item
            // start without a previous group, even if the items around the divider share one.
            const double x = first ? cursor : cursor + pass.input.defaultSpacing;
            shown(*found, x);
            cursor = x + pass.measuredSize[*found].width();
            previousGroup.reset();
            first = false;
        }
    }
    return cursor;
}

// Runs the placement walk from 0 with callbacks that do nothing, so the final cursor is the
// region's width.
double contentWidth(const ToolbarOverflowLayout::Pass& pass, const QList<Slot>& regionSlots)
{
    return walkRegion(
        pass, regionSlots, 0, [](int, double) {}, [](int) {});
}

} // namespace

// Each subview's position in the list becomes its index in measuredSize, and the maps store those
// indices. If two subviews have the same role, the later one replaces the earlier in the map, and
// placements hides the one left over.
ToolbarOverflowLayout::Pass ToolbarOverflowLayout::computePass(const QList<Subview>& subviews,
                                                               double availableWidth)
{
    Pass pass;
    for (int index = 0; index < subviews.size(); ++index) {
        const ToolbarSubviewRole& role = subviews[index].role;
        pass.measuredSize.append(subviews[index].measuredSize);
        switch (role.kind) {
        case ToolbarSubviewRole::Kind::item:
            pass.itemEntries[role.id].variants[role.variant] = index;
            break;
        case ToolbarSubviewRole::Kind::divider:
            pass.dividerIndex[role.id] = index;
            break;
        case ToolbarSubviewRole::Kind::unset:
            pass.unsetIndices.append(index);
            break;
        case ToolbarSubviewRole::Kind::overflowTrigger:
            pass.overflowTriggerIndex = index;
            break;
        }
    }

    // A missing control or variant measures 0, which is what MeasuredWidths expects for one that
    // is not there.
    const auto widthOf = [&](ItemID id, Variant variant) -> double {
        const auto entry = pass.itemEntries.constFind(rawValue(id));
        if (entry == pass.itemEntries.constEnd())
            return 0;
        const auto found = entry->variants.find(variant);
        return found == entry->variants.end() ? 0 : pass.measuredSize[found->second].width();
    };
    const auto dividerWidth = [&](DividerID id) -> double {
        const auto found = pass.dividerIndex.constFind(rawValue(id));
        return found == pass.dividerIndex.constEnd() ? 0 : pass.measuredSize[*found].width();
    };
    using enum Variant;
    MeasuredWidths w;
    w.backButton = widthOf(ItemID::backButton, full);
    w.viewSwitch = widthOf(ItemID::viewSwitch, full);
    w.starsFilterFull = widthOf(ItemID::starsFilter, full);
    w.starsFilterIconOnly = widthOf(ItemID::starsFilter, iconOnly);
    w.labelFilterFull = widthOf(ItemID::labelFilter, full);
    w.labelFilterIconOnly = widthOf(ItemID::labelFilter, iconOnly);
    w.flagFilterFull = widthOf(ItemID::flagFilter, full);
    w.flagFilterIconOnly = widthOf(ItemID::flagFilter, iconOnly);
    w.blurryFilterFull = widthOf(ItemID::blurryFilter, full);
    w.blurryFilterIconOnly = widthOf(ItemID::blurryFilter, iconOnly);
    w.clearFilters = widthOf(ItemID::clearFilters, full);
    w.sortControlFull = widthOf(ItemID::sortControl, full);
    w.sortControlIconOnly = widthOf(ItemID::sortControl, iconOnly);
    w.stackBursts = widthOf(ItemID::stackBursts, full);
    w.scenes = widthOf(ItemID::scenes, full);
    w.autoAdvance = widthOf(ItemID::autoAdvance, full);
    w.progressFull = widthOf(ItemID::progress, full);
    w.progressCompact = widthOf(ItemID::progress, compact);
    w.count = widthOf(ItemID::count, full);
    w.exportButton = widthOf(ItemID::exportButton, full);
    w.settingsButton = widthOf(ItemID::settingsButton, full);
    w.overflowTrigger = pass.overflowTriggerIndex ? pass.measuredSize[*pass.overflowTriggerIndex].width() : 0;
    w.dividerAfterBackButton = dividerWidth(DividerID::afterBackButton);
    w.dividerAfterViewSwitch = dividerWidth(DividerID::afterViewSwitch);
    w.dividerBeforeSort = dividerWidth(DividerID::beforeSort);

    // These two controls come and go with the state, so whether they have a subview decides
    // whether they exist at all.
    const PresenceFlags presence{pass.itemEntries.contains(rawValue(ItemID::clearFilters)),
                                 pass.itemEntries.contains(rawValue(ItemID::progress))};
    pass.input = tarvoInput(w, presence);
    // Controls and dividers without a subview leave the input, so the planner spaces exactly
    // what the placement below places.
    for (QList<Slot>* region : {&pass.input.leading, &pass.input.trailing})
        region->removeIf([&](const Slot& slot) {
            if (const Item* item = asItem(slot))
                return !pass.itemEntries.contains(item->id);
            return !pass.dividerIndex.contains(std::get<DividerGroup>(slot).id);
        });
    // Must come after the removal above, or the planner would reserve spacing for controls that
    // the walk skips and collapse the bar too early.
    pass.plan = plan(pass.input, availableWidth);
    return pass;
}

// The tallest subview the plan shows, or 0 if it shows none. Variants not chosen do not count:
// with a full variant 28 high and an icon-only one 24 high, an icon-only plan takes 24.
double ToolbarOverflowLayout::plannedHeight(const Pass& pass)
{
    double height = 0;
    for (const auto& [id, entry] : pass.itemEntries.asKeyValueRange()) {
        const auto chosen = pass.plan.variant.constFind(id);
        if (chosen == pass.plan.variant.constEnd())
            continue;
        if (const auto found = entry.variants.find(*chosen); found != entry.variants.end())
            height = std::max(height, pass.measuredSize[found->second].height());
    }
    for (const auto& [id, index] : pass.dividerIndex.asKeyValueRange())
        if (pass.plan.dividerVisible.value(id, false))
            height = std::max(height, pass.measuredSize[index].height());
    if (pass.overflowTriggerIndex && pass.plan.overflowTriggerVisible)
        height = std::max(height, pass.measuredSize[*pass.overflowTriggerIndex].height());
    return height;
}

// Without a finite width, the plan is made for a practically unlimited bar and the width its
// content takes is returned. With one, the proposed width is returned unchanged, even if the
// content is narrower or wider, and only the height comes from the plan.
QSizeF ToolbarOverflowLayout::sizeThatFits(const QList<Subview>& subviews,
                                           std::optional<double> proposedWidth)
{
    if (!proposedWidth || !std::isfinite(*proposedWidth)) {
        const Pass pass = computePass(subviews, std::numeric_limits<double>::max());
        return {visibleWidth(pass.plan, pass.input), plannedHeight(pass)};
    }
    const Pass pass = computePass(subviews, *proposedWidth);
    return {*proposedWidth, plannedHeight(pass)};
}

// Returns one placement for each subview, in index order. The leading region runs from the left
// edge, while the trailing region is measured first so that it can end at the right edge. Nothing
// here checks whether the two meet; keeping them apart is left to the plan.
QList<ToolbarOverflowLayout::Placement> ToolbarOverflowLayout::placements(const Pass& pass,
                                                                          const QRectF& bounds)
{
    const int count = int(pass.measuredSize.size());
    QList<Placement> result(count);
    QList<bool> placed(count, false);
    // Hidden subviews are moved to the left of the bar as well as shrunk to nothing.
    const QPointF offScreen(bounds.left() - offScreenOffset, bounds.top());
    const auto shown = [&](int index, double x) {
        const QSizeF size = pass.measuredSize[index];
        // Centred vertically: a subview 24 high in bounds 40 high starts 8 below the top.
        result[index] = {index, true, QPointF(x, bounds.center().y() - size.height() / 2), size};
        placed[index] = true;
    };
    const auto hidden = [&](int index) {
        result[index] = {index, false, offScreen, QSizeF(0, 0)};
        placed[index] = true;
    };

    walkRegion(pass, pass.input.leading, bounds.left(), shown, hidden);

    const double trailingWidth = contentWidth(pass, pass.input.trailing);
    const double spacing = pass.input.defaultSpacing;
    double reserved = trailingWidth;
    // The trigger sits at the far right, after the trailing controls. With a right edge of 1000,
    // trailing width 200, spacing 8 and trigger width 30, 238 is reserved: the controls run from
    // 762 to 962 and the trigger from 970 to 1000. With no trailing width, the spacing is dropped
    // here and below alike.
    if (pass.plan.overflowTriggerVisible)
        reserved =
            (trailingWidth > 0 ? trailingWidth + spacing : trailingWidth) + pass.input.overflowTriggerWidth;
    const double end = walkRegion(pass, pass.input.trailing, bounds.right() - reserved, shown, hidden);

    if (pass.overflowTriggerIndex) {
        if (pass.plan.overflowTriggerVisible)
            shown(*pass.overflowTriggerIndex, trailingWidth > 0 ? end + spacing : end);
        else
            hidden(*pass.overflowTriggerIndex);
    }
    // Subviews without a role keep a place at the bar's corner, but with no size and not visible.
    for (const int index : pass.unsetIndices)
        if (!placed[index]) {
            result[index] = {index, false, bounds.topLeft(), QSizeF(0, 0)};
            placed[index] = true;
        }
    // Catches what no region walk reached, such as an earlier subview whose role was taken over by
    // a later one. Without this, its entry would stay default-constructed and carry no valid
    // index.
    for (int index = 0; index < count; ++index)
        if (!placed[index])
            hidden(index);
    return result;
}

// ------------------------------------------------------------------ the QLayout

ToolbarOverflowLayout::ToolbarOverflowLayout(ToolbarPlanCache* planCache, QWidget* parent)
    : QLayout(parent), m_planCache(planCache)
{
    // The gaps between controls come from the planner's input, not from QLayout's spacing.
    setSpacing(0);
}

// Deletes the layout items, which this layout owns. A QWidgetItem does not delete its widget.
ToolbarOverflowLayout::~ToolbarOverflowLayout()
{
    for (const Entry& entry : m_entries)
        delete entry.item;
}

// The widget is handed to the layout's parent widget, and the entry starts out present.
void ToolbarOverflowLayout::addSubview(QWidget* widget, const ToolbarSubviewRole& role)
{
    addChildWidget(widget);
    m_entries.append({new QWidgetItem(widget), role, true});
    invalidate();
}

// Takes a control in or out of planning without removing its entry. An absent widget is hidden at
// once; a present one is not shown here, because the next setGeometry decides that from the plan.
// Unknown widgets and unchanged values do nothing, which avoids a needless relayout.
void ToolbarOverflowLayout::setSubviewPresent(QWidget* widget, bool present)
{
    Entry* entry = entryFor(widget);
    if (!entry || entry->present == present)
        return;
    entry->present = present;
    if (!present)
        widget->hide();
    invalidate();
}

bool ToolbarOverflowLayout::isSubviewPresent(QWidget* widget) const
{
    const Entry* entry = entryFor(widget);
    return entry && entry->present;
}

ToolbarOverflowLayout::Entry* ToolbarOverflowLayout::entryFor(QWidget* widget)
{
    for (Entry& entry : m_entries)
        if (entry.item->widget() == widget)
            return &entry;
    return nullptr;
}

// The cast is harmless because the other overload only searches, and the result is const again.
const ToolbarOverflowLayout::Entry* ToolbarOverflowLayout::entryFor(QWidget* widget) const
{
    return const_cast<ToolbarOverflowLayout*>(this)->entryFor(widget);
}

// Skips absent entries and otherwise keeps the order of m_entries. setGeometry builds its list of
// present entries by the same rule, so index n means the same subview in both.
QList<ToolbarOverflowLayout::Subview> ToolbarOverflowLayout::measure() const
{
    QList<Subview> subviews;
    for (const Entry& entry : m_entries) {
        if (!entry.present)
            continue;
        // The widget's own hint: a hidden widget's layout item reports an empty size.
        const QSize hint = entry.item->widget() ? entry.item->widget()->sizeHint() : entry.item->sizeHint();
        // A widget without a size of its own reports an invalid hint of -1 by -1, which becomes 0
        // by 0 here so that no negative width reaches the planner.
        subviews.append({entry.role, QSizeF(hint.expandedTo(QSize(0, 0)))});
    }
    return subviews;
}

QList<QWidget*> ToolbarOverflowLayout::presentWidgets() const
{
    QList<QWidget*> widgets;
    for (const Entry& entry : m_entries)
        if (entry.present)
            widgets.append(entry.item->widget());
    return widgets;
}

QList<ToolbarSubviewRole> ToolbarOverflowLayout::presentRoles() const
{
    QList<ToolbarSubviewRole> roles;
    for (const Entry& entry : m_entries)
        if (entry.present)
            roles.append(entry.role);
    return roles;
}

// Items that arrive through Qt's generic interface have no role, so they stay out of the plan and
// are placed without size.
void ToolbarOverflowLayout::addItem(QLayoutItem* item)
{
    m_entries.append({item, ToolbarSubviewRole{}, true});
    invalidate();
}

// Includes absent subviews, since they still belong to the layout. The same holds for the indices
// of itemAt and takeAt.
int ToolbarOverflowLayout::count() const
{
    return int(m_entries.size());
}

QLayoutItem* ToolbarOverflowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_entries.size() ? m_entries[index].item : nullptr;
}

// Ownership of the item passes to the caller. An index out of range gives null, which Qt's usual
// loops for emptying a layout rely on to stop.
QLayoutItem* ToolbarOverflowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_entries.size())
        return nullptr;
    QLayoutItem* item = m_entries.takeAt(index).item;
    invalidate();
    return item;
}

// The width at which nothing has to collapse. Fractions are rounded up, so 300.2 becomes 301 and
// the content is not cut short, and the margins are added outside.
QSize ToolbarOverflowLayout::sizeHint() const
{
    const QSizeF size = sizeThatFits(measure(), std::nullopt);
    const QMargins m = contentsMargins();
    return QSize(int(std::ceil(size.width())) + m.left() + m.right(),
                 int(std::ceil(size.height())) + m.top() + m.bottom());
}

QSize ToolbarOverflowLayout::minimumSize() const
{
    // The narrowest bar: everything that can collapse has.
    const Pass pass = computePass(measure(), 0);
    const QMargins m = contentsMargins();
    return QSize(int(std::ceil(visibleWidth(pass.plan, pass.input))) + m.left() + m.right(),
                 int(std::ceil(plannedHeight(pass))) + m.top() + m.bottom());
}

void ToolbarOverflowLayout::setGeometry(const QRect& rect)
{
    // Called before the check below, so a nested call still records its rectangle.
    QLayout::setGeometry(rect);
    // Showing a subview re-activates this layout synchronously; that nested pass would place the
    // same plan again and is skipped.
    if (m_placing)
        return;
    m_placing = true;

    const QRect bounds = rect.marginsRemoved(contentsMargins());
    // Filled in the same order as measure, so a placement's index leads back to its entry. The
    // pointers refer into m_entries, which must not gain or lose entries until the loop below is
    // done.
    QList<Entry*> present;
    for (Entry& entry : m_entries) {
        if (entry.present)
            present.append(&entry);
        else if (QWidget* widget = entry.item->widget())
            widget->hide();
    }
    const Pass pass = computePass(measure(), bounds.width());
    // The cache is optional. It receives the plan before any widget is moved or shown.
    if (m_planCache)
        m_planCache->update(pass.plan);

    // The conversion to QRectF matters for the right edge: QRect::right is left + width - 1, while
    // QRectF::right is left + width, which the trailing region is aligned to.
    for (const Placement& placement : placements(pass, QRectF(bounds))) {
        QLayoutItem* item = present[placement.index]->item;
        const QRect geometry(qRound(placement.topLeft.x()), qRound(placement.topLeft.y()),
                             qRound(placement.size.width()), qRound(placement.size.height()));
        QWidget* widget = item->widget();
        if (!widget) {
            item->setGeometry(geometry);
            continue;
        }
        // Geometry is set before visibility, so a widget that appears is already in its place.
        widget->setGeometry(geometry);
        // isHidden and visible being equal means that the widget is in the wrong state. Calling
        // setVisible only then avoids needless show and hide work on each resize.
        if (widget->isHidden() == placement.visible)
            widget->setVisible(placement.visible);
    }
    m_placing = false;
}

} // namespace tarvo
