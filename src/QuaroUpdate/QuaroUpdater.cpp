#include "QuaroUpdate/QuaroUpdater.h"

namespace quaro {

QuaroUpdater::QuaroUpdater(QString applicationKey, QString feedURL, std::optional<QString> channel,
                           bool automaticChecks, QuaroUpdateLaunchCheckPolicy launchCheckPolicy,
                           QObject* parent)
    : QObject(parent), applicationKey_(std::move(applicationKey)), feedURL_(std::move(feedURL)),
      channel_(std::move(channel)), automaticChecks_(automaticChecks), launchCheckPolicy_(launchCheckPolicy)
{
}

QFuture<QuaroUpdateLaunchCheckOutcome> QuaroUpdater::checkForUpdatesAtLaunch()
{
    if (launchCheckPolicy_ != QuaroUpdateLaunchCheckPolicy::checkOnce || launchChecksStarted_ > 0)
        return QtFuture::makeReadyFuture(QuaroUpdateLaunchCheckOutcome::skipped);
    ++launchChecksStarted_;
    return QtFuture::makeReadyFuture(QuaroUpdateLaunchCheckOutcome::started);
}

void QuaroUpdater::checkForUpdates()
{
    // Without a feed client the updater cannot check (canCheckForUpdates), so nothing starts.
}

QString QuaroUpdater::checkForUpdatesTitle()
{
    return QStringLiteral("Check for Updates\u2026");
}

} // namespace quaro
