#pragma once
// One element to assistive technology standing for a whole widget (a compare pane, the loupe's
// photo): its inner widgets are not exposed, and its value and selected state come from the view
// that owns it.

#include <QAccessibleWidget>

#include <functional>

namespace tarvo {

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
