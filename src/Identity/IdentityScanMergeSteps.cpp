/*
 * Merges a folder scan into the catalogue. IdentityScanMergeSteps::observe captures the mounted
 * root and hands it, with the provider that read it, to an Observation. Its merge turns the
 * snapshot into evidence, in automatic mode may scan the folder a second time, and then runs the
 * reconcile, trying again while the catalogue is busy. The outcome is Merged, Discarded after a
 * stop request, or Failed, which carries the second snapshot once there is one.
 */
#include "Identity/IdentityScanMergeSteps.h"

#include "Identity/IdentityMountedRoot.h"
#include "Identity/IdentityPrecommit.h"
#include "Identity/IdentityReconcileTransaction.h"
#include "Identity/IdentityScanEvidence.h"
#include "Store/Database.h"

#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tarvo {

namespace {

using Outcome = IdentityScanObservation::Outcome;
using Failed = IdentityScanObservation::Failed;

double nowSeconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

ScanMergeError mergeError(const IdentityCaptureError& error)
{
    return {IdentityReconcileDatabaseError::evidenceCaptureFailed(error.what())};
}

ScanMergeError mergeError(const IdentityOperationError& error)
{
    if (const auto* capture = std::get_if<IdentityCaptureError>(&error))
        return mergeError(*capture);
    if (const auto* reconcile = std::get_if<IdentityReconcileDatabaseError>(&error))
        return {*reconcile};
    // std::get throws for an alternative not handled above, so a new error type needs a branch of
    // its own.
    return {std::get<DatabaseError>(error)};
}

ScanMergeError mergeError(const IdentityWriteError& error)
{
    return std::visit([](const auto& e) { return ScanMergeError{e}; }, error);
}

// The photos the reconcile keeps on the list while their files are missing (on a volume where
// they may not be made inactive) are not confirmed by this scan: nothing cached for them is
// trusted, so they show as photos that cannot be loaded, with their decisions.
void markUnconfirmed(QList<Asset>& merged, const Scanner::Snapshot& snapshot)
{
    // Equal counts are taken to mean that no photo was kept beyond the scanned ones, and the flags
    // stay as they are. With five merged and four scanned, the one whose path was not scanned is
    // marked and the other four are cleared.
    if (merged.size() == snapshot.assets.size())
        return;
    QSet<QString> scanned;
    scanned.reserve(snapshot.assets.size());
    for (const Asset& asset : snapshot.assets)
        scanned.insert(asset.url);
    for (Asset& asset : merged)
        asset.isProvisional = !scanned.contains(asset.url);
}

// The waits run 100, 200, 400, 800 and then 1000 ms for each further try.
constexpr std::chrono::milliseconds firstBusyRetryDelay{100};
constexpr std::chrono::milliseconds longestBusyRetryDelay{1000};

bool isBusy(const IdentityWriteError& error)
{
    const auto* database = std::get_if<DatabaseError>(&error);
    return database && database->isBusy();
}

// Waits `delay` on this worker; false when a stop was requested first.
bool waitUnlessStopped(std::stop_token stop, std::chrono::milliseconds delay)
{
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // Nothing notifies this condition and the predicate stays false, so only the delay or a stop
    // request ends the wait. The mutex is there because the wait needs a lock.
    woken.wait_for(lock, stop, delay, [] { return false; });
    return !stop.stop_requested();
}

// Keeps a reference to the database, which must therefore outlive it; the rescan function and the
// evidence options are copies.
class Observation final : public IdentityScanObservation {
public:
    Observation(Database& database, IdentityMountedRootObservation rootBefore,
                std::unique_ptr<IdentityLocatorProvider> provider,
                const IdentityLocatorProvider::Options& evidence,
                const ScanMergeService::ScanFunction& rescan)
        : database_(database), rootBefore_(std::move(rootBefore)), provider_(std::move(provider)),
          evidence_(evidence), rescan_(rescan)
    {
    }

