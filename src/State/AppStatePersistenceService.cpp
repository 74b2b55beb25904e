#include "State/AppStatePersistenceService.h"

#include "Concurrency/MainThread.h"
#include "Platform/SystemLog.h"
#include "Store/Database.h"

#include <QSet>

#include <algorithm>

namespace tarvo {
namespace {

constexpr QStringView quarantinePrefix = u"tarvo-quarantine-v1:";
const QString noAssetRow = QStringLiteral("setCulling matched no asset row");

QString describeDecision(std::int64_t rating, const std::optional<LabelColor>& label, Pick pick)
{
    const QString flag = pick == Pick::pick     ? QStringLiteral("pick")
                         : pick == Pick::reject ? QStringLiteral("reject")
                                                : QStringLiteral("none");
    return QStringLiteral("rating ") % QString::number(Asset::normalizeRating(rating)) %
           QStringLiteral(", label ") % (label ? rawValue(*label) : QStringLiteral("none")) %
           QStringLiteral(", flag ") % flag;
}

void answer(const std::shared_ptr<AppStatePersistenceServiceHostReference>& hostReference,
            const std::shared_ptr<QPromise<CullingPersistenceOutcome>>& waiter,
            CullingPersistenceOutcome outcome)
{
    // When the application is gone first, the dropped promise cancels the future.
    MainThread::post([hostReference, waiter, outcome] {
        if (outcome == CullingPersistenceOutcome::writeFailed)
            hostReference->withHost(
                [](AppStatePersistenceServiceHost& host) { host.markPersistenceWriteFailed(); });
        waiter->addResult(outcome);
        waiter->finish();
    });
}

} // namespace

AppStatePersistenceService::QueuedWrite
AppStatePersistenceService::QueuedWrite::decision(const Asset& asset,
                                                  const std::shared_ptr<Database>& database)
{
    QueuedWrite write;
    write.database = database;
    write.id = asset.id;
    write.rating = asset.rating;
    write.label = asset.label;
    write.pick = asset.pick;
    return write;
}

QString AppStatePersistenceService::QueuedWrite::operation() const
{
    if (kind == Kind::resumePoint)
        return QStringLiteral("setLastAsset");
    return QStringLiteral("setCulling(") % id % u')';
}

void AppStatePersistenceService::logFailure(const QString& operation, const QString& error)
{
    SystemLog::error(QStringLiteral("persistence"),
                     operation % QStringLiteral(" failed \u2014 the decision did not reach disk: ") % error);
}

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
    // One last try, then no more waiting: what the catalogue still refuses is named.
    closing_ = true;
    lane_.async([this] { writeBacklog(); });
    lane_.drain();
    reportUndeliveredWrites();
}

void AppStatePersistenceService::persistCulling(const Asset& asset, const std::shared_ptr<Database>& database)
{
    // A quarantined photo never receives a decision: nothing runs and nothing is lost.
    if (!database || asset.id.startsWith(quarantinePrefix))
        return;
    enqueue(QueuedWrite::decision(asset, database));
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
    QueuedWrite write = QueuedWrite::decision(asset, database);
    write.waiter = promise;
    // The confirmed form: a photo that may not receive a decision is a failure the caller hears.
    if (asset.id.startsWith(quarantinePrefix)) {
        const QString operation = write.operation();
        hostReference_->withHost([&](AppStatePersistenceServiceHost& host) {
            host.reportPersistenceWriteFailure(operation, noAssetRow);
        });
        answer(hostReference_, promise, CullingPersistenceOutcome::writeFailed);
        return future;
    }
    enqueue(std::move(write));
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
    // The lane keeps retrying on its own meanwhile; landing removes a write from the backlog.
    std::unique_lock lock(backlogLock_);
    return backlogEmptied_.wait_for(lock, bound, [&] { return backlog_.empty(); });
}

void AppStatePersistenceService::reportUndeliveredWrites()
{
    QList<std::pair<QString, QString>> lines;
    {
        std::lock_guard lock(backlogLock_);
        // Only the latest write of a photo (and of the resume point) matters: it would have
        // replaced the earlier ones.
        QSet<QString> named;
        for (auto it = backlog_.rbegin(); it != backlog_.rend(); ++it) {
            const QString key = it->operation();
            const bool superseded = named.contains(key);
            named.insert(key);
            if (std::exchange(it->reportedUndelivered, true) || superseded)
                continue;
            const QString why =
                it->lastFailure.value_or(QStringLiteral("the catalogue had not taken it yet"));
            const QString what = it->kind == QueuedWrite::Kind::resumePoint
                                     ? QStringLiteral("the resume point (") % it->id % u')'
                                     : describeDecision(it->rating, it->label, it->pick);
            lines.prepend({key, why % QStringLiteral("; still unsaved when the application ended: ") % what});
        }
    }
    for (const auto& [operation, error] : std::as_const(lines))
        logFailure(operation, error);
}

std::size_t AppStatePersistenceService::undeliveredWriteCount() const
{
    std::lock_guard lock(backlogLock_);
    return backlog_.size();
}

std::size_t AppStatePersistenceService::undeliveredDecisionCount() const
{
    std::lock_guard lock(backlogLock_);
    QSet<QString> photos;
    for (const QueuedWrite& write : backlog_)
        if (write.kind != QueuedWrite::Kind::resumePoint)
            photos.insert(write.id);
    return static_cast<std::size_t>(photos.size());
}

