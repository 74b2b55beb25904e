// Metrics that time one hot primitive each, with no catalogue and no user interface; they create,
// change and remove nothing.

#include "Analysis/Phash.h"
#include "Probe/PerfProbeMetrics.h"
#include "Probe/PerfProbeRunner.h"
#include "Probe/PerfProbeSupport.h"
#include "Scan/Scanner.h"
#include "Store/CacheMaintenance.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/DerivativeStore.h"

#include <cstdint>

namespace tarvo::PerfProbe {
namespace {

// Keeps the compiler from dropping a computation whose result is otherwise unused.
volatile std::int64_t resultSink = 0;

// now() counts seconds, so a difference of 0.25 gives 250.
double millisecondsSince(double start)
{
    return (now() - start) * 1000.0;
}

} // namespace

// Scans the folder and keeps just the asset paths. A failed scan throws, so an empty list means
// the scan worked but found nothing.
QStringList collectRawPaths(const QString& folder)
{
    auto snapshot = Scanner::scanFolderSnapshot(folder);
    if (!snapshot)
        throw ProbeError(QStringLiteral("scanner-id: scanFolder failed for ") + folder);
    QStringList paths;
    paths.reserve(snapshot->assets.size());
    for (const Asset& asset : snapshot->assets)
        paths << asset.url;
    return paths;
}

// Times Scanner::assetId over the corpus paths. The folder scan runs before the clock starts, so
// disk traversal stays out of the figure.
void runScannerId()
{
    const QString corpus = requireCorpus();
    const QStringList paths = collectRawPaths(corpus);
    // Also keeps the per-path division below from dividing by zero.
    if (paths.isEmpty())
        throw ProbeError(QStringLiteral("scanner-id: no RAW files under ") + corpus);
    const double start = now();
    for (const QString& path : paths)
        resultSink = resultSink + Scanner::assetId(path).size();
    const double all = millisecondsSince(start);
    const QString name = QStringLiteral("scanner-id");
    emit(name, QStringLiteral("all-paths"), all);
    emit(name, QStringLiteral("path-count"), static_cast<double>(paths.size()));
    // For example, 200 paths in 50 ms give 0.25 ms per path.
    emit(name, QStringLiteral("per-path"), all / static_cast<double>(paths.size()));
}

// The first call is timed alone and the repeated ones together, since a single warm call may be
// too short to time. The order matters: "cold" covers first-use work only if nothing in the
// process has asked for the root before.
void runCacheRoot()
{
    constexpr int repetitions = 100'000;
    double start = now();
    resultSink = resultSink + DerivativeStore::cacheRoot().size();
    const double cold = millisecondsSince(start);
    start = now();
    for (int i = 0; i < repetitions; ++i)
        resultSink = resultSink + DerivativeStore::cacheRoot().size();
    const double warm = millisecondsSince(start);
    const QString name = QStringLiteral("cache-root");
    emit(name, QStringLiteral("cold"), cold);
    emit(name, QStringLiteral("warm-100k"), warm);
    emit(name, QStringLiteral("warm-per-call"), warm / repetitions);
}

// Only the first statsReadOnly call is timed. The second, untimed one supplies the counts, after
// the traversal figure has been taken.
void runCacheStats()
{
    const CacheMaintenance maintenance(DerivativeStore::cacheRoot(), CacheSizeAccounting::database());
    const double start = now();
    resultSink = resultSink + maintenance.statsReadOnly().dirCount;
    const double traverse = millisecondsSince(start);
    const CacheMaintenance::Stats stats = maintenance.statsReadOnly();
    const QString name = QStringLiteral("cache-stats");
    emit(name, QStringLiteral("traverse"), traverse);
    emit(name, QStringLiteral("dir-count"), static_cast<double>(stats.dirCount));
    // Bytes are divided by 1024 * 1024, so 5,242,880 bytes are reported as 5.
    emit(name, QStringLiteral("total-bytes-mb"), static_cast<double>(stats.totalBytes) / 1'048'576.0);
    emit(name, QStringLiteral("clear-skipped"), 0);
}

// Times Phash::hamming on 256 prepared hash strings, so building the text is not part of the
// figure. Each hash is 16 hexadecimal digits, padded with zeros; the unsigned product wraps at 64
// bits, and because the multiplier is odd, no two values of k give the same hash.
void runPhashHamming()
{
    constexpr int hashCount = 256;
    constexpr int pairs = 1'000'000;
    QStringList hashes;
    hashes.reserve(hashCount);
    for (std::uint64_t k = 0; k < hashCount; ++k)
        hashes << QStringLiteral("%1").arg(k * 0xD1B54A32D192ED03ULL, 16, 16, QLatin1Char('0'));
    const double start = now();
    // Pairs index i with 7 + 3i, both modulo 256: i = 0 compares 0 with 7, i = 100 compares 100
    // with 51. The two indices never meet, because 2i + 7 is odd and so no multiple of 256.
    for (int i = 0; i < pairs; ++i)
        resultSink =
            resultSink + Phash::hamming(hashes.at(i % hashCount), hashes.at((7 + 3 * i) % hashCount));
    const double all = millisecondsSince(start);
    const QString name = QStringLiteral("phash-hamming");
    emit(name, QStringLiteral("1M-pairs"), all);
    // Milliseconds times 1000 are microseconds: 80 ms for the million pairs is 0.08 per pair.
    emit(name, QStringLiteral("per-pair-us"), all * 1000.0 / pairs);
}

} // namespace tarvo::PerfProbe
