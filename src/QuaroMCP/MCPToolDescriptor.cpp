/*
 * Builds the published description of a tool from its tier and optional hints. The tier decides
 * first, and a hint counts only where the tier leaves room for it.
 */
#include "QuaroMCP/MCPToolDescriptor.h"

#include "QuaroMCP/MCPInputSchemaValidator.h"

namespace quaro {

MCPToolDescriptor::MCPToolDescriptor(std::string name, std::string description, mcp::JSON inputSchema,
                                     ToolTier tier, std::optional<std::string> title,
                                     std::optional<bool> idempotentHint, std::optional<bool> destructiveHint,
                                     std::optional<bool> openWorldHint)
    : tier_(tier)
{
    mcp::ToolAnnotations annotations;
    annotations.title = std::move(title);
    annotations.readOnlyHint = tier == ToolTier::read;
    // A read tool ignores both hints, a write tool without a destructive hint publishes false, and
    // a destructive tool publishes true even when the hint says false.
    switch (tier) {
    case ToolTier::read:
        annotations.destructiveHint = false;
        break;
    case ToolTier::write:
        annotations.destructiveHint = destructiveHint.value_or(false);
        annotations.idempotentHint = idempotentHint;
        break;
    case ToolTier::destructive:
        annotations.destructiveHint = true;
        annotations.idempotentHint = idempotentHint;
        break;
    }
    annotations.openWorldHint = openWorldHint.value_or(false);

    tool_.name = std::move(name);
    tool_.description = std::move(description);
    // The stored schema is the closed form, and callTool validates arguments against the
    // descriptor's schema.
    tool_.inputSchema = MCPInputSchemaValidator::closingPublishedObjectSchemas(inputSchema);
    tool_.annotations = std::move(annotations);
}

} // namespace quaro
