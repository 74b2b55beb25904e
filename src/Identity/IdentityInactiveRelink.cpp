/*
 * Brings an inactive photo back to life at the path of a scanned file that carries the same
 * evidence. A search offers candidates, a confirmation applies one of them in a single write
 * transaction, and a separate count tells how many decided photos have a match in a folder.
 * Confirmation does not rely on the earlier search: it reloads the catalogue, repeats the checks,
 * and looks at the file system once before writing and again before the commit. Each entry point
 * takes the connection lock first and converts thrown failures into returned errors, so the
 * helpers assume the lock is held.
 */
#include "Identity/IdentityInactiveRelink.h"

#include "Identity/IdentityReconciler.h"
#include "Identity/IdentityRelocationFollowUp.h"
#include "Identity/IdentitySourceChecks.h"

#include <algorithm>
#include <mutex>

namespace tarvo::IdentityInactiveRelink {

namespace {

// Failures travel as thrown values inside this file and leave it as expected values.
struct Failure {
    IdentityOperationError error;
};

// Unwraps a result or throws its error as a Failure, which lets the steps below read as a straight
// sequence. A write error is a variant, so the alternative it holds is thrown rather than the
// variant itself. For a void result there is nothing to return.
template <class T, class E> T take(std::expected<T, E> value)
{
    if (!value) {
        if constexpr (std::is_same_v<E, IdentityWriteError>)
            std::visit([](const auto& error) { throw Failure{error}; }, value.error());
        else
            throw Failure{value.error()};
    }
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

[[noreturn]] void refuse(IdentityReconcileDatabaseError error)
{
    throw Failure{std::move(error)};
}

// A veto is a refusal with a reason attached; recordedWithBreaker later looks at that reason to
// decide whether the failure opens the breaker.
[[noreturn]] void veto(WholeFolderRelinkVeto reason)
{
    refuse(IdentityReconcileDatabaseError::precommitVeto(reason));
}

// "/photos/a.jpg" gives "/photos". Both "/a.jpg", with its slash at 0, and a name without any
// slash, at -1, give "/".
QString parentFolder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The same non-empty non-revision evidence and an unchanged revision; a payload that cannot be
// decoded fails the operation.
bool matchesByExplicitEvidence(const IdentityScanEntry& scan, const IdentityCatalogEntry& entry)
{
    // Returning here first means that a photo with different evidence cannot fail the whole
    // operation through a revision payload that does not decode.
    if (!IdentityReconciler::providerEvidenceMatches(scan.locators, entry.locators))
        return false;
    return take(IdentityReconciler::revisionContinuity(scan, entry)) == IdentityRevisionContinuity::unchanged;
}

// A decision is a non-zero rating, a label that is set, or a pick other than none. Photos without
// one may be retired or dropped from a search; photos with one may not.
bool hasDecision(const Asset& asset)
{
    return asset.rating != 0 || asset.label || asset.pick != Pick::none;
}

// The active photo at the file's path is one a scan catalogued for this very file.
bool catalogedForFile(const IdentityScanEntry& scan, const IdentityCatalogEntry& holder)
{
    return holder.location.state == IdentityLocationState::active && holder.location.path == scan.asset.url &&
           matchesByExplicitEvidence(scan, holder);
}

// The photo's old location is proven gone from its mounted volume; or the file is back at that
// very location, and what is there is the photo's own file.
bool sourceReady(const IdentityRelinkMove& move, const QHash<QString, const IdentityCatalogEntry*>& byID,
                 const IdentityLocatorProvider::Options& options)
{
    // The status that counts as ready depends on the paths. From /a/x.jpg to /b/x.jpg the source
    // must be absent, while from /a/x.jpg to /a/x.jpg the photo's own object must be present.
    const IdentitySourceAbsenceStatus status = IdentitySourceChecks::sourceAbsenceStatus(move, byID, options);
    return status == (move.fromPath == move.toPath
                          ? IdentitySourceAbsenceStatus::sameCatalogObjectPresent
                          : IdentitySourceAbsenceStatus::absentOnExpectedMountedVolume);
}

QHash<QString, const IdentityCatalogEntry*> indexByID(const QList<IdentityCatalogEntry>& catalog)
{
    // The map points into the given list, so the list must outlive it and must not be changed
    // while it is in use.
    QHash<QString, const IdentityCatalogEntry*> byID;
    for (const IdentityCatalogEntry& entry : catalog)
        byID.insert(entry.location.assetID, &entry);
    return byID;
}

bool sourceReady(const IdentityInactiveRelinkCandidate& candidate,
                 const QHash<QString, const IdentityCatalogEntry*>& byID,
                 const IdentityLocatorProvider::Options& options)
{
    return sourceReady(
        IdentityRelinkMove{candidate.assetID, candidate.lastKnownPath, candidate.destinationPath}, byID,
        options);
}

// The file observed afresh must be the very state the user inspected.
void requireUnchangedObservation(const IdentityInactiveRelinkCandidate& candidate,
                                 const IdentityScanEntry& scan,
                                 const IdentityLocatorProvider::Options& options)
{
    // Observes the destination again instead of relying on the scan the caller passed in. An error
    // while doing so ends the operation like any other failure.
    const IdentityScanEntry fresh =
        take(IdentitySourceChecks::freshSourceScan(candidate.destinationPath, scan.asset, options));
    if (!Database::identityScanObservationsEquivalent(fresh, scan))
        veto(WholeFolderRelinkVeto::changedSecondObservation);
}

// Picks the failures that also open the circuit breaker: a failed apply, a taken destination, and
// a source whose availability changed. A stale catalogue, a changed observation or a suppressed
// relocation is only returned to the caller, and so are errors of other types.
bool recordedWithBreaker(const IdentityOperationError& error)
{
    const auto* refusal = std::get_if<IdentityReconcileDatabaseError>(&error);
    if (!refusal)
        return false;
    using Kind = IdentityReconcileDatabaseError::Kind;
    return refusal->kind == Kind::applyFailed ||
           (refusal->kind == Kind::precommitVeto &&
            (refusal->veto == WholeFolderRelinkVeto::destinationCollision ||
             refusal->veto == WholeFolderRelinkVeto::sourceAvailabilityChanged));
}

// In a transaction of its own: opens the breaker and journals the failure. A failure of this
// record is dropped; the caller reports the relink's own failure.
void recordFailure(Database& database, const IdentityInactiveRelinkCandidate& candidate,
                   const IdentityOperationError& error, const QProcessEnvironment& environment)
{
    // The failed relink must be rolled back before this point, since this record needs a write
    // transaction that outlives it.
    auto transaction = database.beginWrite();
    if (!transaction)
        return;
    (void)[&]()->std::expected<void, DatabaseError>
    {
        // The steps sit in a lambda that is called at once, so that each can return early on an
        // error whose value is then discarded.
        const auto mode = database.identityMode(environment);
        if (!mode)
            return std::unexpected(mode.error());
        // The breaker and the journal entry share one transaction, so neither is committed without
        // the other.
        if (auto opened = database.setIdentityCircuitBreakerLocked(true); !opened)
            return opened;
        const JsonObject payload{{QStringLiteral("asset_id"), candidate.assetID},
                                 {QStringLiteral("error"), describe(error)},
                                 {QStringLiteral("from_path"), candidate.lastKnownPath},
                                 {QStringLiteral("to_path"), candidate.destinationPath}};
        if (auto appended = database.appendIdentityJournal(*transaction,
                                                           QStringLiteral("explicit_inactive_relink_failure"),
                                                           *mode, false, payload, false);
            !appended)
            return appended;
        return transaction->commit();
    }
    ();
}

// Runs inside the transaction opened by confirm and reports each refusal by throwing, which makes
// confirm roll back whatever was written so far. The checks come first, then the writes, then a
// read-back, and last a second look at the file system.
Asset relinkSteps(Database::WriteTransaction& transaction, const IdentityInactiveRelinkCandidate& candidate,
                  const IdentityScanEntry& scan, const QProcessEnvironment& environment,
                  const IdentityLocatorProvider::Options& options)
{
    Database& database = transaction.database();
    // Mode and breaker are read inside the transaction, as both may have changed since the
    // candidate was offered. Only automatic mode with a closed breaker lets the relink go on.
    const IdentityMode mode = take(database.identityMode(environment));
    const bool breakerOpen = take(database.identityCircuitBreakerOpenLocked());
    if (mode != IdentityMode::automatic || breakerOpen)
        refuse(IdentityReconcileDatabaseError::relocationSuppressed(mode, breakerOpen));
    // Scan and candidate arrive as separate arguments; this ties them to the same file before any
    // evidence is compared.
    if (scan.asset.url != candidate.destinationPath)
        veto(WholeFolderRelinkVeto::changedSecondObservation);

    const QList<IdentityCatalogEntry> catalog =
        take(database.loadIdentityCatalogEntriesInScope(parentFolder(scan.asset.url)));
    const QHash<QString, const IdentityCatalogEntry*> byID = indexByID(catalog);
    const IdentityCatalogEntry* entry = byID.value(candidate.assetID);
    // The candidate may be out of date. The photo must still be inactive, without a current path,
    // last known at the same place, and matching the scan; a photo missing from the loaded entries
    // is treated the same way.
    if (!entry || entry->location.state != IdentityLocationState::inactive || entry->location.path ||
        entry->location.lastKnownPath != candidate.lastKnownPath || !matchesByExplicitEvidence(scan, *entry))
        refuse(IdentityReconcileDatabaseError::staleCatalog(candidate.assetID));
    // The photo to retire is still the undecided one the scan made for this file at this path.
    if (candidate.retiredAssetID) {
        const IdentityCatalogEntry* retired = byID.value(*candidate.retiredAssetID);
        // Decisions are checked again because the user may have rated the photo since the search,
        // and retiring it then would lose that rating.
        if (!retired || !catalogedForFile(scan, *retired) || hasDecision(retired->asset))
            refuse(IdentityReconcileDatabaseError::staleCatalog(*candidate.retiredAssetID));
    }

    // The photo to retire still holds this path here, so its identifier is passed along with that
    // of the returning photo.
    const auto collides = database.identityPathHeldByOtherLocked(candidate.destinationPath, candidate.assetID,
                                                                 candidate.retiredAssetID);
    // A lookup that gives no answer counts as a collision, so the relink goes on only when the
    // path is known to be free.
    if (!collides || *collides)
        veto(WholeFolderRelinkVeto::destinationCollision);
    if (!sourceReady(candidate, byID, options))
        veto(WholeFolderRelinkVeto::sourceAvailabilityChanged);
    // Checked before the first write, so a file that has changed is refused without touching the
    // catalogue.
    requireUnchangedObservation(candidate, scan, options);

    // The path is free before the photo takes it.
    if (candidate.retiredAssetID &&
        !take(database.retireUndecidedAsset(transaction, *candidate.retiredAssetID, candidate.destinationPath,
                                            candidate.assetID)))
        refuse(IdentityReconcileDatabaseError::staleCatalog(*candidate.retiredAssetID));
    // A false result means the photo could not be reactivated as the candidate describes. The
    // throw also undoes the retirement above, since both belong to one transaction.
    if (!take(database.reactivateInactiveAsset(transaction, candidate, scan.asset)))
        refuse(IdentityReconcileDatabaseError::staleCatalog(candidate.assetID));
    // The photo takes over the locators of the scan, so its stored evidence describes the file at
    // the new path.
    take(database.persistResolvedIdentityLocatorsLocked(candidate.assetID, scan.locators));
    const IdentityProvenanceRelocationResult provenance =
        take(IdentityRelocationFollowUp::rewriteRelocationProvenance(
            transaction, {{candidate.assetID, candidate.lastKnownPath, candidate.destinationPath}}));
    JsonObject payload{{QStringLiteral("asset_id"), candidate.assetID},
                       {QStringLiteral("from_path"), candidate.lastKnownPath},
                       {QStringLiteral("provenance_rewrites"), provenance.rewritesJson()},
                       {QStringLiteral("provenance_untrusted"), provenance.untrustedJson()},
                       {QStringLiteral("to_path"), candidate.destinationPath}};
    if (candidate.retiredAssetID)
        payload.emplace_back(QStringLiteral("retired_asset_id"), *candidate.retiredAssetID);
    // Written in the same transaction as the relink, so a later veto removes the entry along with
    // the changes it describes.
    take(database.appendIdentityJournal(transaction, QStringLiteral("explicit_inactive_relink"),
                                        IdentityMode::automatic, true, payload, false));

    // Reads the destination back to prove that the path now leads to the returning photo and not
    // to another row or none.
    const QHash<QString, Asset> readBack = take(database.loadByPaths({candidate.destinationPath}));
    const auto relinked = readBack.constFind(candidate.destinationPath);
    if (relinked == readBack.cend() || relinked->id != candidate.assetID)
        refuse(IdentityReconcileDatabaseError::incompleteMaterialization(1, 0));

    // Immediately before the commit, the file system must still show what was decided on.
    requireUnchangedObservation(candidate, scan, options);
    // The index still refers to the catalogue as loaded before the writes, so the source is judged
    // by the photo's old evidence and not by the locators just stored.
    if (!sourceReady(candidate, byID, options))
        veto(WholeFolderRelinkVeto::sourceAvailabilityChanged);
    return *relinked;
}

} // namespace

// There are three outcomes: an empty search when nothing can be offered, a refusal naming the
// holder of the path, or a list of candidates. Nothing is written here.
std::expected<Search, IdentityOperationError> candidates(Database& database, const IdentityScanEntry& scan,
                                                         const IdentityLocatorProvider::Options& options)
{
    std::lock_guard lock(database.connectionLock());
    try {
        const QString path = scan.asset.url;
        const std::optional<QString> holderID = take(database.identityPathHolderLocked(path));
        const QList<IdentityCatalogEntry> catalog =
            take(database.loadIdentityCatalogEntriesInScope(parentFolder(path)));
        const QHash<QString, const IdentityCatalogEntry*> byID = indexByID(catalog);
        const IdentityCatalogEntry* holder = holderID ? byID.value(*holderID) : nullptr;
        // A photo of another file holds the path: it is no destination, whatever the evidence.
        if (holderID && (!holder || !catalogedForFile(scan, *holder)))
            return Search{};
        const bool holderDecided = holder && hasDecision(holder->asset);

        QList<IdentityInactiveRelinkCandidate> found;
        for (const IdentityCatalogEntry& entry : catalog) {
            if (entry.location.state != IdentityLocationState::inactive ||
                !matchesByExplicitEvidence(scan, entry))
                continue;
            // The photo holding the path, if there is one, travels with the candidate as the one
            // to retire on confirmation.
            const IdentityInactiveRelinkCandidate candidate{entry.location.assetID,
                                                            entry.location.lastKnownPath, path, holderID};
            if (sourceReady(candidate, byID, options))
                found.append(candidate);
        }
        // Bringing a photo back would retire the holder and its decisions with it, so no candidate
        // is offered. The result names the holder and lists the matching photos that have
        // decisions too; that list may be empty.
        if (holderDecided && !found.isEmpty()) {
            Search refused{{}, holderID, {}};
            for (const IdentityInactiveRelinkCandidate& candidate : found)
                if (const Asset& photo = byID.value(candidate.assetID)->asset; hasDecision(photo))
                    refused.waiting.append(photo);
            return refused;
        }
        // A photo without decisions that went missing in turn (the file's new photo, when the file
        // moved on) has nothing to bring back: it does not make the one with decisions ambiguous.
        const auto undecided = [&](const IdentityInactiveRelinkCandidate& candidate) {
            return !hasDecision(byID.value(candidate.assetID)->asset);
        };
        // If one of three matches is rated, only that one stays. If none has a decision, all three
        // stay and the choice remains open.
        if (!std::ranges::all_of(found, undecided))
            found.removeIf(undecided);
        // The catalogue's order (ascending identifier) stays among equal paths.
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return IdentityPaths::byteOrderLess(a.lastKnownPath, b.lastKnownPath);
        });
        return Search{found, std::nullopt, {}};
    } catch (const Failure& failure) {
        return std::unexpected(failure.error);
    }
}

