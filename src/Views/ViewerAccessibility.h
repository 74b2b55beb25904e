#pragma once
// One element to assistive technology standing for a whole widget (a compare pane, the loupe's
// photo): its inner widgets are not exposed, and its value and selected state come from the view
// that owns it. Its description is the widget's own, which the view keeps: the Linux bridge
// carries a description for every role, while it drops the value text of most.

#include "Model/Asset.h"

#include <QAccessibleWidget>

#include <functional>

namespace tarvo {

// The spoken culling state of a photo shown alone (the loupe's, a compare pane's): its decisions,
// and soft when its focus score lies below the blur threshold (without a score, its stored flag).
QString spokenCullingState(const Asset& asset, double blurThreshold);
// Set the widget's accessible name (and description) where they changed: each assignment tells a
// reader, so a view that sets them again as it refreshes would otherwise announce what stayed.
void setAccessibleNameWhereChanged(QWidget& widget, const QString& name);
void setAccessibleTexts(QWidget& widget, const QString& name, const QString& description);

class WholeWidgetElement final : public QAccessibleWidget {
public:
    // `selected` absent: the element is not selectable.
    WholeWidgetElement(QWidget* widget, QAccessible::Role role, std::function<QString()> value,
                       std::function<bool()> selected = {});

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;

private:
    std::function<QString()> m_value;
    std::function<bool()> m_selected;
};

} // namespace tarvo
