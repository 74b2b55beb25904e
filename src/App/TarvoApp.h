#pragma once
// The application object: built once on the GUI thread before the first window, it owns
// everything else for the life of the process, in a fixed order: the open-request queue, the
// state folder, the derivative root, the catalogue, the central state, the MCP endpoint, the
// updater, the MCP service, the keyboard monitor, and the route by which external open requests
// reach the state.
// Without a usable state folder or catalogue it runs all the same, without persistence.

#include "App/TarvoAppDelegate.h"
#include "App/TarvoStatePaths.h"
#include "QuaroMCP/MCPLocalEndpointPaths.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QSettings>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace quaro {
class QuaroUpdater;
}

namespace tarvo {

class AppState;
class Database;
class DesktopAppearance;
class KeyboardMonitor;
class TarvoMCPService;

class TarvoApp final : public QObject {
    Q_OBJECT

public:
    // The production state folder when it could be prepared, and the paths in effect: the
    // production ones, or a fresh temporary root without a catalogue.
    struct StateFolder {
        std::optional<TarvoStatePaths> production;
        TarvoStatePaths effective;
    };

    // Resolves and prepares the production folder; on any failure (nothing is reported) names a
    // fallback root and creates it owner-only.
    static StateFolder resolveStateFolder();

    // `openedURLs` are the items the launch was asked to open; they wait in the delegate's queue
    // until the route is bound, the last step.
    TarvoApp(StateFolder stateFolder, const QList<QUrl>& openedURLs, QObject* parent = nullptr);
    ~TarvoApp() override;

    TarvoAppDelegate& appDelegate() { return *appDelegate_; }
    AppState& appState() { return *appState_; }
    quaro::QuaroUpdater& updater() { return *updater_; }
    TarvoMCPService& mcp() { return *mcp_; }
    // Installed by the window's launch work, not here.
    KeyboardMonitor& keyboard() { return *keyboard_; }
    const StateFolder& stateFolder() const { return stateFolder_; }
    const quaro::MCPLocalEndpointPaths& endpointPaths() const { return endpointPaths_; }
    bool hasCatalogue() const { return database_ != nullptr; }
    // Finishes once the latest open request from outside has been decided and applied (at once
    // when there was none).
    const QFuture<void>& externalOpenSettled() const { return externalOpenSettled_; }

    // Before the process ends: writes the pending resume point and waits until every decision
    // queued on the persistence lane has reached the catalogue, at most `bound`. False when the
    // bound passed first (the failure is logged).
    bool drainBeforeQuit(std::chrono::milliseconds bound);

    // Folds the catalogue's write-ahead log into its file, so that the file alone holds the
    // session's decisions, waiting at most `bound`, also for a reader of another program to let
    // go: a disk that stopped answering must not hold the quit (the fold is left running; the
    // process ends with it). False when the file does not hold every decision in the end (said on
    // standard error and in the system log, naming the log); true without a catalogue.
    bool checkpointCatalogueBeforeQuit(std::chrono::milliseconds bound);

    // Everything that must be done before the process ends, and nothing that waits on a photo's
    // drive: answers the assistant's waiting calls with their refusals and closes its connection
    // (at most TarvoMCPService::quitBound), stops the export and copy runs under way (each as its
    // own cancellation allows), drains the persistence lane (drainBeforeQuit), writes the settings
    // (waiting for them at most a second: their disk may not answer), gives the runs until
    // `runsDeadline` to finish what they started (what they could not is logged), then folds the
    // catalogue's log into its file (checkpointCatalogueBeforeQuit). Answers drainBeforeQuit's
    // result.
    bool finishBeforeProcessEnd(std::chrono::steady_clock::time_point runsDeadline,
                                std::chrono::milliseconds drainBound,
                                std::chrono::milliseconds checkpointBound);

Q_SIGNALS:
    // An open request from outside was applied to the state; the window comes forward.
    void externalOpenRequested();

private:
    void deliverExternalOpen(const QList<QUrl>& urls);

    std::unique_ptr<TarvoAppDelegate> appDelegate_;
    StateFolder stateFolder_;
    std::shared_ptr<QSettings> defaults_;
    std::shared_ptr<Database> database_;
    std::unique_ptr<AppState> appState_;
    quaro::MCPLocalEndpointPaths endpointPaths_;
    std::unique_ptr<quaro::QuaroUpdater> updater_;
    std::unique_ptr<TarvoMCPService> mcp_;
    std::unique_ptr<KeyboardMonitor> keyboard_;
    std::unique_ptr<DesktopAppearance> desktopAppearance_;
    QFuture<void> externalOpenSettled_ = QtFuture::makeReadyFuture();
};

} // namespace tarvo
