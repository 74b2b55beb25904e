#include "QuaroMCP/MCPServer.h"

#include "MCPHostTestSupport.h"

#include <gtest/gtest.h>

using namespace quaro;
using quaro::test::InMemoryTransport;

namespace {

std::shared_ptr<MCPServer> makeServer()
{
    auto server = MCPServer::create({"name", "1.0", "Title", MCPValue{{"tools", {{"listChanged", false}}}}});
    server->withMethodHandler("echo", [](const MCPValue& params) { return params; });
    server->withMethodHandler("fails",
                              [](const MCPValue&) -> MCPValue { throw std::runtime_error("broken"); });
    return server;
}

MCPValue reply(MCPServer& server, const std::string& line)
{
    const auto answer = server.handleMessage(line);
    return answer ? MCPValue::parse(*answer) : MCPValue();
}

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
        std::optional<int> errorCode;
    };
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
        if (c.errorCode) {
            EXPECT_EQ(keysOf(answer), (std::vector<std::string>{"error", "id", "jsonrpc"}));
            EXPECT_EQ(answer["error"]["code"], *c.errorCode);
        } else {
            EXPECT_EQ(keysOf(answer), (std::vector<std::string>{"id", "jsonrpc", "result"}));
        }
    }
    EXPECT_EQ(reply(*server, R"({"jsonrpc":"2.0","id":10,"method":"echo","params":{"a":1}})")["result"],
              MCPValue({{"a", 1}}));
}

TEST(MCPServer, NeverAnswersANotification)
{
    auto server = makeServer();
    for (const char* line :
         {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
          R"({"jsonrpc":"2.0","method":"notifications/unknown"})", R"({"jsonrpc":"2.0","method":"echo"})",
          R"({"jsonrpc":"2.0","id":3,"result":{}})"})
        EXPECT_EQ(server->handleMessage(line), std::nullopt) << line;
}

TEST(MCPServer, InitializeAnswersWithTheClientsVersionWhenSupportedAndOtherwiseTheLatest)
{
    auto server = makeServer();
    const std::pair<MCPValue, std::string> cases[] = {
        {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
        {"2024-11-05", "2024-11-05"}, {"1999-01-01", "2025-11-25"}, {nullptr, "2025-11-25"},
    };
    for (const auto& [requested, answered] : cases) {
        SCOPED_TRACE(requested.dump());
        MCPValue params = MCPValue::object();
        if (!requested.is_null())
            params["protocolVersion"] = requested;
        const MCPValue message = {
            {"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", params}};
        const MCPValue result = reply(*server, message.dump())["result"];
        EXPECT_EQ(result["protocolVersion"], answered);
        EXPECT_EQ(result["serverInfo"],
                  MCPValue::parse(R"({"name":"name","version":"1.0","title":"Title"})"));
        EXPECT_FALSE(result.contains("instructions"));
    }
}

TEST(MCPServer, AppliesANotificationBeforeItReadsTheNextMessage)
{
    auto server = makeServer();
    std::atomic<bool> notified = false;
    server->onNotification("notifications/initialized", [&](const MCPValue&) {
        // A slow notification must still take effect before the request behind it.
        for (int i = 0; i < 1000; ++i)
            std::this_thread::yield();
        notified = true;
    });
    server->withMethodHandler("seen", [&](const MCPValue&) { return MCPValue(notified.load()); });
    auto transport = std::make_shared<InMemoryTransport>();
    server->start(transport);
    transport->deliver(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    transport->deliver(R"({"jsonrpc":"2.0","id":1,"method":"seen"})");
    EXPECT_EQ(transport->nextSent().value_or(MCPValue())["result"], true);
    server->stop();
    server->waitUntilCompleted();
    EXPECT_TRUE(transport->disconnected());
}
