// The loupe's stepping path: the next photo's preview from the loupe cache until the surface has
// painted it (target under 8 ms), the first image from a 1600-pixel "preview.jpg" on disk (under
// 25 ms), and the full decode of a 6000 × 4000 JPEG with its orientation (under 150 ms), and the
// resident memory after stepping through 50 photos at full resolution.
//
// The full image is also timed next to TurboJPEG's own full-size decode of the same file into a
// buffer it reuses, the library's floor (target: at most 1.2 times that), for two files: the
// synthetic image of gradients and random blocks, slow to entropy-decode, and an ordinary photo,
// smooth with fine grain, where the decoder is several times faster and the rest of the path
// shows.

#include "Imaging/LoupeImageSources.h"
#include "Platform/LoupeProbe.h"
#include "RAW/PreviewProvider.h"
#include "Store/DerivativeStore.h"
#include "Views/Loupe/ZoomableImageView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <turbojpeg.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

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
    services.sources.uprightFullImage = [](const QString&, int) {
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
        LoupeImageSources::Image image = LoupeImageLoading::decodePhaseA(asset);
        if (!image)
            state.SkipWithError("preview.jpg did not decode");
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_FirstImageFromPreviewOnDisk)->Unit(benchmark::kMillisecond);

// The two files of the comparison below (the noise image also serves the decode cases), made once.
const QString& comparisonFile(bool ordinary);

// What the loupe's full-resolution phase asks of the image layer: the file read, decoded and
// turned upright; over the noise image (0), the ordinary photo (1) and the ordinary photo taken
// with the camera on its side (2, orientation 6: a quarter turn of the whole image).
void BM_FullDecode6000x4000(benchmark::State& state)
{
    const QString& path = comparisonFile(state.range(0) != 0);
    const int orientation = state.range(0) == 2 ? 6 : 1;
    // Stepping through photos, the decode memory is the last image's (so is the floor's buffer
    // below); the very first full image of a session alone maps it fresh.
    benchmark::DoNotOptimize(LoupeImageLoading::decodeUprightFullImage(path, orientation));
    for (auto _ : state) {
        ImageLoad image = LoupeImageLoading::decodeUprightFullImage(path, orientation);
        if (!image.isLoaded())
            state.SkipWithError("the JPEG did not decode");
        benchmark::DoNotOptimize(image);
    }
    state.SetLabel(state.range(0) == 2   ? "ordinary photo, turned upright"
                   : state.range(0) == 1 ? "ordinary photo"
                                         : "noise image");
}
BENCHMARK(BM_FullDecode6000x4000)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_DecodeOnly6000x4000(benchmark::State& state)
{
    const QString& path = comparisonFile(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(PreviewProvider::fullImage(path));
}
BENCHMARK(BM_DecodeOnly6000x4000)->Unit(benchmark::kMillisecond);

// An ordinary photo as far as the decoder is concerned: smooth tones (sky, skin, out-of-focus
// background) with sensor grain of a level or two, saved as a camera saves it.
QImage ordinaryPhoto(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    quint32 grain = 12345;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const double fy = double(y) / h;
        for (int x = 0; x < w; ++x) {
            const double fx = double(x) / w;
            grain = grain * 1664525u + 1013904223u;
            const int g = int(grain >> 30) - 2; // -2 ... 1
            const double shade =
                0.5 + 0.25 * std::sin(6.0 * fx + 2.0 * fy) + 0.15 * std::cos(9.0 * fy - 3.0 * fx);
            const int r = std::clamp(int(255 * shade * (0.9 + 0.1 * fx)) + g, 0, 255);
            const int gr = std::clamp(int(230 * shade) + g, 0, 255);
            const int b = std::clamp(int(200 * (1.0 - shade * 0.6) + 30 * fy) + g, 0, 255);
            row[x] = qRgb(r, gr, b);
        }
    }
    return image;
}

