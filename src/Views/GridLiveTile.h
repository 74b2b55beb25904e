#pragma once
// A tile of the grid while it is on screen: its thumbnail, its one load, the thumbnail fitted to
// its frame and the whole tile as last drawn. A tile exists only while it is visible (GridView).

#include "Imaging/ImageLoad.h"
#include "Views/GridCell.h"

#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>
#include <stop_token>

namespace tarvo {

struct GridLiveTile {
    // A tile drawn once into an image of its own, with its margin, for the cell it showed. The
    // image lies on whole device pixels and holds the tile at its own fraction of a pixel (`phase`),
    // so painting copies it pixel for pixel: an image stretched by a fraction of a pixel to a
    // fractional rectangle doubles or drops a column of the caption's glyphs.
    struct Rendered {
        QImage image;
        std::optional<GridCell> cell;
        QSizeF size;
        QPointF phase;
        bool noColor = false;

        bool shows(const GridCell& other, QSizeF otherSize, QPointF otherPhase, qreal dpr,
                   bool otherNoColor) const
        {
            return !image.isNull() && cell == other && size == otherSize && phase == otherPhase &&
                   image.devicePixelRatio() == dpr && noColor == otherNoColor;
        }
    };

    QString assetID;
    GridTileLoadID key;
    // Where the tile's current load stands: pending while it runs, failed with its reason. A
    // failed tile keeps showing what it showed (its last picture, or the placeholder) and loads
    // again only when its key changes or it comes back on screen.
    ImageLoad load;
    std::optional<QImage> thumb; // the picture shown: the last one loaded
    QImage scaled;               // the thumbnail fitted to the tile's frame, made when first painted
    QSizeF scaledFor;
    qint64 scaledFrom = 0; // the cache key of the thumbnail `scaled` was made from
    Rendered rendered;     // the whole tile as last painted
    std::uint64_t loadToken = 0;
    std::stop_source stop;
    bool reported = false; // told the grid input recorder it came on screen
    bool reportedActive = false;
    bool reportedHasImage = false;

    // Whether the fitted picture is missing or was made for another frame, ratio or thumbnail.
    bool needsFit(QSizeF frame, qreal dpr) const
    {
        return thumb && (scaled.isNull() || scaledFor != frame || scaledFrom != thumb->cacheKey() ||
                         scaled.devicePixelRatio() != dpr);
    }
};

} // namespace tarvo
