#pragma once
// A server host over an in-memory transport and a fake application, with consent and the answer
// to a destructive call's question set by the test.

#include "QuaroMCP/MCPServerHost.h"
#include "QuaroMCP/Transport/UnixSocketServerTransport.h"

#include "MCPHostTestSupport.h"
#include "MCPSocketTestSupport.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace quaro::test {

inline const MCPValue countSchema = {{"type", "object"}, {"properties", {{"n", {{"type", "integer"}}}}}};

struct HostFixture {
    std::shared_ptr<FakeAdapter> adapter = std::make_shared<FakeAdapter>();
    std::shared_ptr<AuditLog> audit;
    std::mutex mutex;
    ConsentSnapshot consent{true, true, true};
    std::function<bool()> confirm = [] { return true; };
    std::atomic<int> confirmations = 0;
    // What withdraws the question being asked now.
    std::stop_token asking;
    std::shared_ptr<MCPServerHost> host;
    std::shared_ptr<InMemoryTransport> transport = std::make_shared<InMemoryTransport>();
    TestClient client{transport};

    explicit HostFixture(std::shared_ptr<AuditLog> log = std::make_shared<AuditLog>(1000),
                         MCPConnectionObserver observer = MCPConnectionObserver::uncheckedInert())
        : audit(std::move(log))
    {
        adapter->toolList = {MCPToolDescriptor("look", "Reads.", countSchema, ToolTier::read),
                             MCPToolDescriptor("rate", "Writes.", countSchema, ToolTier::write),
                             MCPToolDescriptor("wipe", "Destroys.", countSchema, ToolTier::destructive)};
        adapter->resourceList = {MCPResourceDescriptor("test://a", "a")};
        MCPServerHost::Dependencies deps;
        deps.authorization = [this] {
            std::lock_guard lock(mutex);
            return MCPServerHost::AuthorizationSnapshot{consent};
        };
        // Answered on the asking thread, which `confirm` may hold as long as it likes.
        deps.confirmDestructive = [this](const std::string&, const std::string&, std::stop_token withdrawn,
                                         std::function<void(bool)> answer) {
            {
                std::lock_guard lock(mutex);
                asking = withdrawn;
            }
            ++confirmations;
            answer(confirm());
        };
        host = MCPServerHost::create(*MCPServerIdentity::make(QuaroProduct::tarvo, "1.0.0"), adapter, audit,
                                     deps, std::move(observer));
    }
    ~HostFixture() { host->stop(); }

    void start()
    {
        host->start(transport);
        client.initialize();
    }
    void setConsent(ConsentSnapshot snapshot)
    {
        std::lock_guard lock(mutex);
        consent = snapshot;
    }
    std::string text(const mcp::CallToolResult& result) const
    {
        return result.content.empty() ? std::string() : mcp::textOf(result.content[0]);
    }
};

// A client's initialisation followed by a call of the destructive tool, id 2.
inline const std::string initialisedThenWipe =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n"
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"wipe"}})"
    "\n";

// Starts the fixture's host on a socket in the audit's private folder; the socket's path.
inline std::string listenBeside(HostFixture& fixture, FailingAudit& persistent, const std::string& token)
{
    const std::string path = persistent.root / "state/mcp.sock";
    fixture.host->start(std::make_shared<UnixSocketServerTransport>(path, token, MCPLogger{}));
    return path;
}

inline std::string lifecycleText(MCPServerHostLifecycleError::Kind kind)
{
    return MCPServerHostLifecycleError(kind).what();
}

} // namespace quaro::test
