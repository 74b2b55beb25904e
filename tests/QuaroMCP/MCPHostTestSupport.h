/*
 * A request travels from TestClient through deliver into the stream the host reads, and the host's
 * answer comes back through send into a queue that nextSent empties. FakeAdapter answers the
 * host's calls through replaceable functions and counts them, falling back to simple behaviour
 * where none is set. FailingAudit and auditSteps cover the audit side: one breaks storage at a
 * chosen write, the other turns the entries into strings that are easy to compare.
 */
#pragma once
// An in-memory transport with a JSON-RPC client on its other end, a configurable application
// adapter and persistent audit logs whose writes can be made to fail, for the host's tests.

#include "QuaroMCP/AuditLog.h"
#include "QuaroMCP/MCPAppAdapter.h"
#include "QuaroMCP/MCPResourceDescriptor.h"
#include "QuaroMCP/MCPServerHost.h"
#include "QuaroMCP/MCPToolCallOutcomes.h"
#include "QuaroMCP/MCPToolDescriptor.h"
#include "QuaroMCP/MCPTransport.h"

#include "QuaroMCPTestSupport.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace quaro::test {

// The mutex guards the sent messages and the disconnected flag, which the host's threads and the
// test may touch at once. Incoming lines go straight to the feed without it.
class InMemoryTransport final : public MCPTransport {
public:
    InMemoryTransport()
    {
        auto [stream, feed] = MCPMessageStream::make();
        stream_.emplace(std::move(stream));
        feed_ = feed;
    }
    void connect() override {}
    void disconnect() override
    {
        // Finished before the lock is taken, so the mutex is not held during a call into the
        // stream.
        feed_->finish();
        std::lock_guard lock(mutex_);
        disconnected_ = true;
        changed_.notify_all();
    }
    void send(const std::string& message) override
    {
        std::lock_guard lock(mutex_);
        sent_.push_back(message);
        changed_.notify_all();
    }
    // Gives the stream away by moving it, so the host can receive from a transport once; a second
    // call would return a moved-from stream.
    MCPMessageStream receive() override { return std::move(*stream_); }
    const MCPLogger& logger() const override { return logger_; }

    void deliver(const std::string& line) { feed_->yield(line); }
    // The next message the server sent; none when the deadline passes.
    std::optional<MCPValue> nextSent(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        // The condition is tested before waiting, so a message already queued is returned at once.
        // A disconnect wakes the waiter but does not satisfy the condition, so the wait then runs
        // on to its deadline.
        if (!changed_.wait_for(lock, timeout, [&] { return !sent_.empty(); }))
            return std::nullopt;
        std::string line = std::move(sent_.front());
        sent_.pop_front();
        return MCPValue::parse(line);
    }
    bool disconnected()
    {
        std::lock_guard lock(mutex_);
        return disconnected_;
    }

private:
    // Optional because the stream is made together with its feed in the constructor's body and
    // can't be initialised earlier.
    std::optional<MCPMessageStream> stream_;
    std::shared_ptr<MCPMessageStream::Feed> feed_;
    MCPLogger logger_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> sent_;
    bool disconnected_ = false;
};

// Sends requests one at a time and answers with the whole reply.
class TestClient {
public:
    explicit TestClient(std::shared_ptr<InMemoryTransport> transport) : transport_(std::move(transport)) {}

