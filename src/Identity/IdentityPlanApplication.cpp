/*
 * Writes a reconcile plan into the catalogue within the caller's transaction. A run confirms that
 * mode, breaker and matched rows still suit the plan, parks relocated rows on staging paths,
 * writes the entries and stores their evidence, then handles missing photos, provenance and the
 * journal before it reads the assets back. The steps pass data on through members: staging leaves
 * the placeholders that relocation needs, and row writing leaves the path-to-identifier map that
 * evidence and journal need. Any failed step throws, which ends the run and becomes the returned
 * error. Nothing here commits or rolls back; that stays with the transaction's owner.
 */
#include "Identity/IdentityPlanApplication.h"

#include "Identity/IdentityRelocationFollowUp.h"
#include "Identity/IdentitySteps.h"
#include "Store/Database.h"
#include "Store/IdentityRelinkRows.h"

#include <QSet>
#include <QUuid>

namespace tarvo {

namespace {

using IdentitySteps::value;
using Kind = IdentityReconcileClassification::Kind;
using Error = IdentityReconcileDatabaseError;

JsonArray textArray(const QStringList& texts)
{
    JsonArray array;
    for (const QString& text : texts)
        array.emplace_back(text);
    return array;
}

// A write that must change exactly the one row it names.
void requireOneRow(std::expected<bool, DatabaseError> changed, const QString& assetID)
{
    // A database failure leaves through value(); a plain false means the row no longer matched and
    // is reported as a stale catalogue naming the photo.
    if (!value(std::move(changed)))
        throw Error::staleCatalog(assetID);
}

// Meant for a single run: the lists, maps and counters fill up and are not reset. The inputs are
// held by reference and must outlive the object.
class Application {
public:
    Application(Database::WriteTransaction& transaction, const IdentityReconcilePlan& plan,
                const QList<IdentityCatalogEntry>& catalogSnapshot, const Scanner::Snapshot& snapshot,
                const QHash<QString, IdentityScanEntry>& scanLocators,
                const std::optional<IdentityMountedRootObservation>& rootObservation,
                const std::optional<WholeFolderRelinkPackage>& package,
                const std::function<QString(const Asset&)>& newID)
        : tx(transaction), db(transaction.database()), rows(db), plan(plan), catalogSnapshot(catalogSnapshot),
          snapshot(snapshot), scanLocators(scanLocators), rootObservation(rootObservation), package(package),
          newID(newID)
    {
    }

    IdentityPlanApplication run(const QProcessEnvironment& environment)
    {
        mode = value(db.identityMode(environment));
        // The mode is read again inside the transaction, so a plan made for one mode is not
        // applied after a switch to another.
        if (mode != plan.mode)
            throw Error::modeChanged(plan.mode, mode);
        const bool breakerOpen = value(db.identityCircuitBreakerOpenLocked());
        for (const IdentityReconcilePlannedEntry& entry : plan.entries) {
            const IdentityReconcileClassification& c = entry.classification;
            if (c.kind == Kind::relocated)
                relocations.append({c.assetID, c.fromPath, c.toPath});
        }
        // An open breaker stops just the plans that relocate something; stable, revised and new
        // entries still go through.
        if (!relocations.isEmpty() && (breakerOpen || !plan.appliesRelocations))
            throw Error::relocationSuppressed(mode, breakerOpen);

        // The check has to precede staging, because staging changes the paths of the very rows
        // being compared with the plan.
        checkNothingChanged();
        stageRelocatedRows();
        writeRows();
        // Needs the identifiers that writeRows has just resolved, including those of newly
        // inserted files.
        persistLocators();
        const IdentityDeactivationResult deactivated = deactivateMissing();
        // Deactivations count as asset writes, so a run that changes nothing else still restarts
        // the backfill pass below.
        assetWrites += deactivated.deactivatedAssetIDs.size();
        if (!deactivated.deactivatedAssetIDs.isEmpty() && rootObservation)
            updateRecentCount();
        const IdentityProvenanceRelocationResult provenance =
            value(IdentityRelocationFollowUp::rewriteRelocationProvenance(tx, relocations));
        // Without a package the migration is not attempted and the journal records false.
        const bool recentMigrated =
            package && value(IdentityRelocationFollowUp::migrateRecentFolder(tx, *package));
        // A run in which every file was stable and nothing was deactivated leaves the counter at 0
        // and the pass undisturbed.
        if (assetWrites >= 1)
            value(db.restartShadowBackfillPass(tx));
        journal(provenance, recentMigrated, deactivated);

        QStringList relocated, revised;
        for (const IdentityReconcilePlannedEntry& entry : plan.entries) {
            if (entry.classification.kind == Kind::relocated)
                relocated.append(entry.classification.assetID);
            else if (entry.classification.kind == Kind::revised)
                revised.append(entry.classification.assetID);
        }
        return {IdentityReconcileDatabaseResult(reload(), relocated, revised, plan), assetWrites};
    }

private:
    // Every matched row must still be what the plan was made from, down to the time's last bit
    // and the stored evidence.
    void checkNothingChanged()
    {
        for (const IdentityReconcilePlannedEntry& entry : plan.entries) {
            const Kind kind = entry.classification.kind;
            // Entries without a catalogue row have nothing to compare. A conflict also passes here
            // and is refused later, in writeRows.
            if (!entry.catalog || (kind != Kind::stable && kind != Kind::revised && kind != Kind::relocated))
                continue;
            const Asset& catalog = *entry.catalog;
            if (!value(rows.unchanged(catalog)) ||
                !Database::identityLocatorSetsEquivalent(value(db.loadIdentityLocators(catalog.id)),
                                                         entry.catalogLocators))
                throw Error::staleCatalog(catalog.id);
        }
    }

