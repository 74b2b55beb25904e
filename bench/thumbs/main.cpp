// The grid's thumbnail path: decoding the 480-pixel tiles of one 200-tile screen from the
// "grid.jpg" derivatives on one core, and answering a request from memory.

#include "Imaging/ThumbnailCache.h"
#include "Store/DerivativeStore.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <vector>

namespace tarvo {
namespace {

constexpr int tilesPerScreen = 200;
constexpr int gridTileEdge = 480;

// A photograph-like 512 × 341 JPEG (gradients and noise, so the codec has real work).
QByteArray gridJpeg(int seed)
{
    QImage image(512, 341, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 512, 341);
    // The multipliers spread the hues over the tiles: seed 10 gives 370 % 360 = 10 here and 910 %
    // 360 = 190 at the other end.
    gradient.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 160, 220));
    gradient.setColorAt(1, QColor::fromHsv((seed * 91) % 360, 200, 60));
    painter.fillRect(image.rect(), gradient);
    // Seeded by the tile number, so a tile gets the same random sequence on each run.
    QRandomGenerator random(static_cast<quint32>(seed));
    for (int i = 0; i < 400; ++i)
        painter.fillRect(static_cast<int>(random.bounded(512)), static_cast<int>(random.bounded(341)), 6, 6,
                         QColor::fromRgb(random.generate()));
    // Painting must be finished before the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 82);
    return bytes;
}

// The first call builds the tiles and writes their JPEGs; later calls return the same vector. The
// paths come from DerivativeStore, so main has to set the cache root before the first call.
const std::vector<Asset>& screen()
{
    static const std::vector<Asset> assets = [] {
        std::vector<Asset> made;
        for (int i = 0; i < tilesPerScreen; ++i) {
            Asset asset;
            // Forty hexadecimal digits, zero padded: tile 26 ends in 1a after 38 zeros.
            asset.id = QStringLiteral("%1").arg(i, 40, 16, QLatin1Char('0'));
            asset.url = QStringLiteral("/nonexistent/IMG_%1.NEF").arg(i);
            asset.status = AssetStatus::ready;
            const QString path = DerivativeStore::url(asset.id, DerivativeKind::grid512);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(gridJpeg(i));
            made.push_back(asset);
        }
        return made;
    }();
    return assets;
}

void BM_DecodeGridTile(benchmark::State& state)
{
    // Fetched before the loop, so building the tiles is not part of the measured time.
    const std::vector<Asset>& assets = screen();
    std::size_t next = 0;
    for (auto _ : state) {
        ImageLoad tile = ThumbnailCache::decode(assets[next], gridTileEdge);
        // A failed decode marks the run as an error instead of letting it pass as a fast one.
        if (!tile.isLoaded())
            state.SkipWithError("a tile did not decode");
        benchmark::DoNotOptimize(tile);
        // Walks through the tiles and wraps from 199 to 0, so consecutive iterations decode
        // different files.
        next = (next + 1) % assets.size();
    }
    // One tile per iteration, so the reported item rate is tiles per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeGridTile)->Unit(benchmark::kMillisecond);

void BM_CacheHit(benchmark::State& state)
{
    ThumbnailCache cache;
    const Asset& asset = screen().front();
    // This first request fills the cache. Waiting for it keeps the decode out of the loop, which
    // then times requests for a tile already loaded.
    QFuture<ThumbnailCache::Result> first = cache.thumbnail(asset, gridTileEdge);
    first.waitForFinished();
    for (auto _ : state) {
        QFuture<ThumbnailCache::Result> hit = cache.thumbnail(asset, gridTileEdge);
        benchmark::DoNotOptimize(hit.result());
    }
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tarvo

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir stateFolder;
    // Keeps the generated derivatives in the temporary folder, which is deleted when main returns.
    // It must come before the benchmarks run, because they write their tiles on first use.
    tarvo::DerivativeStore::configureCacheRoot(stateFolder.filePath(QStringLiteral("derivatives")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
