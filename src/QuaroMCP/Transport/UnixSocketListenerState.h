#pragma once
// The state the transport's actor, its accept thread and its connections share: the listening
// socket, the wake pipe, the one connection being admitted and the one admitted. Flags and
// slots change only under the listener's lock; a connection's descriptor only under its own.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quaro {

class UnixSocketListenerState;

class UnixSocketConnectionFD final {
public:
    UnixSocketConnectionFD(int fd, std::weak_ptr<UnixSocketListenerState> owner);
    ~UnixSocketConnectionFD();
    UnixSocketConnectionFD(const UnixSocketConnectionFD&) = delete;
    UnixSocketConnectionFD& operator=(const UnixSocketConnectionFD&) = delete;

    // Shuts the socket down both ways and closes it, then frees the listener's slot. Later calls
    // do nothing.
    void close();
    bool isClosed() const;

    // One read on a duplicate of the descriptor: the byte count, 0 at the peer's end, or -1 with
    // errno (EBADF once closed).
    ssize_t read(char* buffer, std::size_t size);
    // Writes every byte on a duplicate. A write that fails or times out part-way closes the
    // connection, so no later message is glued to the fragment. Throws UnixSocketError.
    void write(std::string_view bytes);
    // Whether the peer has closed its end (or the socket failed), without reading anything.
    bool peerHasGone();
    // Sets the receive or send time-out (zero for none) on the open socket.
    bool setTimeout(int option, std::chrono::milliseconds timeout);

private:
    int duplicate();

    mutable std::mutex lock_;
    int fd_;
    std::weak_ptr<UnixSocketListenerState> owner_;
    bool closed_ = false;
};

class UnixSocketListenerState final : public std::enable_shared_from_this<UnixSocketListenerState> {
public:
    // Takes the listening socket; makes it non-blocking and creates the wake pipe. Throws
    // UnixSocketError; the socket is not closed on failure.
    static std::shared_ptr<UnixSocketListenerState> create(int listeningFD);
    ~UnixSocketListenerState();

    // Marks an accept attempt as running. Throws notConnected, acceptAlreadyPending or
    // connectionStillActive.
    void beginAccept();
    void endAccept();

    // Waits for the next client; its descriptor. Throws notConnected, CancellationError or
    // UnixSocketError.
    int acceptDescriptor();
    // Throws notConnected or CancellationError when the listener closed or the attempt was
    // cancelled meanwhile.
    void throwIfStopped();

    std::shared_ptr<UnixSocketConnectionFD> installCandidate(int fd);
    void rejectCandidate(const std::shared_ptr<UnixSocketConnectionFD>& connection);
    bool promoteCandidate(const std::shared_ptr<UnixSocketConnectionFD>& connection);
    void release(const UnixSocketConnectionFD* connection);
    void cancelAccept();
    // Closes both slots, waits for a running attempt to end, then closes the socket and pipe.
    void close();

    bool isOpen() const;
    bool isAcceptCancelled() const;

private:
    explicit UnixSocketListenerState(int listeningFD) : fd_(listeningFD) {}
    void wake();

    mutable std::mutex mutex_;
    std::condition_variable condition_;
    int fd_;
    int wakeReadFD_ = -1;
    int wakeWriteFD_ = -1;
    bool open_ = true;
    bool accepting_ = false;
    bool acceptCancelled_ = false;
    std::shared_ptr<UnixSocketConnectionFD> candidate_;
    std::shared_ptr<UnixSocketConnectionFD> active_;
};

} // namespace quaro
