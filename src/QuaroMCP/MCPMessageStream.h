#pragma once
// The incoming messages of one transport: a queue the transport's reader fills and the server
// drains. A reader that can tell whether its client is still there holds at most
// `maximumBufferedMessages` here and waits for the consumer beyond that, so a client that sends
// faster than it is served is read no further; otherwise it buffers without bound. When the
// consumer stops (or drops the stream) the transport is told once, through the terminate action.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quaro {

class MCPMessageStream {
public:
    // The producer's side.
    class Feed {
    public:
        static constexpr std::size_t maximumBufferedMessages = 64;
        // Queues the message. With `stillThere`, waits while the queue is full, asking it now and
        // then whether the client is still there; false once the consumer has stopped or the
        // client has gone, and the message is dropped then.
        bool yield(std::string message, const std::function<bool()>& stillThere = {});
        // The client has gone: the messages not yet taken are dropped, and the stream ends.
        void abandon();
        // Ends the stream, with an error the consumer's next() rethrows, or cleanly.
        void finish(std::exception_ptr error = nullptr);

    private:
        friend class MCPMessageStream;
        std::mutex mutex_;
        std::condition_variable changed_;
        std::deque<std::string> messages_;
        bool finished_ = false;
        std::exception_ptr error_;
        std::function<void()> onTerminate_;
        bool terminated_ = false;
    };

    static std::pair<MCPMessageStream, std::shared_ptr<Feed>> make(std::function<void()> onTerminate = {});
    // A stream that ends at once with the error.
    static MCPMessageStream failing(std::exception_ptr error);

    MCPMessageStream(MCPMessageStream&& other) noexcept = default;
    MCPMessageStream& operator=(MCPMessageStream&& other) noexcept;
    MCPMessageStream(const MCPMessageStream&) = delete;
    MCPMessageStream& operator=(const MCPMessageStream&) = delete;
    ~MCPMessageStream();

    // The next message, waiting for it; none once the stream has finished cleanly. Rethrows the
    // error the stream finished with.
    std::optional<std::string> next();
    // The consumer stops: the terminate action runs once, later messages are dropped.
    void terminate();

private:
    explicit MCPMessageStream(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
    std::shared_ptr<Feed> feed_;
};

} // namespace quaro
