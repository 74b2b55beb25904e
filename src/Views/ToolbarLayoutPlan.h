#pragma once
// Which controls of the workspace toolbar show, in which width variant, and which move into the
// overflow menu, for the width the bar has. Pure: the layout measures the controls, builds the
// input with tarvoInput and places the controls by the plan; nothing here draws or keeps state.
//
// The bar is one row: a leading group from the left edge, a trailing group from the right edge.
// As the width shrinks, actions are applied one rank at a time (every action of a rank together)
// until the bar fits: first controls lose their labels, then groups of controls move into the
// overflow menu. Widths are device-independent pixels held as doubles.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <variant>

namespace tarvo::ToolbarLayoutPlan {

// The width variants of a control: with its label, shortened, glyph only.
enum class Variant { full, compact, iconOnly };
// How an item that moved into the overflow menu is shown there.
enum class OverflowKind { controlRow, toggleRow, submenu, infoLine };
enum class Region { leading, trailing };

struct Item {
    QString id;
    Region region = Region::leading;
    // Neighbouring items of one group are spaced by the group's spacing.
    std::optional<QString> groupID;
    bool isEmergencyOnly = false;
    std::optional<int> shrinkRank;   // rank at which the item takes its narrow variant
    std::optional<int> overflowRank; // rank at which the item moves into the overflow menu
    OverflowKind overflowKind = OverflowKind::controlRow;
    std::map<Variant, double> widths; // measured width of each variant the item has

    bool operator==(const Item&) const = default;
};

struct DividerGroup {
    QString id;
    // The divider shows while at least one of these items is not overflowed.
    QStringList guardingItemIDs;
    double width = 0;

    bool operator==(const DividerGroup&) const = default;
};

// One position in a region: an item or a divider.
using Slot = std::variant<Item, DividerGroup>;

struct Input {
    QList<Slot> leading;       // left to right
    QList<Slot> trailing;      // left to right
    QStringList overflowOrder; // the order in which overflowed items are listed in the menu
    QHash<QString, double> groupSpacing;
    double defaultSpacing = 0;
    double overflowTriggerWidth = 0;
};

struct Plan {
    QHash<QString, Variant> variant;               // every item that stays in the bar
    QStringList overflowed;                        // overflowed items, in menu order
    QHash<QString, OverflowKind> overflowKindByID; // every item of the input
    QHash<QString, bool> dividerVisible;           // every divider of the input
    bool overflowTriggerVisible = false;
    bool emergencyModeActive = false;

    bool operator==(const Plan&) const = default;

    // The plan before the first layout pass: everything empty, both flags false.
    static const Plan& empty();
};

// ------------------------------------------------------------------ this application's controls

enum class ItemID {
    backButton,
    viewSwitch,
    starsFilter,
    labelFilter,
    flagFilter,
    blurryFilter,
    clearFilters,
    sortControl,
    stackBursts,
    scenes,
    autoAdvance,
    progress,
    count,
    exportButton,
    settingsButton,
};
enum class DividerID { afterBackButton, afterViewSwitch, beforeSort };

// The case names.
QString rawValue(ItemID id);
QString rawValue(DividerID id);
std::optional<ItemID> itemIDFromRaw(const QString& raw);
std::optional<DividerID> dividerIDFromRaw(const QString& raw);

inline const QString filtersGroupID = QStringLiteral("filters");
inline const QString sortTogglesGroupID = QStringLiteral("sortToggles");

// The ideal width of each control or variant as the layout measured it; 0 for one that is not there.
struct MeasuredWidths {
    double backButton = 0;
    double viewSwitch = 0;
    double starsFilterFull = 0;
    double starsFilterIconOnly = 0;
    double labelFilterFull = 0;
    double labelFilterIconOnly = 0;
    double flagFilterFull = 0;
    double flagFilterIconOnly = 0;
    double blurryFilterFull = 0;
    double blurryFilterIconOnly = 0;
    double clearFilters = 0;
    double sortControlFull = 0;
    double sortControlIconOnly = 0;
    double stackBursts = 0;
    double scenes = 0;
    double autoAdvance = 0;
    double progressFull = 0;
    double progressCompact = 0;
    double count = 0;
    double exportButton = 0;
    double settingsButton = 0;
    double overflowTrigger = 0;
    double dividerAfterBackButton = 0;
    double dividerAfterViewSwitch = 0;
    double dividerBeforeSort = 0;
};

// Which optional controls exist; a control that does not exist is left out of the input.
struct PresenceFlags {
    bool hasActiveFilter = false; // the clear-filters control
    bool hasProgress = false;     // the progress readout
};

// What the window and the toolbar agree on about widths.
namespace WidthContract {
inline constexpr double minimumWindowWidth = 1000;
inline constexpr double contentHorizontalPadding = 14;
inline constexpr double chromeOuterPadding = 8;
inline constexpr double trafficLightLeading = 72;
inline constexpr double totalHorizontalPadding = 172;
inline constexpr double minimumAvailableWidth = 828;

// The toolbar's width inside a window of the given width; never negative.
double availableWidth(double containerWidth);
} // namespace WidthContract

// ------------------------------------------------------------------ operations

Plan plan(const Input& input, double availableWidth);
// The width the bar occupies when laid out by `plan`, spaced as the planner spaces it.
double visibleWidth(const Plan& plan, const Input& input);
// This application's item table.
Input tarvoInput(const MeasuredWidths& widths, const PresenceFlags& presence);

} // namespace tarvo::ToolbarLayoutPlan
