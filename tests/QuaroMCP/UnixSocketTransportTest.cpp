/*
 * Runs the Unix-socket transport against real sockets in temporary folders, with SocketClient
 * playing the remote side. A client is admitted by sending the token and a newline; what follows
 * on the same stream is split into messages at newlines. TransportFixture binds a transport with
 * short timeouts and an audit log, and BackgroundAccept keeps an accept running while the test
 * watches a client being refused. The tests follow an endpoint from binding, through admission,
 * refusal, sending and receiving, to the removal of its socket file.
 */
#include "QuaroMCP/AuditLog.h"
#include "QuaroMCP/MCPServer.h"
#include "QuaroMCP/Transport/UnixSocketConnectionTransport.h"
#include "QuaroMCP/Transport/UnixSocketError.h"
#include "QuaroMCP/Transport/UnixSocketServerTransport.h"

#include "MCPSocketTestSupport.h"
#include "QuaroMCPTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <thread>

using namespace quaro;
using namespace std::chrono_literals;
using quaro::test::modeOf;
using quaro::test::SocketClient;
using quaro::test::TempFolder;

namespace {

const std::string token(64, 'a');

// The members depend on their order: the path is built from the root, and the transport from the
// path.
struct TransportFixture {
    TempFolder root;
    // The "state" folder does not exist yet, so connecting has to create it.
    std::string path = root / "state/mcp.sock";
    std::shared_ptr<AuditLog> audit = std::make_shared<AuditLog>(100);
    std::shared_ptr<UnixSocketServerTransport> transport;

    // Tests can replace single system calls. The timeouts of 300 ms keep the cases that wait for
    // one short.
    explicit TransportFixture(UnixSocketSystemCalls calls = UnixSocketSystemCalls::live())
        : transport(std::make_shared<UnixSocketServerTransport>(
              path, token, MCPLogger{"quaro.mcp.uds", {}}, calls, UnixSocketTransportTimeouts{300ms, 300ms}))
    {
        // The log is installed before connecting, so it is in place before any client can be
        // refused.
        transport->installAuditLog(audit);
        transport->connect();
    }

    // The reasons of the refusals recorded so far, once `count` of them are there.
    std::vector<std::string> refusalReasons(std::size_t count)
    {
        auto stream = audit->observeRecent(100);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Each batch is compared with `count` by itself and is not added to earlier ones. When the
        // deadline passes, the empty result makes the caller's comparison fail instead of hanging.
        for (;;) {
            const auto entries = stream->waitNext(deadline);
            if (!entries)
                return {};
            if (entries->size() >= count) {
                std::vector<std::string> reasons;
                for (const auto& entry : *entries)
                    reasons.push_back(entry.reason().value_or(""));
                return reasons;
            }
        }
    }
};

// Accepts on a thread of its own until cancelled, so refused clients can be looked at.
struct BackgroundAccept {
    // A future from std::async waits in its destructor until the task ends. A test must therefore
    // request the stop, or disconnect the transport, before this object goes away.
    std::stop_source stop;
    std::future<std::shared_ptr<UnixSocketConnectionTransport>> result;

    explicit BackgroundAccept(const std::shared_ptr<UnixSocketServerTransport>& transport)
    {
        // Inside the lambda, `token` is the stop token and hides the authentication token of the
        // same name. The transport is captured by value, which keeps it alive for the thread.
        // Whatever the accept throws comes out of result.get().
        result = std::async(std::launch::async, [transport, token = stop.get_token()] {
            return transport->acceptConnection(token);
        });
    }
};

// Returns only when the stream has ended, so the client must have closed or the connection must
// have ended, or the call keeps waiting.
std::vector<std::string> drain(MCPMessageStream& stream)
{
    std::vector<std::string> messages;
    while (auto message = stream.next())
        messages.push_back(*message);
    return messages;
}

} // namespace

