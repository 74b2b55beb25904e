#pragma once
// Photos for the order tests: only the fields the order reads are set.

#include "Model/Asset.h"
#include "support/Photos.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <list>
#include <optional>

namespace tarvo::test {

// A photo at /shoot/<name>, its id the name.
inline Asset photo(const QString& name)
{
    Asset asset =
        photo(QStringLiteral("/shoot"), name,
              {.id = name, .ext = QString(), .size = 0, .mtimeMs = 0, .status = AssetStatus::ready});
    asset.filename = name.section(u'/', -1);
    return asset;
}

inline Asset rated(const QString& name, std::int64_t rating)
{
    Asset asset = photo(name);
    asset.rating = rating;
    if (rating < 0)
        asset.pick = Pick::reject;
    return asset;
}

inline QStringList idsOf(const QList<Asset>& assets)
{
    QStringList ids;
    for (const Asset& asset : assets)
        ids.append(asset.id);
    return ids;
}

// Photos p0000 ... p<n-1>, in natural order of their paths.
inline QList<Asset> numbered(int count)
{
    QList<Asset> assets;
    assets.reserve(count);
    for (int i = 0; i < count; ++i)
        assets.append(photo(QStringLiteral("p%1.NEF").arg(i, 5, 10, QLatin1Char('0'))));
    return assets;
}

// An order kept until the tests end, for tiles, which read their photos from the order they
// were made from.
inline const QList<Asset>& keptOrder(QList<Asset> order)
{
    static std::list<QList<Asset>> kept;
    return kept.emplace_back(std::move(order));
}

} // namespace tarvo::test
