/*
 * Binds a Unix-domain socket, admits one client at a time and hands each over as a connection
 * transport. acceptConnection runs every attempt on a short-lived thread, which checks the peer's
 * user, reads the token line when a token is set and promotes the candidate; a refusal goes to the
 * audit log and the wait starts again. receive drives the same path from a second thread and feeds
 * the first client's messages into one stream, while send writes to that client. connect must come
 * first, since the listener it creates is what the other calls look for. mutex_ guards the
 * listener, the audit log and the facade fields, and is released before any wait for a client or a
 * thread.
 */
#include "QuaroMCP/Transport/UnixSocketServerTransport.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "QuaroMCP/AuditLog.h"
#include "QuaroMCP/NamedThread.h"
#include "QuaroMCP/Transport/SessionToken.h"
#include "QuaroMCP/Transport/UnixSocketAddress.h"
#include "QuaroMCP/Transport/UnixSocketConnectionTransport.h"
#include "QuaroMCP/Transport/UnixSocketError.h"
#include "QuaroMCP/Transport/UnixSocketListenerState.h"

namespace quaro {

namespace {

constexpr int listenBacklog = 16;
constexpr std::size_t admissionChunkBytes = 16 * 1024;

enum class Refusal { tokenMismatch, timeout, malformed, peerMismatch };

// Holds a connection when refusal is empty; with a refusal set, the connection is null.
struct Admission {
    std::shared_ptr<UnixSocketConnectionTransport> connection;
    std::optional<Refusal> refusal;
};

// References only, so it must not outlive the transport's fields; it lives for one admitCandidate
// call.
struct AdmissionSettings {
    const std::optional<std::string>& token;
    const UnixSocketSystemCalls& systemCalls;
    const UnixSocketServerTransport::Timeouts& timeouts;
    const MCPLogger& logger;
};

// Refuses the candidate; a refusal caused by the listener closing or the attempt being cancelled
// ends the attempt instead of counting as a failed admission.
Admission refuse(UnixSocketListenerState& listener, const std::shared_ptr<UnixSocketConnectionFD>& candidate,
                 Refusal refusal)
{
    // A peer mismatch comes here with null, because its descriptor was closed before it ever
    // became a candidate.
    if (candidate)
        listener.rejectCandidate(candidate);
    listener.throwIfStopped();
    return {nullptr, refusal};
}

// Last step of an admission: moves the candidate into the active slot and wraps it, together with
// any bytes read past the token line.
Admission promote(const std::shared_ptr<UnixSocketListenerState>& listener,
                  const std::shared_ptr<UnixSocketConnectionFD>& candidate, std::string initialBytes,
                  const AdmissionSettings& settings)
{
    // The token time-out ends here; left in place, it would also limit how long an admitted client
    // may stay silent.
    candidate->setTimeout(SO_RCVTIMEO, std::chrono::milliseconds(0));
    candidate->setTimeout(SO_SNDTIMEO, settings.timeouts.send);
    if (!listener->promoteCandidate(candidate)) {
        candidate->close();
        // Promotion fails when the attempt was stopped meanwhile. A listener that is still open
        // but cancelled means the caller gave up; anything else is reported as a lost listener.
        if (listener->isOpen() && listener->isAcceptCancelled())
            throw CancellationError();
        throw UnixSocketError::notConnected();
    }
    return {std::make_shared<UnixSocketConnectionTransport>(settings.logger, listener, candidate,
                                                            std::move(initialBytes)),
            std::nullopt};
}

// Runs on the accept thread: waits for one client and reads its token line.
Admission admitCandidate(const std::shared_ptr<UnixSocketListenerState>& listener,
                         const AdmissionSettings& settings)
{
    listener->throwIfStopped();
    const int fd = listener->acceptDescriptor();
    // The reads below rely on blocking with a receive time-out. On a non-blocking socket an empty
    // read would fail with EAGAIN at once and be taken for a time-out.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw UnixSocketError::systemCall("make accepted socket blocking", error);
    }
    // A client of another user is turned away before a byte of it is read.
    const auto peer =
        settings.systemCalls.peerUser ? settings.systemCalls.peerUser(fd) : std::optional<uid_t>();
    // An unknown peer counts as a foreign one: without a peerUser call, or when it yields no user,
    // the client is refused.
    if (!peer || *peer != ::geteuid()) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return refuse(*listener, nullptr, Refusal::peerMismatch);
    }
    auto candidate = listener->installCandidate(fd);
    candidate->setTimeout(SO_RCVTIMEO,
                          settings.token ? settings.timeouts.tokenRead : std::chrono::milliseconds(0));
    // With no token configured the user check alone admits the client, and nothing has been read
    // yet.
    if (!settings.token)
        return promote(listener, candidate, {}, settings);

