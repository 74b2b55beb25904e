#pragma once
// The protocol server for one client: JSON-RPC 2.0 over a transport of newline-delimited
// messages, with the MCP initialisation exchange, ping, cancellation, and a handler per method
// and per notification. The reading thread takes the messages in stream order and applies
// notifications, "initialize" and "ping" itself, so a notification always takes effect before the
// next message is read. A request for a method handler runs on a worker thread of the connection
// (at most `maximumConcurrentRequests` at once, the rest in arrival order), so a request that
// waits for the disk holds up neither the connection's other requests nor the noticing of its
// end; a deferred handler may leave its request suspended (waiting for the user) without holding
// a worker, and have the rest of it run on a worker later. At most `maximumQueuedRequests` wait
// for a worker: a client that sends faster than they are served is read no further until there
// is room, so a flood of requests holds neither memory nor the answer to a later request. Each reply is sent
// whole as its request finishes. "notifications/cancelled" stops the request it names, which is never
// answered then. Notifications are never answered; an unknown method is -32601, unparsable JSON or JSON
// nested deeper than the package's limit -32700 and a batch -32600. Replies carry exactly "jsonrpc", "id" and
// "result" or "error".

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "QuaroMCP/MCPProtocol.h"
#include "QuaroMCP/MCPTransport.h"

namespace quaro {

class MCPServer final : public std::enable_shared_from_this<MCPServer> {
public:
    static constexpr std::size_t maximumConcurrentRequests = 8;
    static constexpr std::size_t maximumQueuedRequests = 64;

    struct Configuration {
        std::string name;
        std::string version;
        std::string title;
        MCPValue capabilities = MCPValue::object();
    };
    class Reply;
    // Handlers throw mcp::Error to answer with a JSON-RPC error.
    using MethodHandler = std::function<MCPValue(const MCPValue& params)>;
    // Answers through `reply`, now or later; what it throws before answering answers as above.
    using DeferredMethodHandler = std::function<void(const MCPValue& params, Reply reply)>;
    using NotificationHandler = std::function<void(const MCPValue& params)>;
    // Runs when the client's "initialize" request arrives, before it is answered; throwing
    // mcp::Error refuses it.
    using InitializeHook = std::function<void(const MCPValue& params)>;

    static std::shared_ptr<MCPServer> create(Configuration configuration);

    void withMethodHandler(const std::string& method, MethodHandler handler);
    void withDeferredMethodHandler(const std::string& method, DeferredMethodHandler handler);
    void onNotification(const std::string& method, NotificationHandler handler);

    // Connects the transport and serves its messages on a thread of its own. Throws what the
    // transport throws while connecting, or std::logic_error when already started.
    void start(std::shared_ptr<MCPTransport> transport, InitializeHook initializeHook = {});
    // Returns when the message stream has ended or the server was stopped.
    void waitUntilCompleted();
    // Disconnects the transport. A handler still running finishes on its own; its reply is
    // dropped, and requests that have not started never run.
    void stop();
    // Returns once every request received so far has been answered, cancelled or suspended, or
    // once `bound` has passed; whether it was so. Lets a stop send the answers that are on their
    // way first.
    bool waitUntilSettled(std::chrono::milliseconds bound);

    // Applies one incoming message, running its handler on the calling thread (and a deferred
    // handler's remainder on the thread that resumes it); the reply to send, if any, once there
    // is one.
    std::optional<std::string> handleMessage(const std::string& line);

    const Configuration& configuration() const { return configuration_; }

private:
    friend class Reply;
    struct Request;
    // One incoming message taken apart: the reply it gets at once, or the handler its request
    // runs with the request's id and parameters.
    struct Routed {
        std::optional<std::string> reply;
        MethodHandler handler;
        DeferredMethodHandler deferred;
        MCPValue id;
        MCPValue params;
        bool runs() const { return handler || deferred; }
    };

    explicit MCPServer(Configuration configuration) : configuration_(std::move(configuration)) {}
    void serve(MCPMessageStream messages);
    void markCompleted();
    MCPValue initialize(const MCPValue& params);
    Routed route(const std::string& line);
    static std::string run(const Routed& request);
    // Runs the request's handler, unless the client has cancelled it meanwhile.
    static void runRequest(const std::shared_ptr<Request>& request, const Routed& routed);
    // Registers a request until it is answered, so that a cancellation finds it.
    std::shared_ptr<Request> track(const MCPValue& id);
    void cancel(const MCPValue& params);
    // Answers the request once: none after a cancellation, nor a second time.
    static void answer(const std::shared_ptr<Request>& request, const std::string& reply);
    // Every request still registered is given up: nobody is left to answer.
    void abandonRequests();
    bool settled() const;
    // Queues work for the workers, starting one while fewer than the maximum run.
    void dispatch(std::function<void()> job);
    // The reading thread waits here until the queue has room, or the server has stopped.
    void waitForRoom();
    void work();
    // Sends one reply whole, unless the server was stopped.
    void send(const std::string& reply);

    const Configuration configuration_;
    std::mutex mutex_;
    std::condition_variable completedChanged_;
    std::condition_variable settledChanged_;
    std::condition_variable roomChanged_;
    std::map<std::string, MethodHandler> methods_;
    std::map<std::string, DeferredMethodHandler> deferredMethods_;
    std::map<std::string, NotificationHandler> notifications_;
    InitializeHook initializeHook_;
    std::shared_ptr<MCPTransport> transport_;
    std::deque<std::function<void()>> pending_;
    // The requests not yet answered, by their id as JSON text.
    std::map<std::string, std::shared_ptr<Request>> inFlight_;
    std::size_t workers_ = 0;
    // Replies of several workers never interleave on the stream.
    std::mutex sendMutex_;
    bool started_ = false;
    bool stopped_ = false;
    bool completed_ = false;
};

// How a deferred handler answers its request, from any thread and once: later answers are
// dropped, as are answers to a request the client cancelled and answers of a stopped server.
class MCPServer::Reply {
public:
    // Stop is requested when the client cancels the request; it gets no answer then.
    std::stop_token cancelled() const;
    void send(MCPValue result) const;
    void fail(const mcp::Error& error) const;
    // The request waits for something outside the connection (the user) and holds no worker.
    void suspend() const;
    // Runs `work` on one of the connection's workers, in turn with the connection's other
    // requests, and ends a suspension; nothing runs once the client has gone or the server has
    // stopped. What `work` throws answers as an internal error.
    void resume(std::function<void()> work) const;

private:
    friend class MCPServer;
    explicit Reply(std::shared_ptr<Request> request) : request_(std::move(request)) {}
    std::shared_ptr<Request> request_;
};

} // namespace quaro