    Outcome merge(const Scanner::Snapshot& snapshot, const QString& folder, IdentityMode mode,
                  const std::optional<IdentityRelinkOffer>& confirmedOffer,
                  const std::function<bool()>& watcherIsStable, std::stop_token stop) override
    {
        IdentityScanEvidence::Captured first =
            IdentityScanEvidence::capture(snapshot, *provider_, nowSeconds());
        if (stop.stop_requested())
            return Discarded{};

        IdentityReconcileArguments arguments;
        arguments.folder = folder;
        arguments.confirmedOffer = confirmedOffer;
        arguments.evidence = evidence_;
        arguments.rootObservation = rootBefore_;
        std::optional<Scanner::Snapshot> mergedSnapshot; // the second scan, once it is the one merged

        // A confirmed offer in automatic mode always gets a second look. Without one, the first
        // evidence decides whether it is needed; other modes merge the first scan directly.
        bool secondLook = mode == IdentityMode::automatic && confirmedOffer.has_value();
        if (mode == IdentityMode::automatic && !secondLook) {
            const auto required = identityRequiresPrecommitObservation(database_, first.snapshot,
                                                                       first.entries, folder, rootBefore_);
            if (!required)
                return Failed{mergeError(required.error()), std::nullopt};
            secondLook = *required;
        }
        if (secondLook) {
            auto rescanned = rescan_(folder, stop);
            if (!rescanned)
                return Failed{{rescanned.error()}, std::nullopt};
            if (stop.stop_requested())
                return Discarded{};
            IdentityLocatorProvider provider(evidence_);
            IdentityScanEvidence::Captured second =
                IdentityScanEvidence::capture(*rescanned, provider, nowSeconds());
            if (stop.stop_requested())
                return Discarded{};
            // Set before the root is captured, so that a failure from here on still hands the
            // second scan back. It is the scan as returned, including files whose capture failed.
            mergedSnapshot = *rescanned;
            // Taken after the second scan and its capture, so rootBefore_ and this one enclose the
            // whole observation.
            const auto rootAfter = IdentityMountedRoot::capture(folder, provider);
            if (!rootAfter)
                return Failed{mergeError(rootAfter.error()), mergedSnapshot};
            const bool watcherStable = watcherIsStable && watcherIsStable();
            // The first evidence travels as the precommit part while the second becomes the
            // snapshot to merge, so the reconcile receives both.
            arguments.precommit = IdentityPrecommitEvidence{first.snapshot, first.entries, rootBefore_,
                                                            *rootAfter,     watcherStable, false};
            arguments.rootObservation = *rootAfter;
            arguments.snapshot = std::move(second.snapshot);
            arguments.scanLocators = std::move(second.entries);
        } else {
            arguments.snapshot = std::move(first.snapshot);
            arguments.scanLocators = std::move(first.entries);
        }
        // The root to compare with is copied here, so this must follow the branch above: it is the
        // later root after a second look and rootBefore_ otherwise. A missing watcher or a failed
        // root capture counts as not stable.
        arguments.watcherStillStable = [watcherIsStable, folder, kept = *arguments.rootObservation,
                                        evidence = evidence_] {
            if (!watcherIsStable || !watcherIsStable())
                return false;
            IdentityLocatorProvider provider(evidence);
            const auto now = IdentityMountedRoot::capture(folder, provider);
            return now && *now == kept;
        };

        auto reconciled = reconcileIdentitySnapshot(database_, arguments);
        // While another program holds the catalogue, the reconcile is tried again, as the
        // persistence lane tries its writes: after 100 ms, doubling up to 1 s between tries. The
        // window hears of the wait for as long as it lasts.
        std::optional<Database::BusyWait> waiting;
        // Only a busy catalogue is tried again; other errors end the loop at once. Each try uses
        // the same arguments, so no evidence is captured anew.
        for (auto delay = firstBusyRetryDelay; !reconciled && isBusy(reconciled.error());
             delay = std::min(delay * 2, longestBusyRetryDelay)) {
            // Created at the first wait and kept across the tries, so the whole delay counts as
            // one wait. A stop ends it too, when the optional is destroyed on return.
            if (!waiting)
                waiting.emplace(database_);
            if (!waitUnlessStopped(stop, delay))
                return Discarded{};
            reconciled = reconcileIdentitySnapshot(database_, arguments);
        }
        waiting.reset();
        if (!reconciled)
            return Failed{mergeError(reconciled.error()), mergedSnapshot};
        const QStringList& revised = reconciled->revisedAssetIDs;
        const QStringList& relocated = reconciled->relocatedAssetIDs;
        // This compares with the captured photos, so a photo kept in the list although its file
        // could not be captured is marked as well.
        markUnconfirmed(reconciled->assets, arguments.snapshot);
        return Merged{std::move(reconciled->assets), QSet<QString>(revised.cbegin(), revised.cend()),
                      QSet<QString>(relocated.cbegin(), relocated.cend())};
    }

private:
    Database& database_;
    const IdentityMountedRootObservation rootBefore_;
    const std::unique_ptr<IdentityLocatorProvider> provider_;
    const IdentityLocatorProvider::Options evidence_;
    const ScanMergeService::ScanFunction rescan_;
};

} // namespace

IdentityScanMergeSteps::IdentityScanMergeSteps(IdentityLocatorProvider::Options evidence,
                                               ScanMergeService::ScanFunction rescan)
    : evidence_(std::move(evidence)), rescan_(std::move(rescan))
{
    // An empty rescan function is replaced here, so merge can call it without a test.
    if (!rescan_)
        rescan_ = [](const QString& folder, std::stop_token stop) {
            return Scanner::scanFolderSnapshot(folder, stop);
        };
}

std::expected<std::unique_ptr<IdentityScanObservation>, ScanMergeError>
IdentityScanMergeSteps::observe(Database& database, const QString& folder)
{
    // The provider that reads the root goes on to serve the first capture in merge. If the root
    // cannot be captured, no observation is created.
    auto provider = std::make_unique<IdentityLocatorProvider>(evidence_);
    auto root = IdentityMountedRoot::capture(folder, *provider);
    if (!root)
        return std::unexpected(mergeError(root.error()));
    return std::make_unique<Observation>(database, std::move(*root), std::move(provider), evidence_, rescan_);
}

} // namespace tarvo
