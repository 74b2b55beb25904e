// The server host: the initialisation gate, what it lists, its lifecycle, and the socket
// connections it serves one after another until it stops.

#include "MCPServerHostFixture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace quaro;
using namespace std::chrono_literals;
using quaro::test::auditSteps;
using quaro::test::countSchema;
using quaro::test::FailingAudit;
using quaro::test::FakeAdapter;
using quaro::test::HostFixture;
using quaro::test::initialisedThenWipe;
using quaro::test::InMemoryTransport;
using quaro::test::lifecycleText;
using quaro::test::listenBeside;
using quaro::test::TestClient;

// Takes the host from start() to stop(), first with the in-memory client and then over real Unix
// sockets. The socket tests share a pattern: start the host beside a persistent audit, send the
// token as the first line and JSON-RPC messages after it, then check the replies, the audit steps
// and whether the socket file still exists. Effects that appear on another thread are polled for
// with a ten-second deadline. Where a test needs a call outside the socket, it uses handleCallTool
// directly, with or without the connection's generation.
TEST(MCPServerHost, TheInitialisationGateHoldsBackEverythingUntilTheClientHasInitialised)
{
    HostFixture fixture;
    // The fixture's own start() would initialise the client straight away, and the gate can only
    // be seen before that.
    fixture.host->start(fixture.transport);
    auto& client = fixture.client;

    const MCPValue early = client.request("tools/list");
    EXPECT_EQ(early["error"]["code"], -32600);
    EXPECT_EQ(early["error"]["message"], "Invalid Request: Server is not initialized");
    EXPECT_EQ(early["error"]["data"]["detail"], "Server is not initialized");

    const MCPValue initialized = client.request("initialize", {{"protocolVersion", "2024-11-05"}});
    EXPECT_EQ(initialized["result"]["protocolVersion"], "2024-11-05");
    EXPECT_EQ(initialized["result"]["serverInfo"],
              MCPValue::parse(R"({"name":"com.quaro.tarvo","title":"Quaro Select","version":"1.0.0"})"));
    EXPECT_EQ(initialized["result"]["capabilities"],
              MCPValue::parse(R"({"tools":{"listChanged":false},"resources":{"listChanged":false}})"));
    // The reply to initialize does not open the gate; until the client's notification arrives, a
    // read is refused just like the early listing.
    EXPECT_EQ(client.request("resources/read", {{"uri", "test://a"}})["error"]["message"],
              "Invalid Request: Server is not initialized");
    // A second initialize is refused even in this in-between state, so the first one counts from
    // the moment it is answered.
    EXPECT_EQ(client.request("initialize")["error"]["message"],
              "Invalid Request: Server is already initialized");

    // This notification is what opens the gate. It gets no reply, so the next line the client
    // reads belongs to tools/list.
    client.notify("notifications/initialized");
    const MCPValue listed = client.request("tools/list");
    ASSERT_EQ(listed["result"]["tools"].size(), 3u);
    EXPECT_EQ(listed["result"]["tools"][0]["name"], "look");
    EXPECT_EQ(client.request("initialize")["error"]["message"],
              "Invalid Request: Server is already initialized");
}