TEST(UnixSocketTransport, BindsAnOwnerOnlySocketInAnOwnerOnlyFolderAndRemovesItAtDisconnect)
{
    TempFolder root;
    // Created too open on purpose: connecting must narrow the existing folder to 0700.
    ASSERT_EQ(::mkdir((root / "state").c_str(), 0755), 0);
    UnixSocketServerTransport transport(root / "state/mcp.sock", token, {});
    transport.connect();
    EXPECT_EQ(modeOf(root / "state"), 0700u);
    EXPECT_EQ(modeOf(root / "state/mcp.sock"), 0600u);
    // The inner handler checks the message and rethrows, so the outer macro can check the type as
    // well.
    EXPECT_THROW(
        {
            try {
                transport.connect();
            } catch (const UnixSocketSetupError& error) {
                EXPECT_STREQ(error.what(), "socket transport is already connected");
                throw;
            }
        },
        UnixSocketSetupError);
    transport.disconnect();
    EXPECT_FALSE(quaro::test::exists(root / "state/mcp.sock"));
}

TEST(UnixSocketTransport, SocketPathsUpToLinuxsLimitBindAndLongerOnesAreRefused)
{
    TempFolder root;
    const std::string folder = root / "s";
    // On Linux sun_path has 108 bytes, and one of them is kept for the terminating zero, which
    // leaves 107 for the path.
    for (const std::size_t length : {std::size_t(107), std::size_t(108)}) {
        // Pads the file name to the exact total. With a folder of 25 characters and a length of
        // 107 it has 81 characters: 25 + 1 + 81 = 107.
        const std::string path = folder + "/" + std::string(length - folder.size() - 1, 'x');
        ASSERT_EQ(path.size(), length);
        UnixSocketServerTransport transport(path, token, {});
        if (length == 107) {
            EXPECT_NO_THROW(transport.connect());
            // Listening is enough to count as live; nothing is accepting here.
            EXPECT_EQ(UnixSocketEndpointProbe::inspect(path).kind, UnixSocketEndpointState::Kind::live);
        } else {
            try {
                transport.connect();
                ADD_FAILURE() << "a 108-byte path was bound";
            } catch (const UnixSocketError& error) {
                EXPECT_EQ(error.what(), "socket path too long (108 > 107): " + path);
            }
        }
    }
}

TEST(UnixSocketTransport, RefusesPathsThatAreNotCanonicalWithAPrivateParent)
{
    TempFolder root;
    // In turn: a relative path, a doubled slash, a "." and a ".." component, an empty file name,
    // and a socket directly under the root folder, which cannot serve as a private parent.
    for (const std::string& path :
         {std::string("relative/mcp.sock"), root / "a//mcp.sock", root / "./mcp.sock", root / "a/../mcp.sock",
          root / "a/", std::string("/mcp.sock")}) {
        UnixSocketServerTransport transport(path, token, {});
        try {
            transport.connect();
            ADD_FAILURE() << path << " was bound";
        } catch (const UnixSocketSetupError& error) {
            EXPECT_EQ(error.kind(), UnixSocketSetupError::Kind::invalidPath) << path;
            EXPECT_EQ(error.what(),
                      "endpoint must have a canonical absolute path and private parent: " + error.path());
        }
    }
}

TEST(UnixSocketTransport, ReplacesAStaleSocketButLeavesALiveOneAlone)
{
    TransportFixture live;
    UnixSocketServerTransport second(live.path, token, {});
    try {
        second.connect();
        ADD_FAILURE() << "bound over a live socket";
    } catch (const UnixSocketSetupError& error) {
        EXPECT_STREQ(error.what(), ("endpoint is already live: " + live.path).c_str());
    }
    // The refused attempt must not have removed or replaced the first transport's socket.
    EXPECT_EQ(UnixSocketEndpointProbe::inspect(live.path).kind, UnixSocketEndpointState::Kind::live);

    // A socket file nobody listens on any more, as a crashed process leaves it.
    TempFolder root;
    const std::string stalePath = root / "mcp.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stalePath.c_str());
    // Binding creates the socket file and closing the descriptor does not remove it, so the path
    // remains with nobody behind it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    EXPECT_EQ(UnixSocketEndpointProbe::inspect(stalePath).kind, UnixSocketEndpointState::Kind::stale);
    UnixSocketServerTransport replacement(stalePath, token, {});
    EXPECT_NO_THROW(replacement.connect());
    EXPECT_EQ(UnixSocketEndpointProbe::inspect(stalePath).kind, UnixSocketEndpointState::Kind::live);
}

