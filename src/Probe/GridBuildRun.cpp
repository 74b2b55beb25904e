// The "grid-build" metric: how long a real shoot takes, from the start of the process, to become an
// interactive thumbnail grid. The corpus is scanned, each photo marked by which derivatives the
// real derivative cache already holds (read only: nothing is written to it), loaded into a fresh
// state over a throw-away catalogue and shown in a 1280 x 800 window of the instrumented grid. The
// grid-build probe prints the rows and ends the process with status 0; a deadline of 180 seconds
// ends it with status 1.

#include "Indexer/InteractionMonitor.h"
#include "Probe/GridBuildProbe.h"
#include "Probe/LazyGridInstrumentationShell.h"
#include "Probe/PerfProbeMetrics.h"
#include "Probe/PerfProbeRunner.h"
#include "Probe/PerfProbeSupport.h"
#include "Probe/PipelineBenchmarkSupport.h"
#include "Scan/Scanner.h"
#include "State/AppState.h"
#include "State/ExportController.h"
#include "State/SettingsController.h"
#include "Store/DerivativeKind.h"
#include "Store/DerivativeStore.h"

#include <QApplication>
#include <QFileInfo>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <memory>

namespace tarvo::PerfProbe {
namespace {

constexpr std::chrono::seconds interactiveDeadline{180};
constexpr QSize windowSize{1280, 800};

// Keeps the benchmark's window and state alive while the event loop runs.
struct GridBuildWindowAnchor {
    std::unique_ptr<AppState> state;
    std::unique_ptr<QWidget> window;
    static GridBuildWindowAnchor& shared()
    {
        static GridBuildWindowAnchor anchor;
        return anchor;
    }
};

struct Seeded {
    QList<Asset> assets;
    int warm = 0; // with at least one derivative
};

// Marks each photo by the derivatives the cache holds for it, without writing to the cache: a
// photo with any of them is ready, the others keep the status the scan gave them.
Seeded seedFromDerivativeCache(QList<Asset> assets)
{
    Seeded seeded;
    for (Asset& asset : assets) {
        const auto exists = [&](DerivativeKind kind) {
            return DerivativeStore::isSafeFolderName(asset.id) &&
                   QFileInfo::exists(DerivativeStore::url(asset.id, kind));
        };
        asset.hasGrid = exists(DerivativeKind::grid512);
        asset.hasThumb = exists(DerivativeKind::thumb256);
        asset.hasPreview = exists(DerivativeKind::preview1600);
        asset.isProvisional = false;
        if (*asset.hasGrid || *asset.hasThumb || *asset.hasPreview) {
            asset.status = AssetStatus::ready;
            ++seeded.warm;
        }
    }
    seeded.assets = std::move(assets);
    return seeded;
}

qsizetype readyCount(const QList<Asset>& assets)
{
    return std::count_if(assets.cbegin(), assets.cend(),
                         [](const Asset& asset) { return asset.status == AssetStatus::ready; });
}

} // namespace

void runGridBuild()
{
    const QString corpus = requireCorpus();
    const TempDatabase catalogue = makeTempDatabase();
    if (!GridBuildProbe::isArmed())
        GridBuildProbe::armProcessStart();

    auto snapshot = Scanner::scanFolderSnapshot(corpus);
    if (!snapshot)
        throw ProbeError(snapshot.error().what());
    if (snapshot->assets.isEmpty())
        throw ProbeError(QStringLiteral("grid-build: corpus scan returned 0 assets at ") + corpus);

    const Seeded seeded = seedFromDerivativeCache(snapshot->assets);
    const qsizetype total = seeded.assets.size();
    writeErrorLine(
        QStringLiteral("PERF_PROBE: grid-build warm-seed ready+deriv=%1 pending/no-deriv=%2 total=%3 "
                       "(real derivative cache READ-ONLY; in-memory ready rows, no upsert status wipe)")
            .arg(seeded.warm)
            .arg(total - seeded.warm)
            .arg(total));
    if (seeded.warm == 0)
        writeErrorLine(
            QStringLiteral("PERF_PROBE: WARNING grid-build found 0 warm derivatives \u2014 probe will "
                           "measure RAW fallback (index the corpus once in the real app first)"));

    onMainActorThrowing([&] {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            throw ProbeError(QStringLiteral("grid-build: no widget application to show the grid in"));
        GridBuildWindowAnchor& anchor = GridBuildWindowAnchor::shared();
        anchor.state = std::make_unique<AppState>(catalogue.db, probeDefaults(), std::nullopt,
                                                  InteractionMonitor::shared());
        AppState& state = *anchor.state;
        state.showPhotos(seeded.assets, corpus);
        GridBuildProbe::noteWarmAssetsIfArmed(seeded.assets);
        const QList<Asset>& order = state.applied().items;
        // Harnesses match this text as it stands; it names the loading step by its old name.
        if (order.isEmpty())
            throw ProbeError(QStringLiteral("grid-build: loadForTesting produced empty order"));
        const qsizetype ready = readyCount(order);
        writeErrorLine(QStringLiteral("PERF_PROBE: grid-build published order=%1 status.ready=%2")
                           .arg(order.size())
                           .arg(ready));

        anchor.window = std::make_unique<LazyGridInstrumentationShell>(state, SettingsController::shared(),
                                                                       ExportController::shared());
        QWidget& window = *anchor.window;
        window.setWindowTitle(QStringLiteral("Quaro Select \u2014 grid-build"));
        window.resize(windowSize);
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            window.move(screen->availableGeometry().center() - window.rect().center());
        window.show();
        window.raise();
        window.activateWindow();
        writeErrorLine(QStringLiteral("PERF_PROBE: grid-build hosting impl=lazy order=%1 ready=%2")
                           .arg(order.size())
                           .arg(ready));

        // Also ends a run whose interactive rows are out but whose full ladder has not finished.
        QTimer::singleShot(interactiveDeadline, QCoreApplication::instance(), [] {
            if (!GridBuildProbe::isArmed())
                return;
            writeErrorLine(QStringLiteral("PERF_PROBE: grid-build timed out waiting for interactive (180s)"));
            finishProcess(1);
        });

        QApplication::exec();
        throw ProbeError(QStringLiteral("grid-build: NSApp.run returned without interactive signal"));
    });
}

} // namespace tarvo::PerfProbe
