/*
 * Drives an MCPServer in two ways. The first tests hand single JSON lines to handleMessage and
 * inspect the returned text, while the later ones start the server on an InMemoryTransport,
 * deliver lines and read the answers with nextSent. Requests that stay open are modelled by a
 * "wait" handler that parks its Reply in a WaitingRequests, where the test thread picks it up. A
 * test must therefore wait for the expected number of replies, then hold the mutex while it uses
 * them.
 */
#include "QuaroMCP/MCPServer.h"

#include "MCPHostTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

using namespace quaro;
using quaro::test::InMemoryTransport;

namespace {

// One handler returns its params unchanged and the other throws, so tests can tell a handler's
// result from an error made out of its exception. No instructions are given here, which the
// initialize test relies on.
std::shared_ptr<MCPServer> makeServer()
{
    auto server = MCPServer::create({"name", "1.0", "Title", MCPValue{{"tools", {{"listChanged", false}}}}});
    server->withMethodHandler("echo", [](const MCPValue& params) { return params; });
    server->withMethodHandler("fails",
                              [](const MCPValue&) -> MCPValue { throw std::runtime_error("broken"); });
    return server;
}

// An absent answer becomes a null value, so a test that must distinguish "no answer" calls
// handleMessage itself.
MCPValue reply(MCPServer& server, const std::string& line)
{
    const auto answer = server.handleMessage(line);
    return answer ? MCPValue::parse(*answer) : MCPValue();
}

// Keys come out in the object's own iteration order. The expected lists are written
// alphabetically, so the comparisons depend on objects iterating in sorted order.
std::vector<std::string> keysOf(const MCPValue& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

} // namespace

TEST(MCPServer, AnswersJSONRPCWithExactlyItsEnvelope)
{
    auto server = makeServer();
    struct Case {
        std::string line;
        MCPValue id;
        // Empty means the request succeeds and must carry a result instead of an error.
        std::optional<int> errorCode;
    };
    // The expected id is null where the line is not a request object. That includes the array,
    // whose inner id 1 is not picked up. Once an object with an id has been read, the id comes
    // back with its own type even on failure: version "1.0" with id 8 gives -32600 and 8, and the
    // throwing handler gives -32603 and the string "s".
    const Case cases[] = {
        {"{", nullptr, -32700},
        {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]", nullptr, -32600},
        {"\"text\"", nullptr, -32600},
        {R"({"jsonrpc":"2.0","id":7,"method":"nothing/here"})", 7, -32601},
        {R"({"jsonrpc":"1.0","id":8,"method":"ping"})", 8, -32600},
        {R"({"jsonrpc":"2.0","id":9,"method":"echo","params":[1]})", 9, -32602},
        {R"({"jsonrpc":"2.0","id":"s","method":"fails"})", "s", -32603},
        {R"({"jsonrpc":"2.0","id":"p","method":"ping"})", "p", std::nullopt},
        {R"({"jsonrpc":"2.0","id":10,"method":"echo","params":{"a":1}})", 10, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const MCPValue answer = reply(*server, c.line);
        EXPECT_EQ(answer["jsonrpc"], "2.0");
        EXPECT_EQ(answer["id"], c.id);
        // Comparing the whole key list also catches an answer that carries both a result and an
        // error, or an extra member.
        if (c.errorCode) {
            EXPECT_EQ(keysOf(answer), (std::vector<std::string>{"error", "id", "jsonrpc"}));
            EXPECT_EQ(answer["error"]["code"], *c.errorCode);
        } else {
            EXPECT_EQ(keysOf(answer), (std::vector<std::string>{"id", "jsonrpc", "result"}));
        }
    }
    // The loop checks only the envelope of successful answers, so the echoed content is compared
    // here.
    EXPECT_EQ(reply(*server, R"({"jsonrpc":"2.0","id":10,"method":"echo","params":{"a":1}})")["result"],
              MCPValue({{"a", 1}}));
}

TEST(MCPServer, NeverAnswersANotification)
{
    auto server = makeServer();
    // The echo line names a registered request method but has no id, so it must stay unanswered
    // too. The last line has an id but no method, which makes it a response and not a request.
    for (const char* line :
         {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
          R"({"jsonrpc":"2.0","method":"notifications/unknown"})", R"({"jsonrpc":"2.0","method":"echo"})",
          R"({"jsonrpc":"2.0","id":3,"result":{}})"})
        EXPECT_EQ(server->handleMessage(line), std::nullopt) << line;
}

TEST(MCPServer, InitializeAnswersWithTheClientsVersionWhenSupportedAndOtherwiseTheLatest)
{
    auto server = makeServer();
    // A null request version stands for a client that leaves the field out. Both that case and the
    // unknown "1999-01-01" must fall back to "2025-11-25".
    const std::pair<MCPValue, std::string> cases[] = {
        {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
        {"2024-11-05", "2024-11-05"}, {"1999-01-01", "2025-11-25"}, {nullptr, "2025-11-25"},
    };
    for (const auto& [requested, answered] : cases) {
        SCOPED_TRACE(requested.dump());
        // Starting from an empty object keeps params an object even when no version is added to
        // it.
        MCPValue params = MCPValue::object();
        if (!requested.is_null())
            params["protocolVersion"] = requested;
        const MCPValue message = {
            {"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", params}};
        const MCPValue result = reply(*server, message.dump())["result"];
        EXPECT_EQ(result["protocolVersion"], answered);
        // Both sides are parsed values, so the order of the members does not matter.
        EXPECT_EQ(result["serverInfo"],
                  MCPValue::parse(R"({"name":"name","version":"1.0","title":"Title"})"));
        EXPECT_FALSE(result.contains("instructions"));
    }
}

TEST(MCPServer, AppliesANotificationBeforeItReadsTheNextMessage)
{
    auto server = makeServer();
    // Both handlers refer to this local, which is destroyed before the server, so the test stops
    // the server and waits for its completion before returning.
    std::atomic<bool> notified = false;
    server->onNotification("notifications/initialized", [&](const MCPValue&) {
        // A slow notification must still take effect before the request behind it.
        for (int i = 0; i < 1000; ++i)
            std::this_thread::yield();
        // Set only after the yields, so a request handled alongside the notification would most
        // likely still see false.
        notified = true;
    });
    server->withMethodHandler("seen", [&](const MCPValue&) { return MCPValue(notified.load()); });
    auto transport = std::make_shared<InMemoryTransport>();
    server->start(transport);
    transport->deliver(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    transport->deliver(R"({"jsonrpc":"2.0","id":1,"method":"seen"})");
    // When nothing arrives, the fallback value makes the comparison fail instead of reading an
    // empty optional.
    EXPECT_EQ(transport->nextSent().value_or(MCPValue())["result"], true);
    server->stop();
    server->waitUntilCompleted();
    EXPECT_TRUE(transport->disconnected());
}

namespace {

// Deferred requests that wait for something outside the connection (the user), kept by the test.
struct WaitingRequests {
    // Guards the replies, which handlers append while the test thread waits for them or walks
    // through them.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<MCPServer::Reply> replies;

    // The lock is released before the notification, so the woken test thread does not run straight
    // into a mutex that is still held.
    void keep(MCPServer::Reply reply)
    {
        {
            std::lock_guard lock(mutex);
            replies.push_back(std::move(reply));
        }
        arrived.notify_all();
    }
    // Returns at once if enough replies are already there, and false if fewer than the count have
    // come after ten seconds.
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return replies.size() >= count; });
    }
};

// The handler keeps a reference to `waiting`, so callers declare it before the server and it is
// destroyed after it.
std::shared_ptr<MCPServer> serverWithWaitingMethod(WaitingRequests& waiting)
{
    auto server = makeServer();
    server->withDeferredMethodHandler("wait", [&waiting](const MCPValue&, MCPServer::Reply reply) {
        // Suspending has to come first: the next line moves the reply away, and from then on the
        // test thread may resume or answer it.
        reply.suspend();
        waiting.keep(std::move(reply));
    });
    return server;
}

std::string request(int id, const char* method)
{
    return MCPValue{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", MCPValue::object()}}
        .dump();
}

} // namespace

TEST(MCPServer, RequestsWaitingOutsideTheConnectionHoldNoWorkerAndResumeInTurn)
{
    WaitingRequests waiting;
    auto server = serverWithWaitingMethod(waiting);
    auto transport = std::make_shared<InMemoryTransport>();
    server->start(transport);
    // More than twice the number of requests that may run at once. With a maximum of 4 this would
    // be 12 waiting requests, so the echo behind them could not run if each held a worker.
    const int suspended = 2 * MCPServer::maximumConcurrentRequests + 4;
    for (int id = 1; id <= suspended; ++id)
        transport->deliver(request(id, "wait"));
    transport->deliver(request(100, "echo"));
    // Answered while every one of them waits; a pool they held would keep it queued.
    EXPECT_EQ(transport->nextSent().value_or(MCPValue())["id"], 100);
    ASSERT_TRUE(waiting.waitFor(suspended));
    // Must come true although none of the waiting requests has been answered yet.
    EXPECT_TRUE(server->waitUntilSettled(std::chrono::seconds(10)));

    std::lock_guard lock(waiting.mutex);
    // Each callback captures its own copy of the reply and does not take the mutex, so answers can
    // go out while this thread still holds the lock.
    for (const MCPServer::Reply& reply : waiting.replies)
        reply.resume([reply] { reply.send(MCPValue{{"resumed", true}}); });
    // Answers may arrive in any order. A set also exposes a repeated id, because it would end up
    // smaller than the number of answers read.
    std::set<int> answered;
    for (int i = 0; i < suspended; ++i) {
        const MCPValue answer = transport->nextSent().value_or(MCPValue());
        EXPECT_EQ(answer["result"]["resumed"], true);
        answered.insert(answer.value("id", 0));
    }
    EXPECT_EQ(answered.size(), std::size_t(suspended));
    server->stop();
}

TEST(MCPServer, ACancelledRequestIsStoppedAndNeverAnsweredNotEvenLate)
{
    WaitingRequests waiting;
    auto server = serverWithWaitingMethod(waiting);
    auto transport = std::make_shared<InMemoryTransport>();
    server->start(transport);
    transport->deliver(request(7, "wait"));
    transport->deliver(request(8, "wait"));
    ASSERT_TRUE(waiting.waitFor(2));
    transport->deliver(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})");
    // A cancellation of a request already answered, or never made, changes nothing.
    transport->deliver(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})");
    // The ping is delivered behind both cancellations, and notifications take effect before the
    // next message is read. Its answer therefore shows that they have been applied, and its being
    // the first answer shows that cancelling sent nothing.
    transport->deliver(request(9, "ping"));
    EXPECT_EQ(transport->nextSent().value_or(MCPValue())["id"], 9);

    std::lock_guard lock(waiting.mutex);
    // Two workers took them, in either order.
    const bool sevenFirst = waiting.replies[0].cancelled().stop_requested();
    // If neither request had been stopped, index 1 would be chosen here and the first expectation
    // below would fail.
    const MCPServer::Reply& cancelled = waiting.replies[sevenFirst ? 0 : 1];
    const MCPServer::Reply& waitingOn = waiting.replies[sevenFirst ? 1 : 0];
    EXPECT_TRUE(cancelled.cancelled().stop_requested());
    EXPECT_FALSE(waitingOn.cancelled().stop_requested());
    // The cancelled request is answered first, so if its text were sent it would be read ahead of
    // the answer to request 8.
    cancelled.send(MCPValue{{"late", true}});
    waitingOn.send(MCPValue{{"late", false}});
    waitingOn.send(MCPValue{{"twice", true}});
    const MCPValue only = transport->nextSent().value_or(MCPValue());
    EXPECT_EQ(only["id"], 8);
    EXPECT_EQ(only["result"]["late"], false);
    // The silence covers both the late answer and the second send on request 8.
    EXPECT_EQ(transport->nextSent(std::chrono::milliseconds(200)), std::nullopt);
    server->stop();
}