TEST(MCPServerHost, AnnouncesToolsWithHintsByTierAndOnlyWithAnObjectRootSchema)
{
    HostFixture fixture;
    // Five descriptors for four listed tools: loose has a schema without a type of object at its
    // root and is left out.
    fixture.adapter->toolList = {
        MCPToolDescriptor("look", "d", countSchema, ToolTier::read, std::nullopt, true, true, true),
        MCPToolDescriptor("rate", "d", countSchema, ToolTier::write, "Rate"),
        MCPToolDescriptor("wipe", "d", countSchema, ToolTier::destructive, std::nullopt, true, false),
        MCPToolDescriptor("look", "the second look", countSchema, ToolTier::destructive),
        MCPToolDescriptor("loose", "d", {{"properties", MCPValue::object()}}, ToolTier::read),
    };
    fixture.start();
    const MCPValue tools = fixture.client.request("tools/list")["result"]["tools"];
    ASSERT_EQ(tools.size(), 4u);
    // This look is created with all its flags true, yet no idempotentHint is announced for it. The
    // destructive wipe, also created with its first flag true, does announce one.
    EXPECT_EQ(tools[0]["annotations"],
              MCPValue::parse(R"({"readOnlyHint":true,"destructiveHint":false,"openWorldHint":true})"));
    // countSchema says nothing about additional properties; the listed schema forbids them, which
    // matches the refusal of unknown arguments when a tool is called.
    EXPECT_EQ(tools[0]["inputSchema"]["additionalProperties"], false);
    EXPECT_EQ(tools[1]["annotations"],
              MCPValue::parse(
                  R"({"title":"Rate","readOnlyHint":false,"destructiveHint":false,"openWorldHint":false})"));
    // The title is announced inside the annotations only, not beside the name.
    EXPECT_FALSE(tools[1].contains("title"));
    EXPECT_EQ(
        tools[2]["annotations"],
        MCPValue::parse(
            R"({"readOnlyHint":false,"destructiveHint":true,"idempotentHint":true,"openWorldHint":false})"));
    EXPECT_EQ(tools[3]["description"], "the second look");
    // A duplicate name is listed, but a call reaches the first descriptor: a read tool.
    fixture.setConsent({true, false, false});
    // The second look is destructive, so with this consent a call that reached it would have been
    // refused.
    EXPECT_EQ(fixture.client.callTool("look")["isError"], false);
}

TEST(MCPServerHost, ListsAreEmptyWithoutConsentAndTheLifecycleRefusesWhatItMust)
{
    HostFixture fixture;
    fixture.start();
    fixture.setConsent({});
    // Missing consent shows as an empty list and not as an error, for tools and resources alike.
    EXPECT_TRUE(fixture.client.request("tools/list")["result"]["tools"].empty());
    EXPECT_TRUE(fixture.client.request("resources/list")["result"]["resources"].empty());
    try {
        fixture.host->start(std::make_shared<InMemoryTransport>());
        // Reached only if start() returns normally, which would otherwise pass unnoticed.
        ADD_FAILURE() << "started twice";
    } catch (const MCPServerHostLifecycleError& error) {
        EXPECT_EQ(error.what(), lifecycleText(MCPServerHostLifecycleError::Kind::alreadyRunning));
    }

    // The socket needs a persistent audit and an observer that scopes consent to the connection,
    // and those checks come before the running check.
    quaro::test::TempFolder root;
    auto socket = std::make_shared<UnixSocketServerTransport>(root / "mcp.sock", "t", MCPLogger{});
    try {
        fixture.host->start(socket);
        ADD_FAILURE() << "started on the socket with an in-memory audit";
    } catch (const MCPServerHostLifecycleError& error) {
        EXPECT_EQ(error.kind(), MCPServerHostLifecycleError::Kind::persistentAuditRequired);
    }
    // This host lacks a persistent audit as well, yet the error names the observer, so the
    // observer is checked before the audit.
    HostFixture ignoring(std::make_shared<AuditLog>(10), MCPConnectionObserver::ignore());
    try {
        ignoring.host->start(socket);
        ADD_FAILURE() << "started on the socket without a connection-scoped observer";
    } catch (const MCPServerHostLifecycleError& error) {
        EXPECT_EQ(error.kind(), MCPServerHostLifecycleError::Kind::connectionObserverRequired);
    }
    // Both refusals came before the transport was touched, so no socket was opened.
    EXPECT_FALSE(socket->isListening());

    // Stopping a host that was never started has no effect, however often it is done, and its
    // generation stays 0.
    HostFixture fresh;
    fresh.host->stop();
    fresh.host->stop();
    EXPECT_EQ(fresh.host->generation(), 0u);
}

