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

[[noreturn]] void veto(WholeFolderRelinkVeto reason)
{
    refuse(IdentityReconcileDatabaseError::precommitVeto(reason));
}

QString parentFolder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The same non-empty non-revision evidence and an unchanged revision; a payload that cannot be
// decoded fails the operation.
bool matchesByExplicitEvidence(const IdentityScanEntry& scan, const IdentityCatalogEntry& entry)
{
    if (!IdentityReconciler::providerEvidenceMatches(scan.locators, entry.locators))
        return false;
    return take(IdentityReconciler::revisionContinuity(scan, entry)) == IdentityRevisionContinuity::unchanged;
}

bool sourceProvenGone(const IdentityInactiveRelinkCandidate& candidate,
                      const QList<IdentityCatalogEntry>& catalog,
                      const IdentityLocatorProvider::Options& options)
{
    const QList<IdentitySourceAbsenceStatus> statuses = IdentitySourceChecks::sourceStatuses(
        {{candidate.assetID, candidate.lastKnownPath, candidate.destinationPath}}, catalog, options);
    return statuses == QList{IdentitySourceAbsenceStatus::absentOnExpectedMountedVolume};
}

// The file observed afresh must be the very state the user inspected.
void requireUnchangedObservation(const IdentityInactiveRelinkCandidate& candidate,
                                 const IdentityScanEntry& scan,
                                 const IdentityLocatorProvider::Options& options)
{
    const IdentityScanEntry fresh =
        take(IdentitySourceChecks::freshSourceScan(candidate.destinationPath, scan.asset, options));
    if (!Database::identityScanObservationsEquivalent(fresh, scan))
        veto(WholeFolderRelinkVeto::changedSecondObservation);
}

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
    auto transaction = database.beginWrite();
    if (!transaction)
        return;
    (void)[&]()->std::expected<void, DatabaseError>
    {
        const auto mode = database.identityMode(environment);
        if (!mode)
            return std::unexpected(mode.error());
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

Asset relinkSteps(Database::WriteTransaction& transaction, const IdentityInactiveRelinkCandidate& candidate,
                  const IdentityScanEntry& scan, const QProcessEnvironment& environment,
                  const IdentityLocatorProvider::Options& options)
{
    Database& database = transaction.database();
    const IdentityMode mode = take(database.identityMode(environment));
    const bool breakerOpen = take(database.identityCircuitBreakerOpenLocked());
    if (mode != IdentityMode::automatic || breakerOpen)
        refuse(IdentityReconcileDatabaseError::relocationSuppressed(mode, breakerOpen));
    if (scan.asset.url != candidate.destinationPath)
        veto(WholeFolderRelinkVeto::changedSecondObservation);

    const QList<IdentityCatalogEntry> catalog =
        take(database.loadIdentityCatalogEntriesInScope(parentFolder(scan.asset.url)));
    const auto entry = std::find_if(catalog.cbegin(), catalog.cend(), [&](const IdentityCatalogEntry& e) {
        return e.location.assetID == candidate.assetID;
    });
    if (entry == catalog.cend() || entry->location.state != IdentityLocationState::inactive ||
        entry->location.path || entry->location.lastKnownPath != candidate.lastKnownPath ||
        !matchesByExplicitEvidence(scan, *entry))
        refuse(IdentityReconcileDatabaseError::staleCatalog(candidate.assetID));

    const auto collides =
        database.identityPathHeldByOtherLocked(candidate.destinationPath, candidate.assetID);
    if (!collides || *collides)
        veto(WholeFolderRelinkVeto::destinationCollision);
    if (!sourceProvenGone(candidate, catalog, options))
        veto(WholeFolderRelinkVeto::sourceAvailabilityChanged);
    requireUnchangedObservation(candidate, scan, options);

    if (!take(database.reactivateInactiveAsset(transaction, candidate, scan.asset)))
        refuse(IdentityReconcileDatabaseError::staleCatalog(candidate.assetID));
    take(database.persistResolvedIdentityLocatorsLocked(candidate.assetID, scan.locators));
    const IdentityProvenanceRelocationResult provenance =
        take(IdentityRelocationFollowUp::rewriteRelocationProvenance(
            transaction, {{candidate.assetID, candidate.lastKnownPath, candidate.destinationPath}}));
    const JsonObject payload{{QStringLiteral("asset_id"), candidate.assetID},
                             {QStringLiteral("from_path"), candidate.lastKnownPath},
                             {QStringLiteral("provenance_rewrites"), provenance.rewritesJson()},
                             {QStringLiteral("provenance_untrusted"), provenance.untrustedJson()},
                             {QStringLiteral("to_path"), candidate.destinationPath}};
    take(database.appendIdentityJournal(transaction, QStringLiteral("explicit_inactive_relink"),
                                        IdentityMode::automatic, true, payload, false));

    const QHash<QString, Asset> readBack = take(database.loadByPaths({candidate.destinationPath}));
    const auto relinked = readBack.constFind(candidate.destinationPath);
    if (relinked == readBack.cend())
        refuse(IdentityReconcileDatabaseError::incompleteMaterialization(1, 0));

    // Immediately before the commit, the file system must still show what was decided on.
    requireUnchangedObservation(candidate, scan, options);
    if (!sourceProvenGone(candidate, catalog, options))
        veto(WholeFolderRelinkVeto::sourceAvailabilityChanged);
    return *relinked;
}

} // namespace

std::expected<QList<IdentityInactiveRelinkCandidate>, IdentityOperationError>
candidates(Database& database, const IdentityScanEntry& scan, const IdentityLocatorProvider::Options& options)
{
    std::lock_guard lock(database.connectionLock());
    try {
        const QString path = scan.asset.url;
        if (take(database.identityPathHeldLocked(path)))
            return {};
        const QList<IdentityCatalogEntry> catalog =
            take(database.loadIdentityCatalogEntriesInScope(parentFolder(path)));
        QHash<QString, const IdentityCatalogEntry*> byID;
        for (const IdentityCatalogEntry& entry : catalog)
            byID.insert(entry.location.assetID, &entry);

        QList<IdentityInactiveRelinkCandidate> found;
        for (const IdentityCatalogEntry& entry : catalog) {
            if (entry.location.state != IdentityLocationState::inactive ||
                !matchesByExplicitEvidence(scan, entry))
                continue;
            const IdentityRelinkMove move{entry.location.assetID, entry.location.lastKnownPath, path};
            if (IdentitySourceChecks::sourceAbsenceStatus(move, byID, options) ==
                IdentitySourceAbsenceStatus::absentOnExpectedMountedVolume)
                found.append({entry.location.assetID, entry.location.lastKnownPath, path});
        }
        // The catalogue's order (ascending identifier) stays among equal paths.
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return IdentityPaths::byteOrderLess(a.lastKnownPath, b.lastKnownPath);
        });
        return found;
    } catch (const Failure& failure) {
        return std::unexpected(failure.error);
    }
}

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
        take(transaction->commit());
        return relinked;
    } catch (const Failure& failure) {
        transaction->rollback();
        if (recordedWithBreaker(failure.error))
            recordFailure(database, candidate, failure.error, environment);
        return std::unexpected(failure.error);
    }
}

} // namespace tarvo::IdentityInactiveRelink
