#pragma once
// The hand-off of photos to the studio application: which photos of the open shoot go (those the
// grid shows, the selection, or one photo), one request per hand-off, written on the one worker of
// the requests, one after another; the launch queue that never runs two launches at once; and the
// feedback the toast shows. How the studio is launched and its inbox woken can be
// replaced, so tests release launches themselves.
//
// GUI thread only.

#include "Concurrency/SerialQueue.h"
#include "State/StudioApplication.h"
#include "State/StudioLaunchReducer.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tarvo {

class AppState;

class StudioHandoff final {
public:
    struct Services {
        StudioApplication::Launcher launch = StudioApplication::launch;
        // Called on the GUI thread.
        std::function<void()> wakeInbox = StudioApplication::postInboxWake;
    };

    // Tells the user how a hand-off went.
    using Feedback = std::function<void(const QString& message, bool ok)>;

    // Results come back queued to the state and are dropped once it is gone.
    StudioHandoff(AppState& state, Feedback feedback);
    StudioHandoff(const StudioHandoff&) = delete;
    StudioHandoff& operator=(const StudioHandoff&) = delete;

    void setServices(Services services) { m_services = std::move(services); }
    const StudioLaunchReducer& launchState() const { return m_launchState; }

    // Hands the photos the grid shows (one per tile, errors left out) to the studio application,
    // selecting `select` when it is among them, else the first.
    void editShownInStudio(const std::optional<QString>& select);
    void editInStudio(const QString& id);
    void editSelectedInStudio();

    // One hand-off: writes the request on the hand-off worker, then queues the studio's launch;
    // the outcome arrives later as feedback. Nothing happens for no files.
    void send(const QStringList& files, const std::optional<QString>& select);

    // After a launch: "1 photo sent to Quaro Photo", "N photos sent to …", or, when it failed,
    // "Quaro Photo not found"; nothing for no photos.
    static std::optional<QString> sendMessage(int count, bool launched);
    static QString notFoundMessage();
    // The request could not be written although the studio was found.
    static QString writeFailedMessage();

private:
    // The serial worker of the writes, made on first use.
    SerialQueue& writer();
    void handle(const StudioLaunchAction& action);

    AppState& m_state;
    const Feedback m_feedback;
    Services m_services;
    StudioLaunchReducer m_launchState;
    std::unique_ptr<SerialQueue> m_writer;
};

} // namespace tarvo
