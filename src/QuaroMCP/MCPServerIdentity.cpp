/*
 * Builds the identity a server announces. The version is checked first, and a bad one comes back
 * as an error value instead of an exception; the product then selects the fixed name and title.
 * One product's name can be replaced at build time through TARVO_BUNDLE_ID.
 */
#include "QuaroMCP/MCPServerIdentity.h"

#include <algorithm>

namespace quaro {

namespace {

#ifdef TARVO_BUNDLE_ID
constexpr const char* tarvoBundleIdentifier = TARVO_BUNDLE_ID;
#else
constexpr const char* tarvoBundleIdentifier = "com.quaro.tarvo";
#endif

} // namespace

std::expected<MCPServerIdentity, MCPServerIdentityError> MCPServerIdentity::make(QuaroProduct product,
                                                                                 std::string version)
{
    if (version.empty() || version.size() > 128)
        return std::unexpected(MCPServerIdentityError::invalidVersion);
    const bool visibleASCII = std::ranges::all_of(version, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // The range leaves out the space (0x20), so "1.0-beta" passes and "1.0 beta" fails.
        return byte >= 0x21 && byte <= 0x7E;
    });
    if (!visibleASCII)
        return std::unexpected(MCPServerIdentityError::invalidVersion);
    switch (product) {
    case QuaroProduct::tarvo:
        return MCPServerIdentity{tarvoBundleIdentifier, "Quaro Select", std::move(version)};
    case QuaroProduct::vesk:
        return MCPServerIdentity{"com.quaro.vesk", "Quaro Photo", std::move(version)};
    }
    return std::unexpected(MCPServerIdentityError::invalidVersion);
}

} // namespace quaro
