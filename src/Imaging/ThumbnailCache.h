#pragma once
// The grid's thumbnails in memory: one decoded image per asset identifier, bounded by count and
// by decoded bytes, decoded at most once at a time per photo however many cells ask for it, and
// forgotten as soon as the photo's derivatives change.
//
// Every call is safe from any thread; the cache's state is guarded by one lock that is never held
// while decoding. Decodes run on the cache's own pool, grid requests ahead of prefetching. A
// request's stop token withdraws its waiter; when the last waiter of a decode leaves, the decode
// is cancelled. A decode started before clear() or before its photo's invalidation still returns
// its image to whoever awaited it, but stores nothing.
//
// Memory pressure trims the cache to half its count on a warning and empties it when critical.
// The decoding itself is ThumbnailDecode.cpp.

#include "Concurrency/Generation.h"
#include "Imaging/ImageLoad.h"
#include "Imaging/LRUCache.h"
#include "Model/Asset.h"
#include "Platform/MemoryPressure.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tarvo {

class ThumbnailCache final {
public:
    static constexpr std::int64_t countLimit = 600;
    static constexpr std::int64_t costLimit = 402'653'184; // 384 MiB of decoded pixels
    static constexpr std::int64_t memoryWarningCount = countLimit / 2;
    static constexpr int gridPriority = 1;     // cells on screen
    static constexpr int prefetchPriority = 0; // photos around the visible rows

    // Loaded or failed with its reason; pending only for a request withdrawn before its result.
    using Result = ImageLoad;
    // Decodes one photo; checks the token between steps (pending when stopped).
    using Decoder = std::function<Result(const Asset& asset, int maxPixel, std::stop_token stop)>;
    using DecodeInstrumentation = std::function<void(const QString& assetID, bool fromCachedDerivative)>;

    // The process-wide instance, created on first use and never destroyed.
    static ThumbnailCache& shared();

    // A cache of its own (tests and benchmarks): its memory-pressure source watches `pressureFile`.
    explicit ThumbnailCache(
        Decoder decoder = &ThumbnailCache::decode,
        const QString& pressureFile = QString::fromLatin1(MemoryPressureSource::defaultPressureFile));
    // Cancels every decode and waits for them.
    ~ThumbnailCache();
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    // The thumbnail, its long edge at most `maxPixel`; failed when the photo cannot be decoded,
    // pending when `cancel` was requested before a result arrived. A cached image is returned even
    // to a request that is already cancelled.
    QFuture<Result> thumbnail(const Asset& asset, int maxPixel, std::stop_token cancel = {});

    // Starts background decodes for the photos not cached and not being decoded.
    void prefetch(const QList<Asset>& assets, int maxPixel);

    void invalidate(const QString& id);
    void invalidate(const QStringList& ids);
    void clear();

    void handleMemoryPressure(MemoryPressureLevel level);

    // The cached image (most recently used from now on), or nothing; starts no decode.
    std::optional<QImage> cachedImage(const QString& id);

    // What the cache holds now.
    std::int64_t count() const;
    std::int64_t totalCost() const;
    bool contains(const QString& id) const;
    bool isDecoding(const QString& id) const;
    QStringList idsByRecency() const; // least recently used first

    // Bytes of 32-bit pixels.
    static std::int64_t cost(const QImage& image);

    // Turns one photo into a grid thumbnail: the trusted derivatives "grid.jpg", "thumb.jpg",
    // "preview.jpg" in that order, else the camera file itself; failed when none yields a picture.
    // Synchronous, any thread.
    static Result decode(const Asset& asset, int maxPixel, std::stop_token stop = {});

    // Tells a benchmark which source served each decode; nothing removes it.
    static void installDecodeInstrumentation(DecodeInstrumentation callback);

private:
    struct Waiter;
    struct Claim;

    std::shared_ptr<Claim> startClaimLocked(const Asset& asset, int maxPixel, int priority);
    void finishClaim(const std::shared_ptr<Claim>& claim, Result result);
    void dropWaiter(const std::shared_ptr<Claim>& claim, std::uint64_t waiterID);
    std::uint64_t idGenerationLocked(const QString& id) const { return idGenerations_.value(id, 0); }

    const Decoder decoder_;
    mutable std::mutex lock_;
    LRUCache<QString, QImage> cache_{countLimit, costLimit};
    QHash<QString, std::shared_ptr<Claim>> inFlight_;
    std::uint64_t nextClaimToken_ = 0;
    std::uint64_t nextWaiterID_ = 0;
    Generation generation_; // a clear() starts a new one: decodes started before it store nothing
    QHash<QString, std::uint64_t> idGenerations_;
    QThreadPool pool_;
    std::unique_ptr<MemoryPressureSource> memoryPressureSource_; // last: its handler uses the above
};

} // namespace tarvo
