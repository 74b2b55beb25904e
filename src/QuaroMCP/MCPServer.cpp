#include "QuaroMCP/MCPServer.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "QuaroMCP/NamedThread.h"

namespace quaro {

namespace {

using mcp::Error;

std::string encode(const MCPValue& value)
{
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

bool isValidID(const MCPValue& id)
{
    return id.is_string() || id.is_number_integer();
}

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

} // namespace

std::shared_ptr<MCPServer> MCPServer::create(Configuration configuration)
{
    return std::shared_ptr<MCPServer>(new MCPServer(std::move(configuration)));
}

void MCPServer::withMethodHandler(const std::string& method, MethodHandler handler)
{
    std::lock_guard lock(mutex_);
    methods_[method] = std::move(handler);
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
            const std::optional<std::string> reply = handleMessage(*line);
            std::shared_ptr<MCPTransport> transport;
            {
                std::lock_guard lock(mutex_);
                if (stopped_)
                    break;
                transport = transport_;
            }
            if (reply && transport) {
                try {
                    transport->send(*reply);
                } catch (const std::exception& error) {
                    transport->logger().log(std::string("send failed: ") + error.what());
                }
            }
        }
    } catch (const std::exception& error) {
        std::lock_guard lock(mutex_);
        if (transport_)
            transport_->logger().log(std::string("receive failed: ") + error.what());
    }
    markCompleted();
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
    completedChanged_.wait(lock, [&] { return completed_ || stopped_ || !started_; });
}

void MCPServer::stop()
{
    std::shared_ptr<MCPTransport> transport;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        transport = transport_;
    }
    completedChanged_.notify_all();
    if (transport)
        transport->disconnect();
}

MCPValue MCPServer::initialize(const MCPValue& params)
{
    InitializeHook hook;
    {
        std::lock_guard lock(mutex_);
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
    MCPValue message;
    try {
        message = MCPValue::parse(line);
    } catch (const MCPValue::exception& error) {
        return errorReply(nullptr, Error::parseError(error.what()));
    }
    if (message.is_array())
        return errorReply(nullptr, Error::invalidRequest("batch requests are not supported"));
    if (!message.is_object())
        return errorReply(nullptr, Error::invalidRequest("a message must be a JSON object"));

    const bool hasID = message.contains("id");
    const MCPValue id = hasID && isValidID(message["id"]) ? message["id"] : MCPValue(nullptr);
    const auto method = message.find("method");
    if (method == message.end()) {
        // A response from the client: this server sends no requests, so there is nothing to match.
        if (message.contains("result") || message.contains("error"))
            return std::nullopt;
        return errorReply(id, Error::invalidRequest("the message has no method"));
    }
    const auto version = message.find("jsonrpc");
    if (version == message.end() || *version != "2.0" || !method->is_string() ||
        (hasID && !isValidID(message["id"]))) {
        if (!hasID)
            return std::nullopt;
        return errorReply(id, Error::invalidRequest("not a JSON-RPC 2.0 request"));
    }
    const std::string name = method->get<std::string>();
    // A null "params" is taken as no params, as some clients send it.
    const MCPValue params =
        message.contains("params") && !message["params"].is_null() ? message["params"] : MCPValue::object();

    if (!hasID) {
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
        return std::nullopt;
    }

    if (!params.is_object())
        return errorReply(id, Error::invalidParams("params must be an object"));
    try {
        if (name == "initialize")
            return resultReply(id, initialize(params));
        if (name == "ping")
            return resultReply(id, MCPValue::object());
        MethodHandler handler;
        {
            std::lock_guard lock(mutex_);
            if (const auto found = methods_.find(name); found != methods_.end())
                handler = found->second;
        }
        if (!handler)
            return errorReply(id, Error::methodNotFound(name));
        return resultReply(id, handler(params));
    } catch (const Error& error) {
        return errorReply(id, error);
    } catch (const std::exception& error) {
        return errorReply(id, Error::internalError(error.what()));
    }
}

} // namespace quaro
