#pragma once
// One run of the local MCP server over its private endpoint folder: the session lock that admits
// one server per folder, the clean-up of what an earlier process left behind, a fresh token, the
// socket transport, the host, and last the handshake file, so a bridge that finds the handshake
// can connect at once. Stopping undoes it in reverse and removes only files that are still ours.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QuaroMCP/MCPBridgeHandshake.h"
#include "QuaroMCP/MCPLocalEndpointPaths.h"
#include "QuaroMCP/Transport/UnixSocketEndpoint.h"
#include "QuaroMCP/Transport/UnixSocketServerTransport.h"

namespace quaro {

class MCPServerHost;

class MCPLocalEndpointError final : public std::exception {
public:
    enum class Kind { busy, unsafeEndpoint };

    // "local MCP endpoint is busy: " + path.
    static MCPLocalEndpointError busy(std::string path);
    // "refusing unsafe local MCP endpoint " + path + ": " + reason.
    static MCPLocalEndpointError unsafeEndpoint(std::string path, std::string reason);

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    const std::string& reason() const { return reason_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    MCPLocalEndpointError(Kind kind, std::string path, std::string reason, std::string text);
    Kind kind_;
    std::string path_;
    std::string reason_;
    std::string text_;
};

// An exclusive, non-blocking flock on the empty, private lock file; released when destroyed.
class EndpointSessionLock final {
public:
    // Throws MCPLocalEndpointError (busy while another holder has it) or UnixSocketSetupError.
    static std::unique_ptr<EndpointSessionLock> acquire(const std::string& path);
    ~EndpointSessionLock();
    EndpointSessionLock(const EndpointSessionLock&) = delete;
    EndpointSessionLock& operator=(const EndpointSessionLock&) = delete;

    const UnixSocketEndpointIdentity& identity() const { return identity_; }

private:
    EndpointSessionLock(int fd, UnixSocketEndpointIdentity identity) : fd_(fd), identity_(identity) {}
    int fd_;
    UnixSocketEndpointIdentity identity_;
};

enum class MCPEndpointReapResult { nothingToReap, reaped, busy };

namespace EndpointReaper {

// Removes a stale socket, its handshake and handshake temporaries at least a day old; nothing is
// removed before every inspection has passed. The lock proves the caller holds the session lock.
MCPEndpointReapResult reap(const MCPLocalEndpointPaths& paths, const EndpointSessionLock& lock,
                           std::chrono::system_clock::time_point now);

} // namespace EndpointReaper

class MCPLocalServerSession final {
public:
    using ReapResult = MCPEndpointReapResult;

    struct Options {
        MCPBridgeHandshakeSystemCalls handshakeSystemCalls = MCPBridgeHandshakeSystemCalls::live();
        // Runs first when a started server has to be rolled back.
        std::function<void()> beforeRollback;
        UnixSocketTransportTimeouts timeouts;
    };

    static std::unique_ptr<MCPLocalServerSession> start(std::shared_ptr<MCPServerHost> host,
                                                        const MCPLocalEndpointPaths& paths);
    // Throws MCPLocalEndpointError, the transport's errors or the host's.
    static std::unique_ptr<MCPLocalServerSession> start(std::shared_ptr<MCPServerHost> host,
                                                        const MCPLocalEndpointPaths& paths, Options options);
    // Not stopped yet: the handshake, the host and the socket are taken down on a thread of
    // their own, which keeps the lock until it is done.
    ~MCPLocalServerSession();
    MCPLocalServerSession(const MCPLocalServerSession&) = delete;
    MCPLocalServerSession& operator=(const MCPLocalServerSession&) = delete;

    // Acts on the first call only.
    void stop();

    static ReapResult reapStale(const MCPLocalEndpointPaths& paths,
                                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    const std::shared_ptr<MCPServerHost>& host() const { return host_; }
    const std::shared_ptr<UnixSocketServerTransport>& transport() const { return transport_; }

private:
    MCPLocalServerSession(std::shared_ptr<MCPServerHost> host,
                          std::shared_ptr<UnixSocketServerTransport> transport,
                          MCPBridgeHandshakeOwnership ownership, std::unique_ptr<EndpointSessionLock> lock);

    std::shared_ptr<MCPServerHost> host_;
    std::shared_ptr<UnixSocketServerTransport> transport_;
    std::mutex mutex_;
    std::optional<MCPBridgeHandshakeOwnership> handshakeOwnership_;
    std::unique_ptr<EndpointSessionLock> sessionLock_;
    bool stopped_ = false;
};

} // namespace quaro
