#include "Views/ViewerAccessibility.h"

#include "State/CullingStateSummary.h"

#include <QWidget>

namespace tarvo {

QString spokenCullingState(const Asset& asset, double blurThreshold)
{
    const bool soft = asset.focusScore ? *asset.focusScore < blurThreshold : asset.blurry;
    return CullingStateSummary::spoken(asset.pick, asset.rating, asset.label, asset.pick == Pick::pick, soft,
                                       std::nullopt, std::nullopt);
}

void setAccessibleNameWhereChanged(QWidget& widget, const QString& name)
{
    if (widget.accessibleName() != name)
        widget.setAccessibleName(name);
}

void setAccessibleTexts(QWidget& widget, const QString& name, const QString& description)
{
    setAccessibleNameWhereChanged(widget, name);
    if (widget.accessibleDescription() != description)
        widget.setAccessibleDescription(description);
}

WholeWidgetElement::WholeWidgetElement(QWidget* widget, QAccessible::Role role,
                                       std::function<QString()> value, std::function<bool()> selected)
    : QAccessibleWidget(widget, role), m_value(std::move(value)), m_selected(std::move(selected))
{
}

QString WholeWidgetElement::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value)
        return m_value ? m_value() : QString();
    return QAccessibleWidget::text(kind);
}

QAccessible::State WholeWidgetElement::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    if (m_selected) {
        state.selectable = true;
        state.selected = m_selected();
    }
    return state;
}

} // namespace tarvo
