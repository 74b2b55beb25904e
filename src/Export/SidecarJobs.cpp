/*
 * Both jobs take the same path: read the sidecar once, weigh the photo, the stored row and that
 * reading against each other, let the engine change the file, and turn its answer into an outcome.
 * The row a write returns is what a later write or clear compares the file with, so its values and
 * time must describe the file as that write left it. The lambdas capture by reference, which holds
 * only because the caller waits for them to finish.
 */
#include "Export/SidecarJobs.h"

#include "Export/ExportCopy.h"
#include "Export/ExportTasks.h"
#include "Export/XmpExport.h"
#include "Scan/SidecarFile.h"

#include <QFileInfo>

namespace tarvo::SidecarJobs {

SidecarOutcome writeSidecarOffMain(const Asset& asset, const std::optional<XmpProvenance>& provenance,
                                   bool ratingsMergeFailed)
{
    return ExportTasks::runBlockingIO([&]() -> SidecarOutcome {
        const XmpExport::SidecarLoad load = XmpExport::loadSidecarState(asset.url);
        // An absent sidecar is no failure: the snapshot is then empty and the write goes on. Only
        // an unreadable one stops here, before anything is written.
        if (load.state == XmpExport::SidecarLoad::State::unreadable)
            return {asset.filename, false, {}, std::nullopt, load.error().description()};

        const std::optional<XmpExport::SidecarSnapshot>& snapshot = load.snapshot;
        const QString sidecarName = QFileInfo(SidecarFile::sidecarURL(asset.url)).fileName();
        const XmpExport::XmpRemovalGates gates = XmpExport::removalGates(
            asset.rating, asset.label, asset.pick, provenance, snapshot ? snapshot->mtimeMs : std::nullopt,
            snapshot ? snapshot->rating.value_or(0) : 0, snapshot ? snapshot->label : std::nullopt,
            snapshot ? snapshot->pick : std::nullopt, snapshot ? snapshot->ownedPick : std::nullopt,
            ratingsMergeFailed, sidecarName);

        XmpExport::XmpWrite write{asset.url, asset.rating, asset.label, asset.pick};
        write.clearLabel = gates.clearLabel;
        write.clearRating = gates.clearRating;
        write.clearPick = gates.clearPick;
        // The writer gets the same reading the gates judged, so the removals and the merge start
        // from one state of the file.
        const auto result = XmpExport::writeSidecar(write, snapshot);
        if (!result)
            return {asset.filename, false, gates.warnings, std::nullopt, XmpExport::describe(result.error())};

        // With the catalogue's decisions unmerged, the row keeps naming what the write left in
        // the file rather than the nothing the photo shows.
        std::int64_t rating = asset.rating;
        std::optional<LabelColor> label = asset.label;
        // The gates allowed no removal in this case. If the photo shows 0 and the row says 3, the
        // new row keeps 3; storing 0 would make a later removal skip the rating.
        if (ratingsMergeFailed && provenance) {
            if (rating == 0)
                rating = provenance->rating;
            if (!label)
                label = provenance->label;
        }
        std::optional<XmpProvenance> row;
        // Without a time there is no row, because later removals depend on an exact match of
        // times.
        if (result->postWriteMtimeMs)
            row = XmpProvenance{result->sidecarURL, asset.id, rating, label, *result->postWriteMtimeMs};
        return {asset.filename, result->merged, gates.warnings + result->warnings, row, std::nullopt};
    });
}

// Call it only for a photo without decisions: clearDecision answers noop for one that has any, and
// noop drops the row here.
ClearOutcome clearSidecarOffMain(const Asset& asset, const XmpProvenance& provenance)
{
    return ExportTasks::runBlockingIO([&]() -> ClearOutcome {
        const QString sidecarPath = SidecarFile::sidecarURL(asset.url);
        const QString sidecarName = QFileInfo(sidecarPath).fileName();
        ClearOutcome outcome{asset.filename, sidecarPath, false, false, std::nullopt, std::nullopt};
        if (provenance.assetID != asset.id) {
            outcome.warning = ExportCopy::text(ExportCopy::UntrustedOwnership{sidecarName});
            return outcome;
        }

        // An unreadable sidecar does not return early. Its values count as empty, so a row naming
        // a label ends in a conflict if the file's time can be read.
        const XmpExport::SidecarLoad load = XmpExport::loadSidecarState(asset.url);
        const auto& snapshot = load.snapshot;
        std::optional<double> mtime = snapshot ? snapshot->mtimeMs : std::nullopt;
        if (!mtime)
            mtime = SidecarFile::mtimeMsOrNil(sidecarPath);
        const XmpExport::SidecarValues current =
            snapshot ? XmpExport::SidecarValues{snapshot->rating.value_or(0), snapshot->label}
                     : XmpExport::SidecarValues{};
        const Pick owned = snapshot ? snapshot->ownedPick.value_or(Pick::none) : Pick::none;
        const XmpExport::XmpClearDecision decision = XmpExport::clearDecision(
            asset.rating, asset.label, provenance.rating, provenance.label, mtime, provenance.mtimeMs,
            current, asset.pick, owned, snapshot ? snapshot->pick : std::nullopt);

        switch (decision.kind) {
        case XmpExport::XmpClearDecision::Kind::noop:
            outcome.dropProvenance = true;
            return outcome;
        // The row stays, since dropProvenance is still false.
        case XmpExport::XmpClearDecision::Kind::conflict:
            outcome.warning = ExportCopy::text(ExportCopy::ExternalEditPreventedClear{sidecarName});
            return outcome;
        case XmpExport::XmpClearDecision::Kind::clear:
            break;
        }
        const auto result =
            XmpExport::clearSidecar(asset.url, decision.rating, decision.label, decision.pick);
        if (!result) {
            outcome.error = XmpExport::describe(result.error());
            return outcome;
        }
        outcome.cleared = outcome.dropProvenance = true;
        return outcome;
    });
}

} // namespace tarvo::SidecarJobs
