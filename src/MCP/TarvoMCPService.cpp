/*
 * Switches the agent's access on and off and answers what the running MCP host asks. setEnabled
 * queues a transition; runNextTransition carries them out one at a time through start or stop,
 * whose slow steps run on worker threads and return here by continuations. Access opens only after
 * the audit log has recorded it, and closes before the session is stopped. Destructive calls
 * become questions, shown one by one in the consent prompt. The service's state belongs to the GUI
 * thread; the host's callbacks get there through MainThread, but read the shared quitting_ flag
 * directly.
 */
#include "MCP/TarvoMCPService.h"

#include "Concurrency/MainThread.h"
#include "MCP/TarvoMCPAdapter.h"
#include "MCP/TarvoMCPJSON.h"
#include "QuaroMCP/MCPLocalServerSession.h"
#include "QuaroMCP/MCPServerHost.h"
#include "QuaroMCP/MCPServerIdentity.h"
#include "State/ConsentPrompt.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <utility>

namespace tarvo {
namespace {

using Session = quaro::MCPLocalServerSession;

const quaro::AuditLogRetentionPolicy auditRetention{500, 1'048'576, 1};

// Null when the log cannot be opened; start then refuses, so no session runs without a log.
std::shared_ptr<quaro::AuditLog> openAudit(const quaro::MCPLocalEndpointPaths& paths)
{
    auto opened = quaro::AuditLog::open(paths.auditLogPath(), auditRetention);
    if (!opened)
        return nullptr;
    return std::shared_ptr<quaro::AuditLog>(std::move(*opened));
}

// A path in shell single quotes: each quote inside closes the quoting, adds an escaped quote and
// reopens it, so a POSIX shell reads the argument back unchanged.
QString shellQuoted(const QString& path)
{
    // For it's the result is 'it'\''s'.
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString jsonString(const QString& value)
{
    return QString::fromStdString(TarvoMCPJSON::encodeString(value));
}

} // namespace

// endpointPaths is passed on as a copy, not moved: openAudit reads it in the same argument list,
// and the order in which arguments are evaluated is not fixed.
TarvoMCPService::TarvoMCPService(AppState& appState, quaro::MCPLocalEndpointPaths endpointPaths,
                                 QObject* parent)
    : TarvoMCPService(appState, endpointPaths, openAudit(endpointPaths),
                      resolvedServerVersion(std::string(TARVO_VERSION), false), defaultSessionStarter(),
                      std::nullopt, parent)
{
}

TarvoMCPService::TarvoMCPService(AppState& appState, quaro::MCPLocalEndpointPaths endpointPaths,
                                 std::shared_ptr<quaro::AuditLog> audit,
                                 std::optional<std::string> serverVersion, SessionStarter sessionStarter,
                                 std::optional<QString> bridgePathOverride, QObject* parent)
    : AgentAccess(parent), consent_(quaro::ConsentState::create(
                               [](std::function<void()> work) { MainThread::post(std::move(work)); })),
      adapter_(std::make_shared<TarvoMCPAdapter>(appState)), endpointPaths_(std::move(endpointPaths)),
      audit_(std::move(audit)), serverVersion_(std::move(serverVersion)),
      sessionStarter_(std::move(sessionStarter)), bridgePathOverride_(std::move(bridgePathOverride))
{
    // Two separate flags: a later write failure lowers the health but leaves the history
    // available, so an export can still be tried.
    auditHistoryAvailable_ = audit_ != nullptr;
    auditWriteHealthy_ = auditHistoryAvailable_;
    // Losing the right to destructive calls ends every question at once, whatever changed the
    // consent. The lambda holds a bare this, so the destructor must remove the observer.
    consentObserverToken_ = consent_->addObserver([this](quaro::ConsentState::Field) {
        if (!authorizedConsent().permits(quaro::ToolTier::destructive))
            withdrawAllQuestions();
        Q_EMIT consentChanged();
        Q_EMIT changed();
    });
    // Quitting turns access off at once, before the windows close one by one: every question
    // ends and nothing the agent has queued runs afterwards.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        // The filter sees the Quit event before the application acts on it; aboutToQuit covers an
        // exit that sends no such event. Both may fire, and the second finds access already
        // switched off.
        application->installEventFilter(this);
        connect(application, &QCoreApplication::aboutToQuit, this, &TarvoMCPService::turnOffForQuit);
    }
    observeAuditActivity();
}

TarvoMCPService::~TarvoMCPService()
{
    if (auditObservation_)
        auditObservation_->finish();
    consent_->removeObserver(consentObserverToken_);
    withdrawAllQuestions();
    // Whatever waits for a transition hears that it is over. A running session, once released,
    // ends on a detached thread of its own, so nothing here waits for a call in flight; its host
    // finds this service gone and refuses every further call.
    for (const Transition& transition : transitions_)
        transition.done->finish();
    // Continuations bound to this object no longer run once it is gone, so the one that would have
    // finished this promise is lost.
    if (currentTransitionDone_)
        currentTransitionDone_->finish();
    session_.reset();
}

bool TarvoMCPService::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
        turnOffForQuit();
    return false;
}