TEST(MCPServerHost, ServesOneSocketClientAfterAnotherEachWithAFreshServer)
{
    FailingAudit persistent;
    // Guards events, since the observer may be called from the host's threads while the test's own
    // thread goes on.
    std::mutex eventsMutex;
    std::vector<std::string> events;
    const auto note = [&](std::string event) {
        std::lock_guard lock(eventsMutex);
        events.push_back(std::move(event));
    };
    MCPConnectionObserver observer([&](std::uint64_t id) { note("open " + std::to_string(id)); },
                                   [&](std::uint64_t id) { note("close " + std::to_string(id)); });
    // Declared after the log, the observer and what its callbacks capture, so it is destroyed
    // first: its destructor stops the host, which may still report a closing.
    HostFixture fixture(persistent.log, observer);
    const std::string path = persistent.root / "state/mcp.sock";
    const std::string token(64, 'e');
    fixture.host->start(std::make_shared<UnixSocketServerTransport>(path, token, MCPLogger{}));

    // Three messages but only two replies, as a notification is not answered; each round therefore
    // reads two lines.
    const std::string initialize =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
        "\n";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // Lives for one round only. Its destructor closes the connection at the end of the loop
        // body, before the next client connects.
        quaro::test::SocketClient client(path);
        client.write(token + "\n" + initialize);
        // If the connection closes early there is no line, and the JSON text null keeps the parser
        // supplied with valid input.
        const auto initialized = MCPValue::parse(client.readLine().value_or("null"));
        EXPECT_EQ(initialized["result"]["protocolVersion"], "2025-11-25");
        const auto listed = MCPValue::parse(client.readLine().value_or("null"));
        EXPECT_EQ(listed["result"]["tools"].size(), 3u);
        // Each connection's listing asks the adapter once more, so the count equals the round: 1,
        // then 2.
        EXPECT_EQ(fixture.adapter->toolsAsked, round);
    }
    // The second client was served only after the first had gone; its close is reported when it
    // goes, before the host stops.
    fixture.host->stop();
    EXPECT_FALSE(quaro::test::exists(path));
    std::lock_guard lock(eventsMutex);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].substr(0, 5), "open ");
    // Skips the five characters of "open " to get the id, so "open 7" has to be followed by "close
    // 7". The ids need not be consecutive, only larger for the later connection.
    EXPECT_EQ(events[1], "close " + events[0].substr(5));
    EXPECT_EQ(events[3], "close " + events[2].substr(5));
    EXPECT_LT(std::stoull(events[0].substr(5)), std::stoull(events[2].substr(5)));
    EXPECT_EQ(auditSteps(*persistent.log),
              (std::vector<std::string>{
                  "connection allowed connection:opened", "connection completed connection:closed",
                  "connection allowed connection:opened", "connection completed connection:closed"}));
}

TEST(MCPServerHost, AnAuditFailureDuringAConnectionStopsListeningOnceItEnds)
{
    FailingAudit persistent;
    HostFixture fixture(persistent.log);
    const std::string path = persistent.root / "state/mcp.sock";
    const std::string token(64, 'f');
    fixture.host->start(std::make_shared<UnixSocketServerTransport>(path, token, MCPLogger{}));
    {
        quaro::test::SocketClient client(path);
        client.write(token + "\n" +
                     R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
                     "\n");
        // Waiting for this reply makes sure the connection's opening is already on record; cutting
        // off the writes earlier would test a refused opening instead.
        ASSERT_TRUE(client.readLine().has_value());
        persistent.writesLeft = 0;
        client.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                     "\n"
                     R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"look"}})"
                     "\n");
        const auto answer = MCPValue::parse(client.readLine().value_or("null"));
        // The failure does not break the connection: the client that met it still gets its answer.
        EXPECT_EQ(answer["result"]["content"][0]["text"], "Audit unavailable.");
    }
    // Once that client has gone, the host stops listening and the socket is removed.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         quaro::test::exists(path) && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::yield();
    // There is no further wait after the file has gone, so the host must already count as stopped
    // when the socket disappears.
    EXPECT_FALSE(fixture.host->isRunning());
    EXPECT_FALSE(quaro::test::exists(path));
}

TEST(MCPServerHost, AConnectionWhoseOpeningCannotBeAuditedIsClosedUnservedAndListeningStops)
{
    FailingAudit persistent;
    std::atomic<int> opened = 0;
    // Stays at 0 to the end, because the observer hears of a connection only if its opening could
    // be recorded.
    MCPConnectionObserver observer([&](std::uint64_t) { ++opened; });
    HostFixture fixture(persistent.log, observer);
    const std::string path = persistent.root / "state/mcp.sock";
    const std::string token(64, 'a');
    fixture.host->start(std::make_shared<UnixSocketServerTransport>(path, token, MCPLogger{}));
    // Cut off after listening has begun, so the write that fails is the one for the client
    // connecting next.
    persistent.writesLeft = 0;
    quaro::test::SocketClient client(path);
    client.write(token + "\n" + R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + "\n");
    // Closed without a single byte sent: an empty text, and not even the ping is answered.
    EXPECT_EQ(client.readUntilClosed(), std::optional<std::string>(""));
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         quaro::test::exists(path) && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::yield();
    EXPECT_FALSE(quaro::test::exists(path));
    EXPECT_FALSE(fixture.host->isRunning());
    EXPECT_EQ(opened, 0);
}

