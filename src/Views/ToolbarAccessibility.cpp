/*
 * Builds what assistive technologies read from the toolbar. The factory gives Qt an interface for
 * two widget classes, the bar and the progress readout, and leaves other classes to Qt. The bar's
 * interface keeps no list of children: each query goes to exposedControls(), which compares the
 * layout's present widgets with the plan held by the layout's cache. A role matches the plan by
 * item id and variant, so the widgets of the other variants drop out.
 */
#include "Views/ToolbarAccessibility.h"

#include "Views/ToolbarOverflowLayout.h"
#include "Views/ToolbarPlanCache.h"
#include "Views/ToolbarProgress.h"

#include <QAccessibleWidget>

namespace tarvo {

using namespace ToolbarLayoutPlan;

ToolbarAccessibilityRole ToolbarAccessibilityRole::item(ItemID id, Variant variant)
{
    return {Kind::item, rawValue(id), variant};
}

ToolbarAccessibilityRole ToolbarAccessibilityRole::overflowTrigger()
{
    return {Kind::overflowTrigger, {}, Variant::full};
}

// An overflowed item has no entry in plan.variant, so the lookup ends at constEnd() and the answer
// is false. With starsFilter planned as iconOnly, its iconOnly widget is visible and its full
// widget is not.
bool ToolbarAccessibilityRole::isVisible(const Plan& plan) const
{
    if (kind == Kind::overflowTrigger)
        return plan.overflowTriggerVisible;
    const auto chosen = plan.variant.constFind(id);
    return chosen != plan.variant.constEnd() && *chosen == variant;
}

ToolbarContent::ToolbarContent(QWidget* parent) : QWidget(parent)
{
    ToolbarAccessibility::install();
}

// A widget keeps the first layout Qt installs on it, so this is to be called once per bar;
// m_layout is the same object with its own type kept.
void ToolbarContent::setToolbarLayout(ToolbarOverflowLayout* layout)
{
    m_layout = layout;
    setLayout(layout);
}

QList<QWidget*> ToolbarContent::exposedControls() const
{
    QList<QWidget*> exposed;
    // Until a layout with a plan cache is set, the bar reports no children.
    if (!m_layout || !m_layout->planCache())
        return exposed;
    const Plan& plan = m_layout->planCache()->accessibilityPlan();
    const QList<QWidget*> widgets = m_layout->presentWidgets();
    const QList<ToolbarSubviewRole> roles = m_layout->presentRoles();
    // Widgets and roles are parallel lists: entry i of one describes entry i of the other, so the
    // layout must keep them equally long and in the same order.
    for (int i = 0; i < widgets.size(); ++i) {
        const ToolbarSubviewRole& role = roles[i];
        ToolbarAccessibilityRole a11y;
        if (role.kind == ToolbarSubviewRole::Kind::overflowTrigger)
            a11y = ToolbarAccessibilityRole::overflowTrigger();
        else if (role.kind == ToolbarSubviewRole::Kind::item)
            a11y = {ToolbarAccessibilityRole::Kind::item, role.id, role.variant};
        else
            continue; // dividers and stray subviews have nothing to say
        if (a11y.isVisible(plan))
            exposed.append(widgets[i]);
    }
    return exposed;
}

namespace {

// The bar: its children are the controls the plan shows.
class ContentAccessible final : public QAccessibleWidget {
public:
    explicit ContentAccessible(ToolbarContent* content) : QAccessibleWidget(content, QAccessible::ToolBar) {}

    int childCount() const override { return int(content()->exposedControls().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> exposed = content()->exposedControls();
        // The list is rebuilt for each call, so an index taken under an earlier plan may now be
        // past the end.
        if (index < 0 || index >= exposed.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(exposed[index]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        // A control the plan hides is not in the list and gives -1, which tells Qt it is no child
        // of the bar.
        return int(content()->exposedControls().indexOf(qobject_cast<QWidget*>(child->object())));
    }

private:
    ToolbarContent* content() const { return static_cast<ToolbarContent*>(widget()); }
};

// The progress readout: one static text, no children.
class ProgressAccessible final : public QAccessibleWidget {
public:
    explicit ProgressAccessible(ToolbarProgressReadout* readout)
        : QAccessibleWidget(readout, QAccessible::StaticText)
    {
    }

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        // The factory has checked the type with qobject_cast before it made this interface, so the
        // static cast holds.
        const auto* readout = static_cast<const ToolbarProgressReadout*>(widget());
        const CullingProgressCopy::AccessibilitySemantics semantics = readout->accessibilitySemantics();
        switch (t) {
        case QAccessible::Name:
            return semantics.label;
        case QAccessible::Value:
            return semantics.value;
        case QAccessible::Help:
        case QAccessible::Description:
            return semantics.help;
        default:
            return {};
        }
    }
};

// Qt passes the meta-object's class name, which includes the namespace. A null result lets Qt try
// other factories and then the base class.
QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (className == QLatin1String("tarvo::ToolbarContent"))
        if (auto* content = qobject_cast<ToolbarContent*>(object))
            return new ContentAccessible(content);
    if (className == QLatin1String("tarvo::ToolbarProgressReadout"))
        if (auto* readout = qobject_cast<ToolbarProgressReadout*>(object))
            return new ProgressAccessible(readout);
    return nullptr;
}

} // namespace

void ToolbarAccessibility::install()
{
    // The static initializer runs once however many bars are built, so the factory is registered a
    // single time.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

} // namespace tarvo
