#pragma once
// The Unix-domain address of a socket path already checked against the length limit.

#include <cstring>
#include <string>
#include <sys/un.h>

#include "QuaroMCP/Transport/UnixSocketPathLimit.h"

namespace quaro {

static_assert(sizeof(sockaddr_un{}.sun_path) == unixSocketPathMaximumBytes + 1);

// Zeroed, family AF_UNIX, the path with its terminating zero. Throws UnixSocketError::pathTooLong
// or UnixSocketSetupError::invalidPath for a path the address cannot hold.
sockaddr_un unixSocketAddress(const std::string& path);

} // namespace quaro
