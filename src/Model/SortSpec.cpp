/*
 * Converts a sort key and direction to JSON and back, with the keys stored as text. rawValue()
 * holds the names; sortKeyFromRaw() inverts it, toJson() writes through it, and fromJson() checks
 * its input step by step and returns the first problem as a message.
 */
#include "Model/SortSpec.h"

#include <QJsonValue>

namespace tarvo {

QString rawValue(SortKey key)
{
    switch (key) {
    case SortKey::capture:
        return QStringLiteral("capture");
    case SortKey::filename:
        return QStringLiteral("filename");
    case SortKey::rating:
        return QStringLiteral("rating");
    case SortKey::sharpness:
        return QStringLiteral("sharpness");
    }
    // Reached only by a value outside the enumeration; the null string matches no stored key.
    return {};
}

std::optional<SortKey> sortKeyFromRaw(const QString& raw)
{
    // Searching through rawValue() keeps both directions in step, but a key left out of
    // allSortKeys could be written and never read back.
    for (SortKey key : allSortKeys)
        if (rawValue(key) == raw)
            return key;
    return std::nullopt;
}

QJsonObject SortSpec::toJson() const
{
    return QJsonObject{{QStringLiteral("key"), rawValue(key)}, {QStringLiteral("ascending"), ascending}};
}

std::expected<SortSpec, QString> SortSpec::fromJson(const QJsonObject& object)
{
    const QJsonValue key = object.value(QLatin1String("key"));
    if (key.isUndefined())
        return std::unexpected(QStringLiteral("missing key \"key\""));
    if (!key.isString())
        return std::unexpected(QStringLiteral("wrong type for key \"key\""));
    const std::optional<SortKey> sortKey = sortKeyFromRaw(key.toString());
    if (!sortKey)
        return std::unexpected(QStringLiteral("unknown sort key \"%1\"").arg(key.toString()));
    const QJsonValue ascending = object.value(QLatin1String("ascending"));
    if (ascending.isUndefined())
        return std::unexpected(QStringLiteral("missing key \"ascending\""));
    if (!ascending.isBool())
        return std::unexpected(QStringLiteral("wrong type for key \"ascending\""));
    return SortSpec{*sortKey, ascending.toBool()};
}

} // namespace tarvo
