// The "indexer-ab" metric: the indexing core on a sample of real camera files (capture metadata,
// the three derivatives, the analysis and the catalogue writes), without the window's state and
// without publishing anything. It indexes into a throw-away catalogue and a derivative root that
// TARVO_DERIV_ROOT names, and refuses to start when that root could be the user's live cache. One
// run measures one configuration; an A/B comparison is two runs side by side, shown to have
// indexed the same frames by the sample fingerprint each prints.

#include "Indexer/Indexer.h"
#include "Platform/DecimalText.h"
#include "Platform/LiveCSVSink.h"
#include "Probe/PerfProbeMetrics.h"
#include "Probe/PerfProbeRunner.h"
#include "Probe/PerfProbeSupport.h"
#include "Probe/PipelineBenchmarkSupport.h"
#include "Scan/Scanner.h"
#include "State/AppState.h"
#include "Store/CacheStatePaths.h"
#include "Store/Database.h"
#include "Store/DerivativeKind.h"
#include "Store/DerivativeStore.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tarvo::PerfProbe {
namespace {

constexpr std::int64_t defaultSampleSize = 2000;
constexpr qsizetype presenceSampleSize = 32;

// Roots are compared with every symbolic link resolved and the path cleaned.
QString comparableRoot(const QString& path)
{
    // Both sides of each root comparison below pass through here, so two spellings of one folder
    // compare equal as plain strings.
    return CacheStatePaths::standardized(CacheStatePaths::resolvingSymlinks(path));
}

void writeMarker(const QString& path)
{
    // QSaveFile puts the file in place only on commit, so a failed open or write leaves no partial
    // marker. The conditions stop at the first failure, whose error string is then reported.
    QSaveFile marker(path);
    if (!marker.open(QIODevice::WriteOnly) || marker.write("indexer-ab containment marker\n") < 0 ||
        !marker.commit())
        throw std::runtime_error("could not write " + path.toStdString() + ": " +
                                 marker.errorString().toStdString());
}

} // namespace

