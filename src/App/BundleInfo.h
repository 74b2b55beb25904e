#pragma once
// What the application knows about its own build: the values a bundle's property list would hold,
// fixed at build time and overridable in the settings file for development, and the user defaults.

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

namespace tarvo::BundleInfo {

inline QString bundleIdentifier()
{
    return QStringLiteral(TARVO_BUNDLE_ID);
}

// $XDG_CONFIG_HOME/Tarvo/Tarvo.conf, the file of the "cull.settings." keys.
std::shared_ptr<QSettings> standardUserDefaults();

// The value of a build key such as "QUAROUpdateChannel" or "QUAROFullVersion": a string the
// settings file holds under that key wins over the build's own; absent when neither has one.
std::optional<QString> value(const QString& key, const QSettings* overrides);

// The HTTPS address of the appcast feed: TARVO_UPDATE_FEED_URL when it is set, else the build's.
QString updateFeedURL();

} // namespace tarvo::BundleInfo
