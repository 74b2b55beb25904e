// Indexing throughput and cost. Makes a shoot of DNG-style files (6000x4000, a full-size JPEG
// preview of 2-4 MB beside a small CFA image) and plain JPEGs of the same size, warms the page
// cache, then, in one run:
//   (a) TurboJPEG alone decodes every file's JPEG on one thread (CPU time each) at the DCT scale the
//       indexer decodes it at, the smallest that still covers the 1600-pixel preview;
//   (b) a cold catalogue scans the folder and the indexer indexes every photo at its ceiling.
// Reported: photos per second and CPU milliseconds per photo of (b), the mean decode of (a),
// and the peak resident set. Targets: CPU per photo <= 1.3 x decode; at least 80 photos per
// second at a ceiling of 6 workers; peak resident set under 1.5 GB.
//
//   bench_index [--photos N | --dng N --jpeg N] [--dir DIR] [--keep] [--profile N]
// Defaults: 200 DNG-style files, 100 JPEGs, a fresh folder under the temporary folder. --photos N
// makes N photos, two thirds of them DNG-style: --photos 2000 is the run whose peak resident set
// counts (about 7 GB of disk while it runs; the folder is removed afterwards).
// --profile N indexes the first DNG-style file and the first JPEG N times each on one thread
// instead of the run, so that a profiler (perf record) sees one photo's path alone.

#include "RAW/DngFixture.h"

#include "Analysis/Phash.h"
#include "Analysis/Sharpness.h"
#include "Analysis/SubjectRegion.h"
#include "Indexer/DerivativeEncoder.h"
#include "Indexer/Indexer.h"
#include "Indexer/PreviewPlanes.h"
#include "Platform/ImageIO/JpegCodec.h"
#include "RAW/PreviewProvider.h"
#include "Scan/ScanMergeService.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/Database.h"
#include "Store/DerivativeStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QStorageInfo>

#include <turbojpeg.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace tarvo;

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double peakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Starts the peak resident set (what getrusage reports as ru_maxrss) again from what is resident
// now, so the peak that follows is the indexing's and not the making of the shoot's.
bool restartPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Thread CPU time of each step of one photo's indexing, done one after another on this thread, on
// the path the indexer takes: the JPEG's planes when it can, else a colour decode.
void printBreakdown(const QString& path, const QString& scratch)
{
    double mark = threadCpuSeconds();
    auto step = [&](const char* name) {
        const double now = threadCpuSeconds();
        std::printf("  %-22s %7.1f ms\n", name, (now - mark) * 1000);
        mark = threadCpuSeconds();
    };
    std::printf("one photo, step by step (%s):\n", qPrintable(QFileInfo(path).fileName()));
    auto source = PreviewProvider::makeSource(path);
    if (!source)
        return;
    (void)PreviewProvider::readExif(*source);
    step("open + metadata");
    QImage analysed;
    auto encode = [&](const auto& pixels) {
        if (const auto file = DerivativeEncoder::encodeJPEGToTemporary(pixels, scratch, Indexer::jpegQuality))
            QFile::remove(*file);
    };
    if (const auto decoded = PreviewProvider::thumbnailPlanes(*source, Indexer::previewMaxPixel)) {
        step("decode JPEG planes");
        const auto upright =
            PreviewPlanes::oriented(PreviewPlanes::reduced420(*decoded, Indexer::previewMaxPixel),
                                    PreviewProvider::displayOrientation(*source));
        const auto grid = PreviewPlanes::reduced420(upright, Indexer::gridMaxPixel);
        const auto thumb = PreviewPlanes::reduced420(grid, Indexer::thumbMaxPixel);
        step("reduce 1600, 512, 256");
        for (const auto* planes : {&upright, &grid, &thumb})
            encode(*planes);
        analysed = upright.y;
    } else {
        const auto preview = PreviewProvider::thumbnail(*source, Indexer::previewMaxPixel);
        if (!preview)
            return;
        step("decode + reduce 1600");
        const auto grid = PreviewProvider::downscaled(*preview, Indexer::gridMaxPixel);
        const auto thumb = PreviewProvider::downscaled(*preview, Indexer::thumbMaxPixel);
        step("reduce 512 + 256");
        for (const QImage* image : {&*preview, &*grid, &*thumb})
            encode(*image);
        analysed = *preview;
    }
    step("encode 3 JPEGs + write");
    const auto objects = SubjectRegion::salientObjects(analysed).result();
    step("subject region");
    const ImageDims dims{analysed.width(), analysed.height()};
    auto region = SubjectRegion::pixelRect(objects, dims);
    if (!region)
        region = SubjectRegion::centerRegion(dims);
    (void)Sharpness::computeSharpness(analysed, region, Sharpness::blurThresholdRaw);
    step("sharpness");
    (void)Phash::dhash(analysed);
    step("difference hash");
}