// Counts inactive photos with decisions that match at least one active, undecided photo under the
// folder. Stored locators stand in for a scan and the old locations are not examined, so the count
// can include photos that candidates would not offer.
std::expected<qsizetype, IdentityOperationError> waitingDecisions(Database& database, const QString& folder,
                                                                  const QProcessEnvironment& environment)
{
    std::lock_guard lock(database.connectionLock());
    try {
        if (take(database.identityMode(environment)) != IdentityMode::automatic ||
            take(database.inactiveIdentityAssets()).isEmpty())
            return 0; // the usual case, without reading every photo's evidence
        const QList<IdentityCatalogEntry> catalog = take(database.loadIdentityCatalogEntriesInScope(folder));
        // The trailing slash keeps "/photos" from also matching "/photos2/a.jpg"; the root "/"
        // already has one.
        const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
        QList<IdentityScanEntry> undecided;
        for (const IdentityCatalogEntry& entry : catalog)
            if (entry.location.state == IdentityLocationState::active && entry.location.path &&
                entry.location.path->startsWith(prefix) && !hasDecision(entry.asset))
                undecided.append({entry.asset, entry.locators, std::nullopt});
        qsizetype waiting = 0;
        // Each waiting photo counts once, however many files match it.
        for (const IdentityCatalogEntry& entry : catalog)
            if (entry.location.state == IdentityLocationState::inactive && hasDecision(entry.asset) &&
                std::ranges::any_of(undecided, [&](const IdentityScanEntry& file) {
                    return matchesByExplicitEvidence(file, entry);
                }))
                ++waiting;
        return waiting;
    } catch (const Failure& failure) {
        return std::unexpected(failure.error);
    }
}

// The connection lock is held from the first check to the end, including the record of a failure,
// so other holders of the lock cannot step in between.
std::expected<Asset, IdentityOperationError>
confirm(Database& database, const IdentityInactiveRelinkCandidate& candidate, const IdentityScanEntry& scan,
        const QProcessEnvironment& environment, const IdentityLocatorProvider::Options& options)
{
    std::lock_guard lock(database.connectionLock());
    auto transaction = database.beginWrite();
    if (!transaction)
        return std::unexpected(transaction.error());
    try {
        Asset relinked = relinkSteps(*transaction, candidate, scan, environment, options);
        // The commit sits inside the try block, so a failed commit takes the same path as a
        // refused check.
        take(transaction->commit());
        return relinked;
    } catch (const Failure& failure) {
        // The rollback comes first: a breaker set in this transaction would be undone with it, so
        // the failure is recorded afterwards in a new one.
        transaction->rollback();
        if (recordedWithBreaker(failure.error))
            recordFailure(database, candidate, failure.error, environment);
        return std::unexpected(failure.error);
    }
}

} // namespace tarvo::IdentityInactiveRelink
