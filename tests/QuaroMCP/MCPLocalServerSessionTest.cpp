/*
 * Runs the local server session against real files in a temporary folder: a lock, a socket and a
 * handshake that tells clients where to connect. Starting takes the lock, clears away what an
 * earlier run left and publishes the endpoint; stopping removes the socket and handshake but
 * leaves the lock file. The tests cover that cycle, the files a start refuses to touch, and the
 * rollback after a failed publish. They also check the reaping of leftovers and the release of a
 * session that nobody stopped.
 */
#include "QuaroMCP/MCPLocalServerSession.h"
#include "QuaroMCP/MCPServerHost.h"
#include "QuaroMCP/Transport/UnixSocketError.h"

#include "MCPHostTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

using namespace quaro;
using namespace std::chrono_literals;
using quaro::test::exists;
using quaro::test::FakeAdapter;
using quaro::test::modeOf;
using quaro::test::TempFolder;
using quaro::test::writeText;

namespace {

// The order of the members matters: the paths and the audit log are built from root, which must
// therefore be initialised first and destroyed last.
struct SessionFixture {
    TempFolder root;
    MCPLocalEndpointPaths paths{root / "state"};
    std::shared_ptr<AuditLog> audit = std::move(
        *AuditLog::open(root / "audit/mcp-audit.jsonl", AuditLog::RetentionPolicy(500, 1'048'576, 1)));