void TarvoMCPService::turnOffForQuit()
{
    // Shared with the host's callbacks, which refuse from this moment on without waiting for the
    // GUI thread.
    quitting_->store(true);
    // As the settings' switch does, so that a quit the windows refuse leaves access plainly off.
    if (desiredEnabled_)
        setEnabled(false);
}

bool TarvoMCPService::finishForQuit(std::chrono::steady_clock::time_point deadline)
{
    turnOffForQuit();
    // A copy, because the loop below can run code that replaces lastTransition_.
    const QFuture<void> stopped = lastTransition_;
    if (stopped.isFinished())
        return true;
    // The stop's steps come back to this thread; the loop serves them, and nothing typed.
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(stopped);
    // Rounded up, so 0.3 ms left becomes 1 ms and the wait does not end before the deadline; a
    // deadline already past gives 0.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    QTimer::singleShot(std::max(left, std::chrono::milliseconds(0)), &loop, &QEventLoop::quit);
    if (!stopped.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return stopped.isFinished();
}

// An empty result makes start refuse. A missing version is tolerated outside an app bundle, where
// "0.0.0-dev" stands in, but a blank one is not: " 1.2.0 " gives "1.2.0", and spaces alone give
// nothing.
std::optional<std::string>
TarvoMCPService::resolvedServerVersion(const std::optional<std::string>& fullVersion, bool isAppBundle)
{
    if (!fullVersion)
        return isAppBundle ? std::nullopt : std::optional<std::string>("0.0.0-dev");
    const QString trimmed = QString::fromStdString(*fullVersion).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.toStdString();
}

TarvoMCPService::SessionStarter TarvoMCPService::defaultSessionStarter()
{
    return [](std::shared_ptr<quaro::MCPServerHost> host, const quaro::MCPLocalEndpointPaths& paths) {
        return quaro::MCPLocalServerSession::start(std::move(host), paths);
    };
}

// ------------------------------------------------------------------ transitions

void TarvoMCPService::setEnabled(bool enabled)
{
    desiredEnabled_ = enabled;
    // Turned on again after a quit the windows refused: the calls are the user's to answer again.
    if (enabled)
        quitting_->store(false);
    // A new generation makes every earlier start stale. For on, off, on in quick succession, the
    // first start, if already under way, finds its number outdated and ends its session; then the
    // stop runs, and only the last start opens access.
    const std::uint64_t generation = lifecycleGeneration_.bump();
    // No further call is authorised while the stop waits its turn.
    if (!enabled)
        consent_->disable();
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    lastTransition_ = done->future();
    transitions_.push_back({enabled, generation, std::move(done)});
    runNextTransition();
}

// The future of the latest toggle. Transitions run in order, so when it ends the earlier ones have
// ended too; the call itself does not block.
QFuture<void> TarvoMCPService::waitForLifecycleTransition() const
{
    return lastTransition_;
}

void TarvoMCPService::runNextTransition()
{
    // currentTransitionDone_ doubles as the busy mark: it is non-null while a transition runs.
    if (currentTransitionDone_ || transitions_.empty())
        return;
    Transition transition = std::move(transitions_.front());
    transitions_.pop_front();
    currentTransitionDone_ = transition.done;
    const auto finished = [this] {
        // Cleared before the next round, which would otherwise see a transition still running and
        // return.
        std::exchange(currentTransitionDone_, nullptr)->finish();
        runNextTransition();
    };
    // A stop is carried out even when a later toggle has come in, since a session may need ending;
    // an outdated start is skipped.
    if (!transition.enabled)
        stop(finished);
    else if (lifecycleGeneration_.isCurrent(transition.generation))
        start(transition.generation, finished);
    else
        finished(); // a later toggle has already come in
}

bool TarvoMCPService::isCurrent(std::uint64_t generation) const
{
    return desiredEnabled_ && lifecycleGeneration_.isCurrent(generation);
}

// Opens a session in stages: checks, the start on a worker, the audit record, then consent. After
// each stage that took time the generation is checked again, as the user may have toggled
// meanwhile. Each path must lead to one call of done, or the queue would stand still.
void TarvoMCPService::start(std::uint64_t generation, const std::function<void()>& done)
{
    if (!isCurrent(generation) || session_)
        return done();
    const auto refuse = [this, &done] {
        consent_->disable();
        done();
    };
    if (!auditWriteHealthy_ || !audit_ || !audit_->isPersistent()) {
        markAuditUnhealthy();
        return refuse();
    }
    if (!serverVersion_)
        return refuse();
    auto identity = quaro::MCPServerIdentity::make(quaro::QuaroProduct::tarvo, *serverVersion_);
    if (!identity)
        return refuse();
    std::shared_ptr<quaro::MCPServerHost> host = quaro::MCPServerHost::create(
        std::move(*identity), adapter_, audit_, dependencies(), consent_->connectionObserver());

    // The worker gets copies of all it uses and no this, so it can run on when the service is
    // gone.
    QtConcurrent::run([host, paths = endpointPaths_,
                       starter = sessionStarter_]() -> std::shared_ptr<Session> {
        try {
            return starter(host, paths);
        } catch (...) {
            return nullptr; // the switch falls back to off; the next toggle tries again
        }
    }).then(this, [this, generation, done](std::shared_ptr<Session> session) {
        if (!session) {
            consent_->disable();
            return done();
        }
        // Toggled while the session was starting: it is ended without being stored in session_ or
        // entered in the audit log.
        if (!isCurrent(generation)) {
            consent_->disable();
            return stopSession(std::move(session), done);
        }
        // The record comes before the consent, so a log that cannot be written leaves access off.
        recordSystemEvent(quaro::AuditLog::SystemEvent::consentEnabled,
                          [this, generation, done, session](bool ok) {
                              if (!ok) {
                                  consent_->disable();
                                  return stopSession(session, done);
                              }
                              // Stored and marked running even when outdated by now, so that the
                              // stop below ends this session and, seeing that it was on, records
                              // the matching consentDisabled.
                              session_ = session;
                              setRunning(true);
                              if (isCurrent(generation)) {
                                  consent_->enable();
                                  return done();
                              }
                              stop(done);
                          });
    });
}

void TarvoMCPService::stop(const std::function<void()>& done)
{
    consent_->disable();
    // Read before setRunning clears it; only a session that was on gets a closing record.
    const bool wasEnabled = actuallyEnabled_;
    setRunning(false);
    // session_ is emptied at once, so the next start does not take the old session for a running
    // one.
    stopSession(std::exchange(session_, nullptr), [this, wasEnabled, done] {
        if (!wasEnabled)
            return done();
        // The result is ignored: a failed record must not hold up the transition.
        recordSystemEvent(quaro::AuditLog::SystemEvent::consentDisabled, [done](bool) { done(); });
    });
}

void TarvoMCPService::stopSession(std::shared_ptr<quaro::MCPLocalServerSession> session,
                                  const std::function<void()>& then)
{
    // The transition waits for the stop, so the next start never finds this session's lock held.
    QtConcurrent::run([session = std::move(session)] {
        if (session)
            session->stop();
    }).then(this, then);
}

// When the log is unusable, then is called before this returns, otherwise later by a continuation,
// so callers must cope with both.
void TarvoMCPService::recordSystemEvent(quaro::AuditLog::SystemEvent event,
                                        const std::function<void(bool)>& then)
{
    if (!auditWriteHealthy_ || !audit_ || !audit_->isPersistent()) {
        markAuditUnhealthy();
        return then(false);
    }
    // The time of the event, taken here and not when the worker gets to write.
    const double at = quaro::AuditLogEntry::referenceSeconds(std::chrono::system_clock::now());
    QtConcurrent::run([audit = audit_, event, at] {
        return audit->record(event, at).has_value();
    }).then(this, [this, then](bool written) {
        if (!written)
            markAuditUnhealthy();
        then(written);
    });
}

void TarvoMCPService::markAuditUnhealthy()
{
    // Only the first failure is signalled; with the flag down, start refuses.
    if (!auditWriteHealthy_)
        return;
    auditWriteHealthy_ = false;
    Q_EMIT auditWriteHealthyChanged();
    Q_EMIT changed();
}

void TarvoMCPService::setRunning(bool running)
{
    if (actuallyEnabled_ == running)
        return;
    actuallyEnabled_ = running;
    Q_EMIT runningChanged();
    Q_EMIT changed();
}

// ------------------------------------------------------------------ what the host asks

quaro::ConsentSnapshot TarvoMCPService::authorizedConsent() const
{
    quaro::ConsentSnapshot consent = consent_->snapshot();
    // Nothing offers a separate destructive opt-in: write consent admits a destructive call, and
    // the user still allows each one in the alert.
    consent.allowDestructive = consent.allowDestructive || consent.allowWrites;
    return consent;
}

quaro::MCPServerHost::Dependencies TarvoMCPService::dependencies()
{
    // Weak, so a host that outlives the service refuses everything instead of reaching a dead
    // object; read only on the GUI thread.
    const QPointer<TarvoMCPService> weak(this);
    quaro::MCPServerHost::Dependencies dependencies;
    dependencies.authorization = [weak, quitting = quitting_] {
        // Tested before going to the GUI thread, which may be busy quitting; a default snapshot is
        // returned instead.
        if (quitting->load())
            return quaro::MCPServerHost::AuthorizationSnapshot{};
        const std::optional<quaro::ConsentSnapshot> snapshot =
            MainThread::runAndWait([weak]() -> quaro::ConsentSnapshot {
                return weak ? weak->authorizedConsent() : quaro::ConsentSnapshot{};
            });
        return quaro::MCPServerHost::AuthorizationSnapshot{snapshot.value_or(quaro::ConsentSnapshot{})};
    };
    dependencies.confirmDestructive =
        [weak, quitting = quitting_](const std::string& tool, const std::string& detail,
                                     std::stop_token withdrawn, std::function<void(bool)> answer) {
            if (quitting->load())
                return answer(false);
            auto question =
                std::make_shared<Question>(QString::fromStdString(tool), QString::fromStdString(detail),
                                           std::move(withdrawn), std::move(answer), nullptr);
            // If the service is gone by then, the question is refused here, so that the host is
            // not left waiting for an answer.
            MainThread::post([weak, question] {
                if (weak)
                    weak->ask(question);
                else if (question->answer)
                    question->answer(false);
            });
        };
    return dependencies;
}

void TarvoMCPService::ask(const std::shared_ptr<Question>& question)
{
    // Checked on arrival, as consent may have gone while the question was on its way. Without a
    // prompt nobody can allow the call, so it is refused.
    if (question->withdrawn.stop_requested() || !consentPrompt_ ||
        !authorizedConsent().permits(quaro::ToolTier::destructive))
        return answer(question, false);
    // Taken back from whichever thread withdraws it; the question is settled here.
    const QPointer<TarvoMCPService> weak(this);
    // Weak, because the question owns the callback; a shared pointer inside it would keep the
    // question alive through itself.
    const std::weak_ptr<Question> asked = question;
    question->onWithdrawn = std::make_unique<std::stop_callback<std::function<void()>>>(
        question->withdrawn, std::function<void()>([weak, asked] {
            MainThread::post([weak, asked] {
                if (const std::shared_ptr<Question> withdrawn = asked.lock(); withdrawn && weak)
                    weak->withdraw(withdrawn);
            });
        }));
    questions_.push_back(question);
    askNext();
}

void TarvoMCPService::askNext()
{
    if (asking_ || questions_.empty() || !consentPrompt_)
        return;
    // Set before the prompt is asked, so an answer given at once finds its question here.
    asking_ = std::move(questions_.front());
    questions_.pop_front();
    const QPointer<TarvoMCPService> weak(this);
    consentPrompt_->ask(asking_->tool, asking_->detail, [weak, question = asking_](bool allowed) {
        if (!weak)
            return;
        // withdrawAllQuestions may have settled this question already, and another may be open by
        // now; only its own entry is cleared.
        if (weak->asking_ == question)
            weak->asking_.reset();
        weak->answer(question, allowed);
        weak->askNext();
    });
}

// Settles a question once: the callback is taken out before it is called, so a late second answer,
// such as the prompt's after a withdrawal, does nothing.
void TarvoMCPService::answer(const std::shared_ptr<Question>& question, bool allowed)
{
    // Ends the watch for withdrawal first; destroying a stop_callback waits for a run of it on
    // another thread to end.
    question->onWithdrawn.reset();
    if (auto answer = std::exchange(question->answer, nullptr))
        answer(allowed);
}

void TarvoMCPService::withdraw(const std::shared_ptr<Question>& question)
{
    if (question == asking_ && consentPrompt_)
        return consentPrompt_->withdraw(); // its answer comes back as a refusal
    const auto waiting = std::find(questions_.begin(), questions_.end(), question);
    if (waiting != questions_.end())
        questions_.erase(waiting);
    answer(question, false);
}

void TarvoMCPService::withdrawAllQuestions()
{
    // The queue is emptied before anything is answered, so an answer that leads to askNext finds
    // none of these left to show.
    for (const std::shared_ptr<Question>& question : std::exchange(questions_, {}))
        answer(question, false);
    if (asking_) {
        // A reference of its own, because the prompt's callback may clear asking_ during withdraw.
        const std::shared_ptr<Question> open = asking_;
        if (consentPrompt_)
            consentPrompt_->withdraw();
        // Still set when the prompt did not answer within the call; the question is refused here,
        // and the prompt's later answer has no effect.
        if (asking_ == open) {
            asking_.reset();
            answer(open, false);
        }
    }
}

void TarvoMCPService::setConsentPrompt(std::shared_ptr<ConsentPrompt> prompt)
{
    consentPrompt_ = std::move(prompt);
}

// ------------------------------------------------------------------ the audit history

void TarvoMCPService::observeAuditActivity()
{
    if (!audit_)
        return;
    auditObservation_ = audit_->observeRecent(recentActivityLimit);
    const QPointer<TarvoMCPService> weak(this);
    auditObservation_->setOnAvailable([weak] {
        MainThread::post([weak] {
            if (weak)
                weak->takeRecentActivity();
        });
    });
    takeRecentActivity();
}

void TarvoMCPService::takeRecentActivity()
{
    std::optional<std::vector<quaro::AuditLogEntry>> entries = auditObservation_->take();
    if (!entries)
        return;
    // Reversed, so that the last entry taken is listed first.
    std::reverse(entries->begin(), entries->end());
    recentAgentActivity_ = std::move(*entries);
    Q_EMIT recentAgentActivityChanged();
    Q_EMIT changed();
}

QFuture<bool> TarvoMCPService::exportAudit(const QString& path)
{
    if (!auditHistoryAvailable_ || !audit_)
        return QtFuture::makeReadyFuture(false);
    if (!audit_->isPersistent())
        markAuditUnhealthy();
    // The worker shares ownership of the log, so an export under way can outlast the service. An
    // unhealthy log is still exported; only a missing one is turned down above.
    return QtConcurrent::run(
        [audit = audit_, path = path.toStdString()] { return audit->exportTo(path).has_value(); });
}

// ------------------------------------------------------------------ set-up texts

std::optional<QString> TarvoMCPService::bridgePath() const
{
    // Looked up anew on each call, so the set-up texts disappear and return with the bridge file.
    // The default lies beside the application's executable.
    const QString path = bridgePathOverride_.value_or(QCoreApplication::applicationDirPath() +
                                                      QStringLiteral("/quaro-mcp-bridge"));
    const QFileInfo info(path);
    if (info.isFile() && info.isExecutable())
        return path;
    return std::nullopt;
}

std::optional<QString> TarvoMCPService::claudeCodeCommand() const
{
    if (const auto bridge = bridgePath())
        return claudeCodeCommand(*bridge, QString::fromStdString(endpointPaths_.handshakePath()));
    return std::nullopt;
}

std::optional<QString> TarvoMCPService::configSnippet() const
{
    if (const auto bridge = bridgePath())
        return configSnippet(*bridge, QString::fromStdString(endpointPaths_.handshakePath()));
    return std::nullopt;
}

QString TarvoMCPService::claudeCodeCommand(const QString& bridgePath, const QString& handshakePath)
{
    // For /b and /h this gives claude mcp add tarvo -- '/b' '/h'; the quoting keeps a path with
    // spaces in one piece.
    return QStringLiteral("claude mcp add tarvo -- ") + shellQuoted(bridgePath) + QLatin1Char(' ') +
           shellQuoted(handshakePath);
}

QString TarvoMCPService::configSnippet(const QString& bridgePath, const QString& handshakePath)
{
    // jsonString brings the double quotes and the escapes, so the literals next to it have none:
    // /b appears as "\/b", which JSON reads as /b.
    return QStringLiteral("{\n  \"mcpServers\": {\n    \"tarvo\": { \"command\": ") + jsonString(bridgePath) +
           QStringLiteral(", \"args\": [") + jsonString(handshakePath) + QStringLiteral("] }\n  }\n}");
}

} // namespace tarvo
