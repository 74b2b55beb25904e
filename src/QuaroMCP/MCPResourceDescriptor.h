#pragma once
// One readable resource as the host announces it, and the error an application's reader throws
// for a URI it does not serve.

#include <exception>
#include <optional>
#include <string>

#include "QuaroMCP/MCPProtocol.h"

namespace quaro {

struct MCPResourceDescriptor final {
public:
    MCPResourceDescriptor(std::string uri, std::string name,
                          std::optional<std::string> description = std::nullopt,
                          std::optional<std::string> mimeType = std::nullopt);

    const mcp::Resource& resource() const { return resource_; }
    bool operator==(const MCPResourceDescriptor&) const = default;

private:
    mcp::Resource resource_;
};

// Thrown by an application's resource reader; clients see it as "Resource not found".
class MCPResourceReadError final : public std::exception {
public:
    enum class Code { unknownResource };

    explicit MCPResourceReadError(Code code = Code::unknownResource) : code_(code) {}
    static MCPResourceReadError unknownResource() { return MCPResourceReadError(Code::unknownResource); }

    Code code() const { return code_; }
    const char* what() const noexcept override { return "unknownResource"; }
    bool operator==(const MCPResourceReadError&) const = default;

private:
    Code code_;
};

} // namespace quaro
