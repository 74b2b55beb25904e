// The "cache-clear" metric: the derivative cache's maintenance on a synthetic cache of its own,
// each receipt timed: rebuilding the manifest from disk, statistics on a valid and on an invalid
// manifest, the background rebuild the invalid one starts, clearing the whole cache and the
// background deletion the clear leaves behind. On the way it checks that statistics on an invalid
// manifest answer at once as pending, that the rebuild converges to the true folder count, and
// that the cleared root exists and is empty. Everything lives in a fixture folder in the temporary
// folder and a throw-away catalogue, both removed at the end, however the run ends.

#include "Platform/DecimalText.h"
#include "Probe/PerfProbeMetrics.h"
#include "Probe/PerfProbeRunner.h"
#include "Probe/PerfProbeSupport.h"
#include "Probe/PipelineBenchmarkSupport.h"
#include "Store/CacheMaintenance.h"
#include "Store/CacheManifestRebuildFlight.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/Database.h"
#include "Store/DerivativeStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

#include <optional>
#include <stdexcept>

namespace tarvo::PerfProbe {
namespace {

constexpr std::int64_t defaultFolderCount = 400;
constexpr qsizetype fixtureFileBytes = 4096;
constexpr double invalidStatsGateMs = 100;
constexpr double rebuildLimitSeconds = 120;
constexpr double backgroundDeleteLimitSeconds = 60;
constexpr int backgroundDeletePollMs = 10;

void writeFixtureFile(const QString& path, char fill)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QByteArray(fixtureFileBytes, fill)) != fixtureFileBytes)
        throw std::runtime_error("could not write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
}

// N asset folders "asset-00000" … with three files of 4,096 bytes each, every byte i mod 256.
void makeFixtureCache(const QString& root, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i) {
        const QString folder = root + QStringLiteral("/asset-%1").arg(i, 5, 10, QLatin1Char('0'));
        if (!QDir().mkpath(folder))
            throw std::runtime_error("could not create the folder " + folder.toStdString());
        const auto fill = static_cast<char>(i % 256);
        for (const char* name : {"preview.jpg", "thumb.jpg", "grid.jpg"})
            writeFixtureFile(folder + u'/' + QLatin1StringView(name), fill);
    }
}

template <class F> double timed(F&& step)
{
    const double start = now();
    std::forward<F>(step)();
    return elapsedMs(start);
}

} // namespace

void runCacheClear()
{
    const QString fixture = QDir::tempPath() + QStringLiteral("/tarvo-cache-clear-") + upperUUID();
    const QString root = fixture + QStringLiteral("/derivatives");
    if (DerivativeStore::isForbiddenProbeDerivRoot(root) ||
        DerivativeStore::isForbiddenProbeDerivRoot(fixture))
        throw ProbeError(
            QStringLiteral("cache-clear: fixture path refused (inside Application Support/Tarvo)"));
    const std::int64_t count =
        DecimalText::environmentInteger("TARVO_CACHE_CLEAR_N").value_or(defaultFolderCount);
    if (count < 0)
        throw ProbeError(
            QStringLiteral("cache-clear: TARVO_CACHE_CLEAR_N must be 0 or more (got %1)").arg(count));

    // Undone in reverse order on every way out: the accounting catalogue, its folder, the fixture.
    const auto removeFixture = qScopeGuard([&] { QDir(fixture).removeRecursively(); });
    std::optional<QString> catalogueFolder;
    const auto removeCatalogue = qScopeGuard([&] {
        if (catalogueFolder) {
            CacheSizeAccounting::setDatabase(nullptr);
            QDir(*catalogueFolder).removeRecursively();
        }
    });

    if (!QDir().mkpath(root))
        throw std::runtime_error("could not create the folder " + root.toStdString());
    makeFixtureCache(root, count);

    const TempDatabase catalogue = makeTempDatabase();
    catalogueFolder = catalogue.dir;
    CacheSizeAccounting::setDatabase(catalogue.db);
    const CacheMaintenance maintenance(root, catalogue.db);

    const double rebuildMs = timed([&] { (void)maintenance.rebuildManifestFromDiskReportingApply(); });

    std::optional<CacheMaintenance::Stats> valid;
    const double validMs = timed([&] { valid = maintenance.quickStats(); });
    if (!valid)
        throw ProbeError(QStringLiteral("cache-clear: manifest unexpectedly invalid after rebuild"));

    if (auto invalidated = catalogue.db->invalidateCacheManifest(); !invalidated)
        throw ProbeError(invalidated.error().what());

    CacheMaintenance::Stats pending;
    const double invalidMs = timed([&] { pending = maintenance.stats(); });
    if (!pending.manifestPending)
        throw ProbeError(
            QStringLiteral("cache-clear: stats() on an invalid manifest must be manifestPending"));
    if (invalidMs >= invalidStatsGateMs)
        throw ProbeError(QStringLiteral("cache-clear: invalid-manifest stats receipt ") +
                         QString::fromLatin1(DecimalText::fixed(invalidMs, 3)) +
                         QStringLiteral("ms breaches the <100ms gate"));

    const double convergedMs = timed([&] {
        if (!CacheManifestRebuildFlight::waitIdle(root, rebuildLimitSeconds))
            throw ProbeError(
                QStringLiteral("cache-clear: background manifest rebuild did not converge in 120s"));
        const std::optional<CacheMaintenance::Stats> converged = maintenance.quickStats();
        if (!converged || converged->dirCount != count) {
            const std::optional<CacheMaintenance::Stats> again = maintenance.quickStats();
            throw ProbeError(QStringLiteral("cache-clear: converged manifest dirCount %1 != %2")
                                 .arg(again ? again->dirCount : -1)
                                 .arg(count));
        }
    });

    std::optional<QString> pendingDelete;
    const double receiptMs = timed([&] {
        auto cleared = maintenance.clearAll();
        if (!cleared)
            throw ProbeError(cleared.error().what());
        pendingDelete = cleared->pendingDeleteURL;
    });

    const CacheMaintenance::Stats after = maintenance.stats();
    if (after.dirCount != 0 || !QFileInfo::exists(root))
        throw ProbeError(QStringLiteral("cache-clear: post-receipt root not a consistent empty cache"));

    const double backgroundDeleteMs = timed([&] {
        if (pendingDelete) {
            const double start = now();
            while (QFileInfo::exists(*pendingDelete) && now() - start < backgroundDeleteLimitSeconds)
                QThread::msleep(backgroundDeletePollMs);
            if (QFileInfo::exists(*pendingDelete))
                QDir(*pendingDelete).removeRecursively();
        }
        CacheMaintenance::sweepClearingSiblingsNow(fixture);
    });

    const QString name = QStringLiteral("cache-clear");
    emit(name, QStringLiteral("receipt"), receiptMs);
    emit(name, QStringLiteral("background-delete"), backgroundDeleteMs);
    emit(name, QStringLiteral("fixture-dirs"), static_cast<double>(count));
    emit(name, QStringLiteral("post-dir-count"), static_cast<double>(after.dirCount));
    emit(name, QStringLiteral("manifest-rebuild"), rebuildMs);
    emit(name, QStringLiteral("stats-receipt-valid"), validMs);
    emit(name, QStringLiteral("stats-receipt-invalid"), invalidMs);
    emit(name, QStringLiteral("rebuild-converged"), convergedMs);
}

} // namespace tarvo::PerfProbe
