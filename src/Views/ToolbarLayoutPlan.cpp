/*
 * Decides which toolbar controls stay in the bar, in which variant, and which move to the overflow
 * menu. tarvoInput() describes the bar as two regions of items and dividers with measured widths
 * and ranks; plan() then works through the ranks in ascending order, shrinking and removing items
 * until both regions fit. visibleWidth() measures a finished plan with the same summing routine,
 * so both agree on spacing. The functions hold no state between calls: the same input and width
 * give the same plan.
 */
#include "Views/ToolbarLayoutPlan.h"

#include <QSet>

#include <algorithm>
#include <array>

namespace tarvo::ToolbarLayoutPlan {

namespace {

// rawValue() indexes this table by the enum's value and itemIDFromRaw() casts the index back, so
// the order must be that of ItemID. The same goes for the dividers below.
constexpr std::array itemNames{
    "backButton",   "viewSwitch",   "starsFilter", "labelFilter",  "flagFilter",
    "blurryFilter", "clearFilters", "sortControl", "stackBursts",  "scenes",
    "autoAdvance",  "progress",     "count",       "exportButton", "settingsButton",
};
constexpr std::array dividerNames{"afterBackButton", "afterViewSwitch", "beforeSort"};

using IDSet = QSet<QString>;

const Item* asItem(const Slot& slot)
{
    return std::get_if<Item>(&slot);
}
const DividerGroup* asDivider(const Slot& slot)
{
    return std::get_if<DividerGroup>(&slot);
}

// A variant without a measured width counts as 0.
double widthEntry(const Item& item, Variant variant)
{
    const auto found = item.widths.find(variant);
    return found == item.widths.end() ? 0 : found->second;
}

// One guarded item left in the bar keeps the divider; a divider that guards nothing is never
// shown. Only overflow is looked at, so a guarded id that is not in the input counts as visible.
bool guardsSomethingVisible(const DividerGroup& divider, const IDSet& overflowed)
{
    return std::ranges::any_of(divider.guardingItemIDs,
                               [&](const QString& id) { return !overflowed.contains(id); });
}

// Sums a region left to right. `widthOf` gives an item's width, or nothing when the item takes
// no part; `dividerCounts` says whether a divider takes part. Spacing goes between counted
// elements: the group's own spacing between neighbours of one group, the default otherwise; a
// divider breaks a group.
template <class WidthOf, class DividerCounts>
double sumRegion(const QList<Slot>& regionSlots, const Input& input, WidthOf widthOf,
                 DividerCounts dividerCounts)
{
    // With group spacing 10 and default spacing 14, two filters of 30 and 20, a divider of 1 and a
    // sort control of 40 give 30 + 10 + 20 + 14 + 1 + 14 + 40 = 129.
    double total = 0;
    bool nothingCounted = true;
    std::optional<QString> previousGroup;
    for (const Slot& slot : regionSlots) {
        if (const Item* item = asItem(slot)) {
            const std::optional<double> width = widthOf(*item);
            // A skipped item leaves previousGroup as it was, so its neighbours of one group still
            // stand at the group's spacing.
            if (!width)
                continue;
            if (!nothingCounted) {
                double spacing = input.defaultSpacing;
                // Two items without a group are not neighbours of one group: both ids must be set
                // and equal. A group without an entry in groupSpacing falls back to the default.
                if (item->groupID && previousGroup && *item->groupID == *previousGroup)
                    spacing = input.groupSpacing.value(*item->groupID, input.defaultSpacing);
                total += spacing;
            }
            total += *width;
            nothingCounted = false;
            previousGroup = item->groupID;
        } else if (const DividerGroup* divider = asDivider(slot)) {
            if (!dividerCounts(*divider))
                continue;
            if (!nothingCounted)
                total += input.defaultSpacing;
            total += divider->width;
            nothingCounted = false;
            previousGroup.reset();
        }
    }
    return total;
}

// Measures a region as it would look with the given items removed and shrunk. Dividers that no
// longer guard anything drop out together with their spacing.
double regionWidth(const QList<Slot>& regionSlots, const Input& input, const IDSet& overflowed,
                   const IDSet& shrunk)
{
    return sumRegion(
        regionSlots, input,
        [&](const Item& item) -> std::optional<double> {
            if (overflowed.contains(item.id))
                return std::nullopt;
            if (!shrunk.contains(item.id))
                return widthEntry(item, Variant::full);
            // The first variant found wins, compact before iconOnly. plan() picks the variant in
            // the same order; if the two differed, the bar would be shown at another width than
            // was measured.
            for (const Variant narrow : {Variant::compact, Variant::iconOnly, Variant::full})
                if (const auto found = item.widths.find(narrow); found != item.widths.end())
                    return found->second;
            return 0.0;
        },
        [&](const DividerGroup& divider) { return guardsSomethingVisible(divider, overflowed); });
}

// The trailing side with the overflow trigger after it.
double withTrigger(double trailing, const Input& input)
{
    // An empty trailing side needs no spacing before the trigger.
    return trailing > 0 ? trailing + input.defaultSpacing + input.overflowTriggerWidth
                        : input.overflowTriggerWidth;
}

} // namespace

const Plan& Plan::empty()
{
    // One shared instance that lives until the process ends, so a reference to it stays valid.
    static const Plan plan;
    return plan;
}

QString rawValue(ItemID id)
{
    return QString::fromLatin1(itemNames[static_cast<size_t>(id)]);
}

QString rawValue(DividerID id)
{
    return QString::fromLatin1(dividerNames[static_cast<size_t>(id)]);
}

// The match is exact and case-sensitive; an unknown name gives nothing.
std::optional<ItemID> itemIDFromRaw(const QString& raw)
{
    for (size_t i = 0; i < itemNames.size(); ++i)
        if (raw == QLatin1String(itemNames[i]))
            return static_cast<ItemID>(i);
    return std::nullopt;
}

std::optional<DividerID> dividerIDFromRaw(const QString& raw)
{
    for (size_t i = 0; i < dividerNames.size(); ++i)
        if (raw == QLatin1String(dividerNames[i]))
            return static_cast<DividerID>(i);
    return std::nullopt;
}

double WidthContract::availableWidth(double containerWidth)
{
    // A container narrower than the padding leaves 0, not a negative width.
    return std::max(containerWidth - totalHorizontalPadding, 0.0);
}

Plan plan(const Input& input, double availableWidth)
{
    // These point into the input's own lists, so they are good only while the input lives; nothing
    // in the result refers to them.
    QList<const Item*> items;
    QList<const DividerGroup*> dividers;
    for (const QList<Slot>* region : {&input.leading, &input.trailing})
        for (const Slot& slot : *region) {
            if (const Item* item = asItem(slot))
                items.append(item);
            else
                dividers.append(asDivider(slot));
        }

    // Rank groups in ascending order; every action of a rank takes effect at the same step.
    struct Actions {
        QStringList shrink;
        QStringList overflow;
    };
    // The map's key order is what makes the ranks run in ascending order. An item may stand under
    // two ranks: a filter shrinks at 1 and leaves at 9.
    std::map<int, Actions> ranks;
    for (const Item* item : items) {
        if (item->shrinkRank)
            ranks[*item->shrinkRank].shrink.append(item->id);
        if (item->overflowRank)
            ranks[*item->overflowRank].overflow.append(item->id);
    }

    IDSet overflowed;
    IDSet shrunk;
    // The width is measured before each rank is applied, so the loop stops at the first state that
    // fits and later ranks stay untouched. If 1100 is needed and 1000 is available, rank 1 is
    // applied; if that brings it to 980, rank 2 never runs. Steps are not undone, and after the
    // last rank there is no further check, so a very narrow bar can still be too wide.
    for (const auto& [rank, actions] : ranks) {
        const double leading = regionWidth(input.leading, input, overflowed, shrunk);
        double trailing = regionWidth(input.trailing, input, overflowed, shrunk);
        // The trigger takes room as soon as one item has left. Removing a count of 40 with its
        // spacing of 14 while a trigger of 30 with its own 14 comes in gains only 10.
        if (!overflowed.isEmpty())
            trailing = withTrigger(trailing, input);
        // An exact fit is enough. No gap between the two regions is added here.
        if (leading + trailing <= availableWidth)
            break;
        for (const QString& id : actions.overflow)
            overflowed.insert(id);
        for (const QString& id : actions.shrink)
            shrunk.insert(id);
    }

    Plan result;
    for (const Item* item : items) {
        // Recorded for items that stay as well, while result.variant gets only the items still in
        // the bar. A missing variant entry therefore means that the item has overflowed.
        result.overflowKindByID.insert(item->id, item->overflowKind);
        // Overflow wins over shrinking: an item that shrank earlier and has left since gets no
        // variant.
        if (overflowed.contains(item->id))
            continue;
        Variant chosen = Variant::full;
        if (shrunk.contains(item->id)) {
            if (item->widths.contains(Variant::compact))
                chosen = Variant::compact;
            else if (item->widths.contains(Variant::iconOnly))
                chosen = Variant::iconOnly;
        }
        result.variant.insert(item->id, chosen);
    }
    for (const DividerGroup* divider : dividers)
        result.dividerVisible.insert(divider->id, guardsSomethingVisible(*divider, overflowed));
    // The menu follows overflowOrder, not the order in which items left. An overflowed id missing
    // from that list would turn on the trigger without being listed, so a new item with an
    // overflow rank must be added there too.
    for (const QString& id : input.overflowOrder)
        if (overflowed.contains(id))
            result.overflowed.append(id);
    result.overflowTriggerVisible = !overflowed.isEmpty();
    result.emergencyModeActive = std::ranges::any_of(
        items, [&](const Item* item) { return item->isEmergencyOnly && overflowed.contains(item->id); });
    return result;
}

// Takes its choices from the plan instead of the ranks. Items and dividers the plan does not know
// count for nothing, and a chosen variant without a width is measured as full.
double visibleWidth(const Plan& plan, const Input& input)
{
    const auto widthOf = [&](const Item& item) -> std::optional<double> {
        const auto chosen = plan.variant.constFind(item.id);
        if (chosen == plan.variant.constEnd())
            return std::nullopt;
        if (const auto found = item.widths.find(*chosen); found != item.widths.end())
            return found->second;
        return widthEntry(item, Variant::full);
    };
    const auto dividerCounts = [&](const DividerGroup& divider) {
        return plan.dividerVisible.value(divider.id, false);
    };
    const double leading = sumRegion(input.leading, input, widthOf, dividerCounts);
    double trailing = sumRegion(input.trailing, input, widthOf, dividerCounts);
    if (plan.overflowTriggerVisible)
        trailing = withTrigger(trailing, input);
    return leading + trailing;
}

// The two numbers in each item are its shrink rank and its overflow rank. First the filters and
// the sort control shrink (1), then clear (2), count (3), bursts and scenes (4), auto-advance (5)
// and sort (6) leave; progress shrinks (7) and leaves (8), the filters go (9), and last the view
// switch, export and settings (11). Only the order matters, so the unused 10 does no harm. The
// back button has no rank and always stays.
Input tarvoInput(const MeasuredWidths& w, const PresenceFlags& presence)
{
    using enum Variant;
    const auto item = [](ItemID id, Region region, std::optional<QString> group,
                         std::optional<int> shrinkRank, std::optional<int> overflowRank, OverflowKind kind,
                         std::map<Variant, double> widths) {
        return Slot{Item{rawValue(id), region, std::move(group), false, shrinkRank, overflowRank, kind,
                         std::move(widths)}};
    };
    // Turns the guarded ids into the raw names under which plan() records overflow. The divider
    // before sort, for example, disappears at rank 6, when the last of its four items leaves.
    const auto divider = [](DividerID id, QList<ItemID> guards, double width) {
        QStringList ids;
        for (const ItemID guard : guards)
            ids.append(rawValue(guard));
        return Slot{DividerGroup{rawValue(id), ids, width}};
    };
    constexpr auto none = std::nullopt;
    const auto L = Region::leading;
    const auto T = Region::trailing;

    Input input;
    input.leading = {
        item(ItemID::backButton, L, none, none, none, OverflowKind::controlRow, {{full, w.backButton}}),
        divider(DividerID::afterBackButton, {ItemID::viewSwitch}, w.dividerAfterBackButton),
        item(ItemID::viewSwitch, L, none, none, 11, OverflowKind::submenu, {{full, w.viewSwitch}}),
        divider(DividerID::afterViewSwitch,
                {ItemID::starsFilter, ItemID::labelFilter, ItemID::flagFilter, ItemID::blurryFilter},
                w.dividerAfterViewSwitch),
        item(ItemID::starsFilter, L, filtersGroupID, 1, 9, OverflowKind::submenu,
             {{full, w.starsFilterFull}, {iconOnly, w.starsFilterIconOnly}}),
        item(ItemID::labelFilter, L, filtersGroupID, 1, 9, OverflowKind::submenu,
             {{full, w.labelFilterFull}, {iconOnly, w.labelFilterIconOnly}}),
        item(ItemID::flagFilter, L, filtersGroupID, 1, 9, OverflowKind::submenu,
             {{full, w.flagFilterFull}, {iconOnly, w.flagFilterIconOnly}}),
        item(ItemID::blurryFilter, L, filtersGroupID, 1, 9, OverflowKind::toggleRow,
             {{full, w.blurryFilterFull}, {iconOnly, w.blurryFilterIconOnly}}),
    };
    // Present only while a filter is active. It belongs to no group, so it stands at the default
    // spacing after the filters.
    if (presence.hasActiveFilter)
        input.leading.append(
            item(ItemID::clearFilters, L, none, none, 2, OverflowKind::controlRow, {{full, w.clearFilters}}));
    input.leading += QList<Slot>{
        divider(DividerID::beforeSort,
                {ItemID::sortControl, ItemID::stackBursts, ItemID::scenes, ItemID::autoAdvance},
                w.dividerBeforeSort),
        item(ItemID::sortControl, L, sortTogglesGroupID, 1, 6, OverflowKind::submenu,
             {{full, w.sortControlFull}, {iconOnly, w.sortControlIconOnly}}),
        item(ItemID::stackBursts, L, sortTogglesGroupID, none, 4, OverflowKind::toggleRow,
             {{full, w.stackBursts}}),
        item(ItemID::scenes, L, sortTogglesGroupID, none, 4, OverflowKind::toggleRow, {{full, w.scenes}}),
        item(ItemID::autoAdvance, L, sortTogglesGroupID, none, 5, OverflowKind::toggleRow,
             {{full, w.autoAdvance}}),
    };

    // Without progress the item is left out altogether, so ranks 7 and 8 do not occur and the loop
    // goes from 6 to 9.
    if (presence.hasProgress)
        input.trailing.append(item(ItemID::progress, T, none, 7, 8, OverflowKind::infoLine,
                                   {{full, w.progressFull}, {compact, w.progressCompact}}));
    input.trailing += QList<Slot>{
        item(ItemID::count, T, none, none, 3, OverflowKind::infoLine, {{full, w.count}}),
        item(ItemID::exportButton, T, none, none, 11, OverflowKind::controlRow, {{full, w.exportButton}}),
        item(ItemID::settingsButton, T, none, none, 11, OverflowKind::controlRow, {{full, w.settingsButton}}),
    };

    // Lists clear and progress even when they are not in the input, because plan() takes over only
    // ids that have overflowed. The back button is missing because it never overflows.
    for (const ItemID id :
         {ItemID::clearFilters, ItemID::count, ItemID::stackBursts, ItemID::scenes, ItemID::autoAdvance,
          ItemID::sortControl, ItemID::progress, ItemID::starsFilter, ItemID::labelFilter, ItemID::flagFilter,
          ItemID::blurryFilter, ItemID::viewSwitch, ItemID::exportButton, ItemID::settingsButton})
        input.overflowOrder.append(rawValue(id));
    // Only the filters stand closer together; the sort group has no entry and uses the default of
    // 14.
    input.groupSpacing.insert(filtersGroupID, 10);
    input.defaultSpacing = 14;
    input.overflowTriggerWidth = w.overflowTrigger;
    return input;
}

} // namespace tarvo::ToolbarLayoutPlan
