/*
 * Gives the program's own buttons an accessible interface computed from the live widget.
 * Constructing a StateButton registers a factory with Qt; when an assistive technology asks about
 * a button, the factory wraps it in a ButtonElement. Role, state, actions and children are worked
 * out afresh on each query, so nothing has to be kept in step with the button.
 */
#include "Views/ButtonAccessibility.h"

#include <QAccessibleWidget>
#include <QMenu>
#include <QToolButton>

#include <mutex>

namespace tarvo {

StateButton::StateButton(QWidget* parent) : QAbstractButton(parent)
{
    // Registering here puts the factory in place before an interface can be asked for on this
    // button.
    ButtonAccessibility::install();
}

namespace {

// One button: a check box while it is checkable, a menu button while it has a menu.
class ButtonElement final : public QAccessibleWidget {
public:
    explicit ButtonElement(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::Role role() const override
    {
        // The menu is tested first, so a checkable button that has a menu is announced as a menu
        // button, not as a check box.
        if (menu())
            return QAccessible::ButtonMenu;
        if (button()->isCheckable())
            return button()->autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
        return QAccessible::Button;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (button()->isCheckable()) {
            state.checkable = true;
            state.checked = button()->isChecked();
        }
        state.pressed = button()->isDown();
        state.hasPopup = menu() != nullptr;
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        // The button's text stands in only for a missing explicit name; other kinds of text come
        // from the base class.
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return button()->text();
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override
    {
        QStringList names;
        // A disabled button offers none of its own actions; what the base class adds is still
        // appended.
        if (widget()->isEnabled()) {
            if (menu())
                names << showMenuAction() << pressAction();
            else
                names << (button()->isCheckable() ? toggleAction() : pressAction());
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        // The three names are equivalent here: whichever arrives, a button with a menu opens it
        // and any other button is clicked.
        const bool press = name == pressAction() || name == toggleAction() || name == showMenuAction();
        if (!press) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (!widget()->isEnabled())
            return;
        if (QMenu* pullDown = menu()) {
            // Opened without waiting for it to close: the caller (a screen reader on the bus) gets
            // its answer at once and then walks the open menu.
            if (!pullDown->isVisible())
                pullDown->popup(button()->mapToGlobal(QPoint(0, button()->height())));
            return;
        }
        button()->click(); // the button's own action, exactly as the mouse runs it
    }

    // The open menu is the button's only child; whatever the button draws with is not exposed.
    int childCount() const override { return openMenu() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        QMenu* open = openMenu();
        return index == 0 && open ? QAccessible::queryAccessibleInterface(open) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Goes through openMenu() as childCount() and child() do, so the three agree on when the
        // child exists.
        QMenu* open = openMenu();
        return child && open && child->object() == open ? 0 : -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

private:
    // The cast holds because the constructor accepts only a QAbstractButton.
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    QMenu* menu() const
    {
        // StateButton derives directly from QAbstractButton, so the menu branches apply only to
        // classes built on QToolButton.
        const auto* tool = qobject_cast<const QToolButton*>(widget());
        return tool ? tool->menu() : nullptr;
    }
    QMenu* openMenu() const
    {
        QMenu* pullDown = menu();
        return pullDown && pullDown->isVisible() ? pullDown : nullptr;
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    // Qt asks with the object's class name and then with those of its base classes, so a subclass
    // such as ChromeChip is served through "tarvo::StateButton". A null result lets Qt go on
    // searching.
    static const QStringList classes{QStringLiteral("tarvo::StateButton"),
                                     QStringLiteral("tarvo::ToolbarButton"),
                                     QStringLiteral("tarvo::ToolbarOverflowTrigger")};
    if (!classes.contains(className))
        return nullptr;
    auto* button = qobject_cast<QAbstractButton*>(object);
    return button ? new ButtonElement(button) : nullptr;
}

} // namespace

void ButtonAccessibility::install()
{
    // Every StateButton constructor comes through here; the flag keeps the factory from being
    // registered repeatedly.
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(&factory); });
}

} // namespace tarvo
