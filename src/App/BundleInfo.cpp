#include "App/BundleInfo.h"

#include <QStandardPaths>
#include <QVariant>

namespace tarvo::BundleInfo {
namespace {

std::optional<QString> builtValue(const QString& key)
{
    if (key == u"QUAROUpdateChannel") {
#ifdef TARVO_UPDATE_CHANNEL
        return QStringLiteral(TARVO_UPDATE_CHANNEL);
#else
        return std::nullopt;
#endif
    }
    if (key == u"QUAROFullVersion")
        return QStringLiteral(TARVO_VERSION);
    return std::nullopt;
}

} // namespace

std::shared_ptr<QSettings> standardUserDefaults()
{
    // Named outright: QSettings' own user-scope INI file would be "Tarvo.ini".
    return std::make_shared<QSettings>(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QStringLiteral("/Tarvo/Tarvo.conf"),
        QSettings::IniFormat);
}

std::optional<QString> value(const QString& key, const QSettings* overrides)
{
    if (overrides) {
        const QVariant stored = overrides->value(key);
        // Only a text counts, as only a string value of the property list would.
        if (stored.isValid() && stored.typeId() == QMetaType::QString)
            return stored.toString();
    }
    return builtValue(key);
}

QString updateFeedURL()
{
    // A development override; whatever it names must still be HTTPS and serve signed archives.
    if (const QString override = qEnvironmentVariable("TARVO_UPDATE_FEED_URL"); !override.isEmpty())
        return override;
    return QStringLiteral(TARVO_UPDATE_FEED_URL);
}

} // namespace tarvo::BundleInfo
