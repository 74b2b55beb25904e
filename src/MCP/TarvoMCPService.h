#pragma once
// The application's single owner of AI-agent access: the user's consent, the persistent audit
// log and the adapter over the central state. It starts the local MCP endpoint when the user
// turns access on and stops it when they turn it off, asks the user before each destructive
// call, publishes the newest audit entries for the settings, and writes the two client set-up
// texts. Enabling is never remembered: every launch starts with access off.
//
// Lives on the GUI thread; every operation and read belongs there. The disk and socket work of a
// transition runs on worker threads, one transition after another in the order asked for.

#include "Concurrency/Generation.h"
#include "QuaroMCP/AuditLog.h"
#include "QuaroMCP/ConsentState.h"
#include "QuaroMCP/MCPLocalEndpointPaths.h"
#include "QuaroMCP/MCPServerHost.h"
#include "State/AgentAccess.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quaro {
class MCPLocalServerSession;
} // namespace quaro

namespace tarvo {

class AppState;
class ConsentPrompt;
class TarvoMCPAdapter;

class TarvoMCPService final : public AgentAccess {
    Q_OBJECT

public:
    // Starts the endpoint for a host; throws when it cannot. Runs off the GUI thread.
    using SessionStarter = std::function<std::unique_ptr<quaro::MCPLocalServerSession>(
        std::shared_ptr<quaro::MCPServerHost>, const quaro::MCPLocalEndpointPaths&)>;

    static constexpr std::int64_t recentActivityLimit = 20;

    // The application's constructor: the audit log in the endpoint folder, the version of this
    // build, the standard session and the bridge beside the executable.
    TarvoMCPService(AppState& appState, quaro::MCPLocalEndpointPaths endpointPaths,
                    QObject* parent = nullptr);
    // Everything given: no audit log means no history and no access; no version means access
    // cannot start. `bridgePathOverride` replaces the search beside the executable (tests).
    TarvoMCPService(AppState& appState, quaro::MCPLocalEndpointPaths endpointPaths,
                    std::shared_ptr<quaro::AuditLog> audit, std::optional<std::string> serverVersion,
                    SessionStarter sessionStarter, std::optional<QString> bridgePathOverride = std::nullopt,
                    QObject* parent = nullptr);
    ~TarvoMCPService() override;

    // A given version trimmed (none when blank); without one "0.0.0-dev" outside an installed
    // application bundle, none inside one.
    static std::optional<std::string> resolvedServerVersion(const std::optional<std::string>& fullVersion,
                                                            bool isAppBundle);
    // The standard starter: MCPLocalServerSession::start.
    static SessionStarter defaultSessionStarter();

    // The user's consent; the settings read it and set allowWrites through it.
    quaro::ConsentState& consent() override { return *consent_; }
    const quaro::ConsentState& consent() const override { return *consent_; }
    // The newest audit entries, newest first, at most recentActivityLimit.
    const std::vector<quaro::AuditLogEntry>& recentAgentActivity() const override
    {
        return recentAgentActivity_;
    }
    // Whether the persistent audit log could be opened; fixed at construction.
    bool auditHistoryAvailable() const override { return auditHistoryAvailable_; }
    // False (for the rest of the process) once the audit log turned out unwritable; access cannot
    // be turned on then, and the history may still be shown.
    bool auditWriteHealthy() const override { return auditWriteHealthy_; }
    // A started session is stored.
    bool isRunning() const { return actuallyEnabled_; }
    // What the user last asked for.
    bool desiredEnabled() const { return desiredEnabled_; }
    const quaro::MCPLocalEndpointPaths& endpointPaths() const { return endpointPaths_; }
    const std::optional<std::string>& serverVersion() const { return serverVersion_; }
    const std::shared_ptr<quaro::AuditLog>& audit() const { return audit_; }

    // Returns at once and schedules the transition; turning off withdraws consent immediately.
    void setEnabled(bool enabled) override;
    // How long a quit waits for the agent's calls to hear their refusals.
    static constexpr std::chrono::milliseconds quitBound =
        quaro::MCPServerHost::settleBound + std::chrono::seconds(2);
    // After the event loop has ended: turns access off, if the quit has not already, and serves
    // this thread until the session has stopped (every call that waited has been sent its refusal
    // and has its verdict in the audit log, and the connection is closed) or until `deadline`.
    // Whether it stopped in time.
    bool finishForQuit(std::chrono::steady_clock::time_point deadline);
    // Finishes when the transition scheduled last (at the time of the call) has finished; at once
    // when there is none.
    QFuture<void> waitForLifecycleTransition() const;
    // Writes the whole audit history to the user's file; true when it was written.
    QFuture<bool> exportAudit(const QString& path) override;

