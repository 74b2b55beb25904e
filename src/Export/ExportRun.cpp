/*
 * Runs one export: it plans which sidecars to write, which to clear and which photos to copy,
 * drops sidecar jobs that collide, removes stale temporaries, then works through the three lists
 * in turn. The provenance records loaded at the start, keyed by sidecar path, decide what may be
 * cleared. The phases gather counts, messages and record changes in one shared accumulator. Those
 * changes are saved after the last phase, and the log is written last so that it includes a
 * failure to save them.
 */
#include "Export/ExportRun.h"

#include "Export/ExportCollisions.h"
#include "Export/ExportCopy.h"
#include "Export/ExportLog.h"
#include "Export/ExportRunBuckets.h"
#include "Export/ExportTemporaries.h"
#include "Export/SidecarJobs.h"
#include "Export/XmpExport.h"
#include "Localization/L10n.h"
#include "Scan/SidecarFile.h"
#include "Store/Database.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace tarvo::ExportRun {

namespace {

// Provenance whose asset ID starts with this is not saved after a write.
const QString quarantinePrefix = QStringLiteral("tarvo-quarantine-v1:");

// What every phase adds to; written only by the run's own thread.
struct Accumulators {
    ExportSummary summary;
    // Record changes are only collected during the phases; saveProvenance applies them together at
    // the end.
    QList<XmpProvenance> provenanceRows;
    // Sidecar paths, not asset IDs.
    QStringList provenanceDeletes;
    std::int64_t done = 0;
    std::int64_t total = 0;
    // Points at the caller's callback and must be set before the first tick(), which dereferences
    // it without a check. The callback itself may be empty.
    const ExportTasks::OnProgress* onProgress = nullptr;

    void tick()
    {
        // Counted before reporting, so the first call says 1 and a run that finishes every job
        // ends at the total.
        ++done;
        if (*onProgress)
            (*onProgress)(done, total);
    }
};

QString provenanceLoadWarning(const QString& errorText)
{
    return L10n::trf(
        QStringLiteral("%@ couldn't read its record of earlier exports (%@) — ratings, labels and flags "
                       "you took back were not removed from the ratings files this time; export again "
                       "to apply those removals."),
        {L10n::appName(), errorText}, "Export provenance load warning");
}

// The first lambda does the file work and returns an outcome; changes to `acc` are made only in
// the second.
void writeSidecars(const QList<Asset>& writes, const QHash<QString, XmpProvenance>& provenance,
                   bool ratingsMergeFailed, const std::function<bool()>& cancelled, Accumulators& acc)
{
    if (writes.isEmpty() || cancelled())
        return;
    const std::vector<Asset> items(writes.begin(), writes.end());
    ExportTasks::runBoundedConcurrent(
        items, ExportTasks::sidecarConcurrency(), cancelled,
        [&](const Asset& asset) {
            std::optional<XmpProvenance> own;
            const auto found = provenance.constFind(SidecarFile::sidecarURL(asset.url));
            // A record for this path that carries another asset's ID is withheld, so the job gets
            // no record rather than someone else's.
            if (found != provenance.cend() && found->assetID == asset.id)
                own = *found;
            return SidecarJobs::writeSidecarOffMain(asset, own, ratingsMergeFailed);
        },
        [&](SidecarOutcome outcome) {
            // A failed write contributes only its error: no count, no warnings and no provenance
            // row. It still ticks, because the total includes it.
            if (outcome.error) {
                acc.summary.errors << outcome.filename + QStringLiteral(": ") + *outcome.error;
            } else {
                ++acc.summary.sidecarsWritten;
                if (outcome.merged)
                    ++acc.summary.sidecarsMerged;
                acc.summary.warnings << outcome.warnings;
                if (outcome.provenance && !outcome.provenance->assetID.startsWith(quarantinePrefix))
                    acc.provenanceRows << *outcome.provenance;
            }
            acc.tick();
        });
}

// Expects each asset to have a record under its sidecar path, as the planning in performExport
// ensures; otherwise value() would hand the job a default-made record.
void clearSidecars(const QList<Asset>& clears, const QHash<QString, XmpProvenance>& provenance,
                   const std::function<bool()>& cancelled, Accumulators& acc)
{
    if (clears.isEmpty() || cancelled())
        return;
    const std::vector<Asset> items(clears.begin(), clears.end());
    ExportTasks::runBoundedConcurrent(
        items, ExportTasks::sidecarConcurrency(), cancelled,
        [&](const Asset& asset) {
            return SidecarJobs::clearSidecarOffMain(asset,
                                                    provenance.value(SidecarFile::sidecarURL(asset.url)));
        },
        [&](ClearOutcome outcome) {
            // These checks are independent, unlike the either-or after a write: one outcome may,
            // for example, both warn and drop its record.
            if (outcome.error)
                acc.summary.errors << outcome.filename + QStringLiteral(": ") + *outcome.error;
            if (outcome.warning)
                acc.summary.warnings << *outcome.warning;
            if (outcome.cleared)
                ++acc.summary.sidecarsCleared;
            if (outcome.dropProvenance)
                acc.provenanceDeletes << outcome.sidecarPath;
            acc.tick();
        });
}

void saveProvenance(Database& database, const Accumulators& acc, QStringList& warnings)
{
    auto saved = database.upsertXmpProvenance(acc.provenanceRows);
    // The deletions are tried only if the rows were saved, so one failure gives one warning. It is
    // not an error, as the sidecar work is already done.
    if (saved)
        saved = database.deleteXmpProvenance(acc.provenanceDeletes);
    if (!saved)
        warnings << ExportCopy::text(ExportCopy::ProvenanceFailure{saved.error().what()});
}

} // namespace