QString two(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int dngCount = 200, jpegCount = 100;
    QString dir;
    bool keep = false;
    int profileRepeats = 0;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--photos" && i + 1 < args.size()) {
            const int total = args[++i].toInt();
            dngCount = (total * 2 + 2) / 3;
            jpegCount = total - dngCount;
        } else if (args[i] == u"--dng" && i + 1 < args.size())
            dngCount = args[++i].toInt();
        else if (args[i] == u"--jpeg" && i + 1 < args.size())
            jpegCount = args[++i].toInt();
        else if (args[i] == u"--dir" && i + 1 < args.size())
            dir = args[++i];
        else if (args[i] == u"--keep")
            keep = true;
        else if (args[i] == u"--profile" && i + 1 < args.size())
            profileRepeats = args[++i].toInt();
        else {
            std::fprintf(
                stderr,
                "usage: bench_index [--photos N | --dng N --jpeg N] [--dir DIR] [--keep] [--profile N]\n");
            return 2;
        }
    }
    if (dir.isEmpty())
        dir = QDir::tempPath() +
              QStringLiteral("/tarvo-bench-index-%1").arg(QCoreApplication::applicationPid());
    const QString shoot = dir + QStringLiteral("/shoot");
    QDir(dir).removeRecursively();
    QDir().mkpath(shoot);

    // About 3.2 MB per file; refuse to fill the disk.
    const qint64 needed = qint64(dngCount + jpegCount) * 3'500'000 * 2;
    if (QStorageInfo(dir).bytesAvailable() < needed) {
        std::fprintf(stderr, "not enough free disk under %s (%lld MB needed)\n", qPrintable(dir),
                     needed >> 20);
        return 1;
    }

    // A few distinct full-size previews, reused round-robin; each file still gets its own
    // capture time, so the catalogue and grouping see a real shoot.
    std::printf("making %d DNG-style files and %d JPEGs in %s ...\n", dngCount, jpegCount, qPrintable(shoot));
    std::fflush(stdout);
    constexpr int textures = 6;
    std::vector<QImage> images;
    std::vector<QByteArray> jpegs;
    int quality = 92;
    for (int t = 0; t < textures; ++t) {
        images.push_back(test::texturedImage({6000, 4000}, quint32(11 + t)));
        QByteArray jpeg;
        for (int q = quality; q > 30; q -= 4) {
            jpeg = test::encodeJpeg(images.back(), q);
            if (jpeg.size() <= 3'200'000) {
                quality = q;
                break;
            }
        }
        jpegs.push_back(jpeg);
    }
    std::vector<QByteArray> previewBytes; // the JPEG each file carries, for the bare decode
    for (int i = 0; i < dngCount; ++i) {
        test::DngSpec spec;
        spec.rawSize = {6000, 24}; // small CFA image beside the full-size preview
        spec.preview = images[size_t(i % textures)];
        spec.jpegQuality = quality;
        spec.iso = 200;
        spec.dateTimeOriginal = QStringLiteral("2024:05:17 10:%1:%2").arg(two(i / 60 % 60), two(i % 60));
        const QByteArray file = test::makeDng(spec);
        if (!writeBytes(shoot + QStringLiteral("/DSC_%1.dng").arg(i, 4, 10, QLatin1Char('0')), file))
            return 1;
        previewBytes.push_back(jpegs[size_t(i % textures)]);
    }
    for (int i = 0; i < jpegCount; ++i) {
        const QByteArray& jpeg = jpegs[size_t(i % textures)];
        if (!writeBytes(shoot + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')), jpeg))
            return 1;
        previewBytes.push_back(jpeg);
    }
    images.clear();
    std::printf("preview JPEG 6000x4000 at quality %d: %.2f to %.2f MB\n", quality,
                double(std::ranges::min(jpegs, {}, &QByteArray::size).size()) / 1e6,
                double(std::ranges::max(jpegs, {}, &QByteArray::size).size()) / 1e6);

    // Warm page cache: read every file once.
    for (const QString& name : QDir(shoot).entryList(QDir::Files)) {
        QFile file(shoot + u'/' + name);
        if (file.open(QIODevice::ReadOnly))
            while (!file.read(1 << 20).isEmpty()) {
            }
    }

    // (a) TurboJPEG alone, each file's JPEG once, at the indexer's scale.
    const QSize scaled = imageio::jpegSizeCovering({6000, 4000}, Indexer::previewMaxPixel);
    const int sw = scaled.width();
    const int sh = scaled.height();
    tjhandle handle = tjInitDecompress();
    std::vector<unsigned char> pixels(size_t(sw) * sh * 4);
    double decodeCpu = 0;
    for (const QByteArray& jpeg : previewBytes) {
        const double start = threadCpuSeconds();
        if (tjDecompress2(handle, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                          static_cast<unsigned long>(jpeg.size()), pixels.data(), sw, sw * 4, sh, TJPF_BGRX,
                          0) != 0) {
            std::fprintf(stderr, "bare decode failed: %s\n", tjGetErrorStr2(handle));
            return 1;
        }
        decodeCpu += threadCpuSeconds() - start;
    }
    tjDestroy(handle);
    pixels = {};

    // (c) The same decodes spread over as many threads as the indexer's ceiling: what this
    // machine delivers in parallel right now (a busy machine scales far below linearly).
    const int ceiling = Indexer::maxInFlight();
    std::atomic<std::size_t> nextDecode = 0;
    QElapsedTimer parallelWall;
    const double parallelCpuStart = processCpuSeconds();
    parallelWall.start();
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < ceiling; ++t)
            threads.emplace_back([&] {
                tjhandle h = tjInitDecompress();
                std::vector<unsigned char> out(size_t(sw) * sh * 4);
                for (std::size_t i; (i = nextDecode++) < previewBytes.size();)
                    tjDecompress2(h, reinterpret_cast<const unsigned char*>(previewBytes[i].constData()),
                                  static_cast<unsigned long>(previewBytes[i].size()), out.data(), sw, sw * 4,
                                  sh, TJPF_BGRX, 0);
                tjDestroy(h);
            });
    }
    const double parallelDecodesPerSecond =
        double(previewBytes.size()) / (double(parallelWall.nsecsElapsed()) / 1e9);
    const double parallelDecodeMs =
        (processCpuSeconds() - parallelCpuStart) / double(previewBytes.size()) * 1000;
    previewBytes.clear();
    const int photos = dngCount + jpegCount;
    const double decodeMs = decodeCpu / photos * 1000;

    // (b) cold catalogue, scan, index at the ceiling.
    DerivativeStore::configureCacheRoot(dir + QStringLiteral("/derivatives"));
    // Twice each: the first call of a decoder also pays for loading and setting it up.
    for (int round = 0; round < 2; ++round) {
        if (dngCount > 0)
            printBreakdown(shoot + QStringLiteral("/DSC_0000.dng"),
                           dir + QStringLiteral("/derivatives/scratch"));
        if (jpegCount > 0)
            printBreakdown(shoot + QStringLiteral("/IMG_0000.jpg"),
                           dir + QStringLiteral("/derivatives/scratch"));
    }
    QDir(dir + QStringLiteral("/derivatives/scratch")).removeRecursively();
    auto opened = Database::open(dir + QStringLiteral("/cull.sqlite"));
    if (!opened) {
        std::fprintf(stderr, "catalogue: %s\n", qPrintable(opened.error().what()));
        return 1;
    }
    const std::shared_ptr<Database> database = *opened;
    CacheSizeAccounting::setDatabase(database);
    const auto merged = ScanMergeService().scanAndUpsert(shoot, database.get(), false);
    if (!merged.scanned || merged.scanned->size() != photos) {
        std::fprintf(stderr, "scan found %lld of %d photos\n",
                     merged.scanned ? qlonglong(merged.scanned->size()) : 0LL, photos);
        return 1;
    }

    if (profileRepeats > 0) {
        for (const char* suffix : {".dng", ".jpg"}) {
            const auto first = std::ranges::find_if(
                *merged.scanned, [&](const Asset& a) { return a.filename.endsWith(QLatin1String(suffix)); });
            if (first == merged.scanned->end())
                continue;
            const double start = threadCpuSeconds();
            for (int i = 0; i < profileRepeats; ++i)
                (void)Indexer::process(*first, *database);
            const double eachMs = (threadCpuSeconds() - start) / profileRepeats * 1000;
            std::printf("profile        %s indexed %d times: %.1f ms CPU each on this thread (%.2f x the "
                        "bare decode)\n",
                        qPrintable(first->filename), profileRepeats, eachMs, eachMs / decodeMs);
        }
        if (!keep)
            QDir(dir).removeRecursively();
        return 0;
    }

    int ready = 0, failed = 0;
    Indexer indexer(database);
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    const double setupPeakMB = peakResidentMB();
    const bool peakRestarted = restartPeakResident();
    QElapsedTimer wall;
    const double cpuStart = processCpuSeconds();
    wall.start();
    watcher.setFuture(
        indexer.index(*merged.scanned,
                      [&](const Asset& a) { (a.status == AssetStatus::ready ? ready : failed) += 1; }, {}));
    if (!watcher.isFinished())
        loop.exec();
    QCoreApplication::processEvents();
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpuMs = (processCpuSeconds() - cpuStart) / photos * 1000;

    const int workers = Indexer::maxInFlight();
    const double throughput = photos / seconds;
    constexpr double throughputTarget = 80; // photos per second at a ceiling of 6 workers
    constexpr double ratioTarget = 1.3;
    std::printf("indexed %d photos (%d ready, %d failed) with %d workers in %.2f s\n", photos, ready, failed,
                workers, seconds);
    std::printf("throughput     %.1f photos/s   (target >= %.0f photos/s with 6 workers: %s)\n", throughput,
                throughputTarget,
                workers != 6                     ? "not comparable"
                : throughput >= throughputTarget ? "met"
                                                 : "MISSED");
    std::printf("CPU per photo  %.1f ms         (TurboJPEG decode at %dx%d %.1f ms; ratio %.2f, target <= "
                "%.1f: %s)\n",
                cpuMs, sw, sh, decodeMs, cpuMs / decodeMs, ratioTarget,
                cpuMs <= ratioTarget * decodeMs ? "met" : "MISSED");
    std::printf(
        "machine check  TurboJPEG at %dx%d alone on %d threads: %.1f decodes/s (linear would be %.1f), "
        "%.1f ms CPU each\n",
        sw, sh, ceiling, parallelDecodesPerSecond, ceiling / (decodeMs / 1000), parallelDecodeMs);
    std::printf("               the run indexed %.2f photos for each of those decodes\n",
                throughput / parallelDecodesPerSecond);
    if (peakRestarted)
        std::printf("peak RSS       %.0f MB while indexing (target < 1500 MB: %s); %.0f MB while making the "
                    "shoot\n",
                    peakResidentMB(), peakResidentMB() < 1500 ? "met" : "MISSED", setupPeakMB);
    else
        std::printf("peak RSS       %.0f MB, the making of the shoot included\n", peakResidentMB());
    if (!keep)
        QDir(dir).removeRecursively();
    return ready == photos ? 0 : 1;
}
