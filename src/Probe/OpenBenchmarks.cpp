// The open metrics. "open-core" times the core of an open in segments without the open machinery:
// the folder walk, the catalogue merge, and installing the photos in a fresh state until its
// visible order is published. "warm-open-live" times the real open of a folder whose rows are in
// the catalogue already, from the call until the open's first visible order is published.

#include "Indexer/InteractionMonitor.h"
#include "Platform/PerfProbe.h"
#include "Platform/PerfSignpost.h"
#include "Probe/PerfProbeMetrics.h"
#include "Probe/PerfProbeRunner.h"
#include "Probe/PerfProbeSupport.h"
#include "Probe/PipelineBenchmarkSupport.h"
#include "Scan/Scanner.h"
#include "State/AppState.h"
#include "Store/Database.h"

#include <QFile>
#include <QScopeGuard>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tarvo::PerfProbe {
namespace {

// How long warm-open-live waits for the open's first publication, and how often it looks.
constexpr double firstPublishDeadlineSeconds = 180;
constexpr int firstPublishPollMs = 5;

} // namespace

void runOpenCore()
{
    const QString corpus = requireCorpus();
    std::optional<TempDatabase> catalogue;
    try {
        catalogue = makeTempDatabase();
    } catch (const std::exception&) {
        // Without a catalogue the scanned photos are loaded as they are and the merge costs 0.
    }

    PerfSignpost::Interval total = PerfSignpost::begin("open-core.total");
    const auto endTotal = qScopeGuard([&] { PerfSignpost::end("open-core.total", total); });

    double start = now();
    PerfSignpost::Interval scanInterval = PerfSignpost::begin("open-core.scan");
    auto snapshot = Scanner::scanFolderSnapshot(corpus);
    PerfSignpost::end("open-core.scan", scanInterval);
    const double scanMs = elapsedMs(start);
    if (!snapshot)
        throw ProbeError(snapshot.error().what());

    QList<Asset> assets = snapshot->assets;
    double upsertMs = 0;
    if (catalogue) {
        start = now();
        PerfSignpost::Interval upsertInterval = PerfSignpost::begin("open-core.upsert");
        auto stored = catalogue->db->upsert(snapshot->assets);
        PerfSignpost::end("open-core.upsert", upsertInterval);
        upsertMs = elapsedMs(start);
        if (!stored)
            throw ProbeError(stored.error().what());
        assets = std::move(*stored);
    }

    const qsizetype count = assets.size();
    const double firstPublishMs = onMainActor([&] {
        AppState state(nullptr, probeDefaults(), std::nullopt, InteractionMonitor::shared());
        const double t = now();
        PerfSignpost::Interval publish = PerfSignpost::begin("open-core.first-publish");
        state.showPhotos(std::move(assets), corpus);
        PerfSignpost::end("open-core.first-publish", publish);
        return elapsedMs(t);
    });

    const QString name = QStringLiteral("open-core");
    emit(name, QStringLiteral("total"), scanMs + upsertMs + firstPublishMs);
    emit(name, QStringLiteral("scan"), scanMs);
    emit(name, QStringLiteral("upsert"), upsertMs);
    emit(name, QStringLiteral("first-publish"), firstPublishMs);
    emit(name, QStringLiteral("asset-count"), static_cast<double>(count));
}

void runWarmOpenLive()
{
    const QString corpus = requireCorpus();
    const QString dir = makeTempCatalogueFolder();
    const QString path = dir + QStringLiteral("/cull.sqlite");
    writeErrorLine(QStringLiteral("PERF_PROBE_TEMP_DB=") + path);
    writeErrorLine(QStringLiteral("PERF_PROBE_TEMP_DIR=") + dir);

    {
        const QString seedFailed = QStringLiteral("warm-open-live: seed failed: ");
        auto seed = Database::open(path);
        if (!seed)
            throw ProbeError(seedFailed + seed.error().what());
        auto snapshot = Scanner::scanFolderSnapshot(corpus);
        if (!snapshot)
            throw ProbeError(seedFailed + snapshot.error().what());
        auto stored = (*seed)->upsert(snapshot->assets);
        if (!stored)
            throw ProbeError(seedFailed + stored.error().what());
        writeErrorLine(QStringLiteral("PERF_PROBE: warm-open-live seeded %1 rows; closing seed connection")
                           .arg(stored->size()));
    } // the seed connection closes here

    auto opened = Database::open(path);
    if (!opened)
        throw std::runtime_error(opened.error().what().toStdString());
    std::shared_ptr<Database> database = std::move(*opened);

    struct Result {
        double wallMs = 0;
        qsizetype count = 0;
    };
    const Result result = onMainActor([&] {
        const auto disarm = qScopeGuard([] { disarmLiveFirstPublish(); });
        // Released after the result is read; work its open started may still be running then.
        auto state =
            std::make_unique<AppState>(database, probeDefaults(), std::nullopt, InteractionMonitor::shared());
        armLiveFirstPublish(now());
        state->open(corpus);
        const double deadline = now() + firstPublishDeadlineSeconds;
        while (now() < deadline) {
            const std::optional<double> openStart = liveOpenStart();
            const std::optional<double> firstPublish = liveFirstPublishAt();
            if (openStart && firstPublish) {
                // Both times come from one monotonic clock: a publication before the open is a
                // fault of the measurement, never a figure.
                if (*firstPublish < *openStart)
                    throw ProbeError(
                        QStringLiteral("warm-open-live: first order publish noted before the open started"));
                return Result{(*firstPublish - *openStart) * 1000.0, state->applied().items.size()};
            }
            sleepTurningEvents(firstPublishPollMs);
        }
        throw ProbeError(QStringLiteral("warm-open-live: timed out waiting for first order publish (180s)"));
    });

    const QString name = QStringLiteral("warm-open-live");
    emit(name, QStringLiteral("open-to-first-publish"), result.wallMs);
    emit(name, QStringLiteral("asset-count"), static_cast<double>(result.count));
}

} // namespace tarvo::PerfProbe
