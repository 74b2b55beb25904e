#pragma once
// The file-system side of the local MCP socket: the identity by which a socket file is known as
// ours, what lies at a socket path, the private parent folder, and the replaceable system calls
// the transport protects and checks its socket with.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <variant>

namespace quaro {

struct UnixSocketEndpointIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    static UnixSocketEndpointIdentity of(const struct stat& status) { return {status.st_dev, status.st_ino}; }
    bool matches(const struct stat& status) const
    {
        return status.st_dev == device && status.st_ino == inode;
    }
    bool operator==(const UnixSocketEndpointIdentity&) const = default;
};

// What lies at a socket path: nothing, a socket of ours nobody listens on, or one that answers.
struct UnixSocketEndpointState {
    enum class Kind { absent, stale, live };
    Kind kind = Kind::absent;
    UnixSocketEndpointIdentity identity;

    bool operator==(const UnixSocketEndpointState&) const = default;
};

struct UnixSocketSystemCalls {
    // Changes the permission bits of the path itself, never of what a final symbolic link names;
    // 0 on success, -1 with errno set.
    std::function<int(const std::string& path, mode_t mode)> setPermissions;
    // The user on the other end of a connected socket, or none when it cannot be read.
    std::function<std::optional<uid_t>(int fd)> peerUser;

    static const UnixSocketSystemCalls& live();
};

namespace PrivateEndpointDirectory {

// Makes sure the folder that will hold `path` exists, is a real folder reached without symbolic
// links and has permissions 0700. Throws UnixSocketSetupError or UnixSocketError.
void prepare(const std::string& path);

} // namespace PrivateEndpointDirectory

namespace UnixSocketEndpointProbe {

// Classifies the socket path; refuses anything but a socket of ours with one link. Throws
// UnixSocketSetupError or UnixSocketError.
UnixSocketEndpointState inspect(const std::string& path);
// Removes the socket at `path` only while it is still the one with `identity`.
void unlinkStale(const std::string& path, const UnixSocketEndpointIdentity& identity);

// The structure check of an existing socket: a socket, of the effective user, with one link.
void checkSocketStructure(const struct stat& status, const std::string& path);
// A zero byte gives invalidPath, more than the Linux limit pathTooLong.
void checkSocketPath(const std::string& path);

} // namespace UnixSocketEndpointProbe

} // namespace quaro
