/*
 * Converts a folder record to and from JSON, checks that its folder still exists on disk, and
 * hashes it over the same three fields its equality compares, so equal records hash alike.
 */
#include "Store/RecentFolder.h"

#include <QFileInfo>
#include <QHashFunctions>
#include <QJsonValue>

namespace tarvo {

bool RecentFolder::isAvailable() const
{
    const QFileInfo info(url);
    return info.exists() && info.isDir();
}

QJsonObject RecentFolder::toJson() const
{
    QJsonObject object{{QStringLiteral("url"), url}, {QStringLiteral("lastOpened"), lastOpened}};
    // The cast matters where int64_t is long: that type matches no QJsonValue constructor exactly,
    // and the call would be ambiguous.
    if (assetCount)
        object.insert(QStringLiteral("assetCount"), static_cast<qint64>(*assetCount));
    return object;
}

std::expected<RecentFolder, QString> RecentFolder::fromJson(const QJsonObject& object)
{
    const QJsonValue url = object.value(QStringLiteral("url"));
    const QJsonValue lastOpened = object.value(QStringLiteral("lastOpened"));
    if (!url.isString())
        return std::unexpected(QStringLiteral("recent folder: \"url\" must be a string"));
    if (!lastOpened.isDouble())
        return std::unexpected(QStringLiteral("recent folder: \"lastOpened\" must be a number"));
    RecentFolder folder{url.toString(), lastOpened.toDouble(), std::nullopt};
    const QJsonValue count = object.value(QStringLiteral("assetCount"));
    // A missing and a null count both leave the field empty; a value of another kind that is not a
    // number fails the whole record.
    if (!count.isUndefined() && !count.isNull()) {
        if (!count.isDouble())
            return std::unexpected(QStringLiteral("recent folder: \"assetCount\" must be a number"));
        folder.assetCount = count.toInteger();
    }
    return folder;
}

size_t qHash(const RecentFolder& folder, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, folder.url);
    seed = combine(seed, folder.lastOpened);
    // The leading 1 or 0 keeps an unknown count apart from a count of 0.
    if (folder.assetCount) {
        seed = combine(seed, 1);
        seed = combine(seed, static_cast<qint64>(*folder.assetCount));
    } else {
        seed = combine(seed, 0);
    }
    return seed;
}

} // namespace tarvo
