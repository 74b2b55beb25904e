#include "State/AppStatePersistenceService.h"

#include "Concurrency/MainThread.h"
#include "Platform/SystemLog.h"
#include "Store/Database.h"

#include <QPromise>

#include <future>
#include <sqlite3.h>

namespace tarvo {
namespace {

constexpr QStringView quarantinePrefix = u"tarvo-quarantine-v1:";

} // namespace

AppStatePersistenceService::AppStatePersistenceService(AppStatePersistenceServiceHost* host, MainQueue& queue)
    : hostReference_(std::make_shared<AppStatePersistenceServiceHostReference>(host)), queue_(queue),
      lane_(QStringLiteral(TARVO_BUNDLE_ID ".resume-write"), SerialQueue::OnDestroy::drain)
{
}

AppStatePersistenceService::~AppStatePersistenceService()
{
    if (pendingResumeWrite_.isPending()) {
        pendingResumeWrite_.cancel();
        submitResumeWrite(pendingDatabase_, pendingFolder_, pendingAssetID_);
    }
}

void AppStatePersistenceService::persistCulling(const Asset& asset, const std::shared_ptr<Database>& database)
{
    if (!database)
        return;
    lane_.async([database, hostReference = hostReference_, id = asset.id, rating = asset.rating,
                 label = asset.label, pick = asset.pick] {
        const QString operation = QStringLiteral("setCulling(") % id % u')';
        bool rowChanged = true;
        std::optional<DatabaseError> failure;
        {
            std::lock_guard guard(database->connectionLock());
            // A quarantined photo never receives a decision: nothing runs and nothing is lost.
            if (id.startsWith(quarantinePrefix))
                return;
            if (const auto written = database->setCullingUnlocked(id, rating, label, pick, false); !written)
                failure = written.error();
            else
                rowChanged = sqlite3_changes(database->handle()) > 0;
        }
        if (failure) {
            hostReference->withHost([&](AppStatePersistenceServiceHost& host) {
                host.reportPersistenceWriteFailure(operation, failure->what());
            });
        } else if (!rowChanged) {
            // Nothing to retry and nothing the banner could help with, but never a silent loss.
            SystemLog::error(
                QStringLiteral("persistence"),
                operation % QStringLiteral(" failed \u2014 the decision did not reach disk: no catalogue "
                                           "row holds this photo"));
        }
    });
}

QFuture<CullingPersistenceOutcome>
AppStatePersistenceService::persistCullingForMCP(const Asset& asset,
                                                 const std::shared_ptr<Database>& database)
{
    auto promise = std::make_shared<QPromise<CullingPersistenceOutcome>>();
    QFuture<CullingPersistenceOutcome> future = promise->future();
    promise->start();
    if (!database) {
        promise->addResult(CullingPersistenceOutcome::unavailable);
        promise->finish();
        return future;
    }
    lane_.async([database, hostReference = hostReference_, promise, id = asset.id, rating = asset.rating,
                 label = asset.label, pick = asset.pick] {
        // The confirmed form: a step that changed no row is an error too.
        const auto written = database->setCulling(id, rating, label, pick, true);
        if (!written) {
            const QString operation = QStringLiteral("setCulling(") % id % u')';
            hostReference->withHost([&](AppStatePersistenceServiceHost& host) {
                host.reportPersistenceWriteFailure(operation, written.error().what());
            });
        }
        // When the application is gone first, the dropped promise cancels the future.
        MainThread::post([hostReference, promise, committed = written.has_value()] {
            if (!committed)
                hostReference->withHost(
                    [](AppStatePersistenceServiceHost& host) { host.markPersistenceWriteFailed(); });
            promise->addResult(committed ? CullingPersistenceOutcome::committed
                                         : CullingPersistenceOutcome::writeFailed);
            promise->finish();
        });
    });
    return future;
}

void AppStatePersistenceService::scheduleResumeWrite(const std::shared_ptr<Database>& database,
                                                     const std::optional<QString>& folder,
                                                     const std::optional<QString>& assetID)
{
    if (!database || !folder || !assetID || assetID->startsWith(quarantinePrefix))
        return;
    pendingDatabase_ = database;
    pendingFolder_ = *folder;
    pendingAssetID_ = *assetID;
    // The debounce is a promise about the last move: the standard queue's timers below two
    // seconds are precise, as a coarse one may fire a little early.
    pendingResumeWrite_.cancel();
    pendingResumeWrite_ = queue_.after(resumeWriteDebounceMs, [this] {
        submitResumeWrite(pendingDatabase_, pendingFolder_, pendingAssetID_);
    });
}

void AppStatePersistenceService::flushResumeWrite(const std::shared_ptr<Database>& database,
                                                  const std::optional<QString>& folder,
                                                  const std::optional<QString>& assetID)
{
    pendingResumeWrite_.cancel();
    if (!database)
        return;
    if (folder && assetID && !assetID->startsWith(quarantinePrefix))
        submitResumeWrite(database, *folder, *assetID);
    lane_.drain();
}

bool AppStatePersistenceService::flushResumeWriteWithin(const std::shared_ptr<Database>& database,
                                                        const std::optional<QString>& folder,
                                                        const std::optional<QString>& assetID,
                                                        std::chrono::milliseconds bound)
{
    pendingResumeWrite_.cancel();
    if (!database || lane_.isCurrent())
        return true;
    if (folder && assetID && !assetID->startsWith(quarantinePrefix))
        submitResumeWrite(database, *folder, *assetID);
    auto reached = std::make_shared<std::promise<void>>();
    std::future<void> done = reached->get_future();
    lane_.async([reached] { reached->set_value(); });
    return done.wait_for(bound) == std::future_status::ready;
}

void AppStatePersistenceService::submitResumeWrite(const std::shared_ptr<Database>& database,
                                                   const QString& folder, const QString& assetID)
{
    if (!database || assetID.startsWith(quarantinePrefix))
        return;
    lane_.async([database, hostReference = hostReference_, folder, assetID] {
        const auto written = database->setLastAsset(folder, assetID);
        if (!written)
            hostReference->withHost([&](AppStatePersistenceServiceHost& host) {
                host.reportPersistenceWriteFailure(QStringLiteral("setLastAsset"), written.error().what());
            });
    });
}

} // namespace tarvo
