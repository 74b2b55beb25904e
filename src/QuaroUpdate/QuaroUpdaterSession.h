#pragma once
// The few engine operations the updater needs, as a table of closures: the updater reaches the
// engine only through it, and tests install a table of their own (or an engine configured with a
// test CA and key) through a process-wide factory.

#include "QuaroUpdate/QuaroUpdateEngine.h"

#include <functional>

namespace quaro {

struct QuaroUpdaterSession {
    std::function<void(bool)> setAutomaticallyChecksForUpdates;
    std::function<void(bool)> setSendsSystemProfile;
    std::function<bool()> canCheckForUpdates;
    std::function<bool()> sessionInProgress;
    std::function<void()> checkForUpdates;
    std::function<void()> checkForUpdatesInBackground;
    // Delivers the current value at once, then every change.
    std::function<void(std::function<void(bool)> handler)> observeCanCheckForUpdates;

    using Factory = std::function<QuaroUpdaterSession(QuaroUpdateEngineDelegate* delegate)>;

    // A session over a started engine with the given delegate; the session keeps the engine alive.
    static QuaroUpdaterSession standard(QuaroUpdateEngineDelegate* delegate,
                                        QuaroUpdateEngineConfiguration configuration = {});
    // The installed factory's session, or the standard one.
    static QuaroUpdaterSession make(QuaroUpdateEngineDelegate* delegate);
    static void install(Factory factory);
    static void reset();
};

} // namespace quaro