// Runs in a fixed order: settle and check the derivative root, scan and reset the sample, store
// it, print its fingerprint, time the indexer, then check where the output went before any metric
// is emitted. Each failed check throws, so a run that stops early reports no timings.
void runIndexerAB()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const bool full = environment.value(QStringLiteral("TARVO_INDEX_AB_FULL")) == u"1";
    const std::int64_t size = DecimalText::parseInteger(environment.value(QStringLiteral("TARVO_INDEX_AB_N")))
                                  .value_or(defaultSampleSize);
    const QString rootVariable = environment.value(QStringLiteral("TARVO_DERIV_ROOT"));
    if (rootVariable.isEmpty())
        throw ProbeError(
            QStringLiteral("indexer-ab: TARVO_DERIV_ROOT is required (temp derivative root \u2014 "
                           "containment; never write the live Application Support cache)"));
    const QString root = comparableRoot(LiveCSVSink::expandTilde(rootVariable));
    // Tested on the resolved path, so a link leading into the live cache is refused too, and
    // before mkpath, so a refused root is not created.
    if (DerivativeStore::isForbiddenProbeDerivRoot(root))
        throw ProbeError(
            QStringLiteral("indexer-ab: TARVO_DERIV_ROOT refused \u2014 path is inside Application "
                           "Support/Tarvo (") +
            root + QStringLiteral("). Use a temp directory only."));
    const QString corpus = requireCorpus();
    if (!QDir().mkpath(root))
        throw std::runtime_error("could not create the folder " + root.toStdString());

    writeErrorLine(QStringLiteral("PERF_PROBE_LIVE_DERIV_ROOT=") + CacheStatePaths::stateDerivativesRoot());
    writeErrorLine(QStringLiteral("PERF_PROBE_DERIV_ROOT=") + root);
    writeErrorLine(QStringLiteral("PERF_PROBE_SCOPE=indexer-core "
                                  "(materializeIndexingWork\u2192Indexer.index; runIndexingPrepared/publish "
                                  "EXCLUDED)"));

    // The indexer's files go where DerivativeStore points, not where this function's variable
    // does. The two must agree before the marker or any derivative is written.
    const QString cacheRoot = comparableRoot(DerivativeStore::cacheRoot());
    if (cacheRoot != root)
        throw ProbeError(QStringLiteral("indexer-ab: DerivativeStore.cacheRoot()=") + cacheRoot +
                         QStringLiteral(" != TARVO_DERIV_ROOT=") + root +
                         QStringLiteral(" \u2014 refuse to index"));

    const QString marker = root + QStringLiteral("/PERF_PROBE_INDEXER_AB_MARKER");
    writeMarker(marker);
    writeErrorLine(QStringLiteral("PERF_PROBE_DERIV_MARKER=") + marker);

    const TempDatabase catalogue = makeTempDatabase();
    writeErrorLine(QStringLiteral("PERF_PROBE: indexer-ab scanning ") + corpus + QStringLiteral("\u2026"));
    auto snapshot = Scanner::scanFolderSnapshot(corpus);
    if (!snapshot)
        throw ProbeError(snapshot.error().what());
    if (snapshot->assets.isEmpty())
        throw ProbeError(QStringLiteral("indexer-ab: corpus scan returned 0 assets at ") + corpus);

    QList<Asset> sample = snapshot->assets;
    // The size is clamped to between 1 and the number of scanned photos: with 1200 photos, a
    // request for 0 takes 1 and a request for 5000 takes all 1200. The sample is the front of the
    // scan order, and a full run skips the cut.
    if (!full)
        sample = sample.mid(0, static_cast<qsizetype>(
                                   std::min<std::int64_t>(std::max<std::int64_t>(size, 1), sample.size())));
    // Clears status, scores and derivative flags, so that the rows stored below describe photos
    // still to be indexed, whatever the scan filled in.
    for (Asset& asset : sample) {
        asset.status = AssetStatus::pending;
        asset.focusScore.reset();
        asset.phash.reset();
        asset.hasPreview.reset();
        asset.hasThumb.reset();
        asset.hasGrid.reset();
    }
    auto stored = catalogue.db->upsert(sample);
    if (!stored)
        throw ProbeError(stored.error().what());
    // Counted from the rows the catalogue returned, not from the sample; the plan, the check below
    // and the reported rate all use this number.
    const auto n = static_cast<int>(stored->size());

    const IndexingPlan::IndexingWork work = IndexingPlan::materializeIndexingWork(*stored, n, {});
    // Had the plan left photos out, the rate would be worked out over frames that were not
    // indexed, so a differing count ends the run.
    if (work.pending.size() != n)
        throw ProbeError(QStringLiteral("indexer-ab: materialize pending %1 != sample %2")
                             .arg(work.pending.size())
                             .arg(n));

    // Taken from the very list handed to the indexer, so it identifies the indexed frames and not
    // just the requested ones.
    const QString fingerprint = sampleFingerprint(work.pending);
    const QByteArray line = "# sample_fingerprint=" + fingerprint.toLatin1() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    writeErrorLine(QStringLiteral("PERF_PROBE_SAMPLE_FP=") + fingerprint);
    // Redirected standard output is usually buffered; flushing now gets the fingerprint out before
    // the long indexing step.
    std::fflush(stdout);
    writeErrorLine(
        QStringLiteral("PERF_PROBE: indexer-ab indexing %1 frames (workers=%2, full=%3, scope=indexer-core)")
            .arg(n)
            .arg(Indexer::maxInFlight())
            .arg(full ? 1 : 0));

    struct Counts {
        int ready = 0;
        int errored = 0;
    };
    auto indexer = std::make_shared<Indexer>(catalogue.db);
    // The report callback holds its own reference to the counters, so they last as long as the
    // callback does.
    auto counts = std::make_shared<Counts>();
    double start = 0;
    // The end is read on the thread that ends the run, the moment it ends.
    const double end = runMainActorAsync<double>([&] {
        // Read inside the posted work, so time spent waiting for the main thread to pick it up is
        // not measured.
        start = now();
        // The per-photo reports arrive on this thread, so the counters need no lock; all of them
        // arrive before the run's end does.
        return indexer
            ->index(
                work.pending,
                [counts](const Asset& asset) {
                    // Every status other than ready is counted as an error.
                    if (asset.status == AssetStatus::ready)
                        ++counts->ready;
                    else
                        ++counts->errored;
                },
                [](const IndexProgress&) {})
            .then([] { return now(); });
    });
    const double wallMs = (end - start) * 1000.0;

    // The root is compared again because a change during the run would mean that some derivatives
    // landed elsewhere; the run then fails without emitting its timings.
    const QString cacheRootAfter = comparableRoot(DerivativeStore::cacheRoot());
    if (cacheRootAfter != root)
        throw ProbeError(QStringLiteral("indexer-ab: cache root drifted post-index to ") + cacheRootAfter +
                         QStringLiteral(" (expected ") + root + u')');

    // Looks for the preview file of at most the first 32 frames, which keeps the check cheap on a
    // large sample.
    int present = 0;
    for (const Asset& asset : work.pending.mid(0, presenceSampleSize))
        if (QFileInfo::exists(DerivativeStore::url(asset.id, DerivativeKind::preview1600)))
            ++present;
    writeErrorLine(QStringLiteral("PERF_PROBE_DERIV_SAMPLE_PRESENT=%1").arg(present));
    // Fails only when some frame was reported ready and none of the checked previews exists. One
    // preview found is enough to pass, and a run in which every frame failed is still reported.
    if (counts->ready >= 1 && present == 0)
        throw ProbeError(QStringLiteral("indexer-ab: %1 ready frames but 0 previews under TARVO_DERIV_ROOT "
                                        "\u2014 wrote somewhere else?")
                             .arg(counts->ready));

    const QString name = QStringLiteral("indexer-ab");
    const double seconds = wallMs / 1000.0;
    emit(name, QStringLiteral("wall"), wallMs);
    // Frames that ended in error count towards the rate as well: 2000 frames in 50000 ms give 2000
    // / 50 = 40 per second. A zero wall time yields 0 instead of a division by zero.
    emit(name, QStringLiteral("frames-per-s"), seconds > 0 ? n / seconds : 0);
    emit(name, QStringLiteral("frame-count"), n);
    emit(name, QStringLiteral("workers"), Indexer::maxInFlight());
    emit(name, QStringLiteral("ready"), counts->ready);
    emit(name, QStringLiteral("error"), counts->errored);
}

} // namespace tarvo::PerfProbe
