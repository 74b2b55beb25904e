/*
 * Reads one client's JSON-RPC messages on a single thread, answers the simple ones there and hands
 * the rest to a small set of worker threads. serve() takes a line, route() turns it into a ready
 * reply or a handler with its parameters, and track() registers such a request in inFlight_ before
 * dispatch() queues it. A worker runs it through runRequest(), and its result or error ends in
 * answer(), which lets one reply through and unregisters the request. mutex_ guards the shared
 * state and sendMutex_ the writing; handlers run with neither held. Register handlers before
 * start(), or early requests are answered as unknown methods.
 */
#include "QuaroMCP/MCPServer.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "QuaroMCP/JSONNesting.h"
#include "QuaroMCP/NamedThread.h"

namespace quaro {

namespace {

using mcp::Error;

std::string encode(const MCPValue& value)
{
    // Indent -1 keeps the reply on one line, which newline-delimited messages need. The replace
    // handler substitutes invalid UTF-8, so bad bytes in a handler's result cannot make the
    // encoding throw.
    return value.dump(-1, ' ', false, MCPValue::error_handler_t::replace);
}

std::string errorReply(const MCPValue& id, const Error& error)
{
    return encode(MCPValue{{"jsonrpc", "2.0"}, {"id", id}, {"error", error.toJSON()}});
}

std::string resultReply(const MCPValue& id, MCPValue result)
{
    return encode(MCPValue{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

// The ids 7 and "7" pass; null, 7.5, booleans, arrays and objects do not.
bool isValidID(const MCPValue& id)
{
    return id.is_string() || id.is_number_integer();
}

// A supported version is echoed and anything else gets the newest: "2025-03-26" comes back as it
// is, while an unknown or missing version yields "2025-11-25".
std::string negotiatedVersion(const MCPValue& params)
{
    if (params.is_object() && params.contains("protocolVersion") && params["protocolVersion"].is_string()) {
        const std::string requested = params["protocolVersion"].get<std::string>();
        for (const char* supported : mcp::supportedProtocolVersions) {
            if (requested == supported)
                return requested;
        }
    }
    return mcp::supportedProtocolVersions[0];
}

// The id as a key: a cancellation names its request by the same JSON value.
std::string keyOf(const MCPValue& id)
{
    // The JSON text keeps the types apart: the number 7 and the string "7", which keeps its
    // quotes, are different keys, so cancelling one leaves the other alone.
    return encode(id);
}

} // namespace

// Shared by the thread that runs a request, the reading thread that may cancel it and the Reply
// copies its handler keeps. The server is held weakly, so a Reply kept for long does not keep a
// dropped server alive.
struct MCPServer::Request {
    std::weak_ptr<MCPServer> server;
    MCPValue id;
    std::stop_source cancel;
    // Answered, or cancelled by the client: nothing more is sent for it.
    std::atomic<bool> answered = false;
    // Its client has gone or the server stopped: nothing more runs for it either.
    std::atomic<bool> abandoned = false;
    bool suspended = false; // under the server's lock
    // Set for a request of handleMessage: where its reply goes; resumed work then runs in place.
    std::function<void(const std::string&)> deliver;
};

std::stop_token MCPServer::Reply::cancelled() const
{
    return request_->cancel.get_token();
}

void MCPServer::Reply::send(MCPValue result) const
{
    answer(request_, resultReply(request_->id, std::move(result)));
}

void MCPServer::Reply::fail(const mcp::Error& error) const
{
    answer(request_, errorReply(request_->id, error));
}

void MCPServer::Reply::suspend() const
{
    auto server = request_->server.lock();
    if (!server)
        return;
    {
        std::lock_guard lock(server->mutex_);
        request_->suspended = true;
    }
    // A suspended request counts as settled, so this may be the change waitUntilSettled() is
    // waiting for.
    server->settledChanged_.notify_all();
}

void MCPServer::Reply::resume(std::function<void()> work) const
{
    const Reply self = *this;
    // The work may run long after the handler has returned, outside the try in runRequest(), so it
    // brings its own. If it had already answered before throwing, answer() drops the late error.
    auto guarded = [self, work = std::move(work)] {
        try {
            work();
        } catch (const Error& error) {
            self.fail(error);
        } catch (const std::exception& error) {
            self.fail(Error::internalError(error.what()));
        } catch (...) {
            self.fail(Error::internalError("the handler failed"));
        }
    };
    if (request_->deliver)
        return guarded();
    auto server = request_->server.lock();
    // After a client's cancellation the work still runs, though its reply goes nowhere; an
    // abandoned request stops here.
    if (!server || request_->abandoned)
        return;
    {
        std::lock_guard lock(server->mutex_);
        // Cleared before the job is queued, so the request counts as under way again while it
        // waits for a worker.
        request_->suspended = false;
    }
    server->dispatch(std::move(guarded));
}

std::shared_ptr<MCPServer> MCPServer::create(Configuration configuration)
{
    return std::shared_ptr<MCPServer>(new MCPServer(std::move(configuration)));
}

void MCPServer::withMethodHandler(const std::string& method, MethodHandler handler)
{
    std::lock_guard lock(mutex_);
    methods_[method] = std::move(handler);
}

void MCPServer::withDeferredMethodHandler(const std::string& method, DeferredMethodHandler handler)
{
    std::lock_guard lock(mutex_);
    deferredMethods_[method] = std::move(handler);
}

void MCPServer::onNotification(const std::string& method, NotificationHandler handler)
{
    std::lock_guard lock(mutex_);
    notifications_[method] = std::move(handler);
}

void MCPServer::start(std::shared_ptr<MCPTransport> transport, InitializeHook initializeHook)
{
    {
        std::lock_guard lock(mutex_);
        if (started_)
            throw std::logic_error("the MCP server was already started");
        // Not reset when connecting fails below, so an instance can be started once. The transport
        // is stored before connect(), so that a stop() arriving meanwhile has something to
        // disconnect.
        started_ = true;
        transport_ = transport;
        initializeHook_ = std::move(initializeHook);
    }
    transport->connect();
    MCPMessageStream messages = transport->receive();
    // The thread keeps the server alive until its stream ends; stop() never waits for it, so a
    // handler that waits on its caller's thread cannot hold the caller up.
    auto stream = std::make_shared<MCPMessageStream>(std::move(messages));
    NamedThread("mcp.server", [self = shared_from_this(), stream] {
        // The captures are const inside the lambda; going through the shared pointer still allows
        // the stream to be moved out.
        self->serve(std::move(*stream));
    }).detach();
}

void MCPServer::serve(MCPMessageStream messages)
{
    try {
        while (auto line = messages.next()) {
            {
                std::lock_guard lock(mutex_);
                if (stopped_)
                    break;
            }
            Routed routed = route(*line);
            if (routed.runs()) {
                // Wait, register, then queue: a cancellation in the very next message finds the
                // request in inFlight_ even when no worker has taken it yet.
                waitForRoom();
                std::shared_ptr<Request> request = track(routed.id);
                dispatch([request, routed = std::move(routed)] { runRequest(request, routed); });
            } else if (routed.reply) {
                send(*routed.reply);
            }
        }
    } catch (const std::exception& error) {
        std::lock_guard lock(mutex_);
        if (transport_)
            transport_->logger().log(std::string("receive failed: ") + error.what());
    }
    // The client has gone: nobody is left to act for or to answer.
    abandonRequests();
    markCompleted();
}

std::shared_ptr<MCPServer::Request> MCPServer::track(const MCPValue& id)
{
    auto request = std::make_shared<Request>();
    request->server = weak_from_this();
    request->id = id;
    std::lock_guard lock(mutex_);
    // A second request with an id still in use takes over the entry; the first runs on, but a
    // cancellation now reaches the second.
    inFlight_[keyOf(id)] = request;
    return request;
}

void MCPServer::answer(const std::shared_ptr<Request>& request, const std::string& reply)
{
    // The exchange decides in one step who answers, even when a resumed handler and a failing one
    // arrive together; a cancellation sets the same flag.
    if (request->answered.exchange(true))
        return;
    if (request->deliver)
        return request->deliver(reply);
    auto server = request->server.lock();
    if (!server)
        return;
    // Sent before it stops counting as under way, so that a stop waiting for the answers on
    // their way never closes the connection in the middle of this one.
    server->send(reply);
    {
        std::lock_guard lock(server->mutex_);
        // The pointer is compared as well as the key, because a later request with the same id may
        // own the entry by now and must stay registered.
        if (const auto found = server->inFlight_.find(keyOf(request->id));
            found != server->inFlight_.end() && found->second == request)
            server->inFlight_.erase(found);
    }
    server->settledChanged_.notify_all();
}

void MCPServer::cancel(const MCPValue& params)
{
    const auto requestID = params.find("requestId");
    if (requestID == params.end() || !isValidID(*requestID))
        return;
    std::shared_ptr<Request> request;
    {
        std::lock_guard lock(mutex_);
        const auto found = inFlight_.find(keyOf(*requestID));
        if (found == inFlight_.end())
            return; // already answered, or never seen: nothing to stop
        request = std::move(found->second);
        inFlight_.erase(found);
    }
    // The protocol wants no answer for a cancelled request, not even a late one.
    request->answered = true;
    settledChanged_.notify_all();
    // Called without the lock, because stop callbacks run inside request_stop() on this thread and
    // may use the Reply, which takes the lock. As answered is already set, what they send is
    // dropped.
    request->cancel.request_stop();
}

void MCPServer::abandonRequests()
{
    std::map<std::string, std::shared_ptr<Request>> abandoned;
    {
        std::lock_guard lock(mutex_);
        pending_.clear();
        // The swap takes the requests out in one step, so they can be marked after the lock is
        // released.
        abandoned.swap(inFlight_);
    }
    roomChanged_.notify_all();
    for (const auto& [key, request] : abandoned) {
        request->abandoned = true;
        request->answered = true;
    }
    settledChanged_.notify_all();
}

bool MCPServer::settled() const
{
    // The caller holds mutex_. With no request registered the result is true.
    return std::all_of(inFlight_.begin(), inFlight_.end(),
                       [](const auto& entry) { return entry.second->suspended; });
}

bool MCPServer::waitUntilSettled(std::chrono::milliseconds bound)
{
    std::unique_lock lock(mutex_);
    // A stopped server satisfies the wait as well, so true does not prove that the answers went
    // out.
    return settledChanged_.wait_for(lock, bound, [&] { return stopped_ || settled(); });
}

void MCPServer::runRequest(const std::shared_ptr<Request>& request, const Routed& routed)
{
    if (request->answered)
        return; // cancelled before it started
    const Reply reply(request);
    // A plain handler's result is the reply. A deferred handler gets a copy of the Reply and may
    // return long before it answers.
    if (routed.handler)
        return answer(request, run(routed));
    try {
        routed.deferred(routed.params, reply);
    } catch (const Error& error) {
        reply.fail(error);
    } catch (const std::exception& error) {
        reply.fail(Error::internalError(error.what()));
    } catch (...) {
        reply.fail(Error::internalError("the handler failed"));
    }
}

void MCPServer::dispatch(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        pending_.push_back(std::move(job));
        if (workers_ >= maximumConcurrentRequests)
            return; // a running worker takes it when it is done
        // Counted under the lock before the thread exists, so simultaneous calls cannot start more
        // than the maximum. work() takes the count back, whichever thread runs it.
        ++workers_;
    }
    try {
        NamedThread("mcp.request", [self = shared_from_this()] { self->work(); }).detach();
    } catch (const std::exception&) {
        // No thread to be had: the reading thread answers the request itself.
        work();
    }
}

void MCPServer::waitForRoom()
{
    std::unique_lock lock(mutex_);
    // With a limit of 64 the reader goes on once 63 or fewer jobs are queued. Resumed work goes
    // straight to dispatch() and does not wait here.
    roomChanged_.wait(lock, [&] { return stopped_ || pending_.size() < maximumQueuedRequests; });
}

void MCPServer::work()
{
    std::unique_lock lock(mutex_);
    while (!stopped_ && !pending_.empty()) {
        const std::function<void()> job = std::move(pending_.front());
        pending_.pop_front();
        // The job must run unlocked: answering takes mutex_ again, and on the same thread that
        // would deadlock.
        lock.unlock();
        roomChanged_.notify_all();
        job();
        lock.lock();
    }
    // Lowered under the same hold of the lock that found the queue empty. A job pushed earlier is
    // therefore seen by the loop, and one pushed later finds the lower count and starts a new
    // worker.
    --workers_;
}

void MCPServer::send(const std::string& reply)
{
    std::shared_ptr<MCPTransport> transport;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        transport = transport_;
    }
    if (!transport)
        return;
    // Taken after mutex_ is released, so a slow write delays the other replies but not the work on
    // the shared state.
    std::lock_guard sending(sendMutex_);
    try {
        transport->send(reply);
    } catch (const std::exception& error) {
        transport->logger().log(std::string("send failed: ") + error.what());
    }
}

void MCPServer::markCompleted()
{
    {
        std::lock_guard lock(mutex_);
        completed_ = true;
    }
    completedChanged_.notify_all();
}

void MCPServer::waitUntilCompleted()
{
    std::unique_lock lock(mutex_);
    // A server that was not started has nothing to wait for, so the call returns at once.
    completedChanged_.wait(lock, [&] { return completed_ || stopped_ || !started_; });
}

void MCPServer::stop()
{
    std::shared_ptr<MCPTransport> transport;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        // Set before the wake-ups below, since the waits in waitForRoom(), waitUntilSettled() and
        // waitUntilCompleted() test it when they wake.
        stopped_ = true;
        transport = transport_;
    }
    abandonRequests();
    completedChanged_.notify_all();
    roomChanged_.notify_all();
    if (transport)
        transport->disconnect();
}

MCPValue MCPServer::initialize(const MCPValue& params)
{
    InitializeHook hook;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the hook runs unlocked; if it throws, route() turns the exception into
        // the error reply.
        hook = initializeHook_;
    }
    if (hook)
        hook(params);
    MCPValue serverInfo = {{"name", configuration_.name}, {"version", configuration_.version}};
    if (!configuration_.title.empty())
        serverInfo["title"] = configuration_.title;
    return MCPValue{{"protocolVersion", negotiatedVersion(params)},
                    {"capabilities", configuration_.capabilities},
                    {"serverInfo", std::move(serverInfo)}};
}

