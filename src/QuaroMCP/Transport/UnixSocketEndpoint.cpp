/*
 * Decides whether a socket path is free, abandoned or in use, and prepares its parent folder.
 * inspect() looks at the file without following a final link, tries to connect to it, and looks
 * again before calling it stale. The device and inode it returns are handed to unlinkStale(),
 * which compares them once more before removing the file. The path checks here also guard the
 * building of the socket address.
 */
#include "QuaroMCP/Transport/UnixSocketEndpoint.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "QuaroMCP/PrivateFileSystem.h"
#include "QuaroMCP/Transport/UnixSocketAddress.h"
#include "QuaroMCP/Transport/UnixSocketError.h"

namespace quaro {

namespace {

int liveSetPermissions(const std::string& path, mode_t mode)
{
    // fchmod on a socket descriptor does not reach the bound file on Linux: change the path.
    return ::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW);
}

std::optional<uid_t> livePeerUser(int fd)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    // The kernel reports the peer's credentials, so the client sends nothing for this.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

// lstat describes a symbolic link itself, so a link at the path is later refused as a non-socket.
// A missing file is reported through the flag with a zeroed status; other errors throw.
struct stat linkStatusOrThrow(const std::string& path, const char* operation, bool& missing)
{
    struct stat status {};
    missing = false;
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            missing = true;
            return status;
        }
        throw UnixSocketError::systemCall(operation, errno);
    }
    return status;
}

} // namespace

const UnixSocketSystemCalls& UnixSocketSystemCalls::live()
{
    static const UnixSocketSystemCalls calls{liveSetPermissions, livePeerUser};
    return calls;
}

void PrivateEndpointDirectory::prepare(const std::string& path)
{
    const auto prepared = PrivateFileSystem::preparePrivateParentDirectory(path);
    if (prepared)
        return;
    using Kind = PrivateFileSystem::PrivateDirectoryFailure::Kind;
    const auto& failure = prepared.error();
    // Translates each file-system failure into the transport's own error types, keeping the
    // failing path, or the step and errno.
    switch (failure.kind) {
    case Kind::invalidPath:
        throw UnixSocketSetupError::invalidPath(failure.path);
    case Kind::systemCall:
        throw UnixSocketError::systemCall(failure.step, failure.code);
    case Kind::notADirectory:
        throw UnixSocketSetupError::unexpectedEndpointType(failure.path);
    case Kind::unexpectedPermissions:
        throw UnixSocketSetupError::unexpectedPermissions(failure.path, 0700);
    case Kind::changed:
        throw UnixSocketSetupError::endpointChanged(failure.path);
    }
    // A kind not listed above is refused as an invalid path, so prepare() returns normally only on
    // success.
    throw UnixSocketSetupError::invalidPath(path);
}

void UnixSocketEndpointProbe::checkSocketStructure(const struct stat& status, const std::string& path)
{
    if (!S_ISSOCK(status.st_mode))
        throw UnixSocketSetupError::unexpectedEndpointType(path);
    if (status.st_uid != ::geteuid())
        throw UnixSocketSetupError::unexpectedEndpointOwner(path);
    // A second hard link would leave the socket reachable under another name after this one is
    // removed.
    if (status.st_nlink != 1)
        throw UnixSocketSetupError::unexpectedLinkCount(path);
}

void UnixSocketEndpointProbe::checkSocketPath(const std::string& path)
{
    // A C string ends at the first zero byte, so system calls would see a shorter path than the
    // one checked.
    if (path.find('\0') != std::string::npos)
        throw UnixSocketSetupError::invalidPath(path);
    // The limit is one less than the size of sun_path: with its 108 bytes on Linux, 107 bytes of
    // path leave room for the terminating zero.
    if (path.size() > unixSocketPathMaximumBytes)
        throw UnixSocketError::pathTooLong(path, unixSocketPathMaximumBytes);
}

UnixSocketEndpointState UnixSocketEndpointProbe::inspect(const std::string& path)
{
    bool missing = false;
    const struct stat first = linkStatusOrThrow(path, "lstat socket", missing);
    if (missing)
        return {};
    checkSocketStructure(first, path);
    const auto identity = UnixSocketEndpointIdentity::of(first);
    const sockaddr_un address = unixSocketAddress(path);

    PrivateFileSystem::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe)
        throw UnixSocketError::systemCall("socket probe", errno);
    // Without O_NONBLOCK, connect could wait on a listener whose backlog is full.
    const int flags = ::fcntl(probe.get(), F_GETFL);
    if (flags < 0 || ::fcntl(probe.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        throw UnixSocketError::systemCall("make socket probe nonblocking", errno);

    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return {UnixSocketEndpointState::Kind::live, identity};
    const int error = errno;
    // EAGAIN from a Unix socket means the listener's backlog is full, so somebody is listening and
    // the socket counts as live.
    if (error == EAGAIN || error == EINPROGRESS || error == EALREADY)
        return {UnixSocketEndpointState::Kind::live, identity};
    // Only these two errors suggest that nobody listens; others, such as EACCES, say nothing about
    // it and must not lead to removal.
    if (error != ENOENT && error != ECONNREFUSED)
        throw UnixSocketError::systemCall("connect socket probe", error);

    // The file may have been replaced or removed during the connect, so stale is reported only if
    // the same inode is still there.
    const struct stat again = linkStatusOrThrow(path, "re-lstat socket", missing);
    if (missing)
        return {};
    checkSocketStructure(again, path);
    if (!identity.matches(again))
        throw UnixSocketSetupError::endpointChanged(path);
    return {UnixSocketEndpointState::Kind::stale, identity};
}

void UnixSocketEndpointProbe::unlinkStale(const std::string& path, const UnixSocketEndpointIdentity& identity)
{
    bool missing = false;
    const struct stat status = linkStatusOrThrow(path, "re-lstat stale socket", missing);
    // Already gone is the wanted result, so it is no error.
    if (missing)
        return;
    checkSocketStructure(status, path);
    if (!identity.matches(status))
        throw UnixSocketSetupError::endpointChanged(path);
    if (::unlink(path.c_str()) != 0)
        throw UnixSocketError::systemCall("unlink stale socket", errno);
}

} // namespace quaro

namespace quaro {

sockaddr_un unixSocketAddress(const std::string& path)
{
    UnixSocketEndpointProbe::checkSocketPath(path);
    // Zero initialisation supplies the terminator, since memcpy copies only the path's own bytes.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

} // namespace quaro
