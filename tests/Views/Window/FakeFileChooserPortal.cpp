/*
 * OpenFile returns at once with the path of a newly exported request object, and the outcome
 * follows as that object's Response signal once answer is called. One request is held at a time, a
 * new OpenFile replacing the last. publish has to run first, since it stores the connection
 * OpenFile exports on.
 */
#include "FakeFileChooserPortal.h"

#include <QDBusMessage>
#include <QUrl>

namespace tarvo::test {

bool FakeFileChooserPortal::publish(QDBusConnection bus)
{
    m_bus = bus;
    return bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
           bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

void FakeFileChooserPortal::forget()
{
    m_asked.reset();
    if (m_request && m_bus)
        m_bus->unregisterObject(m_requestPath);
    m_request.reset();
}

QDBusObjectPath FakeFileChooserPortal::OpenFile(const QString& parentWindow, const QString& title,
                                                const QVariantMap& options)
{
    // A caller known to the bus as :1.42 becomes 1_42 here, so it can work out the request path
    // itself before the reply arrives.
    QString sender = message().service();
    sender.remove(0, 1).replace(u'.', u'_');
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/' +
                         options.value(QStringLiteral("handle_token")).toString();
    // Must precede the new m_requestPath, because forget unregisters the old request by that path.
    forget();
    m_asked = Asked{parentWindow, title, options};
    m_requestPath = path;
    m_request = std::make_unique<FakePortalRequest>();
    m_bus->registerObject(path, m_request.get(),
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    return QDBusObjectPath(path);
}

void FakeFileChooserPortal::answer(const std::optional<QString>& chosen)
{
    if (!m_request)
        return;
    // Code 0 carries the folder as a percent-encoded file URI; code 1 with no results means
    // cancelled.
    if (chosen)
        Q_EMIT m_request->Response(
            0, {{QStringLiteral("uris"),
                 QStringList{QUrl::fromLocalFile(*chosen).toString(QUrl::FullyEncoded)}}});
    else
        Q_EMIT m_request->Response(1, {});
}

} // namespace tarvo::test