TEST(UnixSocketTransport, RefusedClientsAreClosedWithoutAWordAndAudited)
{
    struct Case {
        const char* name;
        std::string sent;
        bool closeAfterSending;
        const char* reason;
    };
    // Only the newline ends the token, so a carriage return counts as a 65th character and gives a
    // mismatch. An empty line is a complete but wrong token, whereas the right token without a
    // newline is malformed once the client has finished sending. The client that sends nothing
    // runs into the 300 ms timeout.
    const Case cases[] = {
        {"wrong token", std::string(64, 'b') + "\n", false, "authentication:token-mismatch"},
        {"upper-case token", std::string(64, 'A') + "\n", false, "authentication:token-mismatch"},
        {"empty line", "\n", false, "authentication:token-mismatch"},
        {"carriage return", token + "\r\n", false, "authentication:token-mismatch"},
        {"closed before a newline", token, true, "authentication:malformed"},
        {"nothing sent", "", false, "authentication:timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case starts with an empty audit log, so exactly one entry can be
        // expected below.
        TransportFixture fixture;
        BackgroundAccept accept(fixture.transport);
        SocketClient client(fixture.path);
        ASSERT_TRUE(client.connected());
        client.write(c.sent);
        // Only the sending side is shut down, so the client can still observe how the server
        // closes the connection.
        if (c.closeAfterSending)
            ::shutdown(client.fd(), SHUT_WR);
        // An empty string means closed without a byte; a passed deadline would give no value at
        // all.
        EXPECT_EQ(client.readUntilClosed(), std::optional<std::string>(""));
        EXPECT_EQ(fixture.refusalReasons(1), std::vector<std::string>{c.reason});
        // A refusal does not end the accept, which goes on waiting for another client. That is why
        // it has to be cancelled, and the cancellation must not add an audit entry.
        accept.stop.request_stop();
        EXPECT_THROW(accept.result.get(), CancellationError);
        const auto entries = fixture.audit->recent(10);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].tool(), "connection");
        EXPECT_EQ(entries[0].detail(), "Agent authentication failed.");
    }
}

TEST(UnixSocketTransport, AClientOfAnotherUserIsRefusedBeforeItsTokenIsRead)
{
    UnixSocketSystemCalls calls = UnixSocketSystemCalls::live();
    // Reports a user id one above our own for each peer, which saves the test from needing a
    // second user account.
    calls.peerUser = [](int) { return std::optional<uid_t>(::geteuid() + 1); };
    TransportFixture fixture(calls);
    BackgroundAccept accept(fixture.transport);
    SocketClient client(fixture.path);
    // The token is correct, so the refusal can only come from the peer's user. The result of the
    // write is not checked, as the server may already have closed.
    client.write(token + "\n");
    EXPECT_EQ(client.readUntilClosed(), std::optional<std::string>(""));
    EXPECT_EQ(fixture.refusalReasons(1), std::vector<std::string>{"authentication:peer-mismatch"});
    accept.stop.request_stop();
    EXPECT_THROW(accept.result.get(), CancellationError);
}