    // Every relocated row leaves its path for a staging path first, so a swap, a rotation or a
    // chain never finds its destination still held under the unique path.
    void stageRelocatedRows()
    {
        if (relocations.isEmpty())
            return;
        // A new batch name for each run keeps its staging paths apart from those of other runs;
        // the asset identifier tells the rows of one batch apart.
        const QString batch = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        for (const IdentityRelinkMove& move : relocations) {
            // For a swap of A at /p/1.jpg with B at /p/2.jpg, both rows first move to
            // placeholders. A can then take /p/2.jpg and B /p/1.jpg in whichever order the entries
            // come.
            const QString placeholder =
                QLatin1String(identityStagingPathPrefix) + batch + QLatin1Char(':') + move.assetID;
            requireOneRow(rows.stage(move.assetID, move.fromPath, placeholder), move.assetID);
            placeholders.insert(move.assetID, placeholder);
        }
    }

    // Writes one row per entry that is not stable and records for each scanned path the identifier
    // that now owns it. Relocations rely on stageRelocatedRows having run before.
    void writeRows()
    {
        for (const IdentityReconcilePlannedEntry& entry : plan.entries) {
            const IdentityReconcileClassification& c = entry.classification;
            const Asset& scanned = entry.scanned;
            switch (c.kind) {
            case Kind::stable:
                resolved.insert(scanned.url, c.assetID);
                // This continue belongs to the loop and skips the counter after the switch,
                // whereas break reaches it. Three stable files, one revised and one new therefore
                // count as 2 writes.
                continue;
            case Kind::revised:
                requireOneRow(rows.revise(c.assetID, scanned), c.assetID);
                resolved.insert(scanned.url, c.assetID);
                break;
            case Kind::relocated: {
                const auto placeholder = placeholders.constFind(c.assetID);
                if (placeholder == placeholders.cend())
                    throw Error::staleCatalog(c.assetID);
                // The row now sits at its placeholder, so that path, not the original one,
                // identifies it for the update.
                requireOneRow(rows.relocate(c.assetID, *placeholder, c.toPath, scanned), c.assetID);
                resolved.insert(scanned.url, c.assetID);
                break;
            }
            case Kind::conflict:
                // A plan that holds a conflict cannot be applied. The throw ends the run even if
                // earlier entries have already been written in the transaction.
                throw Error::conflicts({IdentityReconcileConflictReason::incompleteScan});
            case Kind::newFile: {
                const QString id = newID(scanned);
                value(rows.insert(id, scanned));
                resolved.insert(scanned.url, id);
                break;
            }
            }
            ++assetWrites;
        }
    }

