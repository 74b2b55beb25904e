/*
 * Stores the tool descriptors in a vector and maps each name to a position in it, so listings keep
 * the given order and lookups hash the name.
 */
#include "QuaroMCP/ToolRegistry.h"

namespace quaro {

ToolRegistry::ToolRegistry(std::vector<MCPToolDescriptor> descriptors) : descriptors_(std::move(descriptors))
{
    byName_.reserve(descriptors_.size());
    // try_emplace leaves an existing key alone: names a, b, a give a=0 and b=1.
    for (std::size_t index = 0; index < descriptors_.size(); ++index)
        byName_.try_emplace(descriptors_[index].tool().name, index);
}

std::vector<mcp::Tool> ToolRegistry::tools() const
{
    std::vector<mcp::Tool> tools;
    tools.reserve(descriptors_.size());
    for (const MCPToolDescriptor& descriptor : descriptors_)
        tools.push_back(descriptor.tool());
    return tools;
}

// The pointer refers into this registry's own vector, so it must not outlive the registry.
const MCPToolDescriptor* ToolRegistry::descriptor(const std::string& name) const
{
    const auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : &descriptors_[found->second];
}

std::optional<ToolTier> ToolRegistry::tier(const std::string& name) const
{
    const MCPToolDescriptor* found = descriptor(name);
    return found ? std::optional(found->tier()) : std::nullopt;
}

} // namespace quaro
