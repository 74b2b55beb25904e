#include "State/AppStatePersistenceService.h"

#include "Store/Database.h"

namespace tarvo {
namespace {

constexpr QStringView quarantinePrefix = u"tarvo-quarantine-v1:";

} // namespace

AppStatePersistenceService::AppStatePersistenceService(AppStatePersistenceServiceHost* host)
    : hostReference_(std::make_shared<AppStatePersistenceServiceHostReference>(host)),
      lane_(QStringLiteral(TARVO_BUNDLE_ID ".resume-write"), SerialQueue::OnDestroy::drain)
{
    resumeWriteTimer_.setSingleShot(true);
    resumeWriteTimer_.setInterval(resumeWriteDebounceMs);
    QObject::connect(&resumeWriteTimer_, &QTimer::timeout,
                     [this] { submitResumeWrite(pendingDatabase_, pendingFolder_, pendingAssetID_); });
}

AppStatePersistenceService::~AppStatePersistenceService() = default;

void AppStatePersistenceService::persistCulling(const Asset& asset, const std::shared_ptr<Database>& database)
{
    if (!database)
        return;
    lane_.async([database, hostReference = hostReference_, id = asset.id, rating = asset.rating,
                 label = asset.label, pick = asset.pick] {
        const auto written = database->setCulling(id, rating, label, pick, false);
        if (!written) {
            const QString operation = QStringLiteral("setCulling(") % id % u')';
            hostReference->withHost([&](AppStatePersistenceServiceHost& host) {
                host.reportPersistenceWriteFailure(operation, written.error().what());
            });
        }
    });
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
    resumeWriteTimer_.start();
}

void AppStatePersistenceService::flushResumeWrite(const std::shared_ptr<Database>& database,
                                                  const std::optional<QString>& folder,
                                                  const std::optional<QString>& assetID)
{
    resumeWriteTimer_.stop();
    if (!database)
        return;
    if (folder && assetID && !assetID->startsWith(quarantinePrefix))
        submitResumeWrite(database, *folder, *assetID);
    lane_.drain();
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
