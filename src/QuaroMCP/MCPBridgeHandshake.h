#pragma once
// The handshake file the bridge program reads: the socket's path and the session token, as one
// compact JSON object (its format, which the bridge reads too, is MCPBridgeHandshakeFormat). It
// is published owner-only through a temporary sibling renamed into place,
// so a reader never sees half a file and nothing is written through a link or into another's file.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "QuaroMCP/Transport/UnixSocketEndpoint.h"

namespace quaro {

// The calls that can fail late in a publish, replaceable so the failures can be provoked.
struct MCPBridgeHandshakeSystemCalls {
    // 0, or -1 with errno.
    std::function<int(int fd, struct stat* status)> statTemporary;
    std::function<int(int fd)> sync;
    std::function<int(int fromDirectory, const char* from, int toDirectory, const char* to)> rename;

    // Renames only when the target name is free, following no link.
    static const MCPBridgeHandshakeSystemCalls& live();
    // Renames over an existing target.
    static const MCPBridgeHandshakeSystemCalls& replacing();
};

struct MCPBridgeHandshakeOwnership {
    std::string path;
    UnixSocketEndpointIdentity identity;

    // Removes the file only while it is still the one published: a regular file of ours with one
    // link, permissions 0600 and this identity. Never fails.
    void removeIfMatching() const;
    bool operator==(const MCPBridgeHandshakeOwnership&) const = default;
};

struct MCPBridgeHandshake {
    std::string socketPath;
    std::string token;

    // Writes the file at `path`; throws UnixSocketSetupError or UnixSocketError naming the step.
    MCPBridgeHandshakeOwnership
    publish(const std::string& path,
            const MCPBridgeHandshakeSystemCalls& systemCalls = MCPBridgeHandshakeSystemCalls::live()) const;
    // The same, replacing any file in place.
    void write(const std::string& path) const;
    // Throws std::runtime_error when the file cannot be read or decoded.
    static MCPBridgeHandshake read(const std::string& path);

    // No spaces, no line breaks, no final newline, every "/" written as "\/".
    std::string encoded() const;
    // Both members must be strings; other members are ignored.
    static std::optional<MCPBridgeHandshake> decode(std::string_view bytes);

    bool operator==(const MCPBridgeHandshake&) const = default;
};

} // namespace quaro