    std::string pending;
    std::vector<char> buffer(admissionChunkBytes);
    std::size_t newline = std::string::npos;
    // Collects chunks until the first newline. The peer closing before that newline makes the line
    // malformed.
    while (newline == std::string::npos) {
        const ssize_t got = candidate->read(buffer.data(), buffer.size());
        if (got == 0)
            return refuse(*listener, candidate, Refusal::malformed);
        if (got < 0) {
            // An interrupted read is retried only while the candidate is open, so a close from
            // another thread still ends the loop.
            if (errno == EINTR && !candidate->isClosed())
                continue;
            // On a blocking socket these codes mean that the receive time-out ran out.
            const bool timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
            return refuse(*listener, candidate, timedOut ? Refusal::timeout : Refusal::malformed);
        }
        // Only the new bytes are searched. With 10 bytes pending and "ab\n" arriving, the search
        // starts at 10 and finds the newline at 12.
        const std::size_t searchFrom = pending.size();
        pending.append(buffer.data(), static_cast<std::size_t>(got));
        // The limit is tested before the newline search and counts everything read so far,
        // including bytes that follow the token line in the same chunk.
        if (pending.size() > UnixSocketConnectionTransport::maximumLineBytes)
            return refuse(*listener, candidate, Refusal::malformed);
        newline = pending.find('\n', searchFrom);
    }
    const std::string_view line(pending.data(), newline);
    if (!SessionToken{*settings.token}.matches(line))
        return refuse(*listener, candidate, Refusal::tokenMismatch);
    // A client may send its first message along with the token. For "abc\n{}" the newline is at 3
    // and "{}" is passed on; with nothing after the newline the rest is empty.
    return promote(listener, candidate, pending.substr(newline + 1), settings);
}

std::expected<void, AuditLog::PersistenceError> recordRefusal(AuditLog& audit, Refusal refusal)
{
    const double now = AuditLogEntry::referenceSeconds(std::chrono::system_clock::now());
    switch (refusal) {
    case Refusal::tokenMismatch:
        return audit.record(AuditLog::SystemEvent::authenticationTokenMismatch, now);
    case Refusal::timeout:
        return audit.record(AuditLog::SystemEvent::authenticationTimeout, now);
    case Refusal::malformed:
        return audit.record(AuditLog::SystemEvent::authenticationMalformed, now);
    case Refusal::peerMismatch:
        return audit.record(AuditLogEntry(now, "connection", ToolTier::read, AuditLog::Phase::denied,
                                          "Agent authentication failed.", "authentication:peer-mismatch"));
    }
    return {};
}

// Uses lstat, so a symbolic link placed at the path is reported as a link and not as the socket it
// points to.
struct stat linkStatusOf(const std::string& path, const char* operation)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        throw UnixSocketError::systemCall(operation, errno);
    return status;
}

} // namespace

// The receive thread and the means to stop it. disconnect requests the stop and joins; the
// stream's callback holds only a weak reference.
struct UnixSocketServerTransport::Facade {
    std::stop_source stop;
    NamedThread thread;
};

