#pragma once
// One tool as the host announces it to clients, together with its tier.

#include <optional>
#include <string>

#include "QuaroMCP/MCPProtocol.h"
#include "QuaroMCP/ToolTier.h"

namespace quaro {

struct MCPToolDescriptor final {
public:
    // Closes the input schema's object schemas and derives the annotations from the tier: a
    // read tool is always read-only and never destructive, a destructive one always destructive.
    MCPToolDescriptor(std::string name, std::string description, mcp::JSON inputSchema, ToolTier tier,
                      std::optional<std::string> title = std::nullopt,
                      std::optional<bool> idempotentHint = std::nullopt,
                      std::optional<bool> destructiveHint = std::nullopt,
                      std::optional<bool> openWorldHint = std::nullopt);

    const mcp::Tool& tool() const { return tool_; }
    ToolTier tier() const { return tier_; }
    bool operator==(const MCPToolDescriptor&) const = default;

private:
    mcp::Tool tool_;
    ToolTier tier_;
};

} // namespace quaro
