/*
 * Carries newline-separated messages over one connected socket. Sending checks the connected flag
 * and writes on the caller's thread; receiving starts one reader thread that feeds a message
 * stream, beginning with bytes that were read before this object existed. connect() must come
 * before send() or receive(). Closing the shared connection is what stops the reader, whether the
 * close comes from here, from the stream's callback or from a failed write.
 */
#include "QuaroMCP/Transport/UnixSocketConnectionTransport.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "QuaroMCP/Transport/UnixSocketError.h"
#include "QuaroMCP/Transport/UnixSocketListenerState.h"

namespace quaro {

namespace {

constexpr std::size_t readChunkBytes = 16 * 1024;

// Splits the bytes at newlines into messages until the peer closes, a read fails or a line
// passes the limit; then closes the connection and ends the stream cleanly. Unterminated bytes
// are dropped. While the server has a full queue of this client's messages nothing more is read;
// a client that leaves meanwhile takes its unread messages with it.
void readLines(const std::shared_ptr<UnixSocketConnectionFD>& connection, std::string pending,
               const std::shared_ptr<MCPMessageStream::Feed>& feed)
{
    std::vector<char> buffer(readChunkBytes);
    // Bytes before this index are known to hold no newline, so a long line arriving in many chunks
    // is not scanned again from its start.
    std::size_t searched = 0;
    // Passed to yield so that a wait on a full queue can end once the connection is closed or the
    // peer has left.
    const std::function<bool()> stillThere = [&connection] {
        return !connection->isClosed() && !connection->peerHasGone();
    };
    for (;;) {
        const std::size_t newline = pending.find('\n', searched);
        if (newline != std::string::npos) {
            if (newline > UnixSocketConnectionTransport::maximumLineBytes)
                break;
            // Empty lines are skipped. For "ab\ncd" the newline is at 2: "ab" is yielded, three
            // bytes are erased and "cd" stays pending.
            if (newline > 0 && !feed->yield(pending.substr(0, newline), stillThere)) {
                feed->abandon();
                break;
            }
            pending.erase(0, newline + 1);
            searched = 0;
            continue;
        }
        searched = pending.size();
        // A line of exactly the maximum length may still be waiting for its newline, so only more
        // than that ends the loop.
        if (pending.size() > UnixSocketConnectionTransport::maximumLineBytes)
            break;
        const ssize_t got = connection->read(buffer.data(), buffer.size());
        if (got > 0) {
            pending.append(buffer.data(), static_cast<std::size_t>(got));
            continue;
        }
        // An interrupted read is retried; zero bytes means the peer closed, and other errors end
        // the loop as well.
        if (got < 0 && errno == EINTR && !connection->isClosed())
            continue;
        break;
    }
    connection->close();
    feed->finish();
}

} // namespace

UnixSocketConnectionTransport::UnixSocketConnectionTransport(
    MCPLogger logger, std::shared_ptr<UnixSocketListenerState> listener,
    std::shared_ptr<UnixSocketConnectionFD> connection, std::string initialBytes)
    : logger_(std::move(logger)), listener_(std::move(listener)), connection_(std::move(connection)),
      initialBytes_(std::move(initialBytes))
{
}

UnixSocketConnectionTransport::~UnixSocketConnectionTransport()
{
    // The close must come before the join, because it wakes a reader blocked in read.
    connection_->close();
    reader_.join();
}

void UnixSocketConnectionTransport::connect()
{
    if (connection_->isClosed())
        throw UnixSocketError::notConnected();
    std::lock_guard lock(mutex_);
    connected_ = true;
}

void UnixSocketConnectionTransport::disconnect()
{
    {
        // The lock is dropped before the socket is closed, and send() likewise writes without it,
        // so a blocked write cannot hold up disconnect().
        std::lock_guard lock(mutex_);
        connected_ = false;
    }
    connection_->close();
}

bool UnixSocketConnectionTransport::isClosed() const
{
    return connection_->isClosed();
}

void UnixSocketConnectionTransport::close()
{
    connection_->close();
}

void UnixSocketConnectionTransport::send(const std::string& message)
{
    {
        std::lock_guard lock(mutex_);
        if (!connected_)
            throw UnixSocketError::notConnected();
    }
    // Message and newline share one buffer so they go out in one write call. A newline inside the
    // message would end the line early.
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message);
    line.push_back('\n');
    connection_->write(line);
}

MCPMessageStream UnixSocketConnectionTransport::receive()
{
    std::lock_guard lock(mutex_);
    // Checked before receiveStarted_ is set, so a call refused here neither uses up the single
    // receive nor loses the initial bytes.
    if (!connected_ || connection_->isClosed())
        return MCPMessageStream::failing(std::make_exception_ptr(UnixSocketError::notConnected()));
    if (receiveStarted_)
        return MCPMessageStream::failing(
            std::make_exception_ptr(UnixSocketSetupError::receiveAlreadyStarted()));
    receiveStarted_ = true;
    std::string pending = initialBytes_.value_or(std::string());
    initialBytes_.reset();
    // Weak, so the stream's callback does not keep the connection alive by itself; the reader
    // holds its own shared reference.
    std::weak_ptr<UnixSocketConnectionFD> weakConnection = connection_;
    auto [stream, feed] = MCPMessageStream::make([weakConnection] {
        if (auto connection = weakConnection.lock())
            connection->close();
    });
    reader_ = NamedThread("mcp.uds.reader",
                          [connection = connection_, pending = std::move(pending), feed = feed]() mutable {
                              readLines(connection, std::move(pending), feed);
                          });
    return std::move(stream);
}

} // namespace quaro
