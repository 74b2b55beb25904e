#pragma once
// The MCP server host: it serves an application's tools and resources, one client connection at
// a time on the local socket, each with a fresh protocol server that must be initialised before
// anything is listed, called or read. Every tool call passes consent by tier, input validation,
// the adapter's preparation, the audit entries "requested" and "allowed", confirmation of a
// destructive call, and the audit of its outcome.
//
// Its operations may be called from any thread and are serialised on the host's own lock, which
// is never held while the host waits on something else (the adapter, the audit log, consent,
// the transport), so a stop always gets through. stop() must not be called from the thread that
// answers the dependencies while a call waits for them.

#include <cstdint>
#include <exception>
#include <functional>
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
    // Both may block; they are called on the host's threads, never with its lock held.
    struct Dependencies {
        std::function<AuthorizationSnapshot()> authorization;
        // The tool's name and the call's summary; true when the user allows the call. Stop is
        // requested on `cancelled` once the call no longer belongs to the host's current
        // generation (its connection ended, the host stopped): the question is then withdrawn,
        // and whatever it answers the call acts on nothing.
        std::function<bool(const std::string& tool, const std::string& summary, std::stop_token cancelled)>
            confirmDestructive;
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

private:
    enum class Lifecycle { idle, prepared, running };
    class InitializationGate;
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
    std::optional<ToolTier> consentDenial(ToolTier tier) const;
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
};

} // namespace quaro
