#pragma once
// How an executed tool call ended, as the adapter reports it to the host.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuaroMCP/MCPProtocol.h"

namespace quaro {

struct MCPToolCallOutcome {
    enum class Status { success, started, skipped, failed };

    Status status = Status::success;
    std::vector<MCPToolContent> content;
    std::optional<std::string> reason;

    static MCPToolCallOutcome success(std::vector<MCPToolContent> content);
    static MCPToolCallOutcome started(std::vector<MCPToolContent> content,
                                      std::optional<std::string_view> reason = std::nullopt);
    static MCPToolCallOutcome skipped(std::string_view reason, std::vector<MCPToolContent> content);
    static MCPToolCallOutcome failed(std::string_view reason, std::vector<MCPToolContent> content);

    // Lowercases, turns every scalar other than a-z, 0-9, "-", "." and "_" into "-", keeps 64
    // characters, and gives "unspecified" for nothing: "Disk Full!" becomes "disk-full-".
    static std::string normalizedReasonCode(std::string_view text);

    bool operator==(const MCPToolCallOutcome&) const = default;
};

std::string_view rawValue(MCPToolCallOutcome::Status status);
std::optional<MCPToolCallOutcome::Status> outcomeStatusFromRaw(std::string_view raw);

} // namespace quaro
