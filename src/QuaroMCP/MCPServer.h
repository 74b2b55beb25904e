#pragma once
// The protocol server for one client: JSON-RPC 2.0 over a transport of newline-delimited
// messages, with the MCP initialisation exchange, ping, and a handler per method and per
// notification. The reading thread takes the messages in stream order and applies notifications,
// "initialize" and "ping" itself, so a notification always takes effect before the next message
// is read. A request for a method handler runs on a worker thread of the connection (at most
// `maximumConcurrentRequests` at once, the rest in arrival order), so a request that waits (for
// the user, for the disk) holds up neither the connection's other requests nor the noticing of
// its end; each reply is sent whole as its request finishes. Notifications are never answered;
// an unknown method is -32601, unparsable JSON or JSON nested deeper than the package's limit
// -32700 and a batch -32600. Replies carry exactly "jsonrpc", "id" and "result" or "error".

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QuaroMCP/MCPProtocol.h"
#include "QuaroMCP/MCPTransport.h"

namespace quaro {

class MCPServer final : public std::enable_shared_from_this<MCPServer> {
public:
    static constexpr std::size_t maximumConcurrentRequests = 8;

    struct Configuration {
        std::string name;
        std::string version;
        std::string title;
        MCPValue capabilities = MCPValue::object();
    };
    // Handlers throw mcp::Error to answer with a JSON-RPC error.
    using MethodHandler = std::function<MCPValue(const MCPValue& params)>;
    using NotificationHandler = std::function<void(const MCPValue& params)>;
    // Runs when the client's "initialize" request arrives, before it is answered; throwing
    // mcp::Error refuses it.
    using InitializeHook = std::function<void(const MCPValue& params)>;

    static std::shared_ptr<MCPServer> create(Configuration configuration);

    void withMethodHandler(const std::string& method, MethodHandler handler);
    void onNotification(const std::string& method, NotificationHandler handler);

    // Connects the transport and serves its messages on a thread of its own. Throws what the
    // transport throws while connecting, or std::logic_error when already started.
    void start(std::shared_ptr<MCPTransport> transport, InitializeHook initializeHook = {});
    // Returns when the message stream has ended or the server was stopped.
    void waitUntilCompleted();
    // Disconnects the transport. A handler still running finishes on its own; its reply is
    // dropped, and requests that have not started never run.
    void stop();

    // Applies one incoming message, running its handler on the calling thread; the reply to
    // send, if any.
    std::optional<std::string> handleMessage(const std::string& line);

    const Configuration& configuration() const { return configuration_; }

private:
    // One incoming message taken apart: the reply it gets at once, or the handler its request
    // runs with the request's id and parameters.
    struct Routed {
        std::optional<std::string> reply;
        MethodHandler handler;
        MCPValue id;
        MCPValue params;
    };

    explicit MCPServer(Configuration configuration) : configuration_(std::move(configuration)) {}
    void serve(MCPMessageStream messages);
    void markCompleted();
    MCPValue initialize(const MCPValue& params);
    Routed route(const std::string& line);
    static std::string run(const Routed& request);
    // Queues a request for the workers, starting one while fewer than the maximum run.
    void dispatch(Routed request);
    void work();
    // Sends one reply whole, unless the server was stopped.
    void send(const std::string& reply);

    const Configuration configuration_;
    std::mutex mutex_;
    std::condition_variable completedChanged_;
    std::map<std::string, MethodHandler> methods_;
    std::map<std::string, NotificationHandler> notifications_;
    InitializeHook initializeHook_;
    std::shared_ptr<MCPTransport> transport_;
    std::deque<Routed> pending_;
    std::size_t workers_ = 0;
    // Replies of several workers never interleave on the stream.
    std::mutex sendMutex_;
    bool started_ = false;
    bool stopped_ = false;
    bool completed_ = false;
};

} // namespace quaro
