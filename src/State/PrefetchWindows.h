#pragma once
// Which photos around the cursor the grid and the loupe decode ahead of need, in terms of what
// is on screen: with bursts stacked the neighbours are tiles (a collapsed burst counts once,
// through its representative), otherwise the photos of the visible order.

#include "Indexer/Grouping.h"
#include "Model/Asset.h"

#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace tarvo::PrefetchWindows {

// Photos decoded ahead of the loupe: TARVO_LOUPE_PREFETCH_DEPTH (0 or more), else 3.
int loupePrefetchAhead();
inline constexpr int loupePrefetchBehind = 1;
inline constexpr int gridPrefetchAhead = 24;
inline constexpr int gridPrefetchBehind = 6;

// The tiles' photos from max(centre - behind, 0) up to min(centre + ahead + 1, count).
template <class At> QList<Asset> window(qsizetype count, qsizetype centre, int ahead, int behind, At at)
{
    const std::int64_t first = std::max<std::int64_t>(static_cast<std::int64_t>(centre) - behind, 0);
    const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(centre) + ahead + 1, count);
    QList<Asset> photos;
    if (first >= end)
        return photos;
    photos.reserve(static_cast<qsizetype>(end - first));
    for (std::int64_t index = first; index < end; ++index)
        photos.append(at(static_cast<qsizetype>(index)));
    return photos;
}

// Up to `ahead` photos after the centre, nearest first (never past the last), then the one
// before it.
template <class At> QList<Asset> neighbours(qsizetype count, qsizetype centre, int ahead, At at)
{
    QList<Asset> photos;
    const std::int64_t remaining = std::max<std::int64_t>(static_cast<std::int64_t>(count) - 1 - centre, 0);
    const std::int64_t take = std::clamp<std::int64_t>(ahead, 0, remaining);
    photos.reserve(static_cast<qsizetype>(take) + 1);
    for (std::int64_t k = 1; k <= take; ++k)
        photos.append(at(centre + static_cast<qsizetype>(k)));
    if (centre >= 1)
        photos.append(at(centre - 1));
    return photos;
}

// The cursor names a position of the order.
inline bool cursorInOrder(std::optional<int> selectionIndex, const QList<Asset>& order)
{
    return selectionIndex && *selectionIndex >= 0 && *selectionIndex < order.size();
}

QList<Asset> gridPrefetchWindow(const QList<Asset>& order, const QList<BurstGroup>& groups, bool stackBursts,
                                const QSet<QString>& expanded, std::optional<int> selectionIndex, int ahead,
                                int behind);
QList<Asset> loupeNeighbors(const QList<Asset>& order, const QList<BurstGroup>& groups, bool stackBursts,
                            const QSet<QString>& expanded, std::optional<int> selectionIndex);
QList<Asset> loupeNeighbors(const QList<Asset>& order, const QList<BurstGroup>& groups, bool stackBursts,
                            const QSet<QString>& expanded, std::optional<int> selectionIndex, int ahead);

} // namespace tarvo::PrefetchWindows
