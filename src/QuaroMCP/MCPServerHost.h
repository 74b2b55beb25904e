#pragma once
// The MCP server host: it serves an application's tools and resources, one client connection at
// a time on the local socket, each with a fresh protocol server that must be initialised before
// anything is listed, called or read. Every tool call passes consent by tier, input validation,
// the adapter's preparation, the audit entries "requested" and "allowed", confirmation of a
// destructive call, and the audit of its outcome. A destructive call holds no worker of its
// connection while the user is asked; a call the client cancels ends without acting or an answer,
// on record as cancelled; and a stop first lets the refusals of the calls that consent no longer
// admits reach the client. Only so many calls wait for the user, per connection and in all; a
// call past either bound is refused at once, before anything is prepared, and a run of such
// refusals is on record once, so that a flood neither grows the process nor washes the user's
// history out of the audit log.
//
// Its operations may be called from any thread and are serialised on the host's own lock, which
// is never held while the host waits on something else (the adapter, the audit log, consent,
// the transport), so a stop always gets through. stop() must not be called from the thread that
// answers the dependencies while a call waits for them.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "QuaroMCP/AuditLogEntry.h"
#include "QuaroMCP/ConsentState.h"
#include "QuaroMCP/MCPAppAdapter.h"
#include "QuaroMCP/MCPConnectionObserver.h"
#include "QuaroMCP/MCPProtocol.h"
#include "QuaroMCP/MCPServerIdentity.h"
#include "QuaroMCP/MCPTransport.h"
#include "QuaroMCP/NamedThread.h"
#include "QuaroMCP/ResourceRegistry.h"
#include "QuaroMCP/ToolRegistry.h"

namespace quaro {

class AuditLog;
class MCPServer;
class UnixSocketConnectionTransport;
class UnixSocketServerTransport;

class MCPServerHostLifecycleError final : public std::exception {
public:
    enum class Kind { alreadyRunning, serverReplaced, connectionObserverRequired, persistentAuditRequired };

    explicit MCPServerHostLifecycleError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override;
    bool operator==(const MCPServerHostLifecycleError&) const = default;

private:
    Kind kind_;
};

class MCPServerHost final : public std::enable_shared_from_this<MCPServerHost> {
public:
    struct AuthorizationSnapshot {
        ConsentSnapshot consent;
        bool operator==(const AuthorizationSnapshot&) const = default;
    };
    // Called on the host's threads, never with its lock held.
    struct Dependencies {
        // May block.
        std::function<AuthorizationSnapshot()> authorization;
        // Puts the question whether the user allows a destructive call (the tool's name and the
        // call's summary) and returns at once; `answer` is called once, from any thread, true
        // when the user allows it. Meanwhile the call holds no worker. Stop is requested on
        // `withdrawn` once the answer is no longer wanted (the call's connection ended, the host
        // stopped, the client cancelled the request): the question is then taken back and
        // answered false, and whatever it answers the call acts on nothing.
        std::function<void(const std::string& tool, const std::string& summary, std::stop_token withdrawn,
                           std::function<void(bool allowed)> answer)>
            confirmDestructive;
    };
    // Where a tool call goes on after it has waited for the user, and where its result goes.
    struct CallContinuation {
        // Stop requested when the client cancels the request: the call ends without acting and
        // without a result.
        std::stop_token cancelled;
        // Runs the rest of the call after the user's answer (on a worker of the connection).
        std::function<void(std::function<void()> rest)> resume;
        // The call waits for the user; optional.
        std::function<void()> suspend;
        // The call's result; none for a call the client cancelled.
        std::function<void(const std::optional<mcp::CallToolResult>& result)> done;
    };

    static std::shared_ptr<MCPServerHost>
    create(MCPServerIdentity identity, std::shared_ptr<MCPAppAdapter> adapter,
           std::shared_ptr<AuditLog> audit, Dependencies dependencies,
           MCPConnectionObserver observer = MCPConnectionObserver::ignore());
    // Stops without waiting for the connection loop.
    ~MCPServerHost();
    MCPServerHost(const MCPServerHost&) = delete;
    MCPServerHost& operator=(const MCPServerHost&) = delete;

