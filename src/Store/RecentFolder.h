#pragma once
// A folder the user opened, as the open screen lists it.

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <expected>
#include <optional>

namespace tarvo {

struct RecentFolder {
    QString url;           // canonical path of the folder
    double lastOpened = 0; // seconds since 1970-01-01 00:00 UTC
    std::optional<std::int64_t> assetCount;

    const QString& id() const { return url; }
    bool operator==(const RecentFolder&) const = default;

    // True when the path names an existing folder (symbolic links followed).
    bool isAvailable() const;

    // Keys "url", "lastOpened", "assetCount" (the count only when known).
    QJsonObject toJson() const;
    static std::expected<RecentFolder, QString> fromJson(const QJsonObject& object);
};

size_t qHash(const RecentFolder& folder, size_t seed = 0) noexcept;

} // namespace tarvo
