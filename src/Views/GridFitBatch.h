#pragma once
// Tiles being drawn on the fitting threads, in the order they are painted: each tile's thumbnail
// fitted to its frame where it needs that, then the whole tile drawn into an image of its own.
// The grid starts a batch as soon as it knows which tiles a screen shows, before they are
// painted; the GUI thread draws a tile itself when it comes to one no fitting thread has taken
// yet, and otherwise waits only for that tile's own image. A screen the grid has not shown before
// brings dozens of tiles to draw at once.

#include "Views/GridCell.h"
#include "Views/GridLiveTile.h"

#include <QHash>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <memory>

class QThreadPool;

namespace tarvo {

class GridFitBatch final {
public:
    // Draws a tile of `size` points with its (fitted) picture; pure, safe on any thread.
    using Renderer = QImage (*)(const GridCell& cell, QSizeF size, const QImage* picture, bool noColor,
                                qreal dpr, QPointF phase);

    GridFitBatch(qreal devicePixelRatio, bool noColor, Renderer renderer);
    // Tiles no thread has taken by then are not drawn; the threads drawing one finish it alone.
    ~GridFitBatch();
    GridFitBatch(const GridFitBatch&) = delete;
    GridFitBatch& operator=(const GridFitBatch&) = delete;

    // Adds the tile `tileID` (with its thumbnail) to be drawn as `cell` at `size` and `phase`, its
    // picture fitted to `frame` first when it needs that. The batch keeps copies only.
    void add(const QString& tileID, const GridLiveTile& tile, const GridCell& cell, QSizeF size,
             QPointF phase, QSizeF frame);
    bool isEmpty() const { return m_byTile.isEmpty(); }
    // Whether the batch draws at this device pixel ratio and colour setting.
    bool drawsFor(qreal devicePixelRatio, bool noColor) const;
    // Lets up to the pool's threads help; the GUI thread takes its share as it paints.
    void start(QThreadPool& pool);
    // Hands the tile its fitted picture and its drawn image when the batch drew it from the tile's
    // present thumbnail as `cell` at `size` and `phase`; false otherwise (the tile is drawn anew).
    bool deliver(const QString& tileID, GridLiveTile& tile, const GridCell& cell, QSizeF size, QPointF phase);

private:
    struct Job;
    struct Shared;

    // Shared with the fitting threads, which may start after the batch is gone.
    std::shared_ptr<Shared> m_shared;
    QHash<QString, Job*> m_byTile;
};

} // namespace tarvo
