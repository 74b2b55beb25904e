/*
 * Follows the desktop's high-contrast preference without blocking. The constructor subscribes to
 * changes and then starts a chain of asynchronous reads: read() calls itself again for an older
 * portal or for GNOME's key until a value or a final failure reaches finishLoading(). Replies and
 * change signals share m_source, m_changes and m_highContrast, and both set the value through
 * setHighContrast(), which announces only real changes.
 */
#include "Platform/DesktopAppearance.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QLoggingCategory>

namespace tarvo {

Q_LOGGING_CATEGORY(lcDesktopAppearance, "tarvo.platform.appearance", QtInfoMsg)

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString unknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
constexpr int readTimeoutMs = 10'000;

struct SettingKey {
    QString nameSpace;
    QString key;
    bool is(const QString& otherNameSpace, const QString& otherKey) const
    {
        return nameSpace == otherNameSpace && key == otherKey;
    }
};

const SettingKey appearanceContrast{QStringLiteral("org.freedesktop.appearance"), QStringLiteral("contrast")};
const SettingKey gnomeHighContrast{QStringLiteral("org.gnome.desktop.a11y.interface"),
                                   QStringLiteral("high-contrast")};

// The first version of the portal answers Read with the value wrapped in a second variant.
QVariant unwrapped(QVariant value)
{
    // A loop rather than a single step, so a value wrapped once or twice, from Read, ReadOne or
    // the signal, ends up the same.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

// "contrast" is 1 for high contrast (0: no preference); GNOME's key is a Boolean.
bool meansHighContrast(bool fromAppearance, const QVariant& value)
{
    return fromAppearance ? value.toUInt() == 1 : value.toBool();
}

} // namespace

DesktopAppearance::DesktopAppearance(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected()) {
        // No loadedChanged is emitted, as nobody can have connected to an object still being
        // constructed; callers have to ask isLoaded() first.
        m_loaded = true; // no session bus: no preference
        return;
    }
    // The slot is matched by the names of its argument types, which QtDBus knows only once they
    // are registered; unregistered, the subscription silently fails.
    qRegisterMetaType<QDBusVariant>();
    if (!m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                       SLOT(settingChanged(QString, QString, QDBusVariant))))
        qCWarning(lcDesktopAppearance) << "the desktop's setting changes cannot be followed";
    // Comes after the subscription, so that a change made between the two is not missed. It begins
    // with the standard key and the newer ReadOne method.
    read(Source::appearance, false);
}

void DesktopAppearance::read(Source source, bool firstVersionOfThePortal)
{
    const SettingKey& setting = source == Source::appearance ? appearanceContrast : gnomeHighContrast;
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       firstVersionOfThePortal ? QStringLiteral("Read")
                                                                               : QStringLiteral("ReadOne"));
    call << setting.nameSpace << setting.key;
    // Parented to this object, so destroying it also drops the pending reply and the callback
    // never runs on a dead object.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, readTimeoutMs), this);
    // Remembers how many changes had been accepted when the call left; a different count on a
    // successful reply means that the reply may be out of date.
    const std::uint64_t changesAtStart = m_changes;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, source, firstVersionOfThePortal, changesAtStart](QDBusPendingCallWatcher* done) {
                // The watcher is still emitting its signal here, so it can only be deleted later.
                done->deleteLater();
                const QDBusMessage reply = done->reply();
                if (reply.type() == QDBusMessage::ErrorMessage) {
                    // Only an unknown method leads to a retry with Read, and the flag stops a
                    // second retry. Other errors, such as an unknown key, move on to the next
                    // source.
                    if (!firstVersionOfThePortal && reply.errorName() == unknownMethod)
                        return read(source, true);
                    // The flag is passed on, so a portal already found to lack ReadOne is not
                    // asked for it again.
                    if (source == Source::appearance)
                        return read(Source::gnome, firstVersionOfThePortal);
                    qCDebug(lcDesktopAppearance).noquote()
                        << "no contrast preference from the desktop:" << reply.errorMessage();
                    return finishLoading(Source::none, false);
                }
                // A change signalled while the reading was on its way is the newer value.
                if (m_changes != changesAtStart)
                    return finishLoading(m_source, m_highContrast);
                // A reply without arguments gives an invalid variant, which converts to 0 or false
                // and so means no high contrast.
                const QVariant value = unwrapped(reply.arguments().value(0));
                finishLoading(source, meansHighContrast(source == Source::appearance, value));
            });
}

void DesktopAppearance::finishLoading(Source source, bool highContrast)
{
    m_source = source;
    // The value is settled before m_loaded is set and loadedChanged goes out, so a receiver of
    // that signal can read highContrast() at once.
    setHighContrast(highContrast);
    if (m_loaded)
        return;
    m_loaded = true;
    Q_EMIT loadedChanged();
}

void DesktopAppearance::settingChanged(const QString& nameSpace, const QString& key,
                                       const QDBusVariant& value)
{
    const bool fromAppearance = appearanceContrast.is(nameSpace, key);
    // GNOME's own key counts only while the portal has not shown it knows the standard one.
    if (!fromAppearance && !(gnomeHighContrast.is(nameSpace, key) && m_source != Source::appearance))
        return;
    // Counted even if the value turns out the same, because a read still on its way is outdated
    // either way.
    ++m_changes;
    m_source = fromAppearance ? Source::appearance : Source::gnome;
    setHighContrast(meansHighContrast(fromAppearance, unwrapped(value.variant())));
}

void DesktopAppearance::setHighContrast(bool on)
{
    if (m_highContrast == on)
        return;
    m_highContrast = on;
    Q_EMIT highContrastChanged(on);
}

} // namespace tarvo
