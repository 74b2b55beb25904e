#pragma once
// The desktop's accessibility preference for contrast, read through the XDG Settings portal over
// D-Bus: "org.freedesktop.appearance" "contrast" (1 is high contrast) where the portal has it,
// else GNOME's "org.gnome.desktop.a11y.interface" "high-contrast" through the same portal; with no
// portal, no preference. The portal's SettingChanged signal is followed while the object lives.
// Every call is asynchronous, so a portal that does not answer holds up nothing.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <cstdint>

namespace tarvo {

class DesktopAppearance final : public QObject {
    Q_OBJECT
public:
    explicit DesktopAppearance(QDBusConnection bus = QDBusConnection::sessionBus(),
                               QObject* parent = nullptr);

    bool highContrast() const { return m_highContrast; }
    // The first reading has come back, or there was none to be had.
    bool isLoaded() const { return m_loaded; }

Q_SIGNALS:
    void highContrastChanged(bool on);
    void loadedChanged();

private Q_SLOTS:
    // QtDBus delivers signals only to slots named by signature.
    void settingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    enum class Source { none, appearance, gnome };

    // Reads the preference from `source`; falls back to GNOME's key, then to none.
    void read(Source source, bool firstVersionOfThePortal);
    void finishLoading(Source source, bool highContrast);
    void setHighContrast(bool on);

    QDBusConnection m_bus;
    Source m_source = Source::none;
    std::uint64_t m_changes = 0; // SettingChanged deliveries that decided the value
    bool m_highContrast = false;
    bool m_loaded = false;
};

} // namespace tarvo
