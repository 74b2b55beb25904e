/*
 * Runs MCP sessions for an application, either on one given transport or on a Unix socket whose
 * clients a supervisor thread serves one after another. For a session, prepare() reads the
 * adapter's tools and resources, makes a fresh initialisation gate and registers handlers that
 * call back into the host. generation_ ties this together: starting, stopping and changing servers
 * advance it, so a handler or start attempt holding an older number can tell that it is out of
 * date. mutex_ guards the state; the steps that may block, such as connecting, accepting and
 * joining, run without it, and the state is checked again afterwards.
 */
#include "QuaroMCP/MCPServerHost.h"

#include <chrono>

#include "QuaroMCP/AuditLog.h"
#include "QuaroMCP/MCPServer.h"
#include "QuaroMCP/Transport/UnixSocketConnectionTransport.h"
#include "QuaroMCP/Transport/UnixSocketServerTransport.h"

namespace quaro {

// The per-server initialisation exchange: exactly one "initialize", then the initialised
// notification, before anything is served. Nothing moves it back.
class MCPServerHost::InitializationGate {
public:
    // Moves forward one step at a time: the "initialize" request takes it to the second phase, the
    // client's initialised notification to the third.
    enum class Phase { uninitialized, initializeAccepted, initialized };

    // Runs as the server's initialize hook, so throwing here is what refuses a second
    // "initialize".
    void acceptInitialize()
    {
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::uninitialized)
            throw mcp::Error::invalidRequest("Server is already initialized");
        phase_ = Phase::initializeAccepted;
    }
    void markInitialized()
    {
        std::lock_guard lock(mutex_);
        // A notification that comes before "initialize" is ignored, and a repeated one changes
        // nothing.
        if (phase_ == Phase::initializeAccepted)
            phase_ = Phase::initialized;
    }
    void requireInitialized() const
    {
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::initialized)
            throw mcp::Error::invalidRequest("Server is not initialized");
    }

private:
    mutable std::mutex mutex_;
    Phase phase_ = Phase::uninitialized;
};

namespace {

double now()
{
    return AuditLogEntry::referenceSeconds(std::chrono::system_clock::now());
}

// A client only sees a tool whose root input schema is an object schema.
bool hasObjectRootSchema(const MCPToolDescriptor& descriptor)
{
    const MCPValue& schema = descriptor.tool().inputSchema;
    // A schema without "type" hides the tool, and so does a list such as ["object"], because the
    // comparison is with the plain string.
    return schema.is_object() && schema.contains("type") && schema["type"] == "object";
}

template <typename Item> MCPValue listJSON(const char* key, const std::vector<Item>& items)
{
    // Starts as an array, so an empty list is sent as [] and not as null.
    MCPValue array = MCPValue::array();
    for (const Item& item : items)
        array.push_back(item.toJSON());
    return MCPValue{{key, std::move(array)}};
}

mcp::CallToolResult errorResult(const std::string& text)
{
    // This is a successful JSON-RPC reply whose result is marked as an error, unlike a thrown
    // mcp::Error, which becomes the reply's "error".
    return {{mcp::textContent(text)}, true, std::nullopt};
}

} // namespace

const char* MCPServerHostLifecycleError::what() const noexcept
{
    switch (kind_) {
    case Kind::alreadyRunning:
        return "MCPServerHost is already running; stop it before starting another session.";
    case Kind::serverReplaced:
        return "MCPServerHost start was interrupted because its server instance was replaced.";
    case Kind::connectionObserverRequired:
        return "A UDS MCPServerHost requires a connection-scoped consent observer (pass "
               "consentState.connectionObserver()); refusing to start with the .ignore default so "
               "write/destructive opt-ins cannot silently persist across reconnect.";
    case Kind::persistentAuditRequired:
        return "A UDS MCPServerHost requires a persistent app-owned audit log; refusing to bind with an "
               "ephemeral process-only audit trail.";
    }
    // Reached for a value outside the enumerators.
    return "MCPServerHost lifecycle error";
}

MCPServerHost::MCPServerHost(MCPServerIdentity identity, std::shared_ptr<MCPAppAdapter> adapter,
                             std::shared_ptr<AuditLog> audit, Dependencies dependencies,
                             MCPConnectionObserver observer)
    : identity_(std::move(identity)), adapter_(std::move(adapter)), audit_(std::move(audit)),
      deps_(std::move(dependencies)), observer_(std::move(observer))
{
}

