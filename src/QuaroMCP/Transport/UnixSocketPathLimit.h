#pragma once
// The longest socket path a Unix-domain address holds on Linux: the 108-byte path field less its
// terminating zero. The transport, the endpoint probe and the bridge all refuse longer paths.
// Header-only, so the bridge can share it without linking anything of the host.

#include <cstddef>

namespace quaro {

inline constexpr std::size_t unixSocketPathMaximumBytes = 107;

} // namespace quaro
