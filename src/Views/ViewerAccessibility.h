#pragma once
// One element to assistive technology standing for a whole widget (a compare pane, the loupe's
// photo): its inner widgets are not exposed, and its name, description, value and selected state
// come from the view that owns it. The photo's state goes in the description as well as the
// value: the Linux bridge carries a description for every role, while it drops the value text of
// most.

#include "Model/Asset.h"

#include <QAccessibleWidget>
#include <QString>

#include <functional>

namespace tarvo {

// The spoken culling state of a photo shown alone (the loupe's, a compare pane's): its decisions,
// and soft when its focus score lies below the blur threshold (without a score, its stored flag).
QString spokenCullingState(const Asset& asset, double blurThreshold);
// Set the widget's accessible name where it changed: each assignment tells a reader, so a view
// that sets it again as it refreshes would otherwise announce what stayed.
void setAccessibleNameWhereChanged(QWidget& widget, const QString& name);

// The name and description of a whole widget's element, kept by the view that shows it. A change
// is told to a reader with its new text (the name first), so that a reader on the element says it.
class SpokenTexts final {
public:
    const QString& name() const { return m_name; }
    const QString& description() const { return m_description; }
    void update(QWidget& widget, const QString& name, const QString& description);

private:
    QString m_name;
    QString m_description;
};

class WholeWidgetElement final : public QAccessibleWidget {
public:
    // `texts` gives the element's name and description (none: the element has none); `selected`
    // absent: the element is not selectable.
    WholeWidgetElement(QWidget* widget, QAccessible::Role role, std::function<const SpokenTexts*()> texts,
                       std::function<QString()> value, std::function<bool()> selected = {});

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;

private:
    std::function<const SpokenTexts*()> m_texts;
    std::function<QString()> m_value;
    std::function<bool()> m_selected;
};

} // namespace tarvo
