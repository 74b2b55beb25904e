#pragma once
// The loupe's most recently shown images, one per asset identifier, bounded by count only. The
// cache decodes nothing itself: a caller hands it a decode operation, and the cache answers from
// memory, lets the caller join the decode already running for the photo, or runs the operation
// as a new claim and keeps its result. Only the claim that is current when its decode finishes
// may store its image; a replaced, invalidated or cleared claim still returns its image to those
// awaiting it.
//
// Used on the GUI thread only; the operations run on the cache's own pool.

#include "Concurrency/Generation.h"
#include "Imaging/LRUCache.h"
#include "Platform/LoupeProbe.h"
#include "RAW/ImageError.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace tarvo {

// `full` may go beyond the derivative on disk and supersedes `diskOnly`, which only reads what is
// already there (prefetching).
enum class DecodeLadder { full, diskOnly };

class LoupePreviewCache final {
public:
    // The decoded picture, or why there is none (a null picture counts as none).
    using Result = std::expected<QImage, ImageError>;
    // Thread-safe; runs off the GUI thread.
    using Operation = std::function<Result()>;

    static constexpr int onScreenPriority = 1;
    static constexpr int neighbourPriority = 0;

    struct DecodeEntry {
        enum class Kind { cached, join, started };
        Kind kind = Kind::started;
        QImage image;                             // cached
        QFuture<Result> task;                     // join, started
        DecodeLadder ladder = DecodeLadder::full; // join: the running claim's ladder
    };

    // The process-wide instance, with the capacity of the benchmark probe.
    static LoupePreviewCache& shared();

    explicit LoupePreviewCache(int capacity = LoupeProbe::cacheCapacity());
    ~LoupePreviewCache();
    LoupePreviewCache(const LoupePreviewCache&) = delete;
    LoupePreviewCache& operator=(const LoupePreviewCache&) = delete;

    int capacity() const { return static_cast<int>(cache_.countLimit()); }
    int count() const { return static_cast<int>(cache_.count()); }

    // A hit becomes the most recently used.
    std::optional<QImage> image(const QString& id);
    // Recency unchanged.
    bool contains(const QString& id) const { return cache_.contains(id); }
    void insert(const QImage& image, const QString& id);

    DecodeEntry decode(const QString& id, int priority, DecodeLadder ladder, Operation operation);

    // Forgets the photo's image and its claim; a running decode runs to its end unstored.
    void invalidate(const QString& id);
    void clear();

    bool hasClaim(const QString& id) const { return inFlight_.contains(id); }

    // Waits up to `bound` for the decodes under way. The shared instance is never destroyed, so
    // the application waits here as it ends: a decode still running while the process tears down
    // its globals would touch what is already gone.
    bool waitForDecodes(std::chrono::milliseconds bound);

private:
    struct InFlightClaim {
        std::uint64_t token = 0;
        DecodeLadder ladder = DecodeLadder::full;
        QFuture<Result> task;
    };

    QFuture<Result> startClaim(const QString& id, int priority, DecodeLadder ladder, Operation operation);

    LRUCache<QString, QImage> cache_;
    QHash<QString, InFlightClaim> inFlight_;
    std::uint64_t nextToken_ = 0;
    Generation generation_; // a clear() starts a new one: decodes started before it store nothing
    QThreadPool pool_;
    std::unique_ptr<QObject> context_; // continuations run on the GUI thread through it
};

} // namespace tarvo
