/*
 * Exercises the handshake file through its whole life: publishing it exclusively, reading it back,
 * overwriting it and removing it again. Publishing returns an ownership object, and removal goes
 * through that object so that a file put there by someone else survives. Failures are provoked by
 * replacing single system calls, after which the folder is listed to show that no temporary was
 * left behind.
 */
#include "QuaroMCP/MCPBridgeHandshake.h"
#include "QuaroMCP/Transport/UnixSocketError.h"

#include "QuaroMCPTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace quaro;
using quaro::test::exists;
using quaro::test::modeOf;
using quaro::test::readText;
using quaro::test::TempFolder;
using quaro::test::writeText;

namespace {

const MCPBridgeHandshake handshake{"/run/state/mcp.sock", std::string(64, '0')};

// Hidden files are listed too, so a leftover temporary would show up. The names are sorted because
// directory iteration has no defined order.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Returns the text of the exception, so a test can compare the whole message; the fixed "no
// failure" makes a publish that wrongly succeeds show up in that comparison.
std::string failureOf(const std::function<void()>& publish)
{
    try {
        publish();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

} // namespace

TEST(MCPBridgeHandshake, PublishesOneCompactOwnerOnlyObject)
{
    TempFolder root;
    const std::string path = root / "state/mcp-handshake.json";
    const auto ownership = handshake.publish(path);
    // The exact bytes matter here: no blanks, socketPath before token, and slashes written as \/.
    EXPECT_EQ(readText(path),
              R"({"socketPath":"\/run\/state\/mcp.sock","token":")" + handshake.token + "\"}");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(root / "state"), 0700u);
    EXPECT_EQ(namesIn(root / "state"), std::vector<std::string>{"mcp-handshake.json"});
    EXPECT_EQ(MCPBridgeHandshake::read(path), handshake);
    // Decoding is looser than encoding: the keys may come in another order and an unknown key is
    // ignored, but a missing token gives no handshake.
    EXPECT_EQ(MCPBridgeHandshake::decode(R"({"token":"t","socketPath":"/s","other":1})"),
              (MCPBridgeHandshake{"/s", "t"}));
    EXPECT_EQ(MCPBridgeHandshake::decode(R"({"socketPath":"/s"})"), std::nullopt);
    // Nested as deep as the limit allows, and one level more.
    const auto nested = [](std::size_t levels) {
        // The enclosing object counts as a level, so 63 arrays make 64 levels and are accepted,
        // while 64 arrays make 65 and are refused.
        return R"({"socketPath":"/s","token":"t","x":)" + std::string(levels, '[') +
               std::string(levels, ']') + "}";
    };
    EXPECT_EQ(MCPBridgeHandshake::decode(nested(63)), (MCPBridgeHandshake{"/s", "t"}));
    EXPECT_EQ(MCPBridgeHandshake::decode(nested(64)), std::nullopt);
    ownership.removeIfMatching();
    EXPECT_FALSE(exists(path));
}

TEST(MCPBridgeHandshake, AFileInPlaceStopsAnExclusivePublishButIsReplacedByAWrite)
{
    TempFolder root;
    const std::string path = root / "state/mcp-handshake.json";
    // The returned ownership is dropped at once, yet the file stays: only an explicit
    // removeIfMatching takes it away.
    handshake.publish(path);
    const MCPBridgeHandshake other{"/other.sock", "t"};
    EXPECT_EQ(failureOf([&] { other.publish(path); }), "publish handshake failed: errno 17 (File exists)");
    EXPECT_EQ(MCPBridgeHandshake::read(path), handshake);
    // The publish that lost must also have cleared away its own temporary.
    EXPECT_EQ(namesIn(root / "state"), std::vector<std::string>{"mcp-handshake.json"});
    other.write(path);
    EXPECT_EQ(MCPBridgeHandshake::read(path), other);
}

TEST(MCPBridgeHandshake, FailuresLateInAPublishLeaveNoFileBehind)
{
    TempFolder root;
    const std::string path = root / "state/mcp-handshake.json";
    MCPBridgeHandshakeSystemCalls failingSync = MCPBridgeHandshakeSystemCalls::live();
    failingSync.sync = [](int) {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(failureOf([&] { handshake.publish(path, failingSync); }),
              "fsync handshake failed: errno 5 (Input/output error)");
    EXPECT_TRUE(namesIn(root / "state").empty());

    MCPBridgeHandshakeSystemCalls looseStat = MCPBridgeHandshakeSystemCalls::live();
    // The real fstat result is kept but for added read bits for group and others, so a file of
    // mode 0600 is reported as 0644 and the publish must give up.
    looseStat.statTemporary = [](int fd, struct stat* status) {
        const int result = ::fstat(fd, status);
        status->st_mode |= 0044;
        return result;
    };
    EXPECT_EQ(failureOf([&] { handshake.publish(path, looseStat); }),
              "endpoint changed while being secured: " + path);
    EXPECT_TRUE(namesIn(root / "state").empty());
}

TEST(MCPBridgeHandshake, RemovesOnlyTheFileItPublished)
{
    TempFolder root;
    const std::string path = root / "state/mcp-handshake.json";
    const auto replaced = handshake.publish(path);
    // Another process renames its own file over ours: a file of another inode.
    writeText(root / "state/theirs", "someone else's");
    ASSERT_EQ(::rename((root / "state/theirs").c_str(), path.c_str()), 0);
    replaced.removeIfMatching();
    EXPECT_EQ(readText(path), "someone else's");

    ASSERT_EQ(::unlink(path.c_str()), 0);
    const auto loosened = handshake.publish(path);
    // The inode is still the published one, but the changed mode is enough for the file to no
    // longer match, so it is left alone.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    loosened.removeIfMatching();
    EXPECT_TRUE(exists(path));
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // With no file at the path, removal does nothing and does not throw.
    loosened.removeIfMatching();
    EXPECT_FALSE(exists(path));
}
