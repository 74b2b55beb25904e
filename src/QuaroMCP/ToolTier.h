#pragma once
// The risk tier of an MCP tool, which decides the consent it needs.

#include <array>
#include <optional>
#include <string_view>

namespace quaro {

enum class ToolTier { read, write, destructive };

inline constexpr std::array<ToolTier, 3> allToolTiers{ToolTier::read, ToolTier::write, ToolTier::destructive};

// "read", "write", "destructive".
std::string_view toString(ToolTier tier);
// The tier of one of those three strings; any other text has none.
std::optional<ToolTier> parseToolTier(std::string_view text);

} // namespace quaro
