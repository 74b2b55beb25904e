#pragma once
// Thrown by an adapter's preparation to refuse a tool call for a business reason.

#include <exception>
#include <string>
#include <string_view>

namespace quaro {

class MCPPreflightRejection final : public std::exception {
public:
    // The key under which the reason travels in the tool result's _meta object.
    static constexpr const char* reasonMetadataKey = "com.quaro.mcp/preflightReason";

    // Kept lowercased when it is 1 to 64 bytes of ASCII letters, digits, "-", "." and "_",
    // beginning with a letter or digit; anything else becomes "unspecified".
    explicit MCPPreflightRejection(std::string_view reason);

    const std::string& reason() const { return reason_; }
    const char* what() const noexcept override { return reason_.c_str(); }
    bool operator==(const MCPPreflightRejection& other) const { return reason_ == other.reason_; }

private:
    std::string reason_;
};

} // namespace quaro
