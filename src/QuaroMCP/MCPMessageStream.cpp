/*
 * Passes messages from a transport's reader to the server through one shared Feed, guarded by a
 * mutex and a single condition variable. yield() appends and next() takes from the front, so order
 * is kept. The producer ends the stream with finish() or abandon(), the consumer with terminate(),
 * and each side's flag makes later yields fail. Waiting producers and consumers share the
 * condition variable, so changes are announced with notify_all.
 */
#include "QuaroMCP/MCPMessageStream.h"

#include <chrono>
#include <utility>

namespace quaro {

bool MCPMessageStream::Feed::yield(std::string message, const std::function<bool()>& stillThere)
{
    {
        std::unique_lock lock(mutex_);
        const auto room = [&] {
            return finished_ || terminated_ || messages_.size() < maximumBufferedMessages;
        };
        while (stillThere && !room()) {
            // Looked at now and then, so that a client that leaves is noticed while its messages wait.
            if (changed_.wait_for(lock, std::chrono::milliseconds(50), room))
                break;
            // The callback runs unlocked, so it cannot hold up the consumer. The loop then tests
            // for room again, since the queue may have changed meanwhile.
            lock.unlock();
            const bool there = stillThere();
            lock.lock();
            if (!there)
                return false;
        }
        if (finished_ || terminated_)
            return false;
        messages_.push_back(std::move(message));
    }
    changed_.notify_all();
    return true;
}

void MCPMessageStream::Feed::abandon()
{
    {
        std::lock_guard lock(mutex_);
        messages_.clear();
        finished_ = true;
    }
    changed_.notify_all();
}

// The first ending wins: after abandon() or an earlier finish(), a later error is ignored.
// Messages already queued stay and are delivered before the end or the error.
void MCPMessageStream::Feed::finish(std::exception_ptr error)
{
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return;
        finished_ = true;
        error_ = std::move(error);
    }
    changed_.notify_all();
}

std::pair<MCPMessageStream, std::shared_ptr<MCPMessageStream::Feed>>
MCPMessageStream::make(std::function<void()> onTerminate)
{
    auto feed = std::make_shared<Feed>();
    feed->onTerminate_ = std::move(onTerminate);
    return {MCPMessageStream(feed), feed};
}

MCPMessageStream MCPMessageStream::failing(std::exception_ptr error)
{
    auto [stream, feed] = make();
    feed->finish(std::move(error));
    // A structured binding is not moved implicitly on return, and the stream cannot be copied, so
    // the move is spelled out.
    return std::move(stream);
}

MCPMessageStream& MCPMessageStream::operator=(MCPMessageStream&& other) noexcept
{
    if (this != &other) {
        // The old feed is terminated before it is replaced, so its transport is told. Without the
        // self check, a self-move would end the stream's own feed.
        terminate();
        feed_ = std::move(other.feed_);
    }
    return *this;
}

MCPMessageStream::~MCPMessageStream()
{
    terminate();
}

std::optional<std::string> MCPMessageStream::next()
{
    // A moved-from stream has no feed and reads as cleanly finished.
    if (!feed_)
        return std::nullopt;
    std::unique_lock lock(feed_->mutex_);
    feed_->changed_.wait(lock, [&] { return !feed_->messages_.empty() || feed_->finished_; });
    if (!feed_->messages_.empty()) {
        std::string message = std::move(feed_->messages_.front());
        feed_->messages_.pop_front();
        lock.unlock();
        feed_->changed_.notify_all(); // a reader may wait for the room
        return message;
    }
    // Reached only with an empty queue. The error is kept, so each further call throws it again.
    if (feed_->error_)
        std::rethrow_exception(feed_->error_);
    return std::nullopt;
}

void MCPMessageStream::terminate()
{
    if (!feed_)
        return;
    std::function<void()> action;
    {
        std::lock_guard lock(feed_->mutex_);
        if (feed_->terminated_)
            return;
        feed_->terminated_ = true;
        feed_->messages_.clear();
        // Taken out under the lock but run after it is released, so the action may call back into
        // the feed without deadlock.
        action = std::move(feed_->onTerminate_);
    }
    feed_->changed_.notify_all();
    if (action)
        action();
}

} // namespace quaro
