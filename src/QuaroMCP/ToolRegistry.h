#pragma once
// The tools of one prepared server: listed in the order given, looked up by name.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "QuaroMCP/MCPToolDescriptor.h"

namespace quaro {

class ToolRegistry final {
public:
    ToolRegistry() = default;
    // For a name given more than once, lookups answer with the first descriptor; the listing
    // keeps every one.
    explicit ToolRegistry(std::vector<MCPToolDescriptor> descriptors);

    std::vector<mcp::Tool> tools() const;
    const std::vector<MCPToolDescriptor>& descriptors() const { return descriptors_; }
    const MCPToolDescriptor* descriptor(const std::string& name) const;
    std::optional<ToolTier> tier(const std::string& name) const;
    bool contains(const std::string& name) const { return byName_.contains(name); }

private:
    std::vector<MCPToolDescriptor> descriptors_;
    std::unordered_map<std::string, std::size_t> byName_;
};

} // namespace quaro
