/*
 * Turns a photo's state and a view's strings into what assistive technology reads. A view hands
 * new texts to SpokenTexts, which stores them before it notifies; WholeWidgetElement keeps no copy
 * but fetches texts, value and selection through its callbacks at each query, so a reader that
 * asks back after a notification gets the new words.
 */
#include "Views/ViewerAccessibility.h"

#include "State/CullingStateSummary.h"
#include "Views/ReaderNotification.h"

#include <QAccessible>
#include <QWidget>

namespace tarvo {

QString spokenCullingState(const Asset& asset, double blurThreshold)
{
    // A score overrides the stored flag, and the comparison is strict: a score equal to the
    // threshold is not soft, even on a photo flagged blurry.
    const bool soft = asset.focusScore ? *asset.focusScore < blurThreshold : asset.blurry;
    return CullingStateSummary::spoken(asset.pick, asset.rating, asset.label, asset.pick == Pick::pick, soft,
                                       std::nullopt, std::nullopt);
}

void setAccessibleNameWhereChanged(QWidget& widget, const QString& name)
{
    if (widget.accessibleName() != name)
        widget.setAccessibleName(name);
}

void SpokenTexts::update(QWidget& widget, const QString& name, const QString& description)
{
    // Both comparisons come before the members are overwritten. The texts are stored even while
    // accessibility is inactive, so a later query finds them current.
    const bool nameChanged = name != m_name;
    const bool descriptionChanged = description != m_description;
    m_name = name;
    m_description = description;
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&widget);
    if (nameChanged)
        ReaderNotification::textChanged(element, ReaderNotification::Text::name);
    if (descriptionChanged)
        ReaderNotification::textChanged(element, ReaderNotification::Text::description);
}

WholeWidgetElement::WholeWidgetElement(QWidget* widget, QAccessible::Role role,
                                       std::function<const SpokenTexts*()> texts,
                                       std::function<QString()> value, std::function<bool()> selected)
    : QAccessibleWidget(widget, role), m_texts(std::move(texts)), m_value(std::move(value)),
      m_selected(std::move(selected))
{
}

QString WholeWidgetElement::text(QAccessible::Text kind) const
{
    const SpokenTexts* texts = m_texts ? m_texts() : nullptr;
    switch (kind) {
    case QAccessible::Name:
        return texts ? texts->name() : QString();
    case QAccessible::Description:
        return texts ? texts->description() : QString();
    case QAccessible::Value:
        return m_value ? m_value() : QString();
    default:
        return QAccessibleWidget::text(kind);
    }
}

QAccessible::State WholeWidgetElement::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    // Having the callback makes the element selectable; its result decides only whether it is
    // selected now.
    if (m_selected) {
        state.selectable = true;
        state.selected = m_selected();
    }
    return state;
}

} // namespace tarvo
