#pragma once
// Pictures being fitted on the fitting threads while the grid draws its tiles, in the order they
// are drawn: the GUI thread fits a picture itself when it comes to a tile no fitting thread has
// taken yet, and otherwise waits only for that tile's own picture. A screen the grid has not shown
// before brings dozens of thumbnails to fit at once.

#include "Views/GridLiveTile.h"

#include <QHash>
#include <QSizeF>

#include <memory>

class QThreadPool;

namespace tarvo {

class GridFitBatch final {
public:
    explicit GridFitBatch(qreal devicePixelRatio);
    GridFitBatch(const GridFitBatch&) = delete;
    GridFitBatch& operator=(const GridFitBatch&) = delete;

    // Adds a tile whose picture is to be fitted to `frame`. The tile stays where it is until the
    // batch is delivered: nothing adds or removes a tile while the grid paints.
    void add(GridLiveTile& tile, QSizeF frame);
    // Lets up to the pool's threads help; the GUI thread takes its share as it draws.
    void start(QThreadPool& pool);
    // Hands the tile the picture fitted for it; false when the tile has no picture coming.
    bool deliver(GridLiveTile& tile);
    // Every picture not handed over while drawing (tiles whose drawing was still current keep
    // theirs for the next time they are drawn).
    void deliverAll();

private:
    struct Job;
    struct Shared;

    // Shared with the fitting threads, which may start after the paint that made it has ended.
    std::shared_ptr<Shared> m_shared;
    QHash<const GridLiveTile*, Job*> m_byTile;
};

} // namespace tarvo
