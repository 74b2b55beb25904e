// The loupe's stepping path: the next photo's preview from the loupe cache until the surface has
// painted it (target under 8 ms), the first image from a 1600-pixel "preview.jpg" on disk (under
// 25 ms), and the full decode of a 6000 × 4000 JPEG with its orientation (under 150 ms).

#include "RAW/PreviewProvider.h"
#include "State/LoupeImageSources.h"
#include "Store/DerivativeStore.h"
#include "Views/Loupe/ZoomableImageView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace tarvo {
namespace {

// A photograph-like image: gradients and noise, so the codec has real work.
QImage photoLike(int w, int h, int seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 160, 220));
    gradient.setColorAt(1, QColor::fromHsv((seed * 91) % 360, 200, 60));
    painter.fillRect(image.rect(), gradient);
    QRandomGenerator random(static_cast<quint32>(seed));
    for (int i = 0; i < 4000; ++i)
        painter.fillRect(static_cast<int>(random.bounded(w)), static_cast<int>(random.bounded(h)), w / 200,
                         h / 200, QColor::fromRgb(random.generate()));
    return image;
}

Asset assetFor(const QString& id, const QString& path)
{
    Asset asset;
    asset.id = id;
    asset.url = path;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        asset.size = info.st_size;
        asset.mtimeMs = mtimeMsFrom(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    }
    asset.status = AssetStatus::ready;
    return asset;
}

void BM_StepFromLoupeCache(benchmark::State& state)
{
    LoupePreviewCache cache(24);
    ZoomableImageCoordinator::Services services;
    services.cache = &cache;
    services.animates = false;
    services.sources.fullImage = [](const QString&) {
        return ImageLoad::failed({QStringLiteral("not decoded")});
    };
    ZoomableImageView view(true, false, services);
    view.resize(1440, 900);
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<Asset> photos;
    for (int i = 0; i < 8; ++i) {
        const QString id = QStringLiteral("p%1").arg(i);
        cache.insert(photoLike(1600, 1067, i), id);
        photos.push_back(assetFor(id, QStringLiteral("/nonexistent/%1.jpg").arg(i)));
    }
    ZoomableImageInputs inputs;
    size_t next = 0;
    for (auto _ : state) {
        inputs.asset = photos[next++ % photos.size()];
        view.setInputs(inputs);
        view.render(&target); // on screen: the picture painted
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_StepFromLoupeCache)->Unit(benchmark::kMillisecond);

void BM_FirstImageFromPreviewOnDisk(benchmark::State& state)
{
    const Asset asset = assetFor(QStringLiteral("bench-preview"), QStringLiteral("/nonexistent/camera.nef"));
    const QString preview = DerivativeStore::url(asset.id, DerivativeKind::preview1600);
    QDir().mkpath(DerivativeStore::directory(asset.id));
    photoLike(1600, 1067, 7).save(preview, "JPEG", 82);
    for (auto _ : state) {
        std::optional<QImage> image = LoupeImageLoading::decodePhaseA(asset);
        if (!image)
            state.SkipWithError("preview.jpg did not decode");
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_FirstImageFromPreviewOnDisk)->Unit(benchmark::kMillisecond);

void BM_FullDecode6000x4000(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full.jpg"));
    photoLike(6000, 4000, 3).save(path, "JPEG", 90);
    for (auto _ : state) {
        std::optional<QImage> image = PreviewProvider::fullImage(path);
        if (!image)
            state.SkipWithError("the JPEG did not decode");
        else
            benchmark::DoNotOptimize(LoupeImageLoading::oriented(*image, 1));
    }
}
BENCHMARK(BM_FullDecode6000x4000)->Unit(benchmark::kMillisecond);

void BM_DecodeOnly6000x4000(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full.jpg"));
    photoLike(6000, 4000, 3).save(path, "JPEG", 90);
    for (auto _ : state)
        benchmark::DoNotOptimize(PreviewProvider::fullImage(path));
}
BENCHMARK(BM_DecodeOnly6000x4000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tarvo

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