ExportSummary performExport(const QList<Asset>& snapshot, const QString& shootRoot, bool writeSidecars,
                            bool copyBuckets, const std::shared_ptr<Database>& database,
                            bool ratingsMergeFailed, const std::optional<QString>& exportLogURL,
                            const ExportTasks::OnProgress& onProgress, std::stop_token stop)
{
    Accumulators acc;
    acc.onProgress = &onProgress;
    const std::function<bool()> cancelled = [&stop] { return stop.stop_requested(); };

    // Planning.
    QList<Asset> writes;
    if (writeSidecars) {
        for (const Asset& asset : snapshot)
            if (XmpExport::writesSidecar(asset))
                writes << asset;
    }
    // Stays empty without a database or when loading fails. Nothing is then cleared, and writes go
    // ahead without a record of their own.
    QHash<QString, XmpProvenance> provenance;
    if (writeSidecars && database) {
        QStringList paths;
        paths.reserve(snapshot.size());
        for (const Asset& asset : snapshot)
            paths << SidecarFile::sidecarURL(asset.url);
        if (auto loaded = database->loadXmpProvenance(paths))
            provenance = std::move(*loaded);
        else
            acc.summary.warnings << provenanceLoadWarning(loaded.error().what());
    }
    QList<Asset> clears;
    if (writeSidecars && database && !ratingsMergeFailed) {
        for (const Asset& asset : snapshot) {
            if (XmpExport::writesSidecar(asset))
                continue;
            const auto found = provenance.constFind(SidecarFile::sidecarURL(asset.url));
            // A clear needs a photo that now has nothing to write and a record for its path under
            // the same ID. A photo whose rating was taken back qualifies if an earlier export left
            // such a record.
            if (found != provenance.cend() && found->assetID == asset.id)
                clears << asset;
        }
    }
    QList<Asset> buckets;
    if (copyBuckets) {
        for (const Asset& asset : snapshot)
            if (XmpExport::isSelect(asset) || XmpExport::isReject(asset))
                buckets << asset;
    }
    // Both lists are checked together, since a write and a clear aimed at one sidecar conflict as
    // much as two writes do.
    const QSet<QString> colliding = ExportCollisions::collidingSidecarAssetIDs(writes + clears);
    if (!colliding.isEmpty()) {
        const auto report = [&](const QList<Asset>& list) {
            for (const Asset& asset : list)
                if (colliding.contains(asset.id))
                    acc.summary.errors << ExportCopy::text(ExportCopy::SidecarCollision{
                        asset.filename, QFileInfo(SidecarFile::sidecarURL(asset.url)).fileName()});
        };
        // Reporting must come before the removal below, which takes these photos out of the lists.
        // The bucket list is left as it is.
        report(writes);
        report(clears);
        const auto isColliding = [&](const Asset& asset) { return colliding.contains(asset.id); };
        writes.removeIf(isColliding);
        clears.removeIf(isColliding);
    }
    // Counted after the collisions are gone, and per job rather than per photo: 8 writes, 3 clears
    // and 5 bucket copies make 16, even if some photos are in two lists. A cancelled run may stop
    // short of it.
    acc.total = writes.size() + clears.size() + buckets.size();

    // What an earlier run left behind when it was killed goes first, from every folder this one
    // writes into.
    QSet<QString> folders;
    for (const QList<Asset>* list : {&writes, &clears})
        for (const Asset& asset : *list)
            folders.insert(QFileInfo(SidecarFile::sidecarURL(asset.url)).path());
    if (!buckets.isEmpty())
        for (const char* bucket : {"/Selects", "/Rejects"})
            folders.insert(QDir::cleanPath(shootRoot + QLatin1StringView(bucket)));
    for (const QString& folder : std::as_const(folders))
        ExportTemporaries::removeStale(folder);

    // The qualification is needed because the bool parameter of the same name hides the function
    // here.
    ExportRun::writeSidecars(writes, provenance, ratingsMergeFailed, cancelled, acc);
    clearSidecars(clears, provenance, cancelled, acc);
    copyIntoBuckets(buckets, shootRoot, cancelled, acc.summary, [&acc] { acc.tick(); });

    // Not skipped on cancellation, so the sidecars finished before the stop still get their
    // records updated.
    if (database)
        saveProvenance(*database, acc, acc.summary.warnings);
    ExportLog::append(QStringLiteral("XMP export"), shootRoot, acc.summary.errors, acc.summary.warnings,
                      exportLogURL);
    return acc.summary;
}

} // namespace tarvo::ExportRun
