/*
 * Accepts clients one at a time and lets another thread stop the wait. An accept runs from
 * beginAccept() through acceptDescriptor() and installCandidate() to promoteCandidate() or
 * rejectCandidate(), and endAccept() must follow each successful beginAccept(). A connection is
 * first the candidate, then the active one, and closing it empties its slot through release(). The
 * listener mutex guards the flags and slots, while each connection has its own lock for its
 * descriptor. Connections are closed outside the listener mutex, because closing calls back into
 * release().
 */
#include "QuaroMCP/Transport/UnixSocketListenerState.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "QuaroMCP/Transport/UnixSocketError.h"

namespace quaro {

UnixSocketConnectionFD::UnixSocketConnectionFD(int fd, std::weak_ptr<UnixSocketListenerState> owner)
    : fd_(fd), owner_(std::move(owner))
{
}

// The owner is not told: its slots hold shared references, so an object still listed there is not
// destroyed.
UnixSocketConnectionFD::~UnixSocketConnectionFD()
{
    std::lock_guard lock(lock_);
    if (!closed_) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
    }
}

void UnixSocketConnectionFD::close()
{
    {
        std::lock_guard lock(lock_);
        if (closed_)
            return;
        closed_ = true;
        // The shutdown makes a read or write blocked on a duplicate return at once.
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
    }
    // Runs after lock_ is dropped. promoteCandidate() takes the listener mutex and then lock_, so
    // the opposite order here could deadlock.
    if (auto owner = owner_.lock())
        owner->release(this);
}

bool UnixSocketConnectionFD::isClosed() const
{
    std::lock_guard lock(lock_);
    return closed_;
}