TEST(MCPServerHost, StopReturnsWhileACallWaitsForConfirmationAndTheCallThenActsOnNothing)
{
    FailingAudit persistent;
    HostFixture fixture(persistent.log);
    std::promise<void> asked;
    std::promise<bool> answer;
    // Shared because two calls wait for the same answer, the one on the socket and the direct one
    // further down; get() on a plain future may be called only once.
    auto answered = answer.get_future().share();
    std::atomic<int> confirmationsAnswered = 0;
    fixture.confirm = [&] {
        // Only the first question may fulfil the promise, as setting it twice throws
        // std::future_error. The fixture counts before it calls confirm, so the first question
        // sees 1.
        if (fixture.confirmations == 1)
            asked.set_value();
        const bool allowed = answered.get();
        ++confirmationsAnswered;
        return allowed;
    };
    const std::string path = persistent.root / "state/mcp.sock";
    const std::string token(64, 'b');
    fixture.host->start(std::make_shared<UnixSocketServerTransport>(path, token, MCPLogger{}));
    quaro::test::SocketClient client(path);
    client.write(token + "\n" + initialisedThenWipe);
    ASSERT_TRUE(client.readLine().has_value());
    // Once this returns, the call is known to be inside its question, which is the state stop() is
    // to be tested in.
    asked.get_future().wait();

    // The user is still being asked; stopping must not wait for the answer.
    fixture.host->stop();
    EXPECT_FALSE(quaro::test::exists(path));
    // The waiting call sends no late reply; the client just sees its connection close.
    EXPECT_EQ(client.readUntilClosed(), std::optional<std::string>(""));
    answer.set_value(true);
    // Without a generation the call is tied to no connection, so it runs even though the host has
    // stopped. Its question returns at once, since the shared answer is already set to true.
    const auto stale = fixture.host->handleCallTool("wipe", {}, std::nullopt);
    EXPECT_EQ(fixture.text(stale), "ran wipe");
    // The call that waited found its connection gone and ran nothing; only the direct call ran.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         confirmationsAnswered < 2 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::yield();
    // Waiting for both answers first matters: checked any earlier, the count could be right merely
    // because the stale call had not resumed.
    EXPECT_EQ(fixture.adapter->executions, 1);
    // The first wipe leaves requested and nothing after it, neither denied nor allowed, although
    // the user said yes. The last three entries belong to the direct call.
    EXPECT_EQ(auditSteps(*persistent.log),
              (std::vector<std::string>{"connection allowed connection:opened", "wipe requested",
                                        "connection completed connection:closed", "wipe requested",
                                        "wipe allowed", "wipe completed"}));
}