const QString& comparisonFile(bool ordinary)
{
    static QTemporaryDir dir;
    static const QString noise = [] {
        const QString path = dir.filePath(QStringLiteral("noise.jpg"));
        photoLike(6000, 4000, 3).save(path, "JPEG", 90);
        return path;
    }();
    static const QString photo = [] {
        const QString path = dir.filePath(QStringLiteral("ordinary.jpg"));
        ordinaryPhoto(6000, 4000).save(path, "JPEG", 90);
        return path;
    }();
    return ordinary ? photo : noise;
}

std::int64_t residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

// Stepping through 50 photos in the loupe, each shown at full resolution before the next (every
// other one taken on its side): the resident memory afterwards and at its peak (target: under
// 1.5 GB). The photos are links to the one ordinary 6000 × 4000 file, so the disk holds it once.
void BM_StepThroughFullImages(benchmark::State& state)
{
    constexpr int photos = 50;
    QTemporaryDir dir;
    const QByteArray source = QFile::encodeName(comparisonFile(true));
    std::vector<Asset> assets;
    for (int i = 0; i < photos; ++i) {
        const QString path = dir.filePath(QStringLiteral("DSC_%1.JPG").arg(i, 4, 10, QChar(u'0')));
        if (::link(source.constData(), QFile::encodeName(path).constData()) != 0 &&
            !QFile::copy(comparisonFile(true), path)) {
            state.SkipWithError("cannot make the photos");
            return;
        }
        Asset asset = assetFor(QStringLiteral("step%1").arg(i), path);
        asset.orientation = i % 2 ? 6 : 1;
        assets.push_back(asset);
    }
    LoupePreviewCache cache(LoupeProbe::cacheCapacity());
    ZoomableImageCoordinator::Services services;
    services.cache = &cache;
    services.animates = false;
    // The first image as the camera file gives it, without writing derivatives for these photos.
    services.sources.phaseA = [](const Asset& asset) {
        return PreviewProvider::thumbnail(asset.url, LoupeImageLoading::previewEdge);
    };
    services.sources.prefetch = [](const Asset&) -> LoupeImageSources::Image {
        return std::unexpected(ImageError{ImageError::Code::noPreview, {}});
    };
    ZoomableImageView view(true, false, services);
    view.resize(1440, 900);
    view.show();
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        for (const Asset& asset : assets) {
            ZoomableImageInputs inputs;
            inputs.asset = asset;
            view.setInputs(inputs);
            view.coordinator().ensureFullImage(ZoomTaskPriority::userInitiated);
            // Shown at full resolution: this photo's full image applied (the flag is reset per photo).
            const auto shown = [&] {
                return view.coordinator().fullLoaded() && view.coordinator().showsFullImage();
            };
            QDeadlineTimer deadline(30'000);
            while (!shown() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!shown()) {
                state.SkipWithError("a full image did not arrive");
                return;
            }
            view.render(&target);
        }
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["rss_MB"] = double(residentBytes()) / (1024.0 * 1024.0);
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
    state.SetLabel("50 photos at full resolution");
}
BENCHMARK(BM_StepThroughFullImages)->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor: TurboJPEG alone, the file already in memory, into one buffer it reuses.
void BM_TurboJPEGFullSize(benchmark::State& state)
{
    QFile file(comparisonFile(state.range(0) != 0));
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no file");
        return;
    }
    const QByteArray jpeg = file.readAll();
    tjhandle handle = tjInitDecompress();
    std::vector<unsigned char> pixels(std::size_t(6000) * 4000 * 4);
    for (auto _ : state) {
        if (tjDecompress2(handle, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                          static_cast<unsigned long>(jpeg.size()), pixels.data(), 6000, 6000 * 4, 4000,
                          TJPF_BGRX, 0) != 0)
            state.SkipWithError("TurboJPEG failed");
        benchmark::DoNotOptimize(pixels.data());
    }
    tjDestroy(handle);
    state.SetLabel(state.range(0) ? "ordinary photo" : "noise image");
}
BENCHMARK(BM_TurboJPEGFullSize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