    // With the socket transport: listens and serves one client after another; returns once the
    // socket listens. With any other transport: serves one server on it. Throws
    // MCPServerHostLifecycleError or what the transport throws.
    void start(std::shared_ptr<MCPTransport> transport);
    // Stops whatever runs and returns when the connection loop has ended.
    void stop();

    // The answers behind the protocol's methods; with no generation every generation check passes.
    std::vector<mcp::Tool> handleListTools(std::optional<std::uint64_t> generation);
    std::vector<mcp::Resource> handleListResources(std::optional<std::uint64_t> generation);
    // The tool-call pipeline; `continuation.done` hears its result once, possibly later and from
    // another thread when a destructive call waits for the user.
    void callTool(const std::string& name, const MCPObject& arguments,
                  std::optional<std::uint64_t> generation, CallContinuation continuation);
    // The same, returning once the call has ended; the rest of a call that waited for the user
    // runs on the calling thread.
    mcp::CallToolResult handleCallTool(const std::string& name, const MCPObject& arguments,
                                       std::optional<std::uint64_t> generation);
    // Throws one of the four errors below.
    mcp::ReadResourceResult handleReadResource(const std::string& uri,
                                               std::optional<std::uint64_t> generation);

    static const mcp::Error& serverUnavailableError();
    static const mcp::Error& auditUnavailableError();
    static const mcp::Error& resourceNotFoundError();
    static const mcp::Error& resourceReadFailedError();

    std::uint64_t generation() const;
    bool isAuditHealthy() const;
    bool isRunning() const;

    // How long a stop lets the answers already on their way (calls refused once consent was
    // withdrawn) reach the client before it closes the connection.
    static constexpr std::chrono::seconds settleBound{2};
    // How many calls may wait for the user's answer on one connection, and in all (the calls of
    // a connection that has just ended are still being taken back while the next one asks).
    static constexpr std::size_t maximumWaitingCallsPerConnection = 64;
    static constexpr std::size_t maximumWaitingCalls = 2 * maximumWaitingCallsPerConnection;

private:
    enum class Lifecycle { idle, prepared, running };
    class InitializationGate;
    struct ToolCall;
    // A place among the calls waiting for the user, taken before a destructive call is prepared
    // and given back once the call has its answer or ends before asking.
    struct WaitingSlot {
        std::weak_ptr<MCPServerHost> host;
        std::uint64_t connection = 0;
        WaitingSlot(std::weak_ptr<MCPServerHost> host, std::uint64_t connection)
            : host(std::move(host)), connection(connection)
        {
        }
        WaitingSlot(const WaitingSlot&) = delete;
        WaitingSlot& operator=(const WaitingSlot&) = delete;
        ~WaitingSlot();
    };
    // Holds the stop source of a generation the host has left and requests stop on it when it
    // goes out of scope: declared before the lock is taken, it tells that generation's waiting
    // calls only once the lock is released.
    class RetiredGeneration {
    public:
        RetiredGeneration() = default;
        RetiredGeneration(const RetiredGeneration&) = delete;
        RetiredGeneration& operator=(const RetiredGeneration&) = delete;
        ~RetiredGeneration() { source_.request_stop(); }
        void take(std::stop_source source) { source_ = std::move(source); }

    private:
        std::stop_source source_{std::nostopstate};
    };

    MCPServerHost(MCPServerIdentity identity, std::shared_ptr<MCPAppAdapter> adapter,
                  std::shared_ptr<AuditLog> audit, Dependencies dependencies, MCPConnectionObserver observer);

    void startOnSocket(const std::shared_ptr<UnixSocketServerTransport>& transport);
    void startOnTransport(const std::shared_ptr<MCPTransport>& transport);
    std::shared_ptr<MCPServer> makeServer() const;
    // Builds the registries and a new gate and registers the handlers with the current
    // generation; the gate, or none when the server was replaced meanwhile.
    std::shared_ptr<InitializationGate> prepare(const std::shared_ptr<MCPServer>& server);
    void registerHandlers(MCPServer& server, std::uint64_t generation,
                          const std::shared_ptr<InitializationGate>& gate);

