/*
 * Fills the protocol's resource value from the four given fields; title and size have no parameter
 * here and stay unset, so clients do not see them.
 */
#include "QuaroMCP/MCPResourceDescriptor.h"

namespace quaro {

MCPResourceDescriptor::MCPResourceDescriptor(std::string uri, std::string name,
                                             std::optional<std::string> description,
                                             std::optional<std::string> mimeType)
{
    resource_.uri = std::move(uri);
    resource_.name = std::move(name);
    resource_.description = std::move(description);
    resource_.mimeType = std::move(mimeType);
}

} // namespace quaro
