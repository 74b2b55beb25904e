#pragma once
// The resources of one prepared server: listed in the order given, checked by exact URI.

#include <string>
#include <unordered_set>
#include <vector>

#include "QuaroMCP/MCPResourceDescriptor.h"

namespace quaro {

class ResourceRegistry final {
public:
    ResourceRegistry() = default;
    explicit ResourceRegistry(std::vector<MCPResourceDescriptor> descriptors);

    std::vector<mcp::Resource> resources() const;
    const std::vector<MCPResourceDescriptor>& descriptors() const { return descriptors_; }
    // Case-sensitive, byte-exact membership.
    bool contains(const std::string& uri) const { return uris_.contains(uri); }
    const std::unordered_set<std::string>& uris() const { return uris_; }

private:
    std::vector<MCPResourceDescriptor> descriptors_;
    std::unordered_set<std::string> uris_;
};

} // namespace quaro