std::shared_ptr<MCPServerHost> MCPServerHost::create(MCPServerIdentity identity,
                                                     std::shared_ptr<MCPAppAdapter> adapter,
                                                     std::shared_ptr<AuditLog> audit,
                                                     Dependencies dependencies,
                                                     MCPConnectionObserver observer)
{
    // The host calls weak_from_this() for its handlers and its loop, which gives a usable pointer
    // only when a shared_ptr owns the object.
    return std::shared_ptr<MCPServerHost>(new MCPServerHost(std::move(identity), std::move(adapter),
                                                            std::move(audit), std::move(dependencies),
                                                            std::move(observer)));
}

// Does not join, unlike stop(): the loop briefly holds the host while it works, so the last
// reference may go on the loop's own thread, which cannot wait for itself.
MCPServerHost::~MCPServerHost()
{
    if (supervisorStop_)
        supervisorStop_->request_stop();
    if (connectionListener_)
        connectionListener_->disconnect();
    if (server_)
        server_->stop();
    // The loop holds the host only weakly and ends by itself once it sees it gone.
    connectionSupervisor_.detach();
}

std::uint64_t MCPServerHost::generation() const
{
    std::lock_guard lock(mutex_);
    return generation_;
}

bool MCPServerHost::isAuditHealthy() const
{
    std::lock_guard lock(mutex_);
    return auditHealthy_;
}

bool MCPServerHost::isRunning() const
{
    std::lock_guard lock(mutex_);
    return lifecycle_ == Lifecycle::running;
}

std::shared_ptr<MCPServer> MCPServerHost::makeServer() const
{
    // Both lists are announced as unchanging: prepare() fills them once for a session.
    return MCPServer::create(
        {identity_.name, identity_.version, identity_.title,
         MCPValue{{"tools", {{"listChanged", false}}}, {"resources", {{"listChanged", false}}}}});
}

void MCPServerHost::start(std::shared_ptr<MCPTransport> transport)
{
    if (auto socket = std::dynamic_pointer_cast<UnixSocketServerTransport>(transport))
        startOnSocket(socket);
    else
        startOnTransport(transport);
}

void MCPServerHost::startOnSocket(const std::shared_ptr<UnixSocketServerTransport>& transport)
{
    // Both requirements are checked before any state changes, so a refused start leaves the host
    // as it was.
    if (!observer_.enforcesConnectionScopedConsent())
        throw MCPServerHostLifecycleError(MCPServerHostLifecycleError::Kind::connectionObserverRequired);
    if (!audit_ || !audit_->isPersistent())
        throw MCPServerHostLifecycleError(MCPServerHostLifecycleError::Kind::persistentAuditRequired);
    std::uint64_t attempt = 0;
    {
        // Declared before the lock so that it is destroyed after the mutex is released; what it
        // does with the old stop source then happens unlocked. The same order is kept wherever a
        // generation is advanced.
        RetiredGeneration retired;
        std::lock_guard lock(mutex_);
        if (lifecycle_ == Lifecycle::running)
            throw MCPServerHostLifecycleError(MCPServerHostLifecycleError::Kind::alreadyRunning);
        lifecycle_ = Lifecycle::prepared;
        // The number marks this attempt. If it is 5 and a stop() during connect() makes it 6, the
        // checks below fail and this start gives up.
        attempt = advanceGeneration(retired);
    }
    if (!transport->isListening())
        transport->installAuditLog(audit_);
    try {
        transport->connect();
    } catch (...) {
        RetiredGeneration retired;
        std::lock_guard lock(mutex_);
        // Rolled back only while the attempt still owns the state; otherwise a later stop or start
        // has set it, and that must stand.
        if (lifecycle_ == Lifecycle::prepared && generation_ == attempt) {
            lifecycle_ = Lifecycle::idle;
            advanceGeneration(retired);
        }
        throw;
    }
    {
        std::lock_guard lock(mutex_);
        if (lifecycle_ == Lifecycle::prepared && generation_ == attempt) {
            connectionListener_ = transport;
            lifecycle_ = Lifecycle::running;
            // Made before the thread, which takes its token from it. The thread starts while the
            // lock is held, so the loop's first stillServing() waits until the listener and the
            // running state are in place.
            supervisorStop_.emplace();
            connectionSupervisor_ = NamedThread(
                "mcp.host.loop", [weak = weak_from_this(), transport, stop = supervisorStop_->get_token()] {
                    connectionLoop(weak, transport, stop);
                });
            return;
        }
    }
    // Reached when the state changed during connect(): the listener was not handed to the host, so
    // nobody else would close it.
    transport->disconnect();
    throw MCPServerHostLifecycleError(MCPServerHostLifecycleError::Kind::serverReplaced);
}