TEST(UnixSocketTransport, TheTokenAndTheFirstMessagesInOneWriteAreAdmittedInOrder)
{
    TransportFixture fixture;
    SocketClient client(fixture.path);
    // Reading the token must not lose the bytes that arrived behind it. Empty lines yield no
    // message, and the last piece is dropped because its newline never comes.
    client.write(token + "\n{\"a\":1}\n\n\n{\"b\":2}\ntrailing without newline");
    auto connection = fixture.transport->acceptConnection();
    connection->connect();
    auto stream = connection->receive();
    // The closed client ends the stream, which lets drain return; the messages already sent must
    // still come out first.
    client.close();
    EXPECT_EQ(drain(stream), (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
    EXPECT_THROW(connection->send("{}"), UnixSocketError);
}

TEST(UnixSocketTransport, ASecondClientWaitsUntilTheFirstHasGone)
{
    TransportFixture fixture;
    SocketClient first(fixture.path);
    first.write(token + "\n");
    auto connection = fixture.transport->acceptConnection();
    connection->connect();

    // Connecting and writing succeed without an accept, since the connection waits in the
    // listening socket's queue with its bytes.
    SocketClient second(fixture.path);
    ASSERT_TRUE(second.connected());
    second.write(token + "\n{\"second\":true}\n");
    // While the first connection is active, a further accept throws instead of waiting for it to
    // end.
    try {
        fixture.transport->acceptConnection();
        ADD_FAILURE() << "a second connection was accepted while the first is active";
    } catch (const UnixSocketSetupError& error) {
        EXPECT_STREQ(error.what(), "the previous socket connection is still active");
    }

    connection->send("{\"to\":\"first\"}");
    EXPECT_EQ(first.readLine(), std::optional<std::string>("{\"to\":\"first\"}"));
    first.close();
    auto stream = connection->receive();
    // Draining waits until the first connection has ended, so the accept that follows is no longer
    // turned away.
    EXPECT_TRUE(drain(stream).empty());

    auto next = fixture.transport->acceptConnection();
    next->connect();
    auto nextStream = next->receive();
    // The message was written before the second client was admitted and must have been kept for
    // it.
    EXPECT_EQ(nextStream.next(), std::optional<std::string>("{\"second\":true}"));
    // Being made to wait is not a refused authentication, so nothing is recorded.
    EXPECT_TRUE(fixture.audit->recent(10).empty());
}

TEST(UnixSocketTransport, ALineOfEightMebibytesIsDeliveredAndOneByteMoreEndsTheConnection)
{
    constexpr std::size_t limit = UnixSocketConnectionTransport::maximumLineBytes;
    for (const std::size_t length : {limit, limit + 1}) {
        SCOPED_TRACE(length);
        TransportFixture fixture;
        SocketClient client(fixture.path);
        client.write(token + "\n");
        auto connection = fixture.transport->acceptConnection();
        connection->connect();
        auto stream = connection->receive();
        // Written on another thread because a line this long does not fit in the socket's buffers,
        // and the write would block until someone reads. The short message behind it shows whether
        // the stream goes on.
        std::thread writer([&] { client.write(std::string(length, 'x') + "\n{}\n"); });
        const auto first = stream.next();
        // The limit counts the line without its newline, so exactly `limit` characters still pass.
        if (length == limit) {
            ASSERT_TRUE(first.has_value());
            EXPECT_EQ(first->size(), limit);
            EXPECT_EQ(stream.next(), std::optional<std::string>("{}"));
        } else {
            // Neither a shortened line nor the following "{}" may be delivered; the stream simply
            // ends.
            EXPECT_EQ(first, std::nullopt);
            EXPECT_TRUE(connection->isClosed());
        }
        client.close();
        // The thread refers to this iteration's client and length, so it has to finish before they
        // go out of scope.
        writer.join();
    }
}

TEST(UnixSocketTransport, ASendThatTimesOutClosesTheConnectionInsteadOfLeavingAFragment)
{
    TransportFixture fixture;
    SocketClient client(fixture.path);
    client.write(token + "\n");
    auto connection = fixture.transport->acceptConnection();
    connection->connect();
    // The client reads nothing, so the socket's buffers fill and the send times out part-way.
    try {
        connection->send(std::string(32 * 1024 * 1024, 'x'));
        ADD_FAILURE() << "a send to a peer that reads nothing succeeded";
    } catch (const UnixSocketError& error) {
        EXPECT_EQ(error.operation(), "write");
    }
    // Messages are separated only by newlines. If the connection stayed open, the next message
    // would be joined to the unfinished one and read as a single line.
    EXPECT_TRUE(connection->isClosed());
    try {
        connection->send("{}");
        ADD_FAILURE() << "a send after the failed one succeeded";
    } catch (const UnixSocketError& error) {
        EXPECT_STREQ(error.what(), "no client connected");
    }
}

TEST(UnixSocketTransport, DisconnectWakesAPendingAcceptAndRemovesOnlyItsOwnSocket)
{
    TransportFixture fixture;
    BackgroundAccept accept(fixture.transport);
    fixture.transport->disconnect();
    // The accept may be waiting already or may not have started when the disconnect happens.
    // Either way it ends with a socket error and not with the cancellation error that a stop
    // request gives.
    EXPECT_THROW(accept.result.get(), UnixSocketError);
    EXPECT_FALSE(quaro::test::exists(fixture.path));

    // A socket whose permissions were changed after binding is not ours to remove.
    fixture.transport->connect();
    ASSERT_EQ(::chmod(fixture.path.c_str(), 0644), 0);
    fixture.transport->disconnect();
    // The mode is now 0644 and not the 0600 set at binding, so the file stays; the temporary
    // folder takes it away later.
    EXPECT_TRUE(quaro::test::exists(fixture.path));
}

TEST(UnixSocketTransport, UsedDirectlyAsAServersTransportItServesTheFirstAdmittedClient)
{
    TempFolder root;
    const std::string path = root / "state/mcp.sock";
    auto transport = std::make_shared<UnixSocketServerTransport>(path, token, MCPLogger{});
    auto server = MCPServer::create({"name", "1", "title"});
    // No acceptConnection call is made here: the server gets the listening transport itself and
    // serves whichever client is admitted first.
    server->start(transport);
    SocketClient client(path);
    // A null params is accepted for ping like an absent one, so the answer is a result and not an
    // error.
    client.write(token + "\n" + R"({"jsonrpc":"2.0","id":1,"method":"ping","params":null})" + "\n");
    EXPECT_EQ(client.readLine(), std::optional<std::string>(R"({"id":1,"jsonrpc":"2.0","result":{}})"));
    client.close();
    // Returns once the only client has gone; the socket file is checked after the stop that
    // follows.
    server->waitUntilCompleted();
    server->stop();
    EXPECT_FALSE(quaro::test::exists(path));
}

TEST(UnixSocketTransport, CancellingAnAcceptWhileATokenIsBeingReadRecordsNothing)
{
    TransportFixture fixture;
    BackgroundAccept accept(fixture.transport);
    SocketClient client(fixture.path);
    // Ten of the 64 characters and no newline, so the token cannot be judged yet.
    client.write(token.substr(0, 10));
    // The stop has to arrive before the 300 ms timeout, which would be recorded as a refusal.
    accept.stop.request_stop();
    EXPECT_THROW(accept.result.get(), CancellationError);
    // Whether the attempt had taken the client or it still waits in the queue, it hears nothing.
    fixture.transport->disconnect();
    EXPECT_EQ(client.readUntilClosed(), std::optional<std::string>(""));
    EXPECT_TRUE(fixture.audit->recent(10).empty());
}

TEST(UnixSocketTransport, ASocketThatCannotBeProtectedIsRemovedAndALinkedParentIsRefused)
{
    TempFolder root;
    UnixSocketSystemCalls calls = UnixSocketSystemCalls::live();
    // Fails like chmod does, with -1 and errno set, because the expected message is built from
    // that errno.
    calls.setPermissions = [](const std::string&, mode_t) {
        errno = EPERM;
        return -1;
    };
    UnixSocketServerTransport unprotected(root / "state/mcp.sock", token, {}, calls);
    try {
        unprotected.connect();
        ADD_FAILURE() << "listened on a socket whose permissions could not be set";
    } catch (const UnixSocketError& error) {
        EXPECT_STREQ(error.what(), "chmod socket failed: errno 1 (Operation not permitted)");
    }
    // The file was already bound when setting its mode failed, so it must be removed again.
    EXPECT_FALSE(quaro::test::exists(root / "state/mcp.sock"));

    // The link points to the folder given to the first transport, which puts a link in the
    // socket's parent position.
    ASSERT_EQ(::symlink((root / "state").c_str(), (root / "linked").c_str()), 0);
    UnixSocketServerTransport linked(root / "linked/mcp.sock", token, {});
    try {
        linked.connect();
        ADD_FAILURE() << "listened in a folder reached through a link";
    } catch (const UnixSocketError& error) {
        // The failure names the step of opening the parent, so it happens before a socket is bound
        // there.
        EXPECT_EQ(error.operation(), "open parent");
    }
}
