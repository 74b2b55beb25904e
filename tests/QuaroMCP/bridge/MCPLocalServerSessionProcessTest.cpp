#include "QuaroMCP/AuditLog.h"
#include "QuaroMCP/MCPLocalServerSession.h"
#include "QuaroMCP/MCPServerHost.h"

#include "../QuaroMCPTestSupport.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>

using namespace quaro;
using quaro::test::ChildProcess;
using quaro::test::exists;
using quaro::test::TempFolder;

namespace {

class NoTools final : public MCPAppAdapter {
public:
    std::vector<MCPToolDescriptor> tools() const override { return {}; }
    std::vector<MCPResourceDescriptor> resources() const override { return {}; }
    std::vector<MCPToolContent> callTool(const std::string&, const MCPObject&) override { return {}; }
    std::vector<MCPResourceContents> readResource(const std::string&) override { return {}; }
};

// The test passes the root and not the state folder, so this log stays apart from the files of the
// server under test.
std::shared_ptr<MCPServerHost> hostWithAuditIn(const std::string& folder)
{
    std::shared_ptr<AuditLog> audit = std::move(
        *AuditLog::open(folder + "/in-process-audit.jsonl", AuditLog::RetentionPolicy(500, 1'048'576, 1)));
    return MCPServerHost::create(*MCPServerIdentity::make(QuaroProduct::tarvo, "1"),
                                 std::make_shared<NoTools>(), audit, {},
                                 MCPConnectionObserver::uncheckedInert());
}

} // namespace

TEST(MCPLocalServerSessionProcess, OneServerPerFolderAndAKilledServersFilesAreReapedAtTheNextStart)
{
    TempFolder root;
    const std::string folder = root / "state";
    const MCPLocalEndpointPaths paths(folder);

    auto server = std::make_unique<ChildProcess>(TARVO_MCP_TEST_SERVER, std::vector<std::string>{folder});
    ASSERT_EQ(server->readLine(), std::optional<std::string>("ready"));
    try {
        // Expected to throw, because the child holds the folder; getting past this line is the
        // failure.
        MCPLocalServerSession::start(hostWithAuditIn(root.path()), paths);
        ADD_FAILURE() << "a second server started on the same folder";
    } catch (const MCPLocalEndpointError& error) {
        EXPECT_STREQ(error.what(), ("local MCP endpoint is busy: " + paths.sessionLockPath()).c_str());
    }
    EXPECT_EQ(MCPLocalServerSession::reapStale(paths), MCPEndpointReapResult::busy);

    ::kill(server->pid(), SIGKILL);
    // Waiting until the process is gone matters: a reap that ran while it was still dying could
    // find the folder busy.
    EXPECT_EQ(server->wait(), -SIGKILL);
    server.reset();
    // SIGKILL leaves no chance to clean up, so both files remain. This also shows that the refused
    // start and the busy reap did not remove them.
    EXPECT_TRUE(exists(paths.socketPath()));
    EXPECT_TRUE(exists(paths.handshakePath()));

    EXPECT_EQ(MCPLocalServerSession::reapStale(paths), MCPEndpointReapResult::reaped);
    EXPECT_FALSE(exists(paths.socketPath()));
    EXPECT_FALSE(exists(paths.handshakePath()));
    EXPECT_EQ(MCPLocalServerSession::reapStale(paths), MCPEndpointReapResult::nothingToReap);

    // Killed again, then restarted: the new server reaps what the old one left and serves.
    server = std::make_unique<ChildProcess>(TARVO_MCP_TEST_SERVER, std::vector<std::string>{folder});
    ASSERT_EQ(server->readLine(), std::optional<std::string>("ready"));
    ::kill(server->pid(), SIGKILL);
    server->wait();
    // No reapStale call comes before this start, so reaching "ready" shows that the server cleared
    // the leftovers itself.
    server = std::make_unique<ChildProcess>(TARVO_MCP_TEST_SERVER, std::vector<std::string>{folder});
    ASSERT_EQ(server->readLine(), std::optional<std::string>("ready"));
    // The end of input is the server's signal to stop in order.
    server->closeInput();
    EXPECT_EQ(server->readLine(), std::optional<std::string>("stopped"));
    EXPECT_EQ(server->wait(), 0);
    EXPECT_FALSE(exists(paths.socketPath()));
    EXPECT_FALSE(exists(paths.handshakePath()));
    // The lock file outlasts an orderly stop, so its presence alone does not mean that a server is
    // running.
    EXPECT_TRUE(exists(paths.sessionLockPath()));
}
