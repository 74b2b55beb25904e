/*
 * Runs the bridge executable as a child process and checks its output, error text and exit status.
 * The setup cases go through runBridge with handshakes that are broken or lead to no listener, and
 * expect status 1 with one exact line. The relay cases use RelayFixture, which listens in this
 * process, so the test plays the application at the other end of the socket.
 */
#include "QuaroMCP/MCPBridgeHandshake.h"
#include "QuaroMCP/Transport/UnixSocketConnectionTransport.h"
#include "QuaroMCP/Transport/UnixSocketServerTransport.h"

#include "../QuaroMCPTestSupport.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <future>

using namespace quaro;
using namespace std::chrono_literals;
using quaro::test::ChildProcess;
using quaro::test::TempFolder;
using quaro::test::writeText;

namespace {

const std::string bridge = TARVO_BRIDGE_EXECUTABLE;
const std::string notRunning = " \u2014 is Quaro running with the MCP server enabled?\n";

struct Outcome {
    int status;
    std::string output;
    std::string error;
};

// Input is closed first, so a bridge that got as far as relaying would see the end of input and
// not hang the test. Both pipes are drained before wait(), which has no deadline and would block
// on a child stuck writing to a full pipe.
Outcome runBridge(const std::vector<std::string>& arguments, const std::string& workingDirectory = {})
{
    ChildProcess child(bridge, arguments, workingDirectory);
    child.closeInput();
    Outcome outcome;
    outcome.output = child.readOutput();
    outcome.error = child.readError();
    outcome.status = child.wait();
    return outcome;
}

std::string handshakeJSON(const std::string& socketPath, const std::string& token)
{
    return MCPBridgeHandshake{socketPath, token}.encoded();
}

// A listening socket transport, its handshake file and the token the bridge presents.
struct RelayFixture {
    // Declaration order matters: the paths are built from root and the transport from socketPath
    // and token. Destruction runs backwards, so the transport goes before its folder.
    TempFolder root;
    std::string socketPath = root / "state/mcp.sock";
    std::string handshakePath = root / "state/mcp-handshake.json";
    std::string token = std::string(64, 'c');
    std::shared_ptr<UnixSocketServerTransport> transport =
        std::make_shared<UnixSocketServerTransport>(socketPath, token, MCPLogger{});

    explicit RelayFixture(const std::string& presented = {})
    {
        transport->connect();
        // Written after connect(), so whoever reads the handshake finds the socket in place. An
        // empty argument means the matching token; any other value makes the bridge present a
        // token the transport does not expect.
        MCPBridgeHandshake{socketPath, presented.empty() ? token : presented}.write(handshakePath);
    }
};

} // namespace