    static void connectionLoop(std::weak_ptr<MCPServerHost> weakHost,
                               std::shared_ptr<UnixSocketServerTransport> transport, std::stop_token stop);
    // One accepted client, served to its end; whether the loop goes on accepting.
    static bool serveConnection(const std::weak_ptr<MCPServerHost>& weakHost,
                                const std::shared_ptr<UnixSocketServerTransport>& transport,
                                const std::shared_ptr<UnixSocketConnectionTransport>& connection,
                                const std::stop_token& stop);
    bool stillServing(const std::shared_ptr<UnixSocketServerTransport>& transport,
                      const std::stop_token& stop) const;
    void stopListening(const std::shared_ptr<UnixSocketServerTransport>& transport);
    // Clears the server when it is still this one; whether it was.
    bool releaseServer(const std::shared_ptr<MCPServer>& server);

    // With the lock held: moves the generation on; `retired` ends the waits of the calls of
    // the one left. The new value.
    std::uint64_t advanceGeneration(RetiredGeneration& retired);

    // The pipelines' steps.
    bool isCurrent(std::optional<std::uint64_t> generation) const;
    // What tells a call of `generation` that it has outlived it; none when the generation is
    // no longer current. Without a generation, a token that is never stopped.
    std::optional<std::stop_token> cancellationOf(std::optional<std::uint64_t> generation) const;
    bool auditHealthyNow() const;
    // Records the entry; a failed write latches the audit as unhealthy. Whether it was written.
    bool record(const std::string& tool, ToolTier tier, AuditLogEntry::Phase phase, const std::string& detail,
                std::optional<std::string> reason = std::nullopt);
    // A refusal's entries, best effort: a failed write only latches the audit as unhealthy.
    void recordRefusal(const std::string& tool, ToolTier tier, const std::string& detail,
                       AuditLogEntry::Phase last, const std::string& reason, bool withRequested);
    // The call from the user's answer (true for a call that needed none) to its result.
    void finishToolCall(ToolCall& call, bool confirmed);
    // Before a stop closes the connection: the calls that consent now refuses are answered so,
    // those waiting for the user as well as those under way.
    void settleRefusedCalls();
    void refuseWaitingCalls();
    std::optional<ToolTier> consentDenial(ToolTier tier) const;
    // With the lock held: a place for a call of `generation`; none once its connection or the
    // host is at its bound.
    std::unique_ptr<WaitingSlot> reserveWaitingSlot(std::optional<std::uint64_t> generation);
    void releaseWaitingSlot(std::uint64_t connection);
    // The answer to a call past the bound; the first of a run of them is on record.
    mcp::CallToolResult refuseOverWaitingBound(const std::string& tool, ToolTier tier,
                                               const std::string& detail);
    template <typename List>
    List handleList(std::optional<std::uint64_t> generation, List (MCPServerHost::*read)() const);
    std::vector<mcp::Tool> currentTools() const;
    std::vector<mcp::Resource> currentResources() const;

    const MCPServerIdentity identity_;
    const std::shared_ptr<MCPAppAdapter> adapter_;
    const std::shared_ptr<AuditLog> audit_;
    const Dependencies deps_;
    const MCPConnectionObserver observer_;

    mutable std::mutex mutex_;
    Lifecycle lifecycle_ = Lifecycle::idle;
    std::shared_ptr<MCPServer> server_;
    std::shared_ptr<InitializationGate> initializationGate_;
    std::shared_ptr<UnixSocketServerTransport> connectionListener_;
    std::optional<std::stop_source> supervisorStop_;
    NamedThread connectionSupervisor_;
    std::uint64_t generation_ = 0;
    // Stop is requested on it when the generation moves on.
    std::stop_source generationStop_;
    bool auditHealthy_ = true;
    ToolRegistry toolRegistry_;
    ResourceRegistry resourceRegistry_;
    // The calls waiting for the user's answer.
    std::vector<std::weak_ptr<ToolCall>> waitingCalls_;
    // The places taken among them, by connection and in all.
    std::map<std::uint64_t, std::size_t> waitingByConnection_;
    std::size_t waitingInAll_ = 0;
    // A refusal past the bound is on record since the last place was given back.
    bool waitingBoundOnRecord_ = false;
};

} // namespace quaro
