#pragma once
// What assistive technologies meet in the workspace toolbar: every control once, in the variant
// the user sees, and nothing that went to the overflow menu. The bar keeps every variant of every
// control as a widget; its accessible children are only those the plan shows, asked afresh at
// every question, so a new plan needs no notification. The progress readout is one static text
// whose label, value and help describe the culling progress.

#include "Views/ToolbarLayoutPlan.h"

#include <QString>
#include <QWidget>

namespace tarvo {

class ToolbarOverflowLayout;

// One exposed control in one variant, or the overflow trigger.
struct ToolbarAccessibilityRole {
    enum class Kind { item, overflowTrigger };
    Kind kind = Kind::item;
    QString id;
    ToolbarLayoutPlan::Variant variant = ToolbarLayoutPlan::Variant::full;

    static ToolbarAccessibilityRole item(ToolbarLayoutPlan::ItemID id, ToolbarLayoutPlan::Variant variant);
    static ToolbarAccessibilityRole overflowTrigger();

    // An item is visible exactly when the plan shows it in this variant.
    bool isVisible(const ToolbarLayoutPlan::Plan& plan) const;
    bool operator==(const ToolbarAccessibilityRole&) const = default;
};

// The widget the toolbar's controls live in; its layout is the overflow layout.
class ToolbarContent final : public QWidget {
    Q_OBJECT
public:
    explicit ToolbarContent(QWidget* parent = nullptr);
    void setToolbarLayout(ToolbarOverflowLayout* layout);
    ToolbarOverflowLayout* toolbarLayout() const { return m_layout; }
    // The controls assistive technologies meet now, in bar order.
    QList<QWidget*> exposedControls() const;

private:
    ToolbarOverflowLayout* m_layout = nullptr;
};

namespace ToolbarAccessibility {
// Registers the toolbar's accessible interfaces; once per process, on first use.
void install();
} // namespace ToolbarAccessibility

} // namespace tarvo