    // The bridge program beside the application's executable; none when it is missing (the
    // settings then say the helper is missing and offer no set-up texts).
    std::optional<QString> bridgePath() const;
    bool bridgeMissing() const { return !bridgePath().has_value(); }
    // The set-up texts with this bridge and handshake file; none without the bridge.
    std::optional<QString> claudeCodeCommand() const override;
    std::optional<QString> configSnippet() const override;
    // A registration command for the command-line client, both paths in shell single quotes.
    static QString claudeCodeCommand(const QString& bridgePath, const QString& handshakePath);
    // Five lines of JSON naming the bridge and its handshake argument, solidus written as \/.
    static QString configSnippet(const QString& bridgePath, const QString& handshakePath);

    // The question put to the user before each destructive call, supplied by the window; without
    // one every destructive call is refused. One question is up at a time; the others wait in
    // the order asked. Once consent no longer admits destructive calls (access or write access
    // turned off, the client gone, the application quitting), the open question is taken back
    // and every waiting one refused.
    void setConsentPrompt(std::shared_ptr<ConsentPrompt> prompt);

protected:
    // Sees the application's quit request before the windows close.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A destructive call's question, from the host's request to its answer.
    struct Question {
        QString tool;
        QString detail;
        std::stop_token withdrawn;
        std::function<void(bool)> answer; // emptied once answered
        std::unique_ptr<std::stop_callback<std::function<void()>>> onWithdrawn;
    };
    struct Transition {
        bool enabled = false;
        std::uint64_t generation = 0;
        std::shared_ptr<QPromise<void>> done;
    };

    void runNextTransition();
    // The user still wants access and no later toggle has come in.
    bool isCurrent(std::uint64_t generation) const;
    void start(std::uint64_t generation, const std::function<void()>& done);
    void stop(const std::function<void()>& done);
    // Stops the session off the GUI thread, then runs `then` here.
    void stopSession(std::shared_ptr<quaro::MCPLocalServerSession> session,
                     const std::function<void()>& then);
    // Writes the event off the GUI thread; `then` hears whether it was written.
    void recordSystemEvent(quaro::AuditLogSystemEvent event, const std::function<void(bool)>& then);
    void markAuditUnhealthy();
    void setRunning(bool running);
    quaro::MCPServerHost::Dependencies dependencies();
    void observeAuditActivity();
    void takeRecentActivity();
    void turnOffForQuit();
    // The consent the host is given: write consent admits a destructive call too.
    quaro::ConsentSnapshot authorizedConsent() const;
    void ask(const std::shared_ptr<Question>& question);
    void askNext();
    void answer(const std::shared_ptr<Question>& question, bool allowed);
    void withdraw(const std::shared_ptr<Question>& question);
    void withdrawAllQuestions();

    // Set once the application quits, read by the host's threads: from then on every call is
    // refused without waiting for this thread, which may be busy ending the process.
    std::shared_ptr<std::atomic<bool>> quitting_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<quaro::ConsentState> consent_;
    std::uint64_t consentObserverToken_ = 0;
    std::vector<quaro::AuditLogEntry> recentAgentActivity_;
    bool auditHistoryAvailable_ = false;
    bool auditWriteHealthy_ = false;
    std::shared_ptr<TarvoMCPAdapter> adapter_;
    const quaro::MCPLocalEndpointPaths endpointPaths_;
    std::shared_ptr<quaro::AuditLog> audit_;
    std::optional<std::string> serverVersion_;
    SessionStarter sessionStarter_;
    std::optional<QString> bridgePathOverride_;
    std::unique_ptr<quaro::AuditRecentStream> auditObservation_;
    std::shared_ptr<quaro::MCPLocalServerSession> session_;
    // Transitions run one at a time in the order asked for; the one under way holds its promise.
    std::deque<Transition> transitions_;
    std::shared_ptr<QPromise<void>> currentTransitionDone_;
    QFuture<void> lastTransition_ = QtFuture::makeReadyFuture();
    bool desiredEnabled_ = false;
    Generation lifecycleGeneration_;
    bool actuallyEnabled_ = false;
    std::shared_ptr<ConsentPrompt> consentPrompt_;
    std::deque<std::shared_ptr<Question>> questions_;
    std::shared_ptr<Question> asking_;
};

} // namespace tarvo