void MCPServerHost::startOnTransport(const std::shared_ptr<MCPTransport>& transport)
{
    std::shared_ptr<MCPServer> server;
    std::uint64_t attempt = 0;
    {
        RetiredGeneration retired;
        std::lock_guard lock(mutex_);
        if (lifecycle_ == Lifecycle::running)
            throw MCPServerHostLifecycleError(MCPServerHostLifecycleError::Kind::alreadyRunning);
        if (!server_)
            server_ = makeServer();
        server = server_;
        lifecycle_ = Lifecycle::prepared;
        attempt = advanceGeneration(retired);
    }
    const auto gate = prepare(server);
    // Reads guarded fields, so mutex_ must be held when it is called. The gate is part of the test
    // because stop() resets it.
    const auto stillThisAttempt = [&] {
        return server_ == server && lifecycle_ == Lifecycle::prepared && generation_ == attempt &&
               initializationGate_ != nullptr;
    };
    {
        // prepare() ran the adapter's code without the lock, so the host may have been stopped or
        // given another server meanwhile.
        std::lock_guard lock(mutex_);
        if (!gate || !stillThisAttempt()) {
            server->stop();
            throw MCPServerHostLifecycleError(MCPServerHostLifecycleError::Kind::serverReplaced);
        }
    }
    try {
        // The gate is captured by shared pointer, so it outlives the host's own reference to it.
        server->start(transport, [gate](const MCPValue&) { gate->acceptInitialize(); });
    } catch (...) {
        {
            RetiredGeneration retired;
            std::lock_guard lock(mutex_);
            // Only the host's current server is cleared; one that has replaced it stays untouched.
            if (server_ == server) {
                server_.reset();
                initializationGate_.reset();
                lifecycle_ = Lifecycle::idle;
                advanceGeneration(retired);
            }
        }
        server->stop();
        throw;
    }
    std::lock_guard lock(mutex_);
    // Checked again because a stop() during the server's start has already taken the server away;
    // the state must not then be set to running.
    if (stillThisAttempt()) {
        lifecycle_ = Lifecycle::running;
        return;
    }
    server->stop();
    throw MCPServerHostLifecycleError(MCPServerHostLifecycleError::Kind::serverReplaced);
}

std::shared_ptr<MCPServerHost::InitializationGate>
MCPServerHost::prepare(const std::shared_ptr<MCPServer>& server)
{
    std::vector<MCPToolDescriptor> tools;
    // The adapter is asked before the lock is taken, so its code may call back into the host
    // without a deadlock.
    for (MCPToolDescriptor& descriptor : adapter_->tools()) {
        if (hasObjectRootSchema(descriptor))
            tools.push_back(std::move(descriptor));
    }
    ResourceRegistry resources(adapter_->resources());
    auto gate = std::make_shared<InitializationGate>();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (server_ != server)
            return nullptr;
        if (lifecycle_ == Lifecycle::idle)
            lifecycle_ = Lifecycle::prepared;
        // The registries, the gate and the generation number belong together and are changed or
        // read under one lock, so the handlers registered below serve these lists under this
        // number.
        toolRegistry_ = ToolRegistry(std::move(tools));
        resourceRegistry_ = std::move(resources);
        initializationGate_ = gate;
        generation = generation_;
    }
    // Both callers start the server after this returns, so the client's first message already
    // finds its handlers.
    registerHandlers(*server, generation, gate);
    return gate;
}

