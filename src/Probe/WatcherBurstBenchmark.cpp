// The "watcher-burst" metric: how the application copes with a burst of change reports on a
// folder that has not changed. A real state over a throw-away catalogue opens the corpus, waits
// until the open has settled, then gets 20 refresh requests 100 ms apart through the entry point
// the folder watcher's change handler calls; the rows tell how long the burst took to drain, how
// many scans it started and ran at once, how long the state needed after the last request to
// settle, and how many catalogue rows the rescans of the unchanged folder wrote.

#include "Indexer/InteractionMonitor.h"
#include "Platform/PerfProbe.h"
#include "Platform/PerfSignpost.h"
#include "Probe/PerfProbeMetrics.h"
#include "Probe/PerfProbeRunner.h"
#include "Probe/PerfProbeSupport.h"
#include "Probe/PipelineBenchmarkSupport.h"
#include "State/AppState.h"
#include "Store/Database.h"

#include <memory>
#include <optional>

namespace tarvo::PerfProbe {
namespace {

constexpr int burstEvents = 20;
constexpr int burstIntervalMs = 100;
constexpr int settlePollMs = 20;
constexpr int drainPollMs = 50;
constexpr int pauseBeforeBurstMs = 50;
constexpr double openScanLimitSeconds = 180;
constexpr double settleLimitSeconds = 120;
constexpr double drainLimitSeconds = 120;

struct BurstResult {
    double wallMs = 0;
    std::int64_t starts = 0;
    std::int64_t maxParallel = 0;
    double settleMs = 0;
    std::int64_t writes = 0;
};

QString flagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

BurstResult runBurst(const std::shared_ptr<Database>& database, const QString& corpus)
{
    // Indexing ends at once: a refresh request while an open's indexing runs is only marked
    // pending, and the burst is about the watcher's scans.
    FolderSession::Services services{
        .indexRun = [](QList<Asset>, auto, auto) { return QtFuture::makeReadyFuture(); }};
    auto state = std::make_unique<AppState>(database, probeDefaults(), std::nullopt,
                                            InteractionMonitor::shared(), std::move(services));
    state->open(corpus);
    const double openStart = now();
    while (state->isScanning()) {
        if (now() - openStart > openScanLimitSeconds)
            throw ProbeError(QStringLiteral("watcher-burst: timed out waiting for open scan"));
        sleepTurningEvents(settlePollMs);
    }
    const double settleStart = now();
    while (state->session().refreshInFlight() || state->session().refreshPending()) {
        if (now() - settleStart > settleLimitSeconds)
            throw ProbeError(QStringLiteral("watcher-burst: timed out waiting for post-open refresh settle"));
        sleepTurningEvents(settlePollMs);
    }
    sleepTurningEvents(pauseBeforeBurstMs);

    database->resetCumulativeUpsertWriteCount();
    armScanCounters();

    PerfSignpost::Interval burst = PerfSignpost::begin("watcher.scan-burst");
    const double burstStart = now();
    double lastEventAt = burstStart;
    for (int event = 0; event < burstEvents; ++event) {
        PerfSignpost::Interval request = PerfSignpost::begin("watcher.scan");
        state->session().refreshFolder();
        PerfSignpost::end("watcher.scan", request);
        lastEventAt = now();
        if (event + 1 < burstEvents)
            sleepTurningEvents(burstIntervalMs);
    }
    armLiveRefreshSettle(lastEventAt);

    const double drainStart = now();
    for (;;) {
        const ScanCounterSnapshot counters = scanCounterSnapshot();
        if (counters.live == 0 && !state->session().refreshInFlight() && !state->session().refreshPending() &&
            counters.starts >= 1)
            break;
        if (now() - drainStart >= drainLimitSeconds)
            throw ProbeError(QStringLiteral("watcher-burst: drain timeout (120s) \u2014 starts=%1 live=%2 "
                                            "max-parallel=%3 inFlight=%4 pending=%5")
                                 .arg(counters.starts)
                                 .arg(counters.live)
                                 .arg(counters.maxParallel)
                                 .arg(flagText(state->session().refreshInFlight()),
                                      flagText(state->session().refreshPending())));
        sleepTurningEvents(drainPollMs);
    }
    // The drain as this benchmark observed it is the settle time, whatever the state noted earlier.
    noteLiveRefreshSettledIfArmed();
    const double burstEnd = now();
    PerfSignpost::end("watcher.scan-burst", burst);

    const ScanCounterSnapshot counters = scanCounterSnapshot();
    // The settle was noted just above, after the last request on the same clock: a missing
    // interval means the clock ran backwards, and a figure of 0 would pass for a real one.
    const std::optional<double> settleMs = liveRefreshSettleWallMs();
    disarmLiveRefreshSettle();
    disarmScanCounters();
    if (!settleMs)
        throw ProbeError(QStringLiteral("watcher-burst: the settle was noted before the last request"));
    const std::int64_t writes = database->cumulativeUpsertWriteCount();
    state.reset();
    return {(burstEnd - burstStart) * 1000.0, counters.starts, counters.maxParallel, *settleMs, writes};
}

} // namespace

void runWatcherBurst()
{
    const QString corpus = requireCorpus();
    const TempDatabase catalogue = makeTempDatabase();
    const BurstResult result = onMainActor([&] { return runBurst(catalogue.db, corpus); });

    const QString name = QStringLiteral("watcher-burst");
    emit(name, QStringLiteral("wall"), result.wallMs);
    emit(name, QStringLiteral("scans-started"), static_cast<double>(result.starts));
    emit(name, QStringLiteral("max-parallel"), static_cast<double>(result.maxParallel));
    emit(name, QStringLiteral("events"), burstEvents);
    emit(name, QStringLiteral("last-event-to-settle"), result.settleMs);
    emit(name, QStringLiteral("noop-upsert-writes"), static_cast<double>(result.writes));
    emit(name, QStringLiteral("noop-aggregate-writes"), static_cast<double>(result.writes));
}

} // namespace tarvo::PerfProbe