    // Walks the snapshot, not the plan, so a scanned file that the plan left out is noticed. With
    // 5 scanned files and 4 resolved, the error carries 5 and 4; a file without scan evidence
    // fails the same way.
    void persistLocators()
    {
        for (const Asset& asset : snapshot.assets) {
            const auto id = resolved.constFind(asset.url);
            const auto scan = scanLocators.constFind(asset.url);
            if (id == resolved.cend() || scan == scanLocators.cend())
                throw Error::incompleteMaterialization(static_cast<int>(snapshot.assets.size()),
                                                       static_cast<int>(resolved.size()));
            // The sum decides later whether a shadow run leaves a journal entry.
            locatorWrites += value(db.persistResolvedIdentityLocatorsLocked(*id, scan->locators));
        }
    }

    IdentityDeactivationResult deactivateMissing()
    {
        return value(
            db.deactivateProvenMissingAssets(tx, plan, catalogSnapshot, scanLocators, rootObservation, mode));
    }

    // Must be called only with a root observation present, as run ensures. Protected photos still
    // belong to the folder, so 40 scanned and 2 protected give 42; deactivated ones are left out.
    void updateRecentCount()
    {
        value(rows.setRecentFolderAssetCount(rootObservation->rootPath,
                                             snapshot.assets.size() + plan.protectedMissingAssetIDs.size()));
    }

    // Writes at most two entries: either the relocations or the shadow capture, and independently
    // of these the deactivations. A run with none of them leaves the journal alone.
    void journal(const IdentityProvenanceRelocationResult& provenance, bool recentMigrated,
                 const IdentityDeactivationResult& deactivated)
    {
        if (!relocations.isEmpty()) {
            JsonArray moves;
            for (const IdentityRelinkMove& move : relocations)
                moves.emplace_back(JsonObject{{QStringLiteral("asset_id"), move.assetID},
                                              {QStringLiteral("from_path"), move.fromPath},
                                              {QStringLiteral("to_path"), move.toPath}});
            // The package takes precedence over the count, so a folder holding one photo is still
            // a whole-folder move. Without a package, one move is single and two or more are an
            // atomic rotation, even when they form no cycle.
            const QString kind = package                   ? QStringLiteral("whole_folder_relocate")
                                 : relocations.size() == 1 ? QStringLiteral("single_relocate")
                                                           : QStringLiteral("atomic_rotation");
            value(db.appendIdentityJournal(
                tx, kind, mode, true,
                JsonObject{{QStringLiteral("moves"), std::move(moves)},
                           {QStringLiteral("provenance_rewrites"), provenance.rewritesJson()},
                           {QStringLiteral("provenance_untrusted"), provenance.untrustedJson()},
                           {QStringLiteral("recent_migrated"), recentMigrated}},
                false));
        } else if (mode == IdentityMode::shadow && locatorWrites >= 1) {
            // Lists every identifier the scan resolved, while locator_writes counts the evidence
            // written, so the two numbers can differ. Sorting removes the arbitrary order of the
            // hash.
            QStringList ids(resolved.cbegin(), resolved.cend());
            IdentityPaths::sortAsBytes(ids);
            value(db.appendIdentityJournal(tx, QStringLiteral("shadow_scan_capture"), IdentityMode::shadow,
                                           false,
                                           JsonObject{{QStringLiteral("asset_ids"), textArray(ids)},
                                                      {QStringLiteral("locator_writes"), locatorWrites}},
                                           false));
        }
        if (!deactivated.deactivatedAssetIDs.isEmpty())
            value(db.appendIdentityJournal(
                tx, QStringLiteral("deactivate_missing"), mode, true,
                JsonObject{
                    {QStringLiteral("asset_ids"), textArray(deactivated.deactivatedAssetIDs)},
                    {QStringLiteral("cleared_recent_paths"), textArray(deactivated.clearedRecentPaths)}},
                false));
    }