// Gives the caller a descriptor of its own for the same socket. It can block on it without holding
// lock_, and close() cannot make its number refer to another file meanwhile.
int UnixSocketConnectionFD::duplicate()
{
    std::lock_guard lock(lock_);
    if (closed_) {
        errno = EBADF;
        return -1;
    }
    return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

bool UnixSocketConnectionFD::setTimeout(int option, std::chrono::milliseconds timeout)
{
    std::lock_guard lock(lock_);
    if (closed_)
        return false;
    // 1500 ms becomes 1 second and 500000 microseconds. A zero timeout means no limit to the
    // kernel.
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return ::setsockopt(fd_, SOL_SOCKET, option, &value, sizeof value) == 0;
}

ssize_t UnixSocketConnectionFD::read(char* buffer, std::size_t size)
{
    const int fd = duplicate();
    if (fd < 0)
        return -1;
    const ssize_t got = ::read(fd, buffer, size);
    // Closing the duplicate may change errno, which the caller reads to tell an interruption from
    // a failure.
    const int error = errno;
    ::close(fd);
    errno = error;
    return got;
}

bool UnixSocketConnectionFD::peerHasGone()
{
    const int fd = duplicate();
    if (fd < 0)
        return true;
    // The zero timeout makes poll return at once. POLLRDHUP shows that the peer has stopped
    // sending even while unread bytes remain.
    pollfd watched{fd, POLLRDHUP, 0};
    const int ready = ::poll(&watched, 1, 0);
    ::close(fd);
    return ready > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void UnixSocketConnectionFD::write(std::string_view bytes)
{
    if (isClosed())
        throw UnixSocketError::notConnected();
    const int fd = duplicate();
    if (fd < 0) {
        // The connection may have been closed since the check above, which is reported as not
        // connected rather than as a failed dup.
        if (errno == EBADF && isClosed())
            throw UnixSocketError::notConnected();
        throw UnixSocketError::systemCall("dup", errno);
    }
    std::size_t written = 0;
    int failure = 0;
    while (written < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a departed peer into EPIPE instead of a SIGPIPE signal.
        // send may take only part of the bytes, hence the loop.
        const ssize_t put = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (put > 0) {
            written += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        failure = put == 0 ? EIO : errno;
        break;
    }
    ::close(fd);
    if (failure != 0) {
        // Part of the message may already be out, so the connection is closed rather than letting
        // a later message follow a torn one.
        close();
        throw UnixSocketError::systemCall("write", failure);
    }
}

std::shared_ptr<UnixSocketListenerState> UnixSocketListenerState::create(int listeningFD)
{
    // A client can vanish between poll and accept; a nonblocking listener then returns an error
    // instead of waiting where no wake can reach it. After a throw here, listeningFD still belongs
    // to the caller.
    const int flags = ::fcntl(listeningFD, F_GETFL);
    if (flags < 0 || ::fcntl(listeningFD, F_SETFL, flags | O_NONBLOCK) != 0)
        throw UnixSocketError::systemCall("make listener nonblocking", errno);
    int pipeFDs[2];
    // Nonblocking at both ends: draining stops when the pipe is empty, and wake() cannot hang on a
    // full one.
    if (::pipe2(pipeFDs, O_CLOEXEC | O_NONBLOCK) != 0)
        throw UnixSocketError::systemCall("accept wake pipe", errno);
    std::shared_ptr<UnixSocketListenerState> state(new UnixSocketListenerState(listeningFD));
    state->wakeReadFD_ = pipeFDs[0];
    state->wakeWriteFD_ = pipeFDs[1];
    return state;
}

UnixSocketListenerState::~UnixSocketListenerState()
{
    close();
}

// Claims the single accept slot. If it throws, nothing was claimed, and calling endAccept() would
// clear another caller's claim.
void UnixSocketListenerState::beginAccept()
{
    std::lock_guard lock(mutex_);
    if (!open_)
        throw UnixSocketError::notConnected();
    if (accepting_)
        throw UnixSocketSetupError::acceptAlreadyPending();
    if (active_)
        throw UnixSocketSetupError::connectionStillActive();
    accepting_ = true;
}

void UnixSocketListenerState::endAccept()
{
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        acceptCancelled_ = false;
    }
    // close() may be waiting for this before it closes the descriptors.
    condition_.notify_all();
}

void UnixSocketListenerState::throwIfStopped()
{
    std::lock_guard lock(mutex_);
    if (!open_)
        throw UnixSocketError::notConnected();
    if (acceptCancelled_)
        throw CancellationError();
}

bool UnixSocketListenerState::isOpen() const
{
    std::lock_guard lock(mutex_);
    return open_;
}

bool UnixSocketListenerState::isAcceptCancelled() const
{
    std::lock_guard lock(mutex_);
    return acceptCancelled_;
}

int UnixSocketListenerState::acceptDescriptor()
{
    for (;;) {
        throwIfStopped();
        pollfd watched[2] = {{fd_, POLLIN, 0}, {wakeReadFD_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw UnixSocketError::systemCall("poll listener", errno);
        }
        // Empties the pipe so old bytes do not keep waking the poll. A byte left from an earlier
        // cancelled accept only costs one more turn of the loop.
        if (watched[1].revents & POLLIN) {
            char drain[32];
            while (::read(wakeReadFD_, drain, sizeof drain) > 0) {
            }
        }
        // Stopping sets its flag before writing the wake byte, so this check sees it and a stop
        // wins over a client that arrived at the same time.
        throwIfStopped();
        if (watched[0].revents & POLLIN) {
            const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                return fd;
            // These mean the client has gone or a signal came in, so the loop waits for the next
            // one.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
                continue;
            throw UnixSocketError::systemCall("accept", errno);
        }
        if (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            throw UnixSocketError::notConnected();
    }
}

// Takes ownership of fd at once, so it is closed on the refusal path too.
std::shared_ptr<UnixSocketConnectionFD> UnixSocketListenerState::installCandidate(int fd)
{
    auto connection = std::make_shared<UnixSocketConnectionFD>(fd, weak_from_this());
    std::unique_lock lock(mutex_);
    if (open_ && !acceptCancelled_ && !candidate_ && !active_) {
        candidate_ = connection;
        return connection;
    }
    // The reasons are copied under the lock, which must then be released because close() ends in
    // release(), and that locks the same mutex.
    const bool wasOpen = open_;
    const bool cancelled = acceptCancelled_;
    lock.unlock();
    connection->close();
    if (!wasOpen)
        throw UnixSocketError::notConnected();
    if (cancelled)
        throw CancellationError();
    throw UnixSocketSetupError::connectionStillActive();
}

void UnixSocketListenerState::rejectCandidate(const std::shared_ptr<UnixSocketConnectionFD>& connection)
{
    {
        std::lock_guard lock(mutex_);
        if (candidate_ == connection)
            candidate_.reset();
    }
    connection->close();
}

bool UnixSocketListenerState::promoteCandidate(const std::shared_ptr<UnixSocketConnectionFD>& connection)
{
    std::lock_guard lock(mutex_);
    // Stop, cancel or close may have happened since the candidate was installed, so everything is
    // checked again under the lock. False leaves the slots as they were.
    if (!open_ || acceptCancelled_ || candidate_ != connection || active_ || connection->isClosed())
        return false;
    candidate_.reset();
    active_ = connection;
    return true;
}

void UnixSocketListenerState::release(const UnixSocketConnectionFD* connection)
{
    std::lock_guard lock(mutex_);
    // Compared by address, so a connection already taken out of its slot cannot clear a newer one.
    if (candidate_.get() == connection)
        candidate_.reset();
    if (active_.get() == connection)
        active_.reset();
}

void UnixSocketListenerState::wake()
{
    const char byte = 1;
    // If the pipe is full, the write fails harmlessly: the unread bytes already make the poll
    // return.
    [[maybe_unused]] const ssize_t ignored = ::write(wakeWriteFD_, &byte, 1);
}

void UnixSocketListenerState::cancelAccept()
{
    std::shared_ptr<UnixSocketConnectionFD> taken;
    {
        std::lock_guard lock(mutex_);
        // With no accept under way there is nothing to cancel, and a flag set now would stop the
        // next one.
        if (!accepting_)
            return;
        acceptCancelled_ = true;
        taken = std::move(candidate_);
        wake();
    }
    if (taken)
        taken->close();
}

void UnixSocketListenerState::close()
{
    std::shared_ptr<UnixSocketConnectionFD> candidate;
    std::shared_ptr<UnixSocketConnectionFD> active;
    {
        std::lock_guard lock(mutex_);
        if (!open_)
            return;
        // Set before the wake, so the woken accept finds the listener closed. The slots are
        // emptied here and their connections closed after unlocking.
        open_ = false;
        acceptCancelled_ = true;
        candidate = std::move(candidate_);
        active = std::move(active_);
        wake();
    }
    if (candidate)
        candidate->close();
    if (active)
        active->close();
    std::unique_lock lock(mutex_);
    // An accept may still be polling these descriptors, so they are closed only after endAccept().
    // Calling close() on the accepting thread before its endAccept() would therefore wait forever.
    condition_.wait(lock, [&] { return !accepting_; });
    ::close(fd_);
    ::close(wakeReadFD_);
    ::close(wakeWriteFD_);
}

} // namespace quaro