void AppStatePersistenceService::submitResumeWrite(const std::shared_ptr<Database>& database,
                                                   const QString& folder, const QString& assetID)
{
    if (!database || assetID.startsWith(quarantinePrefix))
        return;
    QueuedWrite write;
    write.kind = QueuedWrite::Kind::resumePoint;
    write.database = database;
    write.id = assetID;
    write.folder = folder;
    enqueue(std::move(write));
}

void AppStatePersistenceService::enqueue(QueuedWrite write)
{
    {
        std::lock_guard lock(backlogLock_);
        backlog_.push_back(std::move(write));
    }
    lane_.async([this] { writeBacklog(); });
}

// One try at the writes of one catalogue, in order. Several go in one transaction; should that
// fail for a reason no retry mends, each is written on its own, so that a write the catalogue
// refuses for good fails alone. Answers the landings of the writes settled, in order (all of
// them, or those before the first that may land later), and the refusal that keeps the rest.
std::pair<std::vector<AppStatePersistenceService::Landing>, std::optional<QString>>
AppStatePersistenceService::tryWrites(Database& database, const std::vector<QueuedWrite>& writes)
{
    using Landings = std::vector<Landing>;
    const auto landing = [](bool rowChanged) {
        return Landing{rowChanged ? Landing::Result::landed : Landing::Result::noRow, {}};
    };
    // Both tries are one unit: nothing else of this process writes between them.
    std::lock_guard guard(database.connectionLock());
    if (writes.size() > 1) {
        const auto written = database.writeCullingBatch({writes.begin(), writes.end()});
        if (written) {
            Landings landings;
            for (const bool rowChanged : *written)
                landings.push_back(landing(rowChanged));
            return {landings, std::nullopt};
        }
        if (written.error().mayLandLater)
            return {{}, written.error().error.what()};
    }
    Landings landings;
    for (const QueuedWrite& write : writes) {
        const auto written = database.writeCullingAlone(write);
        if (written) {
            landings.push_back(landing(*written));
            continue;
        }
        if (written.error().mayLandLater)
            return {landings, written.error().error.what()};
        landings.push_back({Landing::Result::failed, written.error().error.what()});
    }
    return {landings, std::nullopt};
}

void AppStatePersistenceService::writeBacklog()
{
    for (;;) {
        std::vector<QueuedWrite> batch;
        {
            std::lock_guard lock(backlogLock_);
            if (backlog_.empty()) {
                backlogEmptied_.notify_all();
                return;
            }
            const std::shared_ptr<Database>& database = backlog_.front().database;
            for (const QueuedWrite& write : backlog_) {
                if (write.database != database)
                    break;
                batch.push_back(write);
            }
        }
        const auto [landings, refusal] = tryWrites(*batch.front().database, batch);
        settle(landings, batch.size(), refusal);
        if (refusal) {
            armRetry();
            return;
        }
        retryDelay_ = firstRetryDelay;
    }
}

void AppStatePersistenceService::armRetry()
{
    if (retryArmed_ || closing_)
        return;
    retryArmed_ = true;
    lane_.asyncAfter(retryDelay_, [this] {
        retryArmed_ = false;
        writeBacklog();
    });
    retryDelay_ = std::min(retryDelay_ * 2, longestRetryDelay);
}

void AppStatePersistenceService::settle(const std::vector<Landing>& landings, std::size_t count,
                                        const std::optional<QString>& refusal)
{
    std::vector<std::pair<QueuedWrite, Landing>> settled;
    QStringList newlyRefused;
    {
        std::lock_guard lock(backlogLock_);
        // Only the lane removes writes, and new ones join at the end: the writes tried are the
        // first ones.
        for (const Landing& landing : landings) {
            settled.emplace_back(std::move(backlog_.front()), landing);
            backlog_.pop_front();
        }
        if (refusal) {
            const std::size_t kept = std::min(count - landings.size(), backlog_.size());
            for (std::size_t i = 0; i < kept; ++i) {
                QueuedWrite& write = backlog_[i];
                if (!write.lastFailure)
                    newlyRefused.append(write.operation());
                write.lastFailure = *refusal;
            }
        }
        if (backlog_.empty())
            backlogEmptied_.notify_all();
    }

    const auto report = [this](const QString& operation, const QString& error) {
        hostReference_->withHost([&](AppStatePersistenceServiceHost& host) {
            host.reportPersistenceWriteFailure(operation, error);
        });
    };
    for (const auto& [write, landing] : settled) {
        switch (landing.result) {
        case Landing::Result::landed:
            if (write.waiter)
                answer(hostReference_, write.waiter, CullingPersistenceOutcome::committed);
            break;
        case Landing::Result::noRow:
            if (write.waiter) {
                // The assistant asked for this very photo: its loss is a failure it must hear of.
                report(write.operation(), noAssetRow);
                answer(hostReference_, write.waiter, CullingPersistenceOutcome::writeFailed);
            } else {
                // Nothing to retry and nothing the banner could help with, but never a silent loss.
                logFailure(write.operation(), QStringLiteral("no catalogue row holds this photo"));
            }
            break;
        case Landing::Result::failed:
            report(write.operation(), landing.error);
            if (write.waiter)
                answer(hostReference_, write.waiter, CullingPersistenceOutcome::writeFailed);
            break;
        }
    }
    // A write the catalogue refused for now is reported once, when it is first refused; it
    // stays queued.
    for (const QString& operation : std::as_const(newlyRefused))
        report(operation, *refusal);
}

} // namespace tarvo
