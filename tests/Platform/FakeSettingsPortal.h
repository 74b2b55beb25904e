#pragma once
// A session bus of the test's own (a private dbus-daemon) and, on it, a stand-in for the XDG
// Settings portal holding whatever settings the test gives it.

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <utility>

namespace tarvo::test {

class PrivateSessionBus final {
public:
    // `configuration` goes into the bus's configuration as it is (service folders, limits).
    explicit PrivateSessionBus(const QByteArray& configuration = {});
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Why the bus could not be had (no dbus-daemon); nothing when it runs.
    const std::optional<QString>& unavailable() const { return m_unavailable; }
    // A new connection of its own to the bus, under `name`.
    QDBusConnection connect(const QString& name) const;
    // Where other processes reach the bus (DBUS_SESSION_BUS_ADDRESS).
    const QString& address() const { return m_address; }

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    std::optional<QString> m_unavailable;
    mutable QStringList m_connections;
};

class FakeSettingsPortal final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // `version` 1 knows only Read, which wraps each value in a second variant; 2 has ReadOne too.
    explicit FakeSettingsPortal(int version = 2);
    // Takes the portal's name and path on `bus`; false when it could not.
    bool publish(QDBusConnection bus);

    void set(const QString& nameSpace, const QString& key, const QVariant& value);
    // Changes the value and signals the change, as the portal does.
    void change(const QString& nameSpace, const QString& key, const QVariant& value);

public Q_SLOTS:
    QDBusVariant ReadOne(const QString& nameSpace, const QString& key);
    QDBusVariant Read(const QString& nameSpace, const QString& key);

Q_SIGNALS:
    void SettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    std::optional<QVariant> lookUp(const QString& nameSpace, const QString& key);

    int m_version;
    QMap<std::pair<QString, QString>, QVariant> m_settings;
};

} // namespace tarvo::test