std::optional<std::string> MCPServer::handleMessage(const std::string& line)
{
    const Routed routed = route(line);
    if (!routed.runs())
        return routed.reply;
    auto request = std::make_shared<Request>();
    // The request has no server and is not registered, so suspend() does nothing for it and a
    // cancellation cannot find it.
    request->id = routed.id;
    std::promise<std::string> replied;
    std::future<std::string> reply = replied.get_future();
    request->deliver = [&replied](const std::string& text) { replied.set_value(text); };
    runRequest(request, routed);
    // Blocks until the handler has answered, which a deferred one may do from another thread.
    return reply.get();
}

MCPServer::Routed MCPServer::route(const std::string& line)
{
    const auto answer = [](std::optional<std::string> reply) {
        return Routed{std::move(reply), {}, {}, {}, {}};
    };
    // Checked on the text: a value nested deeper would be copied by recursive code below.
    if (!JSONNesting::within(line))
        return answer(
            errorReply(nullptr, Error::parseError("JSON nested deeper than " +
                                                  std::to_string(JSONNesting::maximumDepth) + " levels")));
    MCPValue message;
    try {
        message = MCPValue::parse(line);
    } catch (const MCPValue::exception& error) {
        return answer(errorReply(nullptr, Error::parseError(error.what())));
    }
    if (message.is_array())
        return answer(errorReply(nullptr, Error::invalidRequest("batch requests are not supported")));
    if (!message.is_object())
        return answer(errorReply(nullptr, Error::invalidRequest("a message must be a JSON object")));

    const bool hasID = message.contains("id");
    // An error reply echoes a usable id and otherwise carries null.
    const MCPValue id = hasID && isValidID(message["id"]) ? message["id"] : MCPValue(nullptr);
    const auto method = message.find("method");
    if (method == message.end()) {
        // A response from the client: this server sends no requests, so there is nothing to match.
        if (message.contains("result") || message.contains("error"))
            return answer(std::nullopt);
        return answer(errorReply(id, Error::invalidRequest("the message has no method")));
    }
    const auto version = message.find("jsonrpc");
    if (version == message.end() || *version != "2.0" || !method->is_string() ||
        (hasID && !isValidID(message["id"]))) {
        // Without an id it is taken as a notification, which gets no answer even when malformed.
        if (!hasID)
            return answer(std::nullopt);
        return answer(errorReply(id, Error::invalidRequest("not a JSON-RPC 2.0 request")));
    }
    const std::string name = method->get<std::string>();
    // A null "params" is taken as no params, as some clients send it.
    MCPValue params =
        message.contains("params") && !message["params"].is_null() ? message["params"] : MCPValue::object();

    if (!hasID) {
        if (name == "notifications/cancelled" && params.is_object())
            cancel(params);
        NotificationHandler handler;
        {
            std::lock_guard lock(mutex_);
            if (const auto found = notifications_.find(name); found != notifications_.end())
                handler = found->second;
        }
        if (handler) {
            try {
                handler(params);
            } catch (...) {
                // A notification is never answered, not even with an error.
            }
        }
        return answer(std::nullopt);
    }

    if (!params.is_object())
        return answer(errorReply(id, Error::invalidParams("params must be an object")));
    try {
        // Tested before the handler tables, so a handler registered under either name would not
        // run.
        if (name == "initialize")
            return answer(resultReply(id, initialize(params)));
        if (name == "ping")
            return answer(resultReply(id, MCPValue::object()));
    } catch (const Error& error) {
        return answer(errorReply(id, error));
    } catch (const std::exception& error) {
        return answer(errorReply(id, Error::internalError(error.what())));
    }
    MethodHandler handler;
    DeferredMethodHandler deferred;
    {
        std::lock_guard lock(mutex_);
        // A method found in both tables uses the plain handler. The handler is copied so that it
        // can run after the lock is released.
        if (const auto found = methods_.find(name); found != methods_.end())
            handler = found->second;
        else if (const auto later = deferredMethods_.find(name); later != deferredMethods_.end())
            deferred = later->second;
    }
    if (!handler && !deferred)
        return answer(errorReply(id, Error::methodNotFound(name)));
    return Routed{std::nullopt, std::move(handler), std::move(deferred), id, std::move(params)};
}

// Failures become error replies here, because an exception that left the worker's thread function
// would end the process.
std::string MCPServer::run(const Routed& request)
{
    try {
        return resultReply(request.id, request.handler(request.params));
    } catch (const Error& error) {
        return errorReply(request.id, error);
    } catch (const std::exception& error) {
        return errorReply(request.id, Error::internalError(error.what()));
    } catch (...) {
        return errorReply(request.id, Error::internalError("the handler failed"));
    }
}

} // namespace quaro
