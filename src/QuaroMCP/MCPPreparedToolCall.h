#pragma once
// What an application's adapter hands back when it prepares a tool call, and the error the
// default execution throws for a prepared call whose context nobody re-checks.

#include <exception>
#include <optional>
#include <string>

#include "QuaroMCP/MCPProtocol.h"

namespace quaro {

struct MCPPreparedToolCall {
    mcp::JSONObject arguments;
    // One cleaned line (at most 512 scalars; "Summary unavailable." when nothing is left).
    std::string summary;
    std::optional<mcp::JSON> context;

    MCPPreparedToolCall(mcp::JSONObject arguments, const std::string& summary,
                        std::optional<mcp::JSON> context = std::nullopt);
    bool operator==(const MCPPreparedToolCall&) const = default;
};

class MCPPreparedToolCallError final : public std::exception {
public:
    enum class Code { unhandledContext };

    explicit MCPPreparedToolCallError(Code code = Code::unhandledContext) : code_(code) {}
    Code code() const { return code_; }
    const char* what() const noexcept override
    {
        return "The adapter did not revalidate the prepared app state.";
    }
    bool operator==(const MCPPreparedToolCallError&) const = default;

private:
    Code code_;
};

} // namespace quaro
