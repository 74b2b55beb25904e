#pragma once
// The name, title and version an MCP server announces, built for one of the maker's products.

#include <expected>
#include <string>

namespace quaro {

enum class QuaroProduct { tarvo, vesk };

enum class MCPServerIdentityError { invalidVersion };

struct MCPServerIdentity {
    std::string name;
    std::string title;
    std::string version;

    // The version must be 1 to 128 visible ASCII characters (0x21 to 0x7E); it is kept as given.
    static std::expected<MCPServerIdentity, MCPServerIdentityError> make(QuaroProduct product,
                                                                         std::string version);
    bool operator==(const MCPServerIdentity&) const = default;
};

} // namespace quaro
