#pragma once
// The folder of the local MCP endpoint and the four files in it.

#include <string>

namespace quaro {

struct MCPLocalEndpointPaths {
    // Names the files; creates nothing on disk.
    explicit MCPLocalEndpointPaths(std::string applicationSupportDirectory);

    std::string applicationSupportDirectory;
    std::string socketPath() const { return in("mcp.sock"); }
    std::string handshakePath() const { return in("mcp-handshake.json"); }
    std::string sessionLockPath() const { return in(".mcp-session.lock"); }
    std::string auditLogPath() const { return in("mcp-audit.jsonl"); }

    bool operator==(const MCPLocalEndpointPaths&) const = default;

private:
    std::string in(const char* name) const;
};

} // namespace quaro
