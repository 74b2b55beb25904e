/*
 * Serves thumbnail requests from memory or through claims, one per running decode, which later
 * requests for the same photo join. A request attaches a waiter to the claim, a pool task runs the
 * decoder, and finishClaim stores the image if it is still valid and then resolves the waiters. A
 * stop callback can withdraw a waiter earlier through dropWaiter. Both paths settle under the lock
 * who resolves a promise, but finish promises and destroy stop callbacks outside it.
 */
#include "Imaging/ThumbnailCache.h"

#include <QPromise>

#include <map>
#include <utility>
#include <vector>

namespace tarvo {

// One caller awaiting a decode. It stays attached to its claim until the decode ends, even after
// it withdrew, so that its stop callback is never destroyed while the cache's lock is held.
struct ThumbnailCache::Waiter {
    QPromise<Result> promise;
    // Guarded by the cache's lock. Whoever turns it true, finishClaim or dropWaiter, must finish
    // the promise, so each promise is finished once.
    bool resolved = false;
    std::unique_ptr<std::stop_callback<std::function<void()>>> onCancel;
};

// Shared by the in-flight table and the pool task, so a claim taken out of the table lives on
// until its task has run finishClaim.
struct ThumbnailCache::Claim {
    QString id;
    std::uint64_t token = 0;
    std::uint64_t generation = 0;   // the cache's generation when the decode started
    std::uint64_t idGeneration = 0; // the photo's invalidation count when it started
    bool hadWaiter = false;         // a grid request joined (a prefetch alone never replaces an entry)
    std::stop_source stop;
    std::map<std::uint64_t, std::shared_ptr<Waiter>> waiters; // every waiter ever attached
    std::size_t activeWaiters = 0;                            // those not withdrawn or served
};

ThumbnailCache& ThumbnailCache::shared()
{
    static ThumbnailCache* cache = new ThumbnailCache; // lives until the process ends
    return *cache;
}

ThumbnailCache::ThumbnailCache(Decoder decoder, const QString& pressureFile) : decoder_(std::move(decoder))
{
    pool_.setObjectName(QStringLiteral("thumbnail-decode"));
    // At least two threads even where the ideal count is 1; an ideal count of 8 gives 8.
    pool_.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    memoryPressureSource_ = std::make_unique<MemoryPressureSource>(
        [this](MemoryPressureLevel level) { handleMemoryPressure(level); }, pressureFile);
}

ThumbnailCache::~ThumbnailCache()
{
    // Ended first, so that no pressure handler works on a cache being torn down.
    memoryPressureSource_.reset();
    {
        std::lock_guard guard(lock_);
        for (const std::shared_ptr<Claim>& claim : std::as_const(inFlight_))
            claim->stop.request_stop();
        inFlight_.clear();
    }
    // Waits without the lock, because each remaining task captures this and needs the lock in
    // finishClaim.
    pool_.waitForDone();
}

std::int64_t ThumbnailCache::cost(const QImage& image)
{
    // The cast comes first so that the product is computed in 64 bits. A 512 x 512 image costs
    // 1,048,576 bytes, so 384 of them reach costLimit before countLimit.
    return static_cast<std::int64_t>(image.width()) * image.height() * 4;
}

QFuture<ThumbnailCache::Result> ThumbnailCache::thumbnail(const Asset& asset, int maxPixel,
                                                          std::stop_token cancel)
{
    auto waiter = std::make_shared<Waiter>();
    QFuture<Result> future = waiter->promise.future();
    std::shared_ptr<Claim> claim;
    std::uint64_t waiterID = 0;
    {
        std::lock_guard guard(lock_);
        if (std::optional<QImage> cached = cache_.value(asset.id))
            return QtFuture::makeReadyFuture(ImageLoad::loaded(std::move(*cached)));
        if (cancel.stop_requested())
            return QtFuture::makeReadyFuture(Result());
        waiterID = ++nextWaiterID_;
        claim = inFlight_.value(asset.id);
        // A decode that ends at once still finds this waiter: finishClaim needs the lock held here
        // until the waiter is attached.
        if (!claim)
            claim = startClaimLocked(asset, maxPixel, gridPriority);
        claim->hadWaiter = true;
        claim->waiters.emplace(waiterID, waiter);
        ++claim->activeWaiters;
        waiter->promise.start();
    }
    if (cancel.stop_possible()) {
        // Made outside the lock: the callback runs at once when the token is already stopped.
        std::weak_ptr<Claim> weakClaim = claim;
        // The callback holds the claim weakly, since the claim owns the waiter and the waiter owns
        // the callback; a strong reference would close a cycle.
        auto onCancel = std::make_unique<std::stop_callback<std::function<void()>>>(
            cancel, std::function<void()>([this, weakClaim, waiterID] {
                if (std::shared_ptr<Claim> alive = weakClaim.lock())
                    dropWaiter(alive, waiterID);
            }));
        // Handing over is skipped if the waiter was resolved meanwhile. Destroying a stop callback
        // waits for one running on another thread, and that one may be waiting for this lock in
        // dropWaiter.
        std::lock_guard guard(lock_);
        if (!waiter->resolved)
            waiter->onCancel = std::move(onCancel);
    }
    // A callback not handed to the waiter ends here, outside the lock.
    return future;
}

// The caller must hold the lock and have found no claim for this photo, since the insert would
// replace it.
std::shared_ptr<ThumbnailCache::Claim> ThumbnailCache::startClaimLocked(const Asset& asset, int maxPixel,
                                                                        int priority)
{
    auto claim = std::make_shared<Claim>();
    claim->id = asset.id;
    claim->token = ++nextClaimToken_;
    claim->generation = generation_.current();
    claim->idGeneration = idGenerationLocked(asset.id);
    inFlight_.insert(asset.id, claim);
    const std::stop_token stop = claim->stop.get_token();
    pool_.start(
        [this, claim, asset, maxPixel, stop] {
            // A claim cancelled while still queued skips the decoder but goes through finishClaim
            // all the same.
            Result result = stop.stop_requested() ? Result() : decoder_(asset, maxPixel, stop);
            finishClaim(claim, std::move(result));
        },
        priority);
    return claim;
}

void ThumbnailCache::finishClaim(const std::shared_ptr<Claim>& claim, Result result)
{
    std::vector<std::shared_ptr<Waiter>> toServe;
    std::map<std::uint64_t, std::shared_ptr<Waiter>> attached;
    {
        std::lock_guard guard(lock_);
        const auto current = inFlight_.constFind(claim->id);
        // Compared by identity: after a withdrawal or invalidation, the same photo may already
        // have a newer claim, which must stay.
        if (current != inFlight_.cend() && current.value() == claim)
            inFlight_.erase(current);
        const bool current_generation =
            generation_.isCurrent(claim->generation) && idGenerationLocked(claim->id) == claim->idGeneration;
        // Withdrawal alone does not outdate a claim: if its decoder still returns a picture, the
        // picture is stored.
        if (result.isLoaded() && current_generation && (claim->hadWaiter || !cache_.contains(claim->id)))
            cache_.setValue(result.image(), claim->id, cost(result.image()));
        for (auto& [id, waiter] : claim->waiters) {
            if (!waiter->resolved) {
                waiter->resolved = true;
                toServe.push_back(waiter);
            }
        }
        claim->activeWaiters = 0;
        attached.swap(claim->waiters);
    }
    // Finishing a promise may run continuations on this thread, and one that calls back into the
    // cache would deadlock on a held lock.
    for (const std::shared_ptr<Waiter>& waiter : toServe) {
        waiter->promise.addResult(result);
        waiter->promise.finish();
    }
    // `attached` ends here, outside the lock, with the waiters' stop callbacks.
}

void ThumbnailCache::dropWaiter(const std::shared_ptr<Claim>& claim, std::uint64_t waiterID)
{
    // Runs inside the waiter's own stop callback, so it must not end the waiter: the claim keeps it
    // until the decode finishes, and that destruction waits for this callback to return.
    Waiter* withdrawn = nullptr;
    {
        std::lock_guard guard(lock_);
        const auto found = claim->waiters.find(waiterID);
        if (found == claim->waiters.end() || found->second->resolved)
            return;
        withdrawn = found->second.get();
        withdrawn->resolved = true;
        --claim->activeWaiters;
        if (claim->activeWaiters == 0) {
            const auto current = inFlight_.constFind(claim->id);
            // A claim no longer in the table was already told to stop or has finished, so only the
            // current one is cancelled here.
            if (current != inFlight_.cend() && current.value() == claim) {
                claim->stop.request_stop();
                inFlight_.erase(current);
            }
        }
    }
    withdrawn->promise.addResult(Result());
    withdrawn->promise.finish();
}

void ThumbnailCache::prefetch(const QList<Asset>& assets, int maxPixel)
{
    std::lock_guard guard(lock_);
    for (const Asset& asset : assets) {
        // This also skips a photo listed twice, because its first occurrence has already put a
        // claim in the table.
        if (cache_.contains(asset.id) || inFlight_.contains(asset.id))
            continue;
        startClaimLocked(asset, maxPixel, prefetchPriority);
    }
}

void ThumbnailCache::invalidate(const QString& id)
{
    invalidate(QStringList{id});
}

void ThumbnailCache::invalidate(const QStringList& ids)
{
    std::lock_guard guard(lock_);
    for (const QString& id : ids) {
        // A decode begun at count 0 finds 1 when it finishes and so stores nothing, even if its
        // decoder ignored the stop request.
        idGenerations_[id] = idGenerationLocked(id) + 1;
        cache_.removeValue(id);
        if (std::shared_ptr<Claim> claim = inFlight_.take(id))
            claim->stop.request_stop();
    }
}

void ThumbnailCache::clear()
{
    std::lock_guard guard(lock_);
    generation_.bump();
    for (const std::shared_ptr<Claim>& claim : std::as_const(inFlight_))
        claim->stop.request_stop();
    inFlight_.clear();
    // The counts may restart at 0 only because the bumped generation already outdates every
    // earlier claim.
    idGenerations_.clear();
    cache_.removeAll();
}

// Only stored images are dropped; decodes under way continue and may store theirs afterwards.
void ThumbnailCache::handleMemoryPressure(MemoryPressureLevel level)
{
    std::lock_guard guard(lock_);
    if (level == MemoryPressureLevel::critical)
        cache_.removeAll();
    else
        cache_.trim(memoryWarningCount);
}

std::optional<QImage> ThumbnailCache::cachedImage(const QString& id)
{
    std::lock_guard guard(lock_);
    return cache_.value(id);
}

std::int64_t ThumbnailCache::count() const
{
    std::lock_guard guard(lock_);
    return cache_.count();
}

std::int64_t ThumbnailCache::totalCost() const
{
    std::lock_guard guard(lock_);
    return cache_.totalCost();
}

bool ThumbnailCache::contains(const QString& id) const
{
    std::lock_guard guard(lock_);
    return cache_.contains(id);
}

// True from the moment a decode is queued, and false once its claim is cancelled, even if the
// decoder has not returned yet.
bool ThumbnailCache::isDecoding(const QString& id) const
{
    std::lock_guard guard(lock_);
    return inFlight_.contains(id);
}

QStringList ThumbnailCache::idsByRecency() const
{
    std::lock_guard guard(lock_);
    return cache_.keysByRecency();
}

} // namespace tarvo