    // Returns the scanned files as the catalogue now holds them, plus the protected photos the
    // scan did not find. It must follow all row writes, since it looks the rows up by their
    // scanned, final paths.
    QList<Asset> reload()
    {
        QStringList paths;
        paths.reserve(snapshot.assets.size());
        for (const Asset& asset : snapshot.assets)
            paths.append(asset.url);
        // This local hides the member of the same name for the rest of the method.
        const QHash<QString, Asset> rows = value(db.loadByPaths(paths));
        QList<Asset> assets;
        assets.reserve(paths.size());
        for (const QString& path : paths)
            if (const auto row = rows.constFind(path); row != rows.cend())
                assets.append(*row);
        const int scanned = static_cast<int>(paths.size());
        // Every scanned path must have a row by now; 10 paths with 9 rows fail with those two
        // numbers.
        if (assets.size() < scanned)
            throw Error::incompleteMaterialization(scanned, static_cast<int>(assets.size()));

        const QSet<QString> protectedIDs(plan.protectedMissingAssetIDs.cbegin(),
                                         plan.protectedMissingAssetIDs.cend());
        // Without protected photos the list keeps the snapshot's order; sorting is needed only
        // after others have been appended.
        if (protectedIDs.isEmpty())
            return assets;
        QSet<QString> found;
        QList<Asset> protectedAssets;
        // Protected photos come from the catalogue snapshot taken for the plan, because the lookup
        // above covers scanned paths alone.
        for (const IdentityCatalogEntry& entry : catalogSnapshot) {
            if (!protectedIDs.contains(entry.location.assetID) ||
                entry.location.state != IdentityLocationState::active || !entry.location.path)
                continue;
            // An identifier that occurs twice in the snapshot is appended once.
            if (!found.contains(entry.location.assetID))
                protectedAssets.append(entry.asset);
            found.insert(entry.location.assetID);
        }
        // Each protected identifier needs an active entry with a path. With 10 scanned and 3
        // protected, of which 2 are found, the error carries 13 and 12.
        if (found != protectedIDs)
            throw Error::incompleteMaterialization(scanned + static_cast<int>(protectedIDs.size()),
                                                   scanned + static_cast<int>(found.size()));
        QSet<QString> listed;
        for (const Asset& asset : assets)
            listed.insert(asset.id);
        // A protected photo that is already among the scanned rows keeps that fresher row and is
        // not added again.
        for (const Asset& asset : protectedAssets)
            if (!listed.contains(asset.id)) {
                listed.insert(asset.id);
                assets.append(asset);
            }
        return Database::naturalSorted(std::move(assets));
    }

    Database::WriteTransaction& tx;
    // Must stay declared before rows, which is constructed from it: members are initialised in
    // declaration order, not in the order of the initialiser list.
    Database& db;
    IdentityRelinkRows rows;
    const IdentityReconcilePlan& plan;
    const QList<IdentityCatalogEntry>& catalogSnapshot;
    const Scanner::Snapshot& snapshot;
    const QHash<QString, IdentityScanEntry>& scanLocators;
    const std::optional<IdentityMountedRootObservation>& rootObservation;
    const std::optional<WholeFolderRelinkPackage>& package;
    const std::function<QString(const Asset&)>& newID;

    IdentityMode mode = IdentityMode::off;
    // Filled by run before any write, in the plan's entry order; staging, provenance and the
    // journal all read it.
    QList<IdentityRelinkMove> relocations;
    QHash<QString, QString> placeholders; // asset identifier -> staging path
    QHash<QString, QString> resolved;     // scanned path -> the identifier that owns it now
    // Rows inserted, revised, relocated or deactivated; evidence is counted separately below.
    std::int64_t assetWrites = 0;
    std::int64_t locatorWrites = 0;
};

} // namespace

// The Application object exists just for this call, so the references it keeps to the arguments
// stay valid throughout. Errors thrown by its steps leave here as the unexpected value.
std::expected<IdentityPlanApplication, IdentityOperationError>
applyIdentityPlan(Database::WriteTransaction& transaction, const IdentityReconcilePlan& plan,
                  const QList<IdentityCatalogEntry>& catalogSnapshot, const Scanner::Snapshot& snapshot,
                  const QHash<QString, IdentityScanEntry>& scanLocators,
                  const QProcessEnvironment& environment,
                  const std::optional<IdentityMountedRootObservation>& rootObservation,
                  const std::optional<WholeFolderRelinkPackage>& wholeFolderPackage,
                  const std::function<QString(const Asset&)>& newID)
{
    return IdentitySteps::catching([&] {
        return Application(transaction, plan, catalogSnapshot, snapshot, scanLocators, rootObservation,
                           wholeFolderPackage, newID)
            .run(environment);
    });
}

} // namespace tarvo
