/*
 * Drives an update session and republishes what it reports as Qt properties with change signals.
 * The feed delegate reports the check state and the session reports whether a check is possible;
 * both arrive through handlers set in the constructor. A check the user asks for goes straight to
 * the session, while the launch check runs through the coordinator, which is handed the wait for
 * readiness, the readiness test and the start.
 */
#include "QuaroUpdate/QuaroUpdater.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>
#include <QTimer>

namespace quaro {

namespace {

constexpr std::chrono::milliseconds readinessPoll{50};
// Forty polls of 50 ms bound the wait to about two seconds.
constexpr int readinessAttempts = 40;

} // namespace

QuaroUpdater::QuaroUpdater(QString appKey, QUrl feedURL, std::optional<QString> channel,
                           bool automaticallyChecks, QuaroUpdateLaunchCheckPolicy launchCheckPolicy,
                           QObject* parent)
    : QObject(parent), m_feedDelegate(std::make_unique<UpdateFeedDelegate>(
                           std::move(appKey), std::move(feedURL), std::move(channel))),
      m_launchCheckCoordinator(launchCheckPolicy), m_session(QuaroUpdaterSession::make(m_feedDelegate.get()))
{
    // The handlers hold a guarded pointer, so a late call after destruction does nothing.
    QPointer<QuaroUpdater> self(this);
    m_feedDelegate->setStateHandler([self](const QuaroUpdateCheckState& state) {
        if (self)
            self->setUpdateCheckState(state);
    });
    // The session receives a raw pointer to the delegate, so the delegate must be constructed
    // before it and outlive it.
    m_session.setAutomaticallyChecksForUpdates(automaticallyChecks);
    m_session.setSendsSystemProfile(false);
    m_session.observeCanCheckForUpdates([self](bool canCheck) {
        if (self)
            self->setCanCheckForUpdates(canCheck);
    });
}

QuaroUpdater::~QuaroUpdater()
{
    // The engine goes first, while the delegate it calls is still there.
    m_session = {};
}

void QuaroUpdater::setCanCheckForUpdates(bool canCheck)
{
    if (m_canCheckForUpdates == canCheck)
        return;
    m_canCheckForUpdates = canCheck;
    Q_EMIT canCheckForUpdatesChanged(canCheck);
}

void QuaroUpdater::setUpdateCheckState(const QuaroUpdateCheckState& state)
{
    if (m_updateCheckState == state)
        return;
    m_updateCheckState = state;
    Q_EMIT updateCheckStateChanged(state);
}

void QuaroUpdater::checkForUpdates()
{
    // Set before the call, so a state reported during it is not overwritten.
    setUpdateCheckState(QuaroUpdateCheckState::checking());
    m_session.checkForUpdates();
}

bool QuaroUpdater::isReadyForRequest() const
{
    return m_session.canCheckForUpdates() && !m_session.sessionInProgress();
}

void QuaroUpdater::startBackgroundCheck()
{
    setUpdateCheckState(QuaroUpdateCheckState::checking());
    m_session.checkForUpdatesInBackground();
}

QFuture<QuaroUpdateLaunchCheckOutcome> QuaroUpdater::checkForUpdatesAtLaunch()
{
    QPointer<QuaroUpdater> self(this);
    return m_launchCheckCoordinator.perform(
        [self](QFuture<void> task) {
            return self ? self->waitUntilUpdaterReady(std::move(task)) : QtFuture::makeReadyFuture(false);
        },
        [self] { return self && self->isReadyForRequest(); },
        [self] {
            if (self)
                self->startBackgroundCheck();
        });
}

QFuture<bool> QuaroUpdater::waitUntilUpdaterReady(QFuture<void> task)
{
    // A running session answers false even if checks are allowed.
    if (m_session.sessionInProgress())
        return QtFuture::makeReadyFuture(false);
    if (m_session.canCheckForUpdates())
        return QtFuture::makeReadyFuture(true);

    // Polls between pauses on the event loop, so the window keeps running while it waits.
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> answer = promise->future();
    promise->start();
    auto* timer = new QTimer(this);
    // Child of the timer, which is a child of the updater, so deleting either ends the polling. If
    // the updater goes first, the unfinished promise cancels its future.
    auto* watcher = new QFutureWatcher<void>(timer);
    auto attempts = std::make_shared<int>(0);
    auto finish = [promise, timer](bool ready) {
        // A poll and a cancellation can both arrive; the first one decides.
        if (promise->future().isFinished())
            return;
        promise->addResult(ready);
        promise->finish();
        timer->stop();
        timer->deleteLater();
    };
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(readinessPoll);
    connect(timer, &QTimer::timeout, timer, [this, finish, attempts] {
        if (m_session.sessionInProgress())
            return finish(false);
        if (m_session.canCheckForUpdates())
            return finish(true);
        // Counted after both tests, so the fortieth poll can still succeed.
        if (++*attempts >= readinessAttempts)
            finish(false);
    });
    // Connected before the future is set, so no cancellation is missed.
    connect(watcher, &QFutureWatcher<void>::canceled, timer, [finish] { finish(false); });
    watcher->setFuture(task);
    // An already cancelled task is answered at once, without starting the timer.
    if (task.isCanceled())
        finish(false);
    else
        timer->start();
    return answer;
}

} // namespace quaro
