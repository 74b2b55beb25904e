#include "QuaroUpdate/QuaroUpdater.h"

namespace quaro {

QuaroUpdater::QuaroUpdater(QString applicationKey, QString feedURL, std::optional<QString> channel,
                           bool automaticChecks, QuaroUpdateLaunchCheckPolicy launchCheckPolicy,
                           QObject* parent)
    : QObject(parent), applicationKey_(std::move(applicationKey)), feedURL_(std::move(feedURL)),
      channel_(std::move(channel)), automaticChecks_(automaticChecks), launchCheckPolicy_(launchCheckPolicy)
{
}

} // namespace quaro
