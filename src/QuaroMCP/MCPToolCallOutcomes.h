#pragma once
// Building tool-call outcomes with normalised reason codes, and the raw values of their status.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuaroMCP/MCPAppAdapter.h"

namespace quaro::MCPToolCallOutcomes {

// The key under which a preflight rejection's reason travels in the tool result's _meta object.
inline constexpr const char* preflightReasonMetadataKey = "com.quaro.mcp/preflightReason";

MCPToolCallOutcome success(std::vector<MCPToolContent> content);
MCPToolCallOutcome started(std::vector<MCPToolContent> content,
                           std::optional<std::string_view> reason = std::nullopt);
MCPToolCallOutcome skipped(std::string_view reason, std::vector<MCPToolContent> content);
MCPToolCallOutcome failed(std::string_view reason, std::vector<MCPToolContent> content);

// Lowercases, turns every scalar other than a-z, 0-9, "-", "." and "_" into "-", keeps 64
// characters, and gives "unspecified" for nothing: "Disk Full!" becomes "disk-full-".
std::string normalizedReasonCode(std::string_view text);

// "success", "started", "skipped", "failed".
std::string_view toString(MCPToolCallOutcome::Status status);
std::optional<MCPToolCallOutcome::Status> parseStatus(std::string_view text);

} // namespace quaro::MCPToolCallOutcomes

namespace quaro::MCPToolCallOutcomes {

// A preflight rejection's reason as it reaches the client and the audit: lowercased when it is 1
// to 64 bytes of ASCII letters, digits, "-", "." and "_" beginning with a letter or digit;
// "unspecified" otherwise. Nothing is repaired: one bad character rejects the whole text.
std::string normalizedPreflightReason(std::string_view reason);

} // namespace quaro::MCPToolCallOutcomes