void MCPServerHost::registerHandlers(MCPServer& server, std::uint64_t generation,
                                     const std::shared_ptr<InitializationGate>& gate)
{
    // Handlers hold the host weakly, as the host owns the server that stores them; a strong
    // pointer would close a cycle and keep both alive.
    const std::weak_ptr<MCPServerHost> weak = weak_from_this();
    server.onNotification("notifications/initialized", [gate](const MCPValue&) { gate->markInitialized(); });
    // Each handler passes the gate, then answers a request of a server that is no longer the
    // host's current one as stale.
    const auto current = [weak, gate, generation]() -> std::shared_ptr<MCPServerHost> {
        gate->requireInitialized();
        auto host = weak.lock();
        if (!host || host->generation() != generation)
            return nullptr;
        return host;
    };
    server.withMethodHandler("tools/list", [current, generation](const MCPValue&) {
        auto host = current();
        return listJSON("tools", host ? host->handleListTools(generation) : std::vector<mcp::Tool>());
    });
    // A call that waits for the user leaves its request suspended and holds no worker meanwhile.
    server.withDeferredMethodHandler(
        "tools/call", [current, generation](const MCPValue& params, MCPServer::Reply reply) {
            const auto name = params.find("name");
            // The parameters are checked before the gate, so a malformed call gets the
            // invalid-params error even when the client is not initialised.
            if (name == params.end() || !name->is_string())
                throw mcp::Error::invalidParams("tools/call needs a tool name");
            const auto arguments = params.find("arguments");
            if (arguments != params.end() && !arguments->is_object() && !arguments->is_null())
                throw mcp::Error::invalidParams("tools/call arguments must be an object");
            auto host = current();
            if (!host)
                return reply.send(errorResult("Server unavailable").toJSON());
            // Missing and null arguments both count as an empty object.
            const MCPObject given = arguments != params.end() && arguments->is_object()
                                        ? arguments->get_ref<const MCPObject&>()
                                        : MCPObject();
            // Translates the request's Reply into the callbacks that callTool() works with. They
            // hold copies of the Reply, so they stay valid after this handler has returned.
            CallContinuation continuation;
            continuation.cancelled = reply.cancelled();
            continuation.resume = [reply](std::function<void()> rest) { reply.resume(std::move(rest)); };
            continuation.suspend = [reply] { reply.suspend(); };
            continuation.done = [reply](const std::optional<mcp::CallToolResult>& result) {
                // Without a result no reply is sent.
                if (result)
                    reply.send(result->toJSON());
            };
            host->callTool(name->get<std::string>(), given, generation, std::move(continuation));
        });
    server.withMethodHandler("resources/list", [current, generation](const MCPValue&) {
        auto host = current();
        return listJSON("resources",
                        host ? host->handleListResources(generation) : std::vector<mcp::Resource>());
    });
    server.withMethodHandler("resources/read", [current, generation](const MCPValue& params) {
        const auto uri = params.find("uri");
        if (uri == params.end() || !uri->is_string())
            throw mcp::Error::invalidParams("resources/read needs a URI");
        auto host = current();
        if (!host)
            throw serverUnavailableError();
        return host->handleReadResource(uri->get<std::string>(), generation).toJSON();
    });
}

bool MCPServerHost::stillServing(const std::shared_ptr<UnixSocketServerTransport>& transport,
                                 const std::stop_token& stop) const
{
    std::lock_guard lock(mutex_);
    // All three must hold: no stop requested, the host running, and this very listener still the
    // installed one.
    return !stop.stop_requested() && lifecycle_ == Lifecycle::running && connectionListener_ == transport;
}

void MCPServerHost::stopListening(const std::shared_ptr<UnixSocketServerTransport>& transport)
{
    NamedThread supervisor;
    {
        RetiredGeneration retired;
        std::lock_guard lock(mutex_);
        // If stop() came first it has already taken the listener and the thread, and joins the
        // thread itself; there is nothing left to do here.
        if (lifecycle_ != Lifecycle::running || connectionListener_ != transport)
            return;
        connectionListener_.reset();
        supervisorStop_.reset();
        supervisor = std::move(connectionSupervisor_);
        lifecycle_ = Lifecycle::idle;
        advanceGeneration(retired);
    }
    // Called on the loop's own thread, which ends right after.
    supervisor.detach();
    // Done after the lock is released, as closing may take time.
    transport->disconnect();
}

bool MCPServerHost::releaseServer(const std::shared_ptr<MCPServer>& server)
{
    RetiredGeneration retired;
    std::lock_guard lock(mutex_);
    // False means that stop() or another session has changed the server already, and then the
    // generation is not advanced a second time.
    if (server_ != server)
        return false;
    server_.reset();
    initializationGate_.reset();
    advanceGeneration(retired);
    return true;
}

