#pragma once
// The one object through which the application talks to the update engine. It reports what the
// engine did as a small state for views, says whether a check may be started now, runs the
// one-shot launch check once the engine is ready, and starts the checks the user asks for.
// Everything here runs on the GUI thread.

#include "QuaroUpdate/QuaroLaunchUpdateCheckCoordinator.h"
#include "QuaroUpdate/QuaroUpdateCheckState.h"
#include "QuaroUpdate/QuaroUpdaterSession.h"
#include "QuaroUpdate/UpdateFeedDelegate.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace quaro {

class QuaroUpdater final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(
        quaro::QuaroUpdateCheckState updateCheckState READ updateCheckState NOTIFY updateCheckStateChanged)

public:
    // `appKey` goes into the feed address as its "app" query item; `channel` is the one extra
    // channel accepted besides the default one; with `automaticallyChecks` off the engine makes no
    // checks of its own.
    QuaroUpdater(QString appKey, QUrl feedURL, std::optional<QString> channel, bool automaticallyChecks,
                 QuaroUpdateLaunchCheckPolicy launchCheckPolicy, QObject* parent = nullptr);
    ~QuaroUpdater() override;

    // Whether a check may be started now; false until the engine first says so.
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    QuaroUpdateCheckState updateCheckState() const { return m_updateCheckState; }

    // A check the user asked for: the state becomes checking before the engine is asked, whatever
    // canCheckForUpdates says (those who offer the action disable it meanwhile).
    void checkForUpdates();

    // The launch check: waits up to about 2 s for the engine to become ready, then starts a
    // background check, at most once per updater. Cancelling the future cancels it.
    QFuture<QuaroUpdateLaunchCheckOutcome> checkForUpdatesAtLaunch();

    const UpdateFeedDelegate& feedDelegate() const { return *m_feedDelegate; }

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
    void updateCheckStateChanged(const quaro::QuaroUpdateCheckState& state);

private:
    QFuture<bool> waitUntilUpdaterReady(QFuture<void> task);
    bool isReadyForRequest() const;
    void startBackgroundCheck();
    void setCanCheckForUpdates(bool canCheck);
    void setUpdateCheckState(const QuaroUpdateCheckState& state);

    bool m_canCheckForUpdates = false;
    QuaroUpdateCheckState m_updateCheckState;
    // Declared before the session: the engine the session holds calls it until it is gone.
    std::unique_ptr<UpdateFeedDelegate> m_feedDelegate;
    QuaroLaunchUpdateCheckCoordinator m_launchCheckCoordinator;
    QuaroUpdaterSession m_session;
};

} // namespace quaro