TEST(Bridge, SetupFailuresPrintOneLineAndExitOne)
{
    TempFolder root;
    writeText(root / "invalid.json", "{\"socketPath\": ");
    writeText(root / "no-token.json", "{\"socketPath\":\"/tmp/x.sock\"}");
    writeText(root / "token-not-string.json", "{\"socketPath\":\"/tmp/x.sock\",\"token\":7}");
    writeText(root / "absent.json", handshakeJSON(root / "nobody.sock", "t"));
    // 107 bytes is the longest path an address holds; one more is refused before connecting.
    const std::string longest = root / std::string(107 - root.path().size() - 1, 'x');
    // The 1 taken off is the separator: under a root of 20 bytes the name gets 107 - 20 - 1 = 86
    // bytes, 107 in all. The subtraction is unsigned, so the root must stay below 107 bytes.
    writeText(root / "longest.json", handshakeJSON(longest, "t"));
    writeText(root / "too-long.json", handshakeJSON(longest + "x", "t"));
    writeText(root / "relative.json", handshakeJSON("relative.sock", "t"));

    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const std::string cannotRead = "quaro-mcp-bridge: cannot read handshake at ";
    const std::string cannotConnect = "quaro-mcp-bridge: cannot connect" + notRunning;
    // The two rows with two arguments mirror each other: the error follows the first path in both,
    // which shows that the second is ignored.
    const Case cases[] = {
        {{}, "usage: quaro-mcp-bridge <handshake.json>\n"},
        {{root / "missing.json", root / "absent.json"}, cannotRead + root / "missing.json" + notRunning},
        {{root / "invalid.json"}, cannotRead + root / "invalid.json" + notRunning},
        {{root / "no-token.json"}, cannotRead + root / "no-token.json" + notRunning},
        {{root / "token-not-string.json"}, cannotRead + root / "token-not-string.json" + notRunning},
        {{root / "absent.json", root / "missing.json"}, cannotConnect},
        {{root / "longest.json"}, cannotConnect},
        {{root / "too-long.json"}, "quaro-mcp-bridge: socket path too long\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "no argument" : c.arguments[0]);
        const Outcome outcome = runBridge(c.arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.output, "");
    }
    // A relative handshake path is taken from the working folder, and named as it was given.
    const Outcome relative = runBridge({"relative.json"}, root.path());
    EXPECT_EQ(relative.status, 1);
    // The connect error comes only after a handshake was read, so it proves relative.json was
    // found in the working folder.
    EXPECT_EQ(relative.error, cannotConnect);
}

TEST(Bridge, RelaysBytesUnchangedInBothDirectionsAndExitsZeroAtTheEndOfInput)
{
    RelayFixture fixture;
    ChildProcess child(bridge, {fixture.handshakePath});
    auto connection = fixture.transport->acceptConnection();
    connection->connect();
    auto messages = connection->receive();

    // Two messages in one write, then one split across writes, with bytes JSON would escape.
    const std::string awkward = "{\"t\":\"caf\xC3\xA9 \\/ \r\"}";
    ASSERT_TRUE(child.write("{\"a\":1}\n{\"b\":2}\n{\"c\":"));
    EXPECT_EQ(messages.next(), std::optional<std::string>("{\"a\":1}"));
    EXPECT_EQ(messages.next(), std::optional<std::string>("{\"b\":2}"));
    ASSERT_TRUE(child.write("3}\n" + awkward + "\n"));
    EXPECT_EQ(messages.next(), std::optional<std::string>("{\"c\":3}"));
    EXPECT_EQ(messages.next(), std::optional<std::string>(awkward));

    connection->send(awkward);
    connection->send("{\"second\":true}");
    EXPECT_EQ(child.readLine(), std::optional<std::string>(awkward));
    EXPECT_EQ(child.readLine(), std::optional<std::string>("{\"second\":true}"));

    child.closeInput();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.readError(), "");
    EXPECT_EQ(messages.next(), std::nullopt);
}

TEST(Bridge, ExitsZeroWithoutAMessageWhenTheApplicationEndsTheConnection)
{
    {
        SCOPED_TRACE("the application disconnects");
        RelayFixture fixture;
        ChildProcess child(bridge, {fixture.handshakePath});
        auto connection = fixture.transport->acceptConnection();
        connection->connect();
        connection->disconnect();
        EXPECT_EQ(child.wait(), 0);
        EXPECT_EQ(child.readError(), "");
    }
    {
        SCOPED_TRACE("the token is refused");
        RelayFixture fixture(std::string(64, 'd'));
        std::stop_source stop;
        // Accepting blocks, so it runs on its own thread while this one watches the child. The
        // future has to be kept in a variable, because the destructor of one from std::async waits
        // for its thread.
        auto accept = std::async(std::launch::async, [&] {
            try {
                fixture.transport->acceptConnection(stop.get_token());
            } catch (...) {
            }
        });
        ChildProcess child(bridge, {fixture.handshakePath});
        EXPECT_EQ(child.wait(), 0);
        EXPECT_EQ(child.readError(), "");
        EXPECT_EQ(child.readOutput(), "");
        // Leaving the block destroys the future, which waits for the accept thread. Without this
        // request an accept still waiting for a valid client would hang the test.
        stop.request_stop();
    }
}
