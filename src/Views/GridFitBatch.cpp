#include "Views/GridFitBatch.h"

#include "Views/GridTilePicture.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <vector>

namespace tarvo {

struct GridFitBatch::Job {
    GridLiveTile* tile; // the GUI thread's only; none once its picture is delivered
    QImage thumb;       // what a fitting thread reads: a copy, so it never touches a tile
    QSizeF frame;
    QImage picture;
    enum State : int { waiting, taken, done };
    std::atomic<int> state = waiting;

    bool take()
    {
        int expected = waiting;
        return state.compare_exchange_strong(expected, taken, std::memory_order_acq_rel);
    }
    void fit(qreal dpr)
    {
        picture = GridTilePicture::fitted(thumb, frame, dpr);
        state.store(done, std::memory_order_release);
        state.notify_all();
    }
};

struct GridFitBatch::Shared {
    std::vector<std::unique_ptr<Job>> jobs;
    std::atomic<std::size_t> next = 0;
    qreal dpr = 1;

    void work()
    {
        for (std::size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1))
            if (jobs[i]->take())
                jobs[i]->fit(dpr);
    }
};

GridFitBatch::GridFitBatch(qreal devicePixelRatio) : m_shared(std::make_shared<Shared>())
{
    m_shared->dpr = devicePixelRatio;
}

void GridFitBatch::add(GridLiveTile& tile, QSizeF frame)
{
    auto job = std::make_unique<Job>();
    job->tile = &tile;
    job->thumb = *tile.thumb;
    job->frame = frame;
    m_byTile.insert(job->tile, job.get());
    m_shared->jobs.push_back(std::move(job));
}

void GridFitBatch::start(QThreadPool& pool)
{
    // One picture is not worth a hand-over.
    const int helpers = std::min(int(m_shared->jobs.size()) - 1, pool.maxThreadCount());
    for (int i = 0; i < helpers; ++i)
        pool.start([shared = m_shared] { shared->work(); });
}

bool GridFitBatch::deliver(GridLiveTile& tile)
{
    Job* job = m_byTile.value(&tile);
    if (!job || !job->tile)
        return false;
    if (job->take())
        job->fit(m_shared->dpr);
    for (int seen = job->state.load(std::memory_order_acquire); seen != Job::done;
         seen = job->state.load(std::memory_order_acquire))
        job->state.wait(seen, std::memory_order_acquire);
    tile.scaled = std::move(job->picture);
    tile.scaledFor = job->frame;
    tile.scaledFrom = job->thumb.cacheKey();
    job->tile = nullptr;
    return true;
}

void GridFitBatch::deliverAll()
{
    for (const std::unique_ptr<Job>& job : m_shared->jobs)
        if (job->tile)
            deliver(*job->tile);
}

} // namespace tarvo
