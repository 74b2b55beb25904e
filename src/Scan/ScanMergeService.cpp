/*
 * Scans a folder and merges the result into the catalogue, or returns the bare scan when there is
 * no database. scanAndUpsert runs the work on a child thread, held at a ScanStartGate until its
 * handle is published, and blocks until the child ends. In the child, scanBody settles the
 * identity mode, scans, and then merges through an identity observation or by path. A stop noticed
 * on the way gives a discarded result; a merge error gives the photos quarantined together with
 * the error.
 */
#include "Scan/ScanMergeService.h"

#include "Platform/PerfProbe.h"
#include "Store/Database.h"

#include <QProcessEnvironment>

#include <algorithm>
#include <thread>

namespace tarvo {

namespace {

QString scanErrorText(const Scanner::ScanError& error)
{
    return error.what();
}

CatalogueScan catalogueScan(const Scanner::Snapshot& snapshot)
{
    CatalogueScan scan{snapshot.assets, snapshot.complete, {}};
    scan.statFailurePaths.reserve(snapshot.statFailures.size());
    for (const Scanner::StatFailure& failure : snapshot.statFailures)
        scan.statFailurePaths.append(failure.path);
    return scan;
}

// Counts only the failures whose kind is InvalidName; files that failed for another reason are
// left out.
qsizetype unopenableNames(const Scanner::Snapshot& snapshot)
{
    return std::ranges::count_if(snapshot.statFailures, [](const Scanner::StatFailure& failure) {
        return std::holds_alternative<Scanner::InvalidName>(failure.kind);
    });
}

} // namespace

QString ScanMergeError::what() const
{
    return std::visit(
        [](const auto& e) -> QString {
            // decltype(e) is a const reference, so without decay_t the comparison would never
            // match and the ScanError branch would never be taken.
            if constexpr (std::is_same_v<std::decay_t<decltype(e)>, Scanner::ScanError>)
                return scanErrorText(e);
            else
                return e.what();
        },
        error);
}

// ---------------------------------------------------------------- start gate

bool ScanStartGate::waitArmed()
{
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping and after each wake-up, so an arm or cancel that
    // comes before the wait is not missed.
    changed_.wait(lock, [&] { return armed_ || cancelled_; });
    return !cancelled_;
}

void ScanStartGate::arm()
{
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_)
            armed_ = true;
    }
    changed_.notify_all();
}