UnixSocketServerTransport::UnixSocketServerTransport(std::string path, std::optional<std::string> token,
                                                     MCPLogger logger, UnixSocketSystemCalls systemCalls,
                                                     Timeouts timeouts)
    : logger_(std::move(logger)), path_(std::move(path)), token_(std::move(token)),
      systemCalls_(std::move(systemCalls)), timeouts_(timeouts)
{
}

UnixSocketServerTransport::~UnixSocketServerTransport()
{
    // The receive thread uses this object, so it has to be joined before the fields are destroyed.
    disconnect();
}

void UnixSocketServerTransport::installAuditLog(std::shared_ptr<AuditLog> audit)
{
    std::lock_guard lock(mutex_);
    // Ignored while listening, so the log cannot be swapped during an accept attempt.
    if (!listener_)
        audit_ = std::move(audit);
}

bool UnixSocketServerTransport::isListening() const
{
    std::lock_guard lock(mutex_);
    return listener_ != nullptr;
}

UnixSocketEndpointIdentity UnixSocketServerTransport::boundEndpointIdentity() const
{
    const struct stat status = linkStatusOf(path_, "lstat bound socket");
    UnixSocketEndpointProbe::checkSocketStructure(status, path_);
    return UnixSocketEndpointIdentity::of(status);
}

// Confirms that the path still names the socket bound earlier, owned by this user, with a single
// link and exactly the given permission bits.
void UnixSocketServerTransport::verifyBoundEndpoint(const UnixSocketEndpointIdentity& identity,
                                                    mode_t permissions) const
{
    const struct stat status = linkStatusOf(path_, "lstat bound socket");
    if (!S_ISSOCK(status.st_mode) || !identity.matches(status))
        throw UnixSocketSetupError::endpointChanged(path_);
    if (status.st_uid != ::geteuid())
        throw UnixSocketSetupError::unexpectedEndpointOwner(path_);
    if (status.st_nlink != 1)
        throw UnixSocketSetupError::unexpectedLinkCount(path_);
    if ((status.st_mode & 0777) != permissions)
        throw UnixSocketSetupError::unexpectedPermissions(path_, permissions);
}

// Removes the socket file only if it is still the one this object bound. It gives up silently
// because it runs during cleanup, where an exception would hide the first error. requireSecureMode
// is false until the 0600 mode has been verified, as the file may still carry another mode.
void UnixSocketServerTransport::unlinkEndpoint(const UnixSocketEndpointIdentity& identity,
                                               bool requireSecureMode) const
{
    struct stat status {};
    if (::lstat(path_.c_str(), &status) != 0)
        return;
    if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1 ||
        !identity.matches(status))
        return;
    if (requireSecureMode && (status.st_mode & 0777) != 0600)
        return;
    ::unlink(path_.c_str());
}

