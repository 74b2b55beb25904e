#pragma once
// Tiles being drawn on the fitting threads while the grid paints, in the order they are painted:
// each tile's thumbnail fitted to its frame where it needs that, then the whole tile drawn into
// an image of its own. The GUI thread draws a tile itself when it comes to one no fitting thread
// has taken yet, and otherwise waits only for that tile's own image. A screen the grid has not
// shown before brings dozens of tiles to draw at once.

#include "Views/GridCell.h"
#include "Views/GridLiveTile.h"

#include <QHash>
#include <QImage>
#include <QPointF>
#include <QSizeF>

#include <memory>

class QThreadPool;

namespace tarvo {

class GridFitBatch final {
public:
    // Draws a tile of `size` points with its (fitted) picture; pure, safe on any thread.
    using Renderer = QImage (*)(const GridCell& cell, QSizeF size, const QImage* picture, bool noColor,
                                qreal dpr, QPointF phase);

    GridFitBatch(qreal devicePixelRatio, bool noColor, Renderer renderer);
    GridFitBatch(const GridFitBatch&) = delete;
    GridFitBatch& operator=(const GridFitBatch&) = delete;

    // Adds a tile to be drawn as `cell` at `size` and `phase`, its picture fitted to `frame` first
    // when it needs that. The tile stays where it is until the batch is delivered: nothing adds or
    // removes a tile while the grid paints.
    void add(GridLiveTile& tile, const GridCell& cell, QSizeF size, QPointF phase, QSizeF frame);
    // Lets up to the pool's threads help; the GUI thread takes its share as it paints.
    void start(QThreadPool& pool);
    // Hands the tile its fitted picture and its drawn image; false when the tile has none coming.
    bool deliver(GridLiveTile& tile);
    // Every tile not handed over while painting (tiles whose drawing was still current keep
    // theirs for the next time they are painted).
    void deliverAll();

private:
    struct Job;
    struct Shared;

    // Shared with the fitting threads, which may start after the paint that made it has ended.
    std::shared_ptr<Shared> m_shared;
    QHash<const GridLiveTile*, Job*> m_byTile;
};

} // namespace tarvo
