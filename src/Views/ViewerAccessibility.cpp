#include "Views/ViewerAccessibility.h"

namespace tarvo {

WholeWidgetElement::WholeWidgetElement(QWidget* widget, QAccessible::Role role,
                                       std::function<QString()> value, std::function<bool()> selected)
    : QAccessibleWidget(widget, role), m_value(std::move(value)), m_selected(std::move(selected))
{
}

QString WholeWidgetElement::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value)
        return m_value ? m_value() : QString();
    if (kind == QAccessible::Description)
        return {}; // the value says it all; read once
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