    // Takes the next message sent as the reply without comparing ids. A message the server sends
    // unasked, or a late reply to a request that timed out, would therefore be returned in its
    // place. Null stands for no reply before the deadline.
    MCPValue request(const std::string& method, const MCPValue& params = MCPValue::object())
    {
        const int id = nextID_++;
        transport_->deliver(
            MCPValue{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
        return transport_->nextSent().value_or(MCPValue());
    }
    // Carries no id, so no reply is due and nothing is waited for.
    void notify(const std::string& method)
    {
        transport_->deliver(MCPValue{{"jsonrpc", "2.0"}, {"method", method}}.dump());
    }
    // The notification goes out after the reply to initialize has been taken from the queue, so
    // the first request of the test finds the queue empty.
    void initialize()
    {
        request("initialize", {{"protocolVersion", "2025-06-18"},
                               {"capabilities", MCPValue::object()},
                               {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
        notify("notifications/initialized");
    }
    MCPValue callTool(const std::string& name, const MCPValue& arguments = MCPValue::object())
    {
        // Hands back the result member alone; a test that wants to see an error reply has to use
        // request.
        return request("tools/call", {{"name", name}, {"arguments", arguments}})["result"];
    }

private:
    std::shared_ptr<InMemoryTransport> transport_;
    int nextID_ = 1;
};

class FakeAdapter final : public MCPAppAdapter {
public:
    std::vector<MCPToolDescriptor> toolList;
    std::vector<MCPResourceDescriptor> resourceList;
    // These three functions are not synchronised, so set them before the host can call the
    // adapter. An empty one selects the built-in behaviour.
    std::function<MCPPreparedToolCall(const std::string&, const MCPObject&)> prepare;
    std::function<MCPToolCallOutcome(const std::string&, const MCPPreparedToolCall&)> execute;
    std::function<std::vector<MCPResourceContents>(const std::string&)> read;
    // Atomic because the host may call the adapter from threads other than the test's.
    std::atomic<int> toolsAsked = 0;
    std::atomic<int> executions = 0;
    std::atomic<int> reads = 0;

    std::vector<MCPToolDescriptor> tools() const override
    {
        // The interface makes tools() const, so counting the call needs the cast.
        ++const_cast<FakeAdapter*>(this)->toolsAsked;
        return toolList;
    }
    std::vector<MCPResourceDescriptor> resources() const override { return resourceList; }
    MCPPreparedToolCall prepareToolCall(const std::string& name, const MCPObject& arguments) override
    {
        return prepare ? prepare(name, arguments) : MCPAppAdapter::prepareToolCall(name, arguments);
    }
    MCPToolCallOutcome executePreparedToolCall(const std::string& name,
                                               const MCPPreparedToolCall& prepared) override
    {
        // Counted before anything runs, so an execution that throws is included.
        ++executions;
        return execute ? execute(name, prepared) : MCPAppAdapter::executePreparedToolCall(name, prepared);
    }
    std::vector<MCPToolContent> callTool(const std::string& name, const MCPObject&) override
    {
        return {mcp::textContent("ran " + name)};
    }
    std::vector<MCPResourceContents> readResource(const std::string& uri) override
    {
        ++reads;
        if (read)
            return read(uri);
        return {mcp::textResourceContents(uri, "contents of " + uri)};
    }
};

// A persistent audit log in a private folder; `failAfter` successful writes later ones fail.
struct FailingAudit {
    // Declared before the log so that it is destroyed after it, and the folder outlives the log
    // writing into it.
    TempFolder root;
    std::shared_ptr<AuditLog> log;
    std::atomic<int> writesLeft = 1'000'000;

    FailingAudit()
    {
        auto opened =
            AuditLog::open(root / "state/mcp-audit.jsonl", AuditLog::RetentionPolicy(500, 1'048'576, 1));
        log = std::move(*opened);
        // Installed after open, so writes made while opening don't use up the allowance. The
        // function keeps a pointer to this object, which must therefore stay alive while the log
        // can still write.
        log->setStorageWriteCallForTesting([this](int fd, const void* bytes, std::size_t count) -> ssize_t {
            // With writesLeft at 2 the calls see 2, 1 and then 0: two succeed, the third fails,
            // and so do later ones until a test sets a new value.
            if (writesLeft-- <= 0) {
                errno = EIO;
                return -1;
            }
            return ::write(fd, bytes, count);
        });
    }
};

// "tool phase reason" of every entry, oldest first.
inline std::vector<std::string> auditSteps(const AuditLog& log)
{
    std::vector<std::string> steps;
    for (const auto& entry : log.recent(1000)) {
        std::string step = entry.tool() + " " + std::string(toString(entry.phase()));
        // An entry without a reason gives just two parts, with no trailing blank.
        if (entry.reason())
            step += " " + *entry.reason();
        steps.push_back(step);
    }
    return steps;
}

} // namespace quaro::test
