// The "grid-tile" metric: what it costs to turn the derivatives an earlier indexing run left in the
// derivative cache into grid tiles. A sample of indexed photos has its preview and thumb files
// decoded directly (twice each), then its grid files, then the same photos are fetched through
// the process-wide thumbnail cache, once after clearing it and once while it is full. The run only
// reads: no file, catalogue or state is made.

#include "Imaging/ThumbnailCache.h"
#include "Platform/DecimalText.h"
#include "Platform/PerfSignpost.h"
#include "Probe/PerfProbeMetrics.h"
#include "Probe/PerfProbeRunner.h"
#include "Probe/PerfProbeSupport.h"
#include "Probe/PipelineBenchmarkSupport.h"
#include "RAW/PreviewProvider.h"
#include "Scan/Scanner.h"
#include "Store/DerivativeStore.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace tarvo::PerfProbe {
namespace {

constexpr std::int64_t defaultTileTarget = 64;
constexpr int decodeMaxPixel = 480;

// The smallest sample a run accepts for a tile target.
std::int64_t minimumSample(std::int64_t target)
{
    return target <= 31 ? 8 : target / 4;
}

QStringList derivativePaths(const QList<Asset>& sample, DerivativeKind kind)
{
    QStringList paths;
    paths.reserve(sample.size());
    for (const Asset& asset : sample)
        paths << DerivativeStore::url(asset.id, kind);
    return paths;
}

// One pass over the files, one decode at a time; a file that does not decode is skipped.
double decodeAll(const QStringList& paths)
{
    const double start = now();
    PerfSignpost::Interval interval = PerfSignpost::begin("grid.tile-decode");
    for (const QString& path : paths)
        (void)PreviewProvider::cachedThumbnail(path, decodeMaxPixel);
    PerfSignpost::end("grid.tile-decode", interval);
    return elapsedMs(start);
}

// The first pass after clearing the cache and the pass right after it, one request at a time.
std::pair<double, double> timeThumbnailCache(const QList<Asset>& sample)
{
    return runMainActorAsync<std::pair<double, double>>([&sample] {
        return QtConcurrent::run([sample] {
            ThumbnailCache& cache = ThumbnailCache::shared();
            cache.clear();
            const auto pass = [&] {
                for (const Asset& asset : sample)
                    (void)cache.thumbnail(asset, decodeMaxPixel).result();
            };
            const double t0 = now();
            PerfSignpost::Interval interval = PerfSignpost::begin("grid.tile-decode");
            pass();
            PerfSignpost::end("grid.tile-decode", interval);
            const double t1 = now();
            const double t2 = now();
            pass();
            const double t3 = now();
            return std::pair((t1 - t0) * 1000.0, (t3 - t2) * 1000.0);
        });
    });
}

} // namespace

void runGridTile()
{
    const QString corpus = requireCorpus();
    const std::int64_t target =
        DecimalText::environmentInteger("TARVO_PERF_TILES").value_or(defaultTileTarget);

    // A scan that fails counts as one that found nothing.
    const QList<Asset> scanned = Scanner::scanFolder(corpus).value_or(QList<Asset>());
    QList<Asset> sample;
    for (const Asset& asset : scanned) {
        if (!QFileInfo::exists(DerivativeStore::url(asset.id, DerivativeKind::preview1600)) ||
            !QFileInfo::exists(DerivativeStore::url(asset.id, DerivativeKind::thumb256)))
            continue;
        Asset ready = asset;
        ready.status = AssetStatus::ready; // so the thumbnail cache decodes it from its derivatives
        sample.append(std::move(ready));
        if (sample.size() >= target)
            break;
    }
    const std::int64_t minimum = minimumSample(target);
    if (sample.size() < minimum)
        throw ProbeError(QStringLiteral("grid-tile: only %1 assets with both derivatives (need \u2265%2); "
                                        "index the corpus once in the real app first")
                             .arg(sample.size())
                             .arg(minimum));

    const QStringList previews = derivativePaths(sample, DerivativeKind::preview1600);
    const QStringList thumbs = derivativePaths(sample, DerivativeKind::thumb256);
    QStringList grids;
    for (const QString& path : derivativePaths(sample, DerivativeKind::grid512))
        if (QFileInfo::exists(path))
            grids << path;

    const double previewCold = decodeAll(previews);
    const double previewWarm = decodeAll(previews);
    const double thumbCold = decodeAll(thumbs);
    const double thumbWarm = decodeAll(thumbs);
    const auto tiles = static_cast<double>(sample.size());

    const QString name = QStringLiteral("grid-tile");
    emit(name, QStringLiteral("preview.cold"), previewCold / tiles);
    emit(name, QStringLiteral("preview.warm"), previewWarm / tiles);
    emit(name, QStringLiteral("thumb.cold"), thumbCold / tiles);
    emit(name, QStringLiteral("thumb.warm"), thumbWarm / tiles);
    emit(name, QStringLiteral("preview.cold.total"), previewCold);
    emit(name, QStringLiteral("thumb.cold.total"), thumbCold);
    emit(name, QStringLiteral("tile-count"), tiles);
    emit(name, QStringLiteral("grid.present-count"), static_cast<double>(grids.size()));

    double gridCold = 0;
    double gridWarm = 0;
    if (!grids.isEmpty()) {
        gridCold = decodeAll(grids) / static_cast<double>(grids.size());
        gridWarm = decodeAll(grids) / static_cast<double>(grids.size());
    }
    emit(name, QStringLiteral("grid.cold"), gridCold);
    emit(name, QStringLiteral("grid.warm"), gridWarm);

    const auto [cacheCold, cacheWarm] = timeThumbnailCache(sample);
    emit(name, QStringLiteral("thumbcache.cold"), cacheCold / tiles);
    emit(name, QStringLiteral("thumbcache.warm"), cacheWarm / tiles);
    emit(name, QStringLiteral("thumbcache.cold.total"), cacheCold);
    emit(name, QStringLiteral("thumbcache.warm.total"), cacheWarm);
}

} // namespace tarvo::PerfProbe
