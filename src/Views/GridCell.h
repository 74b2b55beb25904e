#pragma once
// One tile of the thumbnail grid: a 3:2 thumbnail frame with the photo's decisions as small badges,
// a ring for cursor, selection, keeper and burst membership, and the file name below.
//
// A cell is a value: its builder computes every flag and hands it in; the grid paints cells for
// the visible tiles only and keeps each visible tile's loaded thumbnail beside it (GridView). The
// texts it draws are GridCellText's, its picture GridTilePicture's.

#include "Model/Asset.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QPainter;

namespace tarvo {

// The key of a tile's thumbnail load: a new file revision or a rewritten grid derivative loads
// again.
struct GridTileLoadID {
    AssetFileRevision revision;
    std::uint64_t derivativeEpoch = 0;

    bool operator==(const GridTileLoadID&) const = default;
};
size_t qHash(const GridTileLoadID& key, size_t seed = 0) noexcept;

struct GridCell {
    Asset asset;
    bool isSelected = false;
    bool isActive = false;
    bool isSoft = false;
    bool isKeeper = false;
    std::optional<int> stackCount;    // the tile of a collapsed burst: its frames
    std::optional<int> expandedCount; // a frame of an expanded burst: the burst's frames
    std::function<void()> onCollapse; // folds the expanded burst this frame belongs to
    std::uint64_t derivativeEpoch = 0;
    bool cannotLoad = false; // no picture could be read for the tile: shown as a damaged file is

    static constexpr int thumbnailMaxPixel = 480;
    static constexpr double aspectRatio = 1.5;
    static constexpr double captionSpacing = 6;
    static constexpr double badgeInset = 6;

    static QColor keeperColor();
    static QColor burstColor();

    // The collapse action takes no part: a rebuilt action alone redraws nothing.
    bool operator==(const GridCell& other) const;

    GridTileLoadID loadID() const { return {asset.fileRevision(), derivativeEpoch}; }

    // The ring: its colour (transparent when there is none), width and whether it casts a shadow.
    QColor ringColor() const;
    double ringWidth() const { return isActive ? 4 : 3; }
    bool ringCastsShadow() const { return isActive || isSelected; }
    bool showsCollapseBadge() const { return onCollapse && expandedCount.has_value(); }

    // Where the parts of a cell lie in a tile of the given rectangle; an empty rectangle for a
    // badge that is not shown.
    struct Layout {
        QRectF frame;
        QRectF caption;
        QRectF stackBadge;
        QRectF collapseBadge;
        QRectF pickBadge;
        QRectF labelChip;
        QRectF ratingCapsule;
        QRectF softBadge;
    };
    Layout layout(const QRectF& tile) const;
    // Where the caption's text lies (the file name as it is shortened to the tile's width).
    QRectF captionTextRect(const QRectF& tile) const;
    // The height of a tile of the given width.
    static double height(double width);
    static double captionHeight();

    // Paints the cell. `thumb` is the loaded picture (none: the placeholder, or the warning of a
    // photo that cannot be loaded), or, with
    // `pictureIsFitted`, that picture as GridTilePicture::fitted made it for this frame; `spinnerPhase`
    // (0...1) turns the placeholder's progress indicator.
    void paint(QPainter& painter, const QRectF& tile, const QImage* thumb, bool differentiateWithoutColor,
               double spinnerPhase = 0, bool pictureIsFitted = false) const;
    // The tooltip under `point` (tile coordinates as for layout), if a badge there has one.
    std::optional<QString> toolTip(const QRectF& tile, QPointF point) const;

    // The accessibility value (the spoken culling state) and the name of the collapse action.
    QString accessibilityValue() const;
    std::optional<QString> collapseActionName() const;
};

} // namespace tarvo
