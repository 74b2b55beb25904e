/*
 * Builds the transport's exceptions through named factories. Each factory composes the full
 * message at once and stores it beside the kind and details, so what() only returns a pointer to
 * finished text and can be noexcept. Callers can branch on kind() instead of parsing the message.
 */
#include "QuaroMCP/Transport/UnixSocketError.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace quaro {

UnixSocketError::UnixSocketError(Kind kind, std::string operation, int code, std::string path,
                                 std::string text)
    : kind_(kind), operation_(std::move(operation)), code_(code), path_(std::move(path)),
      text_(std::move(text))
{
}

// The code is passed in rather than read from errno here, so a caller can save it before cleanup
// calls change it. For example, "accept" with code 24 gives "accept failed: errno 24" followed by
// the system's text in brackets.
UnixSocketError UnixSocketError::systemCall(std::string operation, int code)
{
    // Composed before operation is moved into the exception; afterwards its contents could no
    // longer be relied on.
    std::string text =
        operation + " failed: errno " + std::to_string(code) + " (" + std::strerror(code) + ")";
    return UnixSocketError(Kind::systemCall, std::move(operation), code, {}, std::move(text));
}

UnixSocketError UnixSocketError::pathTooLong(std::string path, std::size_t max)
{
    // The size counts bytes, not characters, because the socket address is limited in bytes.
    std::string text =
        "socket path too long (" + std::to_string(path.size()) + " > " + std::to_string(max) + "): " + path;
    return UnixSocketError(Kind::pathTooLong, {}, 0, std::move(path), std::move(text));
}

UnixSocketError UnixSocketError::notConnected()
{
    return UnixSocketError(Kind::notConnected, {}, 0, {}, "no client connected");
}

UnixSocketSetupError::UnixSocketSetupError(Kind kind, std::string path, mode_t expected, std::string text)
    : kind_(kind), path_(std::move(path)), expected_(expected), text_(std::move(text))
{
}

namespace {

// Octal digits without a leading zero: 0700 becomes "700".
std::string octal(mode_t mode)
{
    // A 32-bit value needs at most 11 octal digits, so 16 bytes hold it with its terminator.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%o", static_cast<unsigned>(mode));
    return buffer;
}

} // namespace

// Shared by the refusals whose message is a fixed prefix and the path. The expected mode is 0 for
// these, as it has meaning only for unexpectedPermissions.
UnixSocketSetupError UnixSocketSetupError::withPath(Kind kind, const char* prefix, std::string path)
{
    std::string text = prefix + path;
    return UnixSocketSetupError(kind, std::move(path), 0, std::move(text));
}

UnixSocketSetupError UnixSocketSetupError::invalidPath(std::string path)
{
    return withPath(Kind::invalidPath,
                    "endpoint must have a canonical absolute path and private parent: ", std::move(path));
}

UnixSocketSetupError UnixSocketSetupError::unexpectedEndpointType(std::string path)
{
    return withPath(Kind::unexpectedEndpointType, "refusing unexpected endpoint type: ", std::move(path));
}

UnixSocketSetupError UnixSocketSetupError::unexpectedEndpointOwner(std::string path)
{
    return withPath(Kind::unexpectedEndpointOwner,
                    "refusing endpoint owned by another user: ", std::move(path));
}

UnixSocketSetupError UnixSocketSetupError::unexpectedLinkCount(std::string path)
{
    return withPath(Kind::unexpectedLinkCount, "refusing multiply-linked endpoint: ", std::move(path));
}

UnixSocketSetupError UnixSocketSetupError::endpointChanged(std::string path)
{
    return withPath(Kind::endpointChanged, "endpoint changed while being secured: ", std::move(path));
}

UnixSocketSetupError UnixSocketSetupError::endpointBusy(std::string path)
{
    return withPath(Kind::endpointBusy, "endpoint is already live: ", std::move(path));
}

UnixSocketSetupError UnixSocketSetupError::unexpectedPermissions(std::string path, mode_t expected)
{
    // The mode goes both into the text and into expected(), so a caller can read the wanted
    // permissions as a number.
    std::string text = "endpoint permissions are not " + octal(expected) + ": " + path;
    return UnixSocketSetupError(Kind::unexpectedPermissions, std::move(path), expected, std::move(text));
}

// This and the three factories below report calls made in the wrong state, not a bad file, so
// their path stays empty.
UnixSocketSetupError UnixSocketSetupError::alreadyConnected()
{
    return UnixSocketSetupError(Kind::alreadyConnected, {}, 0, "socket transport is already connected");
}

UnixSocketSetupError UnixSocketSetupError::acceptAlreadyPending()
{
    return UnixSocketSetupError(Kind::acceptAlreadyPending, {}, 0,
                                "another socket accept is already pending");
}

UnixSocketSetupError UnixSocketSetupError::connectionStillActive()
{
    return UnixSocketSetupError(Kind::connectionStillActive, {}, 0,
                                "the previous socket connection is still active");
}

UnixSocketSetupError UnixSocketSetupError::receiveAlreadyStarted()
{
    return UnixSocketSetupError(Kind::receiveAlreadyStarted, {}, 0,
                                "the socket receive stream was already created");
}

} // namespace quaro