void ScanStartGate::cancel()
{
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

// ---------------------------------------------------------------- the call

ScanMergeService::ScanMergeService(std::shared_ptr<IdentityScanMerge> identity, ScanFunction scan)
    : identity_(std::move(identity)), scan_(std::move(scan))
{
    if (!scan_)
        scan_ = [](const QString& folder, std::stop_token stop) {
            return Scanner::scanFolderSnapshot(folder, stop);
        };
}

bool ScanMergeService::identityShouldRetry(WholeFolderRelinkVeto veto, bool wasExplicitConfirmation)
{
    // Rests on the numeric values of the enum: vetoes below 5 allow a retry, so inserting or
    // reordering enumerators changes the answer. A scan that carried a confirmed offer never asks
    // for one.
    return static_cast<int>(veto) < 5 && !wasExplicitConfirmation;
}

Asset ScanMergeService::quarantined(const Asset& scanned)
{
    return IdentityCatalogID::quarantinedAsset(scanned);
}

ScanMergeService::ScanMergeResult
ScanMergeService::scanAndUpsert(const QString& folder, Database* database, bool touchRecent,
                                std::function<bool()> watcherIsStable,
                                std::optional<IdentityRelinkOffer> confirmedOffer, std::stop_token stop) const
{
    if (stop.stop_requested())
        return discarded();

    // The child may not start work before its handle is published: a cancellation that comes
    // before that is caught by the test after publishing, a later one reaches the child and the
    // gate through the callback.
    ScanStartGate gate;
    std::mutex handleLock;
    std::jthread* handle = nullptr;
    std::optional<ScanMergeResult> result;

    // If stop was already requested, this runs at once on the calling thread, while handle is
    // still null, and only closes the gate. It is declared after the variables it uses, so its
    // destructor, which waits for a callback running on another thread, finishes before they go
    // away.
    std::stop_callback onCancel(stop, [&] {
        {
            std::lock_guard lock(handleLock);
            if (handle)
                handle->request_stop();
        }
        gate.cancel();
    });

    // The child borrows the arguments and writes result by reference without a lock; join comes
    // before result is read and before this function returns.
    std::jthread child([&, this](std::stop_token childStop) {
        result = childBody(gate, folder, database, touchRecent, watcherIsStable, confirmedOffer, childStop);
    });
    {
        std::lock_guard lock(handleLock);
        handle = &child;
    }
    if (stop.stop_requested()) {
        child.request_stop();
        gate.cancel();
    } else {
        gate.arm();
    }
    child.join();
    {
        // Locals are destroyed in reverse order, so child goes before onCancel. Clearing the
        // handle keeps a stop that arrives in between from calling into a destroyed thread object.
        std::lock_guard lock(handleLock);
        handle = nullptr;
    }
    return result.value_or(discarded());
}

ScanMergeService::ScanMergeResult
ScanMergeService::childBody(ScanStartGate& gate, const QString& folder, Database* database, bool touchRecent,
                            const std::function<bool()>& watcherIsStable,
                            const std::optional<IdentityRelinkOffer>& confirmedOffer,
                            std::stop_token stop) const
{
    // The stop token is tested as well, since a stop can arrive just after the gate was armed.
    if (!gate.waitArmed() || stop.stop_requested())
        return discarded();
    // Sits after the early return so that begin and end stay paired: each return in scanBody comes
    // back here, and the count is ended only if it was begun.
    const bool counted = PerfProbe::beginScanCountIfArmed();
    ScanMergeResult result = scanBody(folder, database, touchRecent, watcherIsStable, confirmedOffer, stop);
    if (counted)
        PerfProbe::endScanCount();
    return result;
}

ScanMergeService::ScanMergeResult ScanMergeService::scanBody(
    const QString& folder, Database* database, bool touchRecent, const std::function<bool()>& watcherIsStable,
    const std::optional<IdentityRelinkOffer>& confirmedOffer, std::stop_token stop) const
{
    if (stop.stop_requested())
        return discarded();

    // Identity mode and the first volume observation come before the scan; their failures are
    // deferred so the folder is still scanned and its photos come back quarantined.
    std::optional<ScanMergeError> deferred;
    IdentityMode mode = IdentityMode::off;
    std::unique_ptr<IdentityScanObservation> observation;
    if (database) {
        auto read = database->withConnectionLock(
            [&] { return database->identityMode(QProcessEnvironment::systemEnvironment()); });
        if (read)
            mode = *read;
        else
            deferred = ScanMergeError{read.error()};
        // With the mode off or no identity_ given, observation stays null, and that is what later
        // selects the path merge.
        if (!deferred && mode != IdentityMode::off && identity_) {
            auto observed = identity_->observe(*database, folder);
            if (observed)
                observation = std::move(*observed);
            else
                deferred = observed.error();
        }
    }

    auto snapshot = scan_(folder, stop);
    // A failed scan gives a discarded result rather than a mergeError, and a deferred error is
    // dropped with it.
    if (!snapshot || stop.stop_requested())
        return discarded();
    // Without a database nothing is merged or quarantined: the scanned assets are returned as they
    // are and touchRecent has no effect.
    if (!database) {
        ScanMergeResult result;
        result.scanned = snapshot->assets;
        result.unopenableNames = unopenableNames(*snapshot);
        return result;
    }
    if (deferred)
        return failure(*deferred, *snapshot, confirmedOffer);

    ScanMergeResult result;
    result.unopenableNames = unopenableNames(*snapshot);
    if (observation) {
        auto outcome = observation->merge(*snapshot, folder, mode, confirmedOffer, watcherIsStable, stop);
        if (std::holds_alternative<IdentityScanObservation::Discarded>(outcome))
            return discarded();
        // A failure may bring its own snapshot, which then replaces the scan as the source of the
        // photos and of the unopenable count.
        if (auto* failed = std::get_if<IdentityScanObservation::Failed>(&outcome))
            return failure(failed->error, failed->mergedSnapshot.value_or(*snapshot), confirmedOffer);
        auto& merged = std::get<IdentityScanObservation::Merged>(outcome);
        result.scanned = std::move(merged.assets);
        result.revisedAssetIDs = std::move(merged.revisedAssetIDs);
        result.relocatedAssetIDs = std::move(merged.relocatedAssetIDs);
    } else {
        // A path merge: a file whose identifier another row holds comes back quarantined while
        // the rest of the folder merges, so one such file never quarantines the whole folder.
        auto merged = database->upsertScanSnapshot(catalogueScan(*snapshot), folder,
                                                   Database::IdentifierConflict::quarantine);
        if (!merged)
            return failure(ScanMergeError{merged.error()}, *snapshot, confirmedOffer);
        // Has to run before merged is moved into the result below.
        for (const Asset& asset : *merged)
            if (IdentityCatalogID::isQuarantined(asset.id))
                result.identifierConflicts.append(asset.url);
        result.scanned = std::move(*merged);
    }

    // Failed and discarded merges have returned by now, so they leave the recent folders alone.
    // The recorded count includes quarantined assets.
    if (touchRecent) {
        // A failed record changes nothing in the result.
        (void)database->withConnectionLock([&] {
            return database->recordRecentFolder(folder, static_cast<std::int64_t>(result.scanned->size()));
        });
    }
    return result;
}

ScanMergeService::ScanMergeResult
ScanMergeService::failure(ScanMergeError error, const Scanner::Snapshot& merged,
                          const std::optional<IdentityRelinkOffer>& confirmedOffer) const
{
    ScanMergeResult result;
    // The pointer looks into error, so error may be moved into the result only after its last use.
    // Errors of other types leave the offer and the retry flag at their defaults.
    if (const auto* reconcile = std::get_if<IdentityReconcileDatabaseError>(&error.error)) {
        if (reconcile->kind == IdentityReconcileDatabaseError::Kind::relinkRequiresConfirmation)
            result.relinkOffer = reconcile->offer;
        if (reconcile->kind == IdentityReconcileDatabaseError::Kind::precommitVeto && reconcile->veto)
            result.retryIdentityScan = identityShouldRetry(*reconcile->veto, confirmedOffer.has_value());
    }
    QList<Asset> photos;
    photos.reserve(merged.assets.size());
    for (const Asset& asset : merged.assets)
        photos.append(quarantined(asset));
    result.scanned = std::move(photos);
    result.mergeError = std::move(error);
    result.unopenableNames = unopenableNames(merged);
    return result;
}

} // namespace tarvo
