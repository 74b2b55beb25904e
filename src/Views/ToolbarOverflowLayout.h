#pragma once
// The layout of the workspace toolbar. It measures every subview (every variant of every control,
// the dividers and the overflow trigger), asks the planner which to show, and places them:
// leading controls from the left edge, trailing controls against the right edge, the trigger last.
// Unchosen variants, overflowed controls and hidden dividers are hidden widgets, so they are
// neither drawn nor reachable by Tab or assistive technologies.
//
// Subviews are told apart by the role each carries. The measuring and placing steps are pure
// functions over roles and sizes (tested without widgets); the QLayout applies their result.

#include "Views/ToolbarLayoutPlan.h"

#include <QLayout>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <map>
#include <optional>

namespace tarvo {

class ToolbarPlanCache;

// What a subview of the toolbar is.
struct ToolbarSubviewRole {
    enum class Kind { unset, item, divider, overflowTrigger };

    Kind kind = Kind::unset;
    QString id; // an item's or a divider's identifier
    ToolbarLayoutPlan::Variant variant = ToolbarLayoutPlan::Variant::full;
    std::optional<QString> groupID;
    ToolbarLayoutPlan::Region region = ToolbarLayoutPlan::Region::leading;

    static ToolbarSubviewRole item(ToolbarLayoutPlan::ItemID id, ToolbarLayoutPlan::Variant variant,
                                   std::optional<QString> groupID, ToolbarLayoutPlan::Region region);
    static ToolbarSubviewRole divider(ToolbarLayoutPlan::DividerID id);
    static ToolbarSubviewRole overflowTrigger();

    bool operator==(const ToolbarSubviewRole&) const = default;
};

class ToolbarOverflowLayout final : public QLayout {
    Q_OBJECT
public:
    // Distance of hidden subviews from the bar's left edge.
    static constexpr double offScreenOffset = 100000;

    struct Subview {
        ToolbarSubviewRole role;
        QSizeF measuredSize; // the subview's ideal size
    };
    struct ItemEntry {
        std::map<ToolbarLayoutPlan::Variant, int> variants; // subview index of each variant
    };
    // One measuring and planning pass.
    struct Pass {
        QHash<QString, ItemEntry> itemEntries;
        QHash<QString, int> dividerIndex;
        std::optional<int> overflowTriggerIndex;
        QList<int> unsetIndices;
        QList<QSizeF> measuredSize;
        ToolbarLayoutPlan::Input input;
        ToolbarLayoutPlan::Plan plan;
    };
    struct Placement {
        int index = 0;
        bool visible = false;
        QPointF topLeft;
        QSizeF size; // the size proposed; zero for a hidden subview
    };

    static Pass computePass(const QList<Subview>& subviews, double availableWidth);
    static double plannedHeight(const Pass& pass);
    // The bar's size: at a given width that width; without one (or an infinite one) the width
    // with nothing collapsed.
    static QSizeF sizeThatFits(const QList<Subview>& subviews, std::optional<double> proposedWidth);
    // Where every subview goes inside `bounds`, one entry per subview in subview order.
    static QList<Placement> placements(const Pass& pass, const QRectF& bounds);

    explicit ToolbarOverflowLayout(ToolbarPlanCache* planCache, QWidget* parent = nullptr);
    ~ToolbarOverflowLayout() override;

    // Appends a subview; the layout takes it into the widget the layout manages.
    void addSubview(QWidget* widget, const ToolbarSubviewRole& role);
    // A subview that is not present takes no part in the bar at all, as if it were not there.
    void setSubviewPresent(QWidget* widget, bool present);
    bool isSubviewPresent(QWidget* widget) const;

    ToolbarPlanCache* planCache() const { return m_planCache; }
    // The present subviews with their measured sizes, in bar order.
    QList<Subview> measure() const;
    QList<QWidget*> presentWidgets() const;
    QList<ToolbarSubviewRole> presentRoles() const;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect& rect) override;

private:
    struct Entry {
        QLayoutItem* item = nullptr;
        ToolbarSubviewRole role;
        bool present = true;
    };
    Entry* entryFor(QWidget* widget);
    const Entry* entryFor(QWidget* widget) const;

    ToolbarPlanCache* m_planCache;
    QList<Entry> m_entries;
    bool m_placing = false;
};

} // namespace tarvo
