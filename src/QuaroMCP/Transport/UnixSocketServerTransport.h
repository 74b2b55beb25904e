#pragma once
// The listening end of the local MCP socket. It binds a private socket (0600 in a 0700 folder),
// admits one client at a time after its token line and hands each admitted client to the host
// as a connection transport of its own. Failed admissions are recorded in the audit log.
//
// Thread-safe: its operations may be called from any thread; acceptConnection blocks the caller
// while disconnect stays free to run from another thread.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "QuaroMCP/MCPTransport.h"
#include "QuaroMCP/Transport/UnixSocketEndpoint.h"

namespace quaro {

class AuditLog;
class UnixSocketConnectionTransport;
class UnixSocketListenerState;

struct UnixSocketTransportTimeouts {
    // A client that sends nothing for this long before its token line is complete is refused.
    std::chrono::milliseconds tokenRead{5000};
    // A peer that reads nothing for this long makes a send fail and closes the connection.
    std::chrono::milliseconds send{5000};
};

class UnixSocketServerTransport final : public MCPTransport {
public:
    using Timeouts = UnixSocketTransportTimeouts;

    UnixSocketServerTransport(std::string path, std::optional<std::string> token, MCPLogger logger,
                              UnixSocketSystemCalls systemCalls = UnixSocketSystemCalls::live(),
                              Timeouts timeouts = {});
    ~UnixSocketServerTransport() override;

    // Only before connect(); later calls change nothing.
    void installAuditLog(std::shared_ptr<AuditLog> audit);
    // Binds, protects, checks and listens. Throws UnixSocketSetupError or UnixSocketError.
    void connect() override;
    // Stops listening, closes every connection and removes the socket file while it is ours.
    void disconnect() override;

    // Waits for, admits and returns the next client (not yet connected). Cancelling the token
    // ends the wait with CancellationError. Throws notConnected without a listener,
    // acceptAlreadyPending, connectionStillActive, or the audit failure of a refused client.
    std::shared_ptr<UnixSocketConnectionTransport> acceptConnection(std::stop_token cancel = {});

    // Used directly as one server's transport, the first admitted client is served.
    void send(const std::string& message) override;
    MCPMessageStream receive() override;
    const MCPLogger& logger() const override { return logger_; }

    const std::string& path() const { return path_; }
    bool isListening() const;

private:
    void unlinkEndpoint(const UnixSocketEndpointIdentity& identity, bool requireSecureMode) const;
    void verifyBoundEndpoint(const UnixSocketEndpointIdentity& identity, mode_t permissions) const;
    UnixSocketEndpointIdentity boundEndpointIdentity() const;

    MCPLogger logger_;
    const std::string path_;
    const std::optional<std::string> token_;
    const UnixSocketSystemCalls systemCalls_;
    const Timeouts timeouts_;

    mutable std::mutex mutex_;
    std::shared_ptr<AuditLog> audit_;
    std::shared_ptr<UnixSocketListenerState> listener_;
    std::optional<UnixSocketEndpointIdentity> endpointIdentity_;
    std::shared_ptr<UnixSocketConnectionTransport> facadeConnection_;
    bool facadeReceiveStarted_ = false;
    struct Facade;
    std::shared_ptr<Facade> facade_;
};

} // namespace quaro
