#include "Concurrency/ParallelLoop.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace tarvo::ParallelLoop {

namespace {

// Items are taken a block at a time: enough blocks that a thread done early finds more, few
// enough that taking one costs nothing beside its items.
constexpr std::size_t blocksPerThread = 8;

// What the caller and its helpers share. A helper that starts after the last block was taken
// finds nothing left and never touches `body`, which lives only as long as the call: the call
// cannot return before every block taken has settled.
struct Loop {
    Loop(std::size_t count, std::size_t block, const std::function<void(std::size_t)>& body)
        : count(count), block(block), body(&body)
    {
    }

    // Takes the next block and runs its items; false once every block has been taken.
    bool runNextBlock()
    {
        const std::size_t begin = next.fetch_add(block, std::memory_order_relaxed);
        if (begin >= count)
            return false;
        const std::size_t end = std::min(count, begin + block);
        for (std::size_t i = begin; i < end && !failed.load(std::memory_order_relaxed); ++i) {
            try {
                (*body)(i);
            } catch (...) {
                const std::lock_guard guard(lock);
                if (!failure)
                    failure = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
        // Items skipped after a failure settle too, so the caller never waits for them.
        if (settled.fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) == count) {
            // Taken and let go before the notice: the caller is either waiting already or tests
            // the count after this, never in between.
            lock.lock();
            lock.unlock();
            allSettled.notify_all();
        }
        return true;
    }

    const std::size_t count;
    const std::size_t block;
    const std::function<void(std::size_t)>* const body;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> settled{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    std::condition_variable allSettled;
    std::exception_ptr failure; // the first one; under `lock`
};

} // namespace

QThreadPool& pool()
{
    // Never destroyed: a helper that came too late may still be ending while the process exits.
    static QThreadPool* const helpers = [] {
        auto* created = new QThreadPool;
        created->setObjectName(QStringLiteral(TARVO_BUNDLE_ID ".parallel-loop"));
        created->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        return created;
    }();
    return *helpers;
}

void run(std::size_t count, const std::function<void(std::size_t)>& body)
{
    run(count, body, pool());
}

void run(std::size_t count, const std::function<void(std::size_t)>& body, QThreadPool& helpers)
{
    if (count == 0)
        return;
    const auto threads = static_cast<std::size_t>(std::max(1, QThread::idealThreadCount()));
    const std::size_t block = std::max<std::size_t>(1, count / (threads * blocksPerThread));
    const std::size_t blocks = (count + block - 1) / block;
    const std::size_t helperCount = std::min(threads - 1, blocks - 1);
    if (helperCount == 0) {
        for (std::size_t i = 0; i < count; ++i)
            body(i);
        return;
    }

    auto loop = std::make_shared<Loop>(count, block, body);
    for (std::size_t h = 0; h < helperCount; ++h)
        helpers.start([loop] {
            while (loop->runNextBlock()) {
            }
        });
    while (loop->runNextBlock()) {
    }
    std::exception_ptr failure;
    {
        std::unique_lock guard(loop->lock);
        // Only blocks other threads are running are left: none of them waits for anything.
        loop->allSettled.wait(guard, [&] { return loop->settled.load(std::memory_order_acquire) == count; });
        failure = loop->failure;
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tarvo::ParallelLoop