    // Each call makes a new host with its own adapter, while all of them share the fixture's audit
    // log.
    std::shared_ptr<MCPServerHost> makeHost()
    {
        return MCPServerHost::create(*MCPServerIdentity::make(QuaroProduct::tarvo, "1"),
                                     std::make_shared<FakeAdapter>(), audit, {},
                                     MCPConnectionObserver::uncheckedInert());
    }
    // Tries a complete start and returns the error text. A start that succeeds is stopped at once,
    // so the call leaves no endpoint running and can be repeated.
    std::string startFailure()
    {
        try {
            MCPLocalServerSession::start(makeHost(), paths)->stop();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "started";
    }
    // For tests that plant files before the first start. The fatal check ends only this function,
    // not the test that calls it.
    void prepareFolder() { ASSERT_EQ(::mkdir(paths.applicationSupportDirectory.c_str(), 0700), 0); }
};

// A handshake temporary of the given age; its name is `uuid` inside the temporary shape.
std::string makeTemporary(const MCPLocalEndpointPaths& paths, const std::string& uuid, std::chrono::hours age,
                          mode_t mode = 0600)
{
    const std::string path = paths.applicationSupportDirectory + "/.mcp-handshake.json." + uuid + ".tmp";
    writeText(path, "{}", mode);
    const auto when = std::chrono::system_clock::now() - age;
    // Access and modification time are both set, to the whole second. This has to follow the
    // write, which would otherwise set the modification time back to now.
    const timespec times[2] = {{std::chrono::system_clock::to_time_t(when), 0},
                               {std::chrono::system_clock::to_time_t(when), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
}

} // namespace

TEST(MCPLocalServerSession, StartPublishesTheEndpointAndStopTakesItDownButKeepsTheLock)
{
    SessionFixture fixture;
    auto session = MCPLocalServerSession::start(fixture.makeHost(), fixture.paths);
    EXPECT_EQ(modeOf(fixture.paths.sessionLockPath()), 0600u);
    // The lock file carries no content; a start refuses one that has any, as a case further down
    // shows.
    EXPECT_EQ(std::filesystem::file_size(fixture.paths.sessionLockPath()), 0u);
    EXPECT_EQ(modeOf(fixture.paths.socketPath()), 0600u);
    const auto handshake = MCPBridgeHandshake::read(fixture.paths.handshakePath());
    EXPECT_EQ(handshake.socketPath, fixture.paths.socketPath());
    // Sixty-four lowercase hexadecimal digits, which amount to 32 bytes.
    EXPECT_EQ(handshake.token.size(), 64u);
    EXPECT_EQ(handshake.token.find_first_not_of("0123456789abcdef"), std::string::npos);

    // The first session still holds the lock, and it keeps out a second start even within the same
    // process.
    EXPECT_EQ(fixture.startFailure(), "local MCP endpoint is busy: " + fixture.paths.sessionLockPath());
    session->stop();
    // Stopping twice is allowed and the second call does nothing harmful to the checks that
    // follow.
    session->stop();
    EXPECT_FALSE(exists(fixture.paths.socketPath()));
    EXPECT_FALSE(exists(fixture.paths.handshakePath()));
    // The lock file stays, but the lock itself is free again, or the next start would fail as
    // busy.
    EXPECT_TRUE(exists(fixture.paths.sessionLockPath()));

    // Each start has a token of its own.
    auto again = MCPLocalServerSession::start(fixture.makeHost(), fixture.paths);
    EXPECT_NE(MCPBridgeHandshake::read(fixture.paths.handshakePath()).token, handshake.token);
}

TEST(MCPLocalServerSession, RefusesEndpointFilesItCannotTrust)
{
    const std::string reasonPrefix = "refusing unsafe local MCP endpoint ";
    struct Case {
        const char* name;
        // Plants the offending file. The expected text is a function as well, because it contains
        // paths that differ with each fixture.
        std::function<void(const MCPLocalEndpointPaths&)> arrange;
        std::function<std::string(const MCPLocalEndpointPaths&)> failure;
    };
    // The size cases lie just outside the range: an empty handshake, and one of 65537 bytes, one
    // more than the largest accepted. A handshake is also refused when it is well formed but names
    // a different socket, since it then belongs to another endpoint.
    const Case cases[] = {
        {"handshake naming another socket",
         [](const auto& paths) {
             writeText(paths.handshakePath(), R"({"socketPath":"/elsewhere.sock","token":"t"})");
         },
         [&](const auto& paths) {
             return reasonPrefix + paths.handshakePath() + ": handshake socket path mismatch";
         }},
        {"empty handshake", [](const auto& paths) { writeText(paths.handshakePath(), ""); },
         [&](const auto& paths) {
             return reasonPrefix + paths.handshakePath() + ": invalid handshake size";
         }},
        {"oversized handshake",
         [](const auto& paths) { writeText(paths.handshakePath(), std::string(65537, ' ')); },
         [&](const auto& paths) {
             return reasonPrefix + paths.handshakePath() + ": invalid handshake size";
         }},
        {"handshake that is not JSON",
         [](const auto& paths) { writeText(paths.handshakePath(), "not json"); },
         [&](const auto& paths) {
             return reasonPrefix + paths.handshakePath() + ": invalid handshake JSON";
         }},
        {"lock with content", [](const auto& paths) { writeText(paths.sessionLockPath(), "x"); },
         [&](const auto& paths) {
             return reasonPrefix + paths.sessionLockPath() + ": session lock is not empty";
         }},
        {"lock readable by others", [](const auto& paths) { writeText(paths.sessionLockPath(), "", 0644); },
         [&](const auto& paths) {
             return reasonPrefix + paths.sessionLockPath() +
                    ": endpoint permissions are not 600: " + paths.sessionLockPath();
         }},
        {"a folder in place of the socket",
         [](const auto& paths) { ::mkdir(paths.socketPath().c_str(), 0700); },
         [&](const auto& paths) {
             return reasonPrefix + paths.socketPath() +
                    ": refusing unexpected endpoint type: " + paths.socketPath();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that a planted file can't affect the next one.
        SessionFixture fixture;
        fixture.prepareFolder();
        c.arrange(fixture.paths);
        EXPECT_EQ(fixture.startFailure(), c.failure(fixture.paths));
        // A refused start must not leave a socket behind. The folder planted in the last case is
        // excepted, since it was there before and has to survive.
        EXPECT_FALSE(exists(fixture.paths.socketPath()) &&
                     !std::filesystem::is_directory(fixture.paths.socketPath()));
    }
}

TEST(MCPLocalServerSession, ReapsAHandshakeOfTheLongestSizeAndOnlyOldTemporariesOfTheRightShape)
{
    SessionFixture fixture;
    fixture.prepareFolder();
    const std::string json = MCPBridgeHandshake{fixture.paths.socketPath(), "t"}.encoded();
    // Trailing blanks are valid JSON white space, so the file is padded to exactly 65536 bytes,
    // the largest accepted size, and still decodes.
    writeText(fixture.paths.handshakePath(), json + std::string(65536 - json.size(), ' '));
    // Four temporaries, of which one qualifies. At 23 hours the first is too young, and at 24
    // hours the second is just old enough. The third is old but has lowercase digits in its name,
    // and the fourth is old but readable by the group.
    const std::string young = makeTemporary(fixture.paths, "0A1B2C3D-0000-4000-8000-00000000000A", 23h);
    const std::string old = makeTemporary(fixture.paths, "0A1B2C3D-0000-4000-8000-00000000000B", 24h);
    const std::string lower = makeTemporary(fixture.paths, "0a1b2c3d-0000-4000-8000-00000000000c", 48h);
    const std::string shared =
        makeTemporary(fixture.paths, "0A1B2C3D-0000-4000-8000-00000000000D", 48h, 0640);

    EXPECT_EQ(MCPLocalServerSession::reapStale(fixture.paths), MCPEndpointReapResult::reaped);
    EXPECT_FALSE(exists(fixture.paths.handshakePath()));
    EXPECT_TRUE(exists(young));
    EXPECT_FALSE(exists(old));
    EXPECT_TRUE(exists(lower));
    EXPECT_TRUE(exists(shared));
    // The three temporaries that were kept don't count as something to reap, so a repeated call
    // reports nothing.
    EXPECT_EQ(MCPLocalServerSession::reapStale(fixture.paths), MCPEndpointReapResult::nothingToReap);
}

TEST(MCPLocalServerSession, AFailedPublishRollsTheStartBackSoARetryFindsTheLockFree)
{
    SessionFixture fixture;
    MCPLocalServerSession::Options options;
    // Fails the publish at its rename, as though another handshake were already in place. By then
    // the start has work to undo, which the rollback must do.
    options.handshakeSystemCalls.rename = [](int, const char*, int, const char*) {
        errno = EEXIST;
        return -1;
    };
    bool rolledBack = false;
    // Capturing the local by reference is fine because the rollback runs before start throws back
    // to this test.
    options.beforeRollback = [&] { rolledBack = true; };
    auto host = fixture.makeHost();
    try {
        MCPLocalServerSession::start(host, fixture.paths, options);
        ADD_FAILURE() << "the start survived a failed publish";
    } catch (const UnixSocketError& error) {
        EXPECT_EQ(error.operation(), "publish handshake");
    }
    EXPECT_TRUE(rolledBack);
    EXPECT_FALSE(host->isRunning());
    EXPECT_FALSE(exists(fixture.paths.socketPath()));
    // The retry uses the default system calls in the same folder, so it succeeds only if the lock
    // and the socket were given up.
    EXPECT_EQ(fixture.startFailure(), "started");
}

TEST(MCPLocalServerSession, ASessionReleasedWithoutStopStillTakesItsEndpointDown)
{
    SessionFixture fixture;
    MCPLocalServerSession::start(fixture.makeHost(), fixture.paths).reset();
    // Taking the endpoint down need not be complete when reset returns, so the files are polled
    // for up to ten seconds before they are checked.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         (exists(fixture.paths.socketPath()) || exists(fixture.paths.handshakePath())) &&
         std::chrono::steady_clock::now() < deadline;)
        std::this_thread::yield();
    EXPECT_FALSE(exists(fixture.paths.socketPath()));
    EXPECT_FALSE(exists(fixture.paths.handshakePath()));
    // The lock may be released later than the files disappear, so the start is retried too. A
    // successful try stops its own session, which leaves the lock free for the final check.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         fixture.startFailure() != "started" && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::yield();
    EXPECT_EQ(fixture.startFailure(), "started");
}
