#include "Imaging/LoupePreviewCache.h"

#include <QCoreApplication>
#include <QPromise>

namespace tarvo {

namespace {

// A neighbour's decode may still run when the process returns from main, and it reads process-wide
// state (the derivative cache's root among it) that is torn down after that: its decodes are let
// finish, within a bound, while the application object goes.
void letSharedDecodesFinish()
{
    LoupePreviewCache::shared().waitForDecodes(std::chrono::seconds(5));
}

} // namespace

LoupePreviewCache& LoupePreviewCache::shared()
{
    static LoupePreviewCache* cache = [] {
        auto* made = new LoupePreviewCache; // lives until the process ends
        qAddPostRoutine(letSharedDecodesFinish);
        return made;
    }();
    return *cache;
}

LoupePreviewCache::LoupePreviewCache(int capacity)
    : cache_(capacity, 0), context_(std::make_unique<QObject>())
{
    pool_.setObjectName(QStringLiteral("loupe-decode"));
}

LoupePreviewCache::~LoupePreviewCache()
{
    pool_.waitForDone();
}

bool LoupePreviewCache::waitForDecodes(std::chrono::milliseconds bound)
{
    return pool_.waitForDone(static_cast<int>(bound.count()));
}

std::optional<QImage> LoupePreviewCache::image(const QString& id)
{
    return cache_.value(id);
}

void LoupePreviewCache::insert(const QImage& image, const QString& id)
{
    cache_.setValue(image, id, 1);
}

LoupePreviewCache::DecodeEntry LoupePreviewCache::decode(const QString& id, int priority, DecodeLadder ladder,
                                                         Operation operation)
{
    if (std::optional<QImage> cached = cache_.value(id))
        return {DecodeEntry::Kind::cached, *cached, {}, ladder};
    const auto claim = inFlight_.constFind(id);
    if (claim != inFlight_.cend()) {
        if (ladder == DecodeLadder::full && claim->ladder == DecodeLadder::diskOnly)
            return {DecodeEntry::Kind::started,
                    {},
                    startClaim(id, priority, ladder, std::move(operation)),
                    ladder};
        return {DecodeEntry::Kind::join, {}, claim->task, claim->ladder};
    }
    return {DecodeEntry::Kind::started, {}, startClaim(id, priority, ladder, std::move(operation)), ladder};
}

QFuture<LoupePreviewCache::Result> LoupePreviewCache::startClaim(const QString& id, int priority,
                                                                 DecodeLadder ladder, Operation operation)
{
    const std::uint64_t token = ++nextToken_;
    const std::uint64_t generationAtStart = generation_.current();

    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> decoded = promise->future();
    promise->start();
    // The claim is in place and the continuation attached before the decode may run: a decode
    // that finished first would have its continuation run at once, find no claim, and never be
    // stored, while the claim put in afterwards stayed behind for good.
    QFuture<Result> task = decoded.then(context_.get(), [this, id, token, generationAtStart](Result result) {
        const auto claim = inFlight_.constFind(id);
        if (claim == inFlight_.cend() || claim->token != token)
            return result; // replaced, invalidated or cleared: returned, never stored
        inFlight_.erase(claim);
        if (!result)
            return result;
        if (result->isNull())
            return Result(std::unexpected(ImageError{ImageError::Code::noPicture, {}}));
        if (!generation_.isCurrent(generationAtStart))
            return result;
        insert(*result, id);
        return result;
    });
    inFlight_.insert(id, InFlightClaim{token, ladder, task});
    pool_.start(
        [promise, operation = std::move(operation)] {
            promise->addResult(operation
                                   ? operation()
                                   : Result(std::unexpected(ImageError{ImageError::Code::noPicture, {}})));
            promise->finish();
        },
        priority);
    return task;
}

void LoupePreviewCache::invalidate(const QString& id)
{
    cache_.removeValue(id);
    inFlight_.remove(id);
}

void LoupePreviewCache::clear()
{
    generation_.bump();
    inFlight_.clear();
    cache_.removeAll();
}

} // namespace tarvo
