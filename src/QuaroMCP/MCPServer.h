#pragma once
// The protocol server for one client: JSON-RPC 2.0 over a transport of newline-delimited
// messages, with the MCP initialisation exchange, ping, and a handler per method and per
// notification. Messages of the connection are applied in stream order, one at a time, so a
// notification always takes effect before the next message is read. Notifications are never
// answered; an unknown method is -32601, unparsable JSON -32700 and a batch -32600. Replies carry
// exactly "jsonrpc", "id" and "result" or "error".

#include <condition_variable>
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
    // Disconnects the transport. A handler still running finishes on its own; its reply is dropped.
    void stop();

    // Applies one incoming message; the reply to send, if any.
    std::optional<std::string> handleMessage(const std::string& line);

    const Configuration& configuration() const { return configuration_; }

private:
    explicit MCPServer(Configuration configuration) : configuration_(std::move(configuration)) {}
    void serve(MCPMessageStream messages);
    void markCompleted();
    MCPValue initialize(const MCPValue& params);

    const Configuration configuration_;
    std::mutex mutex_;
    std::condition_variable completedChanged_;
    std::map<std::string, MethodHandler> methods_;
    std::map<std::string, NotificationHandler> notifications_;
    InitializeHook initializeHook_;
    std::shared_ptr<MCPTransport> transport_;
    bool started_ = false;
    bool stopped_ = false;
    bool completed_ = false;
};

} // namespace quaro