TEST(MCPServerHost, ALineNestedTooDeepIsAParseErrorAndTheConnectionGoesOn)
{
    FailingAudit persistent;
    HostFixture fixture(persistent.log);
    const std::string token(64, 'c');
    quaro::test::SocketClient client(listenBeside(fixture, persistent, token));
    ASSERT_TRUE(client.write(token + "\n"));
    // Before initialisation, as the first thing a client may send: bare brackets, left open or
    // closed, and a request whose parameters nest that deep; a message within the limit still
    // parses.
    for (const std::size_t levels : {100'000, 1'000'000}) {
        const std::string open(levels, '[');
        const std::string close(levels, ']');
        // Three shapes at each depth: a run of open brackets, the same run closed again, and a
        // ping that would be valid but for its nesting. A parser recursing once per level could
        // exhaust the stack on any of them, and the second depth is ten times the first.
        for (const std::string& line :
             {open, open + close,
              R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"a":)" + open + close + "}}"}) {
            SCOPED_TRACE(std::to_string(levels) + " " + line.substr(0, 12) + " " +
                         std::to_string(line.size()));
            ASSERT_TRUE(client.write(line + "\n"));
            const auto refused = MCPValue::parse(client.readLine().value_or("null"));
            EXPECT_EQ(refused["error"]["code"], -32700);
            // The id is null even for the ping that carries id 5, because a line that fails to
            // parse has no id to answer.
            EXPECT_EQ(refused["id"], nullptr);
            // Four arrays around an object are within the limit. An answer on the same connection
            // shows that the refused line was consumed to its end and the next one read from its
            // start.
            ASSERT_TRUE(client.write(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":[[[[{}]]]]}})"
                                     "\n"));
            EXPECT_EQ(MCPValue::parse(client.readLine().value_or("null")),
                      MCPValue::parse(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
        }
    }
    EXPECT_TRUE(fixture.host->isRunning());
}

TEST(MCPServerHost, AQuestionOfADestructiveCallHoldsUpNoOtherCallAndEndsWithItsConnection)
{
    FailingAudit persistent;
    HostFixture fixture(persistent.log);
    std::atomic<int> answered = 0;
    // Like an alert nobody answers: it waits until the question is withdrawn; then the first
    // call's user allows it all the same and the second's alert is simply closed.
    fixture.confirm = [&] {
        // Kept in a local because the count has moved on to 2 by the time the questions are
        // withdrawn.
        const int asked = fixture.confirmations;
        std::stop_token withdrawn;
        {
            // Copied under the fixture's lock, since the next question overwrites asking with its
            // own token.
            std::lock_guard lock(fixture.mutex);
            withdrawn = fixture.asking;
        }
        std::mutex waiting;
        std::condition_variable_any never;
        std::unique_lock lock(waiting);
        // The predicate is never true and nobody notifies, so only a stop request on the token
        // ends this wait. The mutex and condition are local for the same reason.
        never.wait(lock, withdrawn, [] { return false; });
        ++answered;
        // The first question is answered yes after its withdrawal, to show that a late yes does
        // not set the call going.
        return asked == 1;
    };
    const std::string token(64, 'd');
    // Held by pointer so that the test can close the connection at a chosen moment with reset().
    auto client = std::make_unique<quaro::test::SocketClient>(listenBeside(fixture, persistent, token));
    client->write(token + "\n" + initialisedThenWipe);
    ASSERT_TRUE(client->readLine().has_value());
    const auto waitFor = [](const std::function<bool()>& condition) {
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             !condition() && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::yield();
        // Evaluated once more after the loop, so a condition met right at the deadline still
        // counts.
        return condition();
    };
    ASSERT_TRUE(waitFor([&] { return fixture.confirmations == 1; }));

    // While the user is asked, the same connection's other calls are answered.
    client->write(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"look"}})"
                  "\n");
    const auto looked = MCPValue::parse(client->readLine().value_or("null"));
    // Id 3 is answered while id 2 is still open: replies come as calls finish, not in the order
    // they were sent.
    EXPECT_EQ(looked["id"], 3);
    EXPECT_EQ(looked["result"]["content"][0]["text"], "ran look");
    // Runs on its own thread because handleCallTool blocks until the question ends. The generation
    // is read here, before the thread starts, which ties the call to the connection about to be
    // closed.
    auto direct = std::async(std::launch::async, [&, generation = fixture.host->generation()] {
        return fixture.host->handleCallTool("wipe", {}, generation);
    });
    ASSERT_TRUE(waitFor([&] { return fixture.confirmations == 2; }));

    // The client goes: both questions are withdrawn and neither call acts.
    client.reset();
    // Checked before get(), which would block without limit if withdrawing the question failed to
    // release the call.
    ASSERT_EQ(direct.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(fixture.text(direct.get()), "Server unavailable");
    ASSERT_TRUE(waitFor([&] { return answered == 2; }));
    // The one execution is the look; neither wipe reached the adapter.
    EXPECT_EQ(fixture.adapter->executions, 1);
    // Each wipe stops at requested, so a question withdrawn with its connection is not recorded as
    // a denial by the user.
    EXPECT_EQ(auditSteps(*persistent.log),
              (std::vector<std::string>{"connection allowed connection:opened", "wipe requested",
                                        "look requested", "look allowed", "look completed", "wipe requested",
                                        "connection completed connection:closed"}));
    // A client that leaves ends its own connection only; the host goes on running.
    EXPECT_TRUE(fixture.host->isRunning());
}