// The order matters: clear a stale file, bind, record the file's identity, restrict it, verify it,
// and only then listen. Each failure after bind closes the descriptor, and once the identity is
// known it also removes the file.
void UnixSocketServerTransport::connect()
{
    std::lock_guard lock(mutex_);
    if (listener_)
        throw UnixSocketSetupError::alreadyConnected();
    const sockaddr_un address = unixSocketAddress(path_);
    PrivateEndpointDirectory::prepare(path_);
    const UnixSocketEndpointState existing = UnixSocketEndpointProbe::inspect(path_);
    if (existing.kind == UnixSocketEndpointState::Kind::live)
        throw UnixSocketSetupError::endpointBusy(path_);
    // bind fails on an existing path even when no process listens there, so a leftover socket file
    // has to go first.
    if (existing.kind == UnixSocketEndpointState::Kind::stale)
        UnixSocketEndpointProbe::unlinkStale(path_, existing.identity);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw UnixSocketError::systemCall("socket", errno);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        throw UnixSocketError::systemCall("bind", error);
    }
    UnixSocketEndpointIdentity identity;
    try {
        identity = boundEndpointIdentity();
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Done before listen: until then connection attempts are refused, so no client gets in while
    // the file still has its initial mode.
    if (systemCalls_.setPermissions(path_, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        unlinkEndpoint(identity, false);
        throw UnixSocketError::systemCall("chmod socket", error);
    }
    try {
        verifyBoundEndpoint(identity, 0600);
    } catch (...) {
        ::close(fd);
        unlinkEndpoint(identity, false);
        throw;
    }
    if (::listen(fd, listenBacklog) != 0) {
        const int error = errno;
        ::close(fd);
        unlinkEndpoint(identity, true);
        throw UnixSocketError::systemCall("listen", error);
    }
    // create leaves the descriptor open when it throws, so it is closed here; after success the
    // listener state owns it.
    try {
        listener_ = UnixSocketListenerState::create(fd);
    } catch (...) {
        ::close(fd);
        unlinkEndpoint(identity, true);
        throw;
    }
    endpointIdentity_ = identity;
    // A new listener allows one new receive call, even if an earlier connection had already used
    // its own.
    facadeConnection_.reset();
    facadeReceiveStarted_ = false;
}

void UnixSocketServerTransport::disconnect()
{
    std::shared_ptr<UnixSocketListenerState> listener;
    std::optional<UnixSocketEndpointIdentity> identity;
    std::shared_ptr<Facade> facade;
    std::shared_ptr<UnixSocketConnectionTransport> facadeConnection;
    {
        // Everything is moved out under the lock, so a second or concurrent call finds nothing
        // left to do.
        std::lock_guard lock(mutex_);
        listener = std::move(listener_);
        identity = std::exchange(endpointIdentity_, std::nullopt);
        facade = std::move(facade_);
        facadeConnection = std::move(facadeConnection_);
        facadeReceiveStarted_ = false;
    }
    // The stop comes first and the join after both closes, so that the thread's waits for a client
    // or a message can end. The join runs without mutex_, which that thread also takes.
    if (facade)
        facade->stop.request_stop();
    if (listener)
        listener->close();
    if (facadeConnection)
        facadeConnection->close();
    if (facade)
        facade->thread.join();
    if (identity)
        unlinkEndpoint(*identity, true);
}

std::shared_ptr<UnixSocketConnectionTransport>
UnixSocketServerTransport::acceptConnection(std::stop_token cancel)
{
    // One pass per client: a refused client leads to another pass, while an admission, a stop or
    // an error leaves the loop.
    for (;;) {
        std::shared_ptr<UnixSocketListenerState> listener;
        {
            std::lock_guard lock(mutex_);
            listener = listener_;
        }
        if (!listener)
            throw UnixSocketError::notConnected();
        // Reserves the single accept attempt. Each pass must pair it with endAccept, either on the
        // thread or, if the thread cannot start, in the catch below.
        listener->beginAccept();

        std::promise<Admission> promise;
        std::future<Admission> future = promise.get_future();
        NamedThread thread;
        try {
            // Capturing the promise by reference works because this function joins the thread
            // before the promise goes out of scope.
            thread = NamedThread("mcp.uds.accept", [&promise, listener, this] {
                Admission admission;
                std::exception_ptr failure;
                try {
                    admission =
                        admitCandidate(listener, AdmissionSettings{token_, systemCalls_, timeouts_, logger_});
                } catch (...) {
                    failure = std::current_exception();
                }
                // Runs before the result is published, so a caller that gets its connection or
                // error never finds this attempt still marked as running.
                listener->endAccept();
                if (failure)
                    promise.set_exception(failure);
                else
                    promise.set_value(std::move(admission));
            });
        } catch (...) {
            listener->endAccept();
            throw;
        }
        {
            // Turns a stop request into cancelAccept, at once if the stop was already requested.
            // Leaving the scope waits for a callback in progress.
            std::stop_callback onCancel(cancel, [listener] { listener->cancelAccept(); });
            future.wait();
        }
        thread.join();
        Admission admission = future.get();

        // Compares with the listener this pass began on, so a disconnect followed by a new connect
        // also counts as stopped.
        const auto stillListening = [&] {
            std::lock_guard lock(mutex_);
            return listener_ == listener;
        };
        if (admission.refusal) {
            std::shared_ptr<AuditLog> audit;
            {
                std::lock_guard lock(mutex_);
                audit = audit_;
            }
            // Recorded before the stop checks, so a refusal is logged even if the caller cancels
            // meanwhile. If it cannot be recorded, the whole call fails and no further client is
            // admitted by it.
            if (audit) {
                const auto recorded = recordRefusal(*audit, *admission.refusal);
                if (!recorded)
                    throw std::runtime_error(std::string(describe(recorded.error())));
            }
            if (cancel.stop_requested())
                throw CancellationError();
            if (!stillListening())
                throw UnixSocketError::notConnected();
            continue;
        }
        // The stop may arrive after promotion. The caller will not get this connection, so it is
        // closed here.
        if (cancel.stop_requested()) {
            admission.connection->close();
            throw CancellationError();
        }
        if (!stillListening() || admission.connection->isClosed()) {
            admission.connection->close();
            throw UnixSocketError::notConnected();
        }
        return admission.connection;
    }
}

void UnixSocketServerTransport::send(const std::string& message)
{
    std::shared_ptr<UnixSocketConnectionTransport> connection;
    {
        // Copied out so that a slow send does not hold mutex_ and block disconnect.
        std::lock_guard lock(mutex_);
        connection = facadeConnection_;
    }
    if (!connection)
        throw UnixSocketError::notConnected();
    connection->send(message);
}

// Starts the thread that serves the first admitted client. Misuse is reported through a failing
// stream, not thrown, and one call is allowed per connect.
MCPMessageStream UnixSocketServerTransport::receive()
{
    std::lock_guard lock(mutex_);
    if (!listener_)
        return MCPMessageStream::failing(std::make_exception_ptr(UnixSocketError::notConnected()));
    if (facadeReceiveStarted_)
        return MCPMessageStream::failing(
            std::make_exception_ptr(UnixSocketSetupError::receiveAlreadyStarted()));
    facadeReceiveStarted_ = true;
    auto facade = std::make_shared<Facade>();
    std::weak_ptr<Facade> weakFacade = facade;
    auto [stream, feed] = MCPMessageStream::make([weakFacade] {
        if (auto running = weakFacade.lock())
            running->stop.request_stop();
    });
    auto listener = listener_;
    // mutex_ is still held here, so the thread blocks in acceptConnection until facade_ is stored
    // and disconnect can find it.
    facade->thread =
        NamedThread("mcp.uds.facade", [this, feed = feed, listener, stop = facade->stop.get_token()] {
            std::shared_ptr<UnixSocketConnectionTransport> connection;
            try {
                connection = acceptConnection(stop);
                if (connection->isClosed())
                    throw UnixSocketError::notConnected();
                connection->connect();
                {
                    // The check and the store share one lock with disconnect. Either disconnect
                    // sees this connection and closes it, or this thread sees that the listener
                    // has changed and closes it itself.
                    std::lock_guard lock(mutex_);
                    if (listener_ != listener || connection->isClosed()) {
                        connection->disconnect();
                        throw UnixSocketError::notConnected();
                    }
                    facadeConnection_ = connection;
                }
                MCPMessageStream messages = connection->receive();
                std::stop_callback onStop(stop, [connection] { connection->close(); });
                while (auto message = messages.next())
                    feed->yield(std::move(*message));
                {
                    std::lock_guard lock(mutex_);
                    // disconnect may have taken the field already, and a later connection must not
                    // be cleared.
                    if (facadeConnection_ == connection)
                        facadeConnection_.reset();
                }
                feed->finish();
            } catch (const CancellationError&) {
                // Cancellation and a lost listener end the stream normally; other failures are
                // passed to its reader.
                feed->finish();
            } catch (const UnixSocketError& error) {
                feed->finish(error.kind() == UnixSocketError::Kind::notConnected ? nullptr
                                                                                 : std::current_exception());
            } catch (...) {
                feed->finish(std::current_exception());
            }
        });
    facade_ = facade;
    // A structured binding is not moved implicitly on return.
    return std::move(stream);
}

} // namespace quaro
