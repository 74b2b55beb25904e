// The "export-sidecars" metric: one sidecar-only export run end to end as the GUI thread sees it,
// and how often that run refreshes the interface with progress. It makes its own shoot of
// placeholder camera files in the temporary folder, rated 1 to 5 in turn, gives it a throw-away
// catalogue, runs the detached export the application's export runs use (sidecars on, copies off)
// and removes both folders at the end.

#include "Export/ExportRun.h"
#include "Export/ExportSummary.h"
#include "Export/ExportTasks.h"
#include "Platform/DecimalText.h"
#include "Probe/PerfProbeMetrics.h"
#include "Probe/PerfProbeRunner.h"
#include "Probe/PerfProbeSupport.h"
#include "Probe/PipelineBenchmarkSupport.h"
#include "Scan/Scanner.h"
#include "State/AppState.h"
#include "Store/Database.h"
#include "Store/DerivativeStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace tarvo::PerfProbe {
namespace {

constexpr std::int64_t defaultFixtureCount = 1000;
constexpr qsizetype errorsInMessage = 3;

// Photo i of the fixture: a four-byte placeholder named DSC<i>.ARW, rated (i mod 5) + 1.
Asset writeFixturePhoto(const QString& folder, std::int64_t i)
{
    Asset asset;
    asset.filename = QStringLiteral("DSC%1.ARW").arg(i, 5, 10, QLatin1Char('0'));
    asset.url = folder + u'/' + asset.filename;
    QFile file(asset.url);
    static constexpr char bytes[] = {0x00, 0x01, 0x02, 0x03};
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes, sizeof bytes) != qint64(sizeof bytes))
        throw std::runtime_error("could not write " + asset.url.toStdString() + ": " +
                                 file.errorString().toStdString());
    asset.id = Scanner::assetId(asset.url);
    asset.ext = QStringLiteral("arw");
    asset.size = sizeof bytes;
    asset.mtimeMs = static_cast<double>(i) * 1000.0;
    asset.status = AssetStatus::ready;
    asset.rating = (i % 5) + 1;
    asset.pick = Pick::none;
    asset.blurry = false;
    asset.isProvisional = false;
    return asset;
}

} // namespace

void runExportSidecars()
{
    const QString fixture = QDir::tempPath() + QStringLiteral("/tarvo-export-sidecars-") + upperUUID();
    if (DerivativeStore::isForbiddenProbeDerivRoot(fixture))
        throw ProbeError(
            QStringLiteral("export-sidecars: fixture path refused (inside Application Support/Tarvo)"));
    const std::int64_t count =
        DecimalText::environmentInteger("TARVO_EXPORT_SIDECARS_N").value_or(defaultFixtureCount);
    if (count < 0)
        throw ProbeError(
            QStringLiteral("export-sidecars: TARVO_EXPORT_SIDECARS_N must be 0 or more (got %1)").arg(count));

    // Both folders go however the run ends (the catalogue closed first): the catalogue's, then the
    // fixture.
    const auto removeFixture = qScopeGuard([&] { QDir(fixture).removeRecursively(); });
    std::optional<QString> catalogueFolder;
    const auto removeCatalogue = qScopeGuard([&] {
        if (catalogueFolder)
            QDir(*catalogueFolder).removeRecursively();
    });

    if (!QDir().mkpath(fixture))
        throw std::runtime_error("could not create the folder " + fixture.toStdString());
    QList<Asset> snapshot;
    snapshot.reserve(static_cast<qsizetype>(count));
    for (std::int64_t i = 0; i < count; ++i)
        snapshot.append(writeFixturePhoto(fixture, i));

    const TempDatabase catalogue = makeTempDatabase();
    catalogueFolder = catalogue.dir;

    ExportTasks::ExportProgressProbe::arm();
    const auto disarm = qScopeGuard([] { (void)ExportTasks::ExportProgressProbe::disarmAndTake(); });
    double start = 0;
    const std::shared_ptr<Database> database = catalogue.db;
    const ExportSummary summary = runMainActorAsync<ExportSummary>([&] {
        start = now();
        std::function<ExportSummary(ExportTasks::ProgressSink&, std::stop_token)> operation =
            [&snapshot, &fixture, database](ExportTasks::ProgressSink& sink, std::stop_token stop) {
                return ExportRun::performExport(
                    snapshot, fixture, true, false, database, false,
                    fixture + QStringLiteral("/export-errors.log"),
                    [&sink](std::int64_t done, std::int64_t total) { sink.report(done, total); }, stop);
            };
        return ExportTasks::runDetachedWithProgress<ExportSummary>(
            QCoreApplication::instance(), [](std::int64_t, std::int64_t) {}, std::move(operation));
    });
    const double wallMs = elapsedMs(start);

    if (!summary.errors.isEmpty())
        throw ProbeError(QStringLiteral("export-sidecars: ") +
                         summary.errors.mid(0, errorsInMessage).join(QStringLiteral("; ")));
    const int publishes = ExportTasks::ExportProgressProbe::disarmAndTake();
    const double rate = publishes / std::max(wallMs / 1000.0, 0.001);

    const QString name = QStringLiteral("export-sidecars");
    emit(name, QStringLiteral("wall"), wallMs);
    emit(name, QStringLiteral("ui-publishes"), publishes);
    emit(name, QStringLiteral("ui-publishes-per-s"), rate);
    emit(name, QStringLiteral("fixture-count"), static_cast<double>(count));
}

} // namespace tarvo::PerfProbe
