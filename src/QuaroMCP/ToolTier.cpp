/*
 * Turns tiers into text and back; parsing compares the input with toString of each listed tier, so
 * both directions share one spelling.
 */
#include "QuaroMCP/ToolTier.h"

namespace quaro {

std::string_view toString(ToolTier tier)
{
    switch (tier) {
    case ToolTier::read:
        return "read";
    case ToolTier::write:
        return "write";
    case ToolTier::destructive:
        return "destructive";
    }
    // Reached only by a value outside the enumerators.
    return "read";
}

std::optional<ToolTier> parseToolTier(std::string_view text)
{
    for (ToolTier tier : allToolTiers) {
        if (toString(tier) == text)
            return tier;
    }
    return std::nullopt;
}

} // namespace quaro
