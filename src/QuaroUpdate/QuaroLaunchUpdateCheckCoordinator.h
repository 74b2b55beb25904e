#pragma once
// The rule of the launch check: the feed is checked in the background once per launch, as soon
// as the engine is ready, and never a second time in the same process. The coordinator knows
// only the order of the steps; the updater hands it its own actions for them.

#include <QFuture>

#include <functional>

namespace quaro {

enum class QuaroUpdateLaunchCheckPolicy { disabled, checkOnce };

enum class QuaroUpdateLaunchCheckOutcome {
    started,                 // a background check was started
    skippedDisabled,         // the policy is disabled
    skippedAlreadyAttempted, // a launch check was already attempted
    skippedUpdaterNotReady,  // the engine did not become ready in time, was in a session, or was no
                             // longer ready when the check was about to start
    skippedCancelled,        // the launch check was cancelled before the check started
};

class QuaroLaunchUpdateCheckCoordinator final {
public:
    // Answers whether the engine became ready; ends early with false once `task`, the launch
    // check's own future, is cancelled.
    using ReadinessWait = std::function<QFuture<bool>(QFuture<void> task)>;

    explicit QuaroLaunchUpdateCheckCoordinator(QuaroUpdateLaunchCheckPolicy policy) : m_policy(policy) {}

    QuaroUpdateLaunchCheckPolicy policy() const { return m_policy; }
    bool hasAttempted() const { return m_hasAttempted; }

    // Runs on the GUI thread. The attempt counts from the first call on, before anything is
    // awaited, so a second call while the first still waits is refused too. Cancelling the
    // returned future cancels the check; a cancelled future carries no outcome (it stands for
    // skippedCancelled).
    QFuture<QuaroUpdateLaunchCheckOutcome> perform(ReadinessWait waitUntilUpdaterReady,
                                                   std::function<bool()> isUpdaterReadyForRequest,
                                                   std::function<void()> startBackgroundCheck);

private:
    const QuaroUpdateLaunchCheckPolicy m_policy;
    bool m_hasAttempted = false;
};

} // namespace quaro
