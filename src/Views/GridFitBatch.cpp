#include "Views/GridFitBatch.h"

#include "Views/GridTilePicture.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <vector>

namespace tarvo {

struct GridFitBatch::Job {
    // What a fitting thread reads: copies, so it never touches a tile.
    GridCell cell;
    QSizeF size;
    QPointF phase;
    qint64 thumbKey = 0; // the thumbnail the tile showed when it was added
    QImage thumb;        // null when the tile's fitted picture was current
    QSizeF frame;
    QImage picture; // the fitted picture: made here from `thumb`, or the tile's own
    QImage rendered;
    bool delivered = false; // the GUI thread's only
    enum State : int { waiting, taken, done };
    std::atomic<int> state = waiting;

    bool take()
    {
        int expected = waiting;
        return state.compare_exchange_strong(expected, taken, std::memory_order_acq_rel);
    }
    void draw(const Shared& shared);
};

struct GridFitBatch::Shared {
    std::vector<std::unique_ptr<Job>> jobs;
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> cancelled = false;
    qreal dpr = 1;
    bool noColor = false;
    Renderer renderer = nullptr;

    // Draws the next tile no thread has taken; false when there is none left.
    bool drawNext()
    {
        for (std::size_t i = next.fetch_add(1); i < jobs.size() && !cancelled.load(std::memory_order_acquire);
             i = next.fetch_add(1))
            if (jobs[i]->take()) {
                jobs[i]->draw(*this);
                return true;
            }
        return false;
    }

    void work()
    {
        while (drawNext()) {
        }
    }
};

void GridFitBatch::Job::draw(const Shared& shared)
{
    if (!thumb.isNull())
        picture = GridTilePicture::fitted(thumb, frame, shared.dpr);
    rendered =
        shared.renderer(cell, size, picture.isNull() ? nullptr : &picture, shared.noColor, shared.dpr, phase);
    state.store(done, std::memory_order_release);
    state.notify_all();
}

GridFitBatch::GridFitBatch(qreal devicePixelRatio, bool noColor, Renderer renderer)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->dpr = devicePixelRatio;
    m_shared->noColor = noColor;
    m_shared->renderer = renderer;
}

GridFitBatch::~GridFitBatch()
{
    m_shared->cancelled.store(true, std::memory_order_release);
}

bool GridFitBatch::drawsFor(qreal devicePixelRatio, bool noColor) const
{
    return m_shared->dpr == devicePixelRatio && m_shared->noColor == noColor;
}

void GridFitBatch::add(const QString& tileID, const GridLiveTile& tile, const GridCell& cell, QSizeF size,
                       QPointF phase, QSizeF frame)
{
    auto job = std::make_unique<Job>(cell, size, phase, tile.thumb->cacheKey());
    if (tile.needsFit(frame, m_shared->dpr))
        job->thumb = *tile.thumb;
    else
        job->picture = tile.scaled;
    job->frame = frame;
    m_byTile.insert(tileID, job.get());
    m_shared->jobs.push_back(std::move(job));
}

void GridFitBatch::start(QThreadPool& pool)
{
    // One tile is not worth a hand-over.
    const int helpers = std::min(int(m_shared->jobs.size()) - 1, pool.maxThreadCount());
    for (int i = 0; i < helpers; ++i)
        pool.start([shared = m_shared] { shared->work(); });
}

bool GridFitBatch::deliver(const QString& tileID, GridLiveTile& tile, const GridCell& cell, QSizeF size,
                           QPointF phase)
{
    Job* job = m_byTile.value(tileID);
    // A batch started before the tile changed (another thumbnail, cell or place) is of no use to it.
    if (!job || job->delivered || !tile.thumb || job->thumbKey != tile.thumb->cacheKey() ||
        !(job->cell == cell) || job->size != size || job->phase != phase)
        return false;
    if (job->take())
        job->draw(*m_shared);
    // While a fitting thread draws this tile, the GUI thread draws the ones nobody has taken yet,
    // and waits only when none is left.
    for (int seen = job->state.load(std::memory_order_acquire); seen != Job::done;
         seen = job->state.load(std::memory_order_acquire))
        if (!m_shared->drawNext())
            job->state.wait(seen, std::memory_order_acquire);
    job->delivered = true;
    if (!job->thumb.isNull()) {
        tile.scaled = std::move(job->picture);
        tile.scaledFor = job->frame;
        tile.scaledFrom = job->thumbKey;
    }
    tile.rendered = {std::move(job->rendered), job->cell, job->size, job->phase, m_shared->noColor};
    return true;
}

} // namespace tarvo
