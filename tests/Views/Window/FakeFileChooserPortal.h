#pragma once
// A stand-in for the XDG FileChooser portal on a private bus: it records each OpenFile request
// and answers it when the test says so, from the request object the portal names after the
// caller and its token, as the real portal does.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace tarvo::test {

class FakePortalRequest final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    using QObject::QObject;
    bool closed = false;

public Q_SLOTS:
    void Close() { closed = true; }

Q_SIGNALS:
    void Response(uint response, const QVariantMap& results);
};

class FakeFileChooserPortal final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
    Q_PROPERTY(uint version READ version)
public:
    struct Asked {
        QString parentWindow;
        QString title;
        QVariantMap options;
    };

    explicit FakeFileChooserPortal(uint version = 4) : m_version(version) {}
    // Takes the portal's name and path on `bus`; false when it could not.
    bool publish(QDBusConnection bus);

    uint version() const { return m_version; }
    const std::optional<Asked>& asked() const { return m_asked; }
    // Forgets the last request and its request object.
    void forget();
    // Answers the request: the folder chosen, or none for a cancelled dialog.
    void answer(const std::optional<QString>& chosen);
    bool requestClosed() const { return m_request && m_request->closed; }

public Q_SLOTS:
    QDBusObjectPath OpenFile(const QString& parentWindow, const QString& title, const QVariantMap& options);

private:
    uint m_version;
    std::optional<QDBusConnection> m_bus;
    std::optional<Asked> m_asked;
    std::unique_ptr<FakePortalRequest> m_request;
    QString m_requestPath;
};

} // namespace tarvo::test