// The caller holds mutex_ and has declared `retired` ahead of its lock. The new generation gets a
// fresh stop source, so cancelling the old one's calls does not touch the new one's.
std::uint64_t MCPServerHost::advanceGeneration(RetiredGeneration& retired)
{
    retired.take(std::exchange(generationStop_, std::stop_source()));
    return ++generation_;
}

void MCPServerHost::connectionLoop(std::weak_ptr<MCPServerHost> weakHost,
                                   std::shared_ptr<UnixSocketServerTransport> transport, std::stop_token stop)
{
    for (;;) {
        {
            // The strong reference lives only inside this block; held during the wait for a
            // client, it would keep a dropped host alive.
            auto host = weakHost.lock();
            if (!host)
                return;
            if (!host->stillServing(transport, stop)) {
                host->stopListening(transport);
                return;
            }
        }
        std::shared_ptr<UnixSocketConnectionTransport> connection;
        try {
            connection = transport->acceptConnection(stop);
        } catch (...) {
            // A failed accept ends the listening altogether; the host goes back to idle and can be
            // started again.
            if (auto host = weakHost.lock())
                host->stopListening(transport);
            return;
        }
        if (!serveConnection(weakHost, transport, connection, stop))
            return;
    }
}

// Serves one client from its opening to its closing and returns whether the loop should accept the
// next. An audit entry that cannot be written, at either end, stops the listening.
bool MCPServerHost::serveConnection(const std::weak_ptr<MCPServerHost>& weakHost,
                                    const std::shared_ptr<UnixSocketServerTransport>& transport,
                                    const std::shared_ptr<UnixSocketConnectionTransport>& connection,
                                    const std::stop_token& stop)
{
    std::shared_ptr<MCPServer> server;
    std::shared_ptr<InitializationGate> gate;
    std::uint64_t connectionID = 0;
    // The observer and the log are copied out of the host, so the closing can be reported even if
    // the host is dropped while the client is served.
    MCPConnectionObserver observer = MCPConnectionObserver::ignore();
    std::shared_ptr<AuditLog> audit;
    {
        auto host = weakHost.lock();
        if (!host) {
            connection->disconnect();
            return false;
        }
        if (!host->stillServing(transport, stop)) {
            connection->disconnect();
            host->stopListening(transport);
            return false;
        }
        server = host->makeServer();
        {
            RetiredGeneration retired;
            std::lock_guard lock(host->mutex_);
            // Installed before prepare(), which refuses a server that is not the host's current
            // one, and with a new generation, which the handlers then carry and the observer gets
            // as the connection's id.
            host->server_ = server;
            connectionID = host->advanceGeneration(retired);
        }
        gate = host->prepare(server);
        bool replaced = false;
        bool auditHealthy = true;
        {
            std::lock_guard lock(host->mutex_);
            replaced = !gate || host->server_ != server || host->generation_ != connectionID;
            auditHealthy = host->auditHealthy_;
        }
        if (replaced) {
            // A stop came in while preparing: the client is not served; the loop looks again.
            server->stop();
            connection->disconnect();
            return true;
        }
        if (!auditHealthy) {
            host->releaseServer(server);
            connection->disconnect();
            server->stop();
            host->stopListening(transport);
            return false;
        }
        // Written before the server starts, so no client is served without an opening entry in the
        // log.
        if (!host->audit_->record(AuditLog::SystemEvent::connectionOpened, now())) {
            {
                std::lock_guard lock(host->mutex_);
                host->auditHealthy_ = false;
            }
            host->releaseServer(server);
            connection->disconnect();
            server->stop();
            host->stopListening(transport);
            return false;
        }
        observer = host->observer_;
        audit = host->audit_;
    }

    observer.connectionDidOpen(connectionID);
    bool started = true;
    // A start that fails is not passed on: the closing steps below run as for a client that left
    // at once.
    try {
        server->start(connection, [gate](const MCPValue&) { gate->acceptInitialize(); });
    } catch (...) {
        started = false;
    }
    // The host is not held while the client is served, so dropping it ends the loop.
    if (started)
        server->waitUntilCompleted();
    // Pairs with connectionDidOpen() on every path, including a failed start and a host that is
    // gone.
    observer.connectionDidClose(connectionID);

    auto host = weakHost.lock();
    if (!host) {
        server->stop();
        return false;
    }
    bool closingRecorded = false;
    // The log may have failed while the client was served; then no closing entry is tried, and
    // closingRecorded stays false, which ends the loop below.
    if (host->auditHealthyNow()) {
        closingRecorded = audit->record(AuditLog::SystemEvent::connectionClosed, now()).has_value();
        if (!closingRecorded) {
            std::lock_guard lock(host->mutex_);
            host->auditHealthy_ = false;
        }
    }
    // The generation is retired before the server stops, so a handler still running already finds
    // itself stale.
    host->releaseServer(server);
    server->stop();
    if (closingRecorded && host->stillServing(transport, stop))
        return true;
    host->stopListening(transport);
    return false;
}

