#include "Views/ReaderNotification.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <mutex>
#include <utility>

namespace tarvo::ReaderNotification {

namespace {

// The application an event comes from, as the protocol names it: its bus name and the path of its
// root element.
struct ApplicationReference {
    QString service;
    QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ApplicationReference& reference)
{
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ApplicationReference& reference)
{
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

} // namespace

} // namespace tarvo::ReaderNotification

Q_DECLARE_METATYPE(tarvo::ReaderNotification::ApplicationReference)

namespace tarvo::ReaderNotification {

namespace {

// The toolkit's bridge connects to the accessibility bus under this name and serves every element
// there under the prefix below, numbered by the element's unique id.
const QString bridgeConnection = QStringLiteral("a11y");
const QString elementPathPrefix = QStringLiteral("/org/a11y/atspi/accessible/");

// The widget being shown as one, and those going away.
QPointer<QWidget> shownAsOne;
QList<QPointer<QWidget>> goingAway;

bool isInside(const QWidget* widget, const QWidget* container)
{
    for (const QWidget* ancestor = widget->parentWidget(); container && ancestor;
         ancestor = ancestor->parentWidget())
        if (ancestor == container)
            return true;
    return false;
}

// Whether a reader is not to be told now of `widget`: one of a window that was never on screen (it
// has no native window yet, which it gets when first shown), one inside a widget going away, or,
// for its appearance (`appearing`), one inside a widget shown as one.
bool heldBack(const QWidget* widget, bool appearing)
{
    if (!widget)
        return false;
    const QWidget* window = widget->window();
    if (!window->isVisible() && !window->testAttribute(Qt::WA_WState_Created))
        return true;
    if (appearing && isInside(widget, shownAsOne))
        return true;
    goingAway.removeAll(nullptr);
    return std::any_of(goingAway.cbegin(), goingAway.cend(),
                       [widget](const QPointer<QWidget>& leaving) { return isInside(widget, leaving); });
}

QAccessible::UpdateHandler previousHandler = nullptr;

void deliver(QAccessibleEvent* event)
{
    if (heldBack(qobject_cast<const QWidget*>(event->object()), event->type() == QAccessible::ObjectShow))
        return;
    if (previousHandler) {
        previousHandler(event);
        return;
    }
    // A table's change of rows and columns the toolkit has applied to the table's element before
    // any handler sees it, and its bridge sends nothing of it: handed over again, it would be
    // applied twice.
    if (event->type() == QAccessible::TableModelChanged)
        return;
    // Without a handler of its own the toolkit hands the event to the platform's bridge.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&deliver);
}

} // namespace

void showAsOne(QWidget& widget)
{
    const QPointer<QWidget> outer = std::exchange(shownAsOne, &widget);
    widget.show();
    shownAsOne = outer;
}

void leaving(QWidget& widget)
{
    goingAway.append(&widget);
}

void install()
{
    static std::once_flag installed;
    std::call_once(installed, [] { previousHandler = QAccessible::installUpdateHandler(&deliver); });
}

void textChanged(QAccessibleInterface* element, Text which)
{
    if (!element || !element->isValid() || !QAccessible::isActive() ||
        heldBack(qobject_cast<const QWidget*>(element->object()), false))
        return;
    const QDBusConnection bus(bridgeConnection);
    if (!bus.isConnected()) {
        QAccessibleEvent event(element, which == Text::name ? QAccessible::NameChanged
                                                            : QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
        return;
    }
    static std::once_flag registered;
    std::call_once(registered, [] { qDBusRegisterMetaType<ApplicationReference>(); });

    const QString text = element->text(which == Text::name ? QAccessible::Name : QAccessible::Description);
    QDBusMessage change = QDBusMessage::createSignal(
        elementPathPrefix + QString::number(QAccessible::uniqueId(element)),
        QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("PropertyChange"));
    change << (which == Text::name ? QStringLiteral("accessible-name")
                                   : QStringLiteral("accessible-description"))
           << 0 << 0 << QVariant::fromValue(QDBusVariant(text))
           << QVariant::fromValue(ApplicationReference{
                  bus.baseService(), QDBusObjectPath(elementPathPrefix + QStringLiteral("root"))});
    bus.send(change);
}

} // namespace tarvo::ReaderNotification
