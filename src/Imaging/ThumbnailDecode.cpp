// Turning one photo into a grid thumbnail: the cheapest trusted source first.

#include "Imaging/LoupeImageSources.h"
#include "Imaging/ThumbnailCache.h"
#include "Platform/PerfSignpost.h"
#include "RAW/PreviewProvider.h"
#include "Store/DerivativeStore.h"

#include <QThreadPool>

#include <algorithm>
#include <array>
#include <mutex>

namespace tarvo {
namespace {

std::mutex& instrumentationLock()
{
    static std::mutex lock;
    return lock;
}

ThumbnailCache::DecodeInstrumentation& instrumentation()
{
    static ThumbnailCache::DecodeInstrumentation callback;
    return callback;
}

// The smallest file that still holds the grid's 480 pixels comes first; the preview is the last
// derivative tried.
constexpr std::array ladderKinds{DerivativeKind::grid512, DerivativeKind::thumb256,
                                 DerivativeKind::preview1600};

} // namespace

void ThumbnailCache::installDecodeInstrumentation(DecodeInstrumentation callback)
{
    std::lock_guard guard(instrumentationLock());
    instrumentation() = std::move(callback);
}

ThumbnailCache::Result ThumbnailCache::decode(const Asset& asset, int maxPixel, std::stop_token stop)
{
    if (stop.stop_requested())
        return {};
    const PerfSignpost::Scope signpost("grid.tile-decode");
    const int edge = std::max(maxPixel, 1);

    // Derivatives of a photo that may have changed on disk since they were made are not used;
    // an identifier that could name a path outside the cache is never looked up, and a derivative
    // that is no regular file inside the cache is never read.
    std::optional<QImage> image;
    bool fromCachedDerivative = false;
    // A derivative cut short or damaged counts as missing, and the photo's derivatives are made
    // again from the camera file, at the preview's size, which writes all three anew.
    bool torn = false;
    if (asset.trustsCachedDerivatives()) {
        for (DerivativeKind kind : ladderKinds) {
            if (stop.stop_requested())
                return {};
            const std::optional<QByteArray> bytes = DerivativeStore::read(asset.id, kind);
            if (!bytes)
                continue;
            if (std::expected<QImage, ImageError> cached = PreviewProvider::cachedThumbnail(*bytes, edge)) {
                image = std::move(*cached);
                fromCachedDerivative = true;
                break;
            }
            torn = true;
        }
    }
    if (torn && image) {
        if (QThreadPool* pool = QThreadPool::globalInstance())
            pool->start(
                [url = asset.url, revision = asset.fileRevision()] {
                    (void)LoupeImageLoading::crackRawAndScheduleSelfHeal(
                        url, revision, &LoupeImageLoading::scheduleSelfHealInBackground);
                },
                0);
    } else if (torn) {
        if (stop.stop_requested())
            return {};
        const LoupeImageSources::Image healed = LoupeImageLoading::crackRawAndScheduleSelfHeal(
            asset.url, asset.fileRevision(), &LoupeImageLoading::scheduleSelfHealInBackground);
        if (healed)
            image = PreviewProvider::downscaled(*healed, edge);
    }
    if (!image) {
        if (stop.stop_requested())
            return {};
        std::expected<QImage, ImageError> decoded = PreviewProvider::thumbnail(asset.url, edge);
        if (!decoded)
            return ImageLoad::failed(
                {QStringLiteral("No picture could be read from %1").arg(asset.filename), decoded.error()});
        image = std::move(*decoded);
    }

    DecodeInstrumentation callback;
    {
        std::lock_guard guard(instrumentationLock());
        callback = instrumentation();
    }
    if (callback)
        callback(asset.id, fromCachedDerivative);
    return ImageLoad::loaded(std::move(*image));
}

} // namespace tarvo