// Joins the supervisor at the end, so it must not be called on that thread, for instance from an
// observer's callback.
void MCPServerHost::stop()
{
    // Comes first, while the server, the gate and the generation are still in place.
    settleRefusedCalls();

    std::shared_ptr<MCPServer> server;
    std::shared_ptr<UnixSocketServerTransport> listener;
    std::optional<std::stop_source> supervisorStop;
    NamedThread supervisor;
    {
        RetiredGeneration retired;
        std::lock_guard lock(mutex_);
        if (!server_ && !connectionListener_ && !connectionSupervisor_.joinable() &&
            lifecycle_ == Lifecycle::idle)
            return;
        // Everything is moved out under the lock and shut down after it. The loop needs mutex_ to
        // finish, so joining it with the lock held would deadlock.
        server = std::move(server_);
        listener = std::move(connectionListener_);
        supervisorStop = std::exchange(supervisorStop_, std::nullopt);
        supervisor = std::move(connectionSupervisor_);
        initializationGate_.reset();
        lifecycle_ = Lifecycle::idle;
        advanceGeneration(retired);
    }
    if (supervisorStop)
        supervisorStop->request_stop();
    if (listener)
        listener->disconnect();
    // Must come before the join: the loop may be sitting in waitUntilCompleted(), and stopping the
    // server is what wakes it.
    if (server)
        server->stop();
    supervisor.join();
}

bool MCPServerHost::isCurrent(std::optional<std::uint64_t> generation) const
{
    std::lock_guard lock(mutex_);
    // A call that names no generation is not tied to a session and counts as current.
    return !generation || *generation == generation_;
}

// There are three outcomes: no generation gives a token that cannot be stopped, an old one gives
// nothing, and the current one gives the token of its stop source. With generation_ at 6, a call
// carrying 5 gets nothing.
std::optional<std::stop_token> MCPServerHost::cancellationOf(std::optional<std::uint64_t> generation) const
{
    std::lock_guard lock(mutex_);
    if (!generation)
        return std::stop_token();
    if (*generation != generation_)
        return std::nullopt;
    return generationStop_.get_token();
}

bool MCPServerHost::auditHealthyNow() const
{
    return isAuditHealthy();
}

// Shared by both lists; `read` takes the lock itself, so it is called with none held. A stale
// session, an unhealthy log and disabled consent all look like an empty list to the client.
template <typename List>
List MCPServerHost::handleList(std::optional<std::uint64_t> generation, List (MCPServerHost::*read)() const)
{
    if (!isCurrent(generation) || !auditHealthyNow())
        return {};
    const AuthorizationSnapshot authorization =
        deps_.authorization ? deps_.authorization() : AuthorizationSnapshot{};
    // The generation is checked a second time because the authorization callback runs unlocked,
    // and the session may have ended meanwhile.
    if (!authorization.consent.enabled || !isCurrent(generation))
        return {};
    return (this->*read)();
}

std::vector<mcp::Tool> MCPServerHost::currentTools() const
{
    std::lock_guard lock(mutex_);
    // Returned by value, so the caller's list stays valid when a new session replaces the
    // registry.
    return toolRegistry_.tools();
}

std::vector<mcp::Resource> MCPServerHost::currentResources() const
{
    std::lock_guard lock(mutex_);
    return resourceRegistry_.resources();
}

std::vector<mcp::Tool> MCPServerHost::handleListTools(std::optional<std::uint64_t> generation)
{
    return handleList(generation, &MCPServerHost::currentTools);
}

std::vector<mcp::Resource> MCPServerHost::handleListResources(std::optional<std::uint64_t> generation)
{
    return handleList(generation, &MCPServerHost::currentResources);
}

} // namespace quaro
