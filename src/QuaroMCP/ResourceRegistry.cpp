/*
 * Keeps the descriptors in their given order beside a set of their URIs, so a URI given twice is
 * listed twice but stored once for membership tests.
 */
#include "QuaroMCP/ResourceRegistry.h"

namespace quaro {

ResourceRegistry::ResourceRegistry(std::vector<MCPResourceDescriptor> descriptors)
    : descriptors_(std::move(descriptors))
{
    for (const MCPResourceDescriptor& descriptor : descriptors_)
        uris_.insert(descriptor.resource().uri);
}

std::vector<mcp::Resource> ResourceRegistry::resources() const
{
    std::vector<mcp::Resource> resources;
    resources.reserve(descriptors_.size());
    for (const MCPResourceDescriptor& descriptor : descriptors_)
        resources.push_back(descriptor.resource());
    return resources;
}

} // namespace quaro
