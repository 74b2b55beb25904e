/*
 * Runs a dbus-daemon for the tests and answers on it as the Settings portal. PrivateSessionBus
 * writes a configuration into its temporary folder, starts the daemon and takes the address it
 * prints; callers check unavailable() before they connect. FakeSettingsPortal keeps its settings
 * in a map that Read and ReadOne look up at each call, so values can be set before or after
 * publish().
 */
#include "FakeSettingsPortal.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QStandardPaths>

namespace tarvo::test {

PrivateSessionBus::PrivateSessionBus(const QByteArray& configuration)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty() || !m_folder.isValid()) {
        m_unavailable = QStringLiteral("dbus-daemon is not installed");
        return;
    }
    // A bus that listens in the test's own folder and lets everyone own and call anything.
    const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_unavailable = QStringLiteral("the bus configuration cannot be written");
        return;
    }
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" +
               QFile::encodeName(m_folder.path()) +
               "</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>" +
               configuration + "</busconfig>\n");
    file.close();
    // With --nofork the daemon stays the direct child of this QProcess, so the destructor can end
    // it. The address goes to standard output, which the loop below reads.
    m_daemon.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    // The address may arrive in pieces, so output is gathered until a newline shows that it is
    // complete. The loop also ends when the daemon exits or stays silent for ten seconds.
    while (m_daemon.waitForReadyRead(10'000)) {
        m_address += QString::fromUtf8(m_daemon.readAllStandardOutput());
        if (m_address.contains(u'\n'))
            break;
    }
    m_address = m_address.trimmed();
    if (m_address.isEmpty())
        m_unavailable =
            "dbus-daemon did not start: " + QString::fromLocal8Bit(m_daemon.readAllStandardError());
}

PrivateSessionBus::~PrivateSessionBus()
{
    // Qt keeps named connections in a table for the whole process. Without this, a later bus asked
    // for the same name would get the old connection back.
    for (const QString& name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(10'000);
    }
}

QDBusConnection PrivateSessionBus::connect(const QString& name) const
{
    m_connections << name;
    return QDBusConnection::connectToBus(m_address, name);
}

FakeSettingsPortal::FakeSettingsPortal(int version) : m_version(version) {}

bool FakeSettingsPortal::publish(QDBusConnection bus)
{
    // The object is registered before the name, so a client that sees the service appear finds the
    // object already there.
    return bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
           bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

void FakeSettingsPortal::set(const QString& nameSpace, const QString& key, const QVariant& value)
{
    m_settings.insert({nameSpace, key}, value);
}

void FakeSettingsPortal::change(const QString& nameSpace, const QString& key, const QVariant& value)
{
    set(nameSpace, key, value);
    Q_EMIT SettingChanged(nameSpace, key, QDBusVariant(value));
}

std::optional<QVariant> FakeSettingsPortal::lookUp(const QString& nameSpace, const QString& key)
{
    const auto found = m_settings.constFind({nameSpace, key});
    if (found != m_settings.constEnd())
        return *found;
    // This works only while a D-Bus call is being handled. It also marks the reply as delayed, so
    // whatever the calling slot returns afterwards is not sent as a second answer.
    sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                   QStringLiteral("Requested setting not found"));
    return std::nullopt;
}

QDBusVariant FakeSettingsPortal::ReadOne(const QString& nameSpace, const QString& key)
{
    // Answers as a portal without this method would, which makes the reader turn to Read.
    if (m_version < 2) {
        sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method 'ReadOne'"));
        return {};
    }
    return QDBusVariant(lookUp(nameSpace, key).value_or(QVariant()));
}

QDBusVariant FakeSettingsPortal::Read(const QString& nameSpace, const QString& key)
{
    const std::optional<QVariant> value = lookUp(nameSpace, key);
    // A stored true travels as a variant holding a variant holding true. The empty value for a
    // missing setting only satisfies the signature, since the error has already been sent.
    return value ? QDBusVariant(QVariant::fromValue(QDBusVariant(*value))) : QDBusVariant();
}

} // namespace tarvo::test
