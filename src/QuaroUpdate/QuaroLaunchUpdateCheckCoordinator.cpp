/*
 * Runs the launch check as a chain: policy and earlier attempts are tested at once, then a
 * continuation of the readiness wait tests cancellation and readiness before it starts the check.
 * Each of these ways out goes through finish(), which ends the returned future.
 */
#include "QuaroUpdate/QuaroLaunchUpdateCheckCoordinator.h"

#include <QPromise>

#include <memory>

namespace quaro {

QFuture<QuaroUpdateLaunchCheckOutcome>
QuaroLaunchUpdateCheckCoordinator::perform(ReadinessWait waitUntilUpdaterReady,
                                           std::function<bool()> isUpdaterReadyForRequest,
                                           std::function<void()> startBackgroundCheck)
{
    using Outcome = QuaroUpdateLaunchCheckOutcome;
    // Shared because a QPromise cannot be copied, while finish and the continuation both hold it.
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    auto finish = [promise](Outcome outcome) {
        promise->addResult(outcome); // dropped when cancelled: the future itself says so
        promise->finish();
    };
    // Returning here leaves m_hasAttempted unset.
    if (m_policy != QuaroUpdateLaunchCheckPolicy::checkOnce) {
        finish(Outcome::skippedDisabled);
        return future;
    }
    if (m_hasAttempted) {
        finish(Outcome::skippedAlreadyAttempted);
        return future;
    }
    m_hasAttempted = true;

    waitUntilUpdaterReady(QFuture<void>(future))
        .then(QtFuture::Launch::Sync,
              [promise, finish, isUpdaterReadyForRequest = std::move(isUpdaterReadyForRequest),
               startBackgroundCheck = std::move(startBackgroundCheck)](bool ready) {
                  // Tested first, since a cancelled wait also answers false and would pass for an
                  // engine that is not ready.
                  if (promise->isCanceled())
                      return finish(Outcome::skippedCancelled);
                  if (!ready)
                      return finish(Outcome::skippedUpdaterNotReady);
                  if (!isUpdaterReadyForRequest())
                      return finish(Outcome::skippedUpdaterNotReady);
                  startBackgroundCheck();
                  finish(Outcome::started);
              });
    return future;
}

} // namespace quaro
