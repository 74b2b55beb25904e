/*
 * Runs one server session over an endpoint folder, from taking the lock to the final teardown.
 * start() acquires the session lock, lets the reaper clear leftovers, starts the host on a new
 * transport and publishes the handshake; a failure in the last two steps stops the host and
 * disconnects the transport. stop() and the destructor withdraw the handshake first and let the
 * lock go last, so teardown is over before another server can take the folder. The file helpers
 * look at a file, act on it through a descriptor or a second look, and compare identities, because
 * a path can come to name a different file between two calls.
 */
#include "QuaroMCP/MCPLocalServerSession.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "QuaroMCP/MCPServerHost.h"
#include "QuaroMCP/NamedThread.h"
#include "QuaroMCP/PrivateFileSystem.h"
#include "QuaroMCP/Transport/SessionToken.h"
#include "QuaroMCP/Transport/UnixSocketError.h"

namespace quaro {

namespace fs = PrivateFileSystem;

namespace {

// Inclusive, and shared by the handshake and its temporaries: 65536 bytes pass, 65537 do not.
constexpr off_t maximumHandshakeBytes = 65536;
constexpr auto temporaryMinimumAge = std::chrono::seconds(86400);
constexpr int lockOpenRounds = 4;

// Runs `body`; a failure that is not already an endpoint error becomes an unsafe endpoint at
// `path` with the failure's text as the reason.
template <typename Body> auto asEndpointFailure(const std::string& path, Body&& body)
{
    try {
        return body();
    } catch (const MCPLocalEndpointError&) {
        // MCPLocalEndpointError is itself a std::exception, so it has to be caught first.
        // Otherwise a busy lock would be rewrapped as unsafeEndpoint, and reapStale() could no
        // longer tell it apart.
        throw;
    } catch (const std::exception& error) {
        throw MCPLocalEndpointError::unsafeEndpoint(path, error.what());
    }
}

// Being [[noreturn]], it lets callers dereference their result straight after the failure check,
// without an else branch.
[[noreturn]] void failStep(const char* step, int code)
{
    throw UnixSocketError::systemCall(step, code);
}

// The lock file must be an empty, private regular file with permissions 0600.
void checkLockStatus(const struct stat& status, const std::string& path)
{
    if (!S_ISREG(status.st_mode))
        throw UnixSocketSetupError::unexpectedEndpointType(path);
    if (status.st_uid != ::geteuid())
        throw UnixSocketSetupError::unexpectedEndpointOwner(path);
    // A second hard link makes the count 2 and a file already unlinked has 0; both are refused.
    if (status.st_nlink != 1)
        throw UnixSocketSetupError::unexpectedLinkCount(path);
    // The permission bits must match exactly: 0640 is refused for being wider, and 0400 for being
    // narrower.
    if ((status.st_mode & 0777) != 0600)
        throw UnixSocketSetupError::unexpectedPermissions(path, 0600);
    if (status.st_size != 0)
        throw MCPLocalEndpointError::unsafeEndpoint(path, "session lock is not empty");
}

// Applied to the lstat result, to the opened descriptor and again before removal, so that every
// look at the handshake follows the same rules.
void checkHandshakeStatus(const struct stat& status, const std::string& path)
{
    if (!S_ISREG(status.st_mode))
        throw UnixSocketSetupError::unexpectedEndpointType(path);
    if (status.st_uid != ::geteuid())
        throw UnixSocketSetupError::unexpectedEndpointOwner(path);
    if (status.st_nlink != 1)
        throw UnixSocketSetupError::unexpectedLinkCount(path);
    // This bound also limits the later read, which asks for st_size bytes and so for 1 to 65536 of
    // them.
    if (status.st_size < 1 || status.st_size > maximumHandshakeBytes)
        throw MCPLocalEndpointError::unsafeEndpoint(path, "invalid handshake size");
}

// The handshake's identity, or none when there is no handshake.
std::optional<UnixSocketEndpointIdentity> inspectHandshake(const std::string& path,
                                                           const std::string& socketPath)
{
    struct stat status {};
    // lstat reports on a symbolic link itself, so a link fails the regular-file check instead of
    // being followed. Only ENOENT means that there is no handshake; other errors stop the reaping.
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        failStep("lstat handshake", errno);
    }
    checkHandshakeStatus(status, path);
    // A file that disappears after the lstat makes this open fail, and that is thrown as an error,
    // not reported as an absent handshake.
    auto opened = fs::openNoFollowAnywhere(path, O_RDONLY);
    if (!opened)
        failStep("open handshake", opened.error());
    // The opened file need not be the one lstat saw, so the descriptor is checked afresh and its
    // identity compared with the first look. From here on only the descriptor is used.
    const auto described = fs::statOf(opened->get());
    if (!described)
        failStep("fstat handshake", described.error());
    checkHandshakeStatus(*described, path);
    if (!fs::sameIdentity(status, *described))
        throw UnixSocketSetupError::endpointChanged(path);
    const auto bytes = fs::readUpTo(opened->get(), static_cast<std::size_t>(described->st_size));
    if (!bytes)
        failStep("read handshake", bytes.error());
    // Fewer bytes than fstat announced means that the file shrank before it was read.
    if (bytes->size() != static_cast<std::size_t>(described->st_size))
        throw MCPLocalEndpointError::unsafeEndpoint(path, "handshake length changed");
    const auto handshake = MCPBridgeHandshake::decode(*bytes);
    if (!handshake)
        throw MCPLocalEndpointError::unsafeEndpoint(path, "invalid handshake JSON");
    // A well-formed handshake that names another socket stops the reaping before anything is
    // removed.
    if (handshake->socketPath != socketPath)
        throw MCPLocalEndpointError::unsafeEndpoint(path, "handshake socket path mismatch");
    return UnixSocketEndpointIdentity::of(*described);
}

// unlink works by name, so the name is checked once more against the inspected identity just
// before it. A file that is already gone counts as done.
void removeHandshake(const std::string& path, const UnixSocketEndpointIdentity& identity)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return;
        failStep("re-lstat handshake", errno);
    }
    checkHandshakeStatus(status, path);
    if (!identity.matches(status))
        throw UnixSocketSetupError::endpointChanged(path);
    if (::unlink(path.c_str()) != 0)
        failStep("unlink stale handshake", errno);
}

// Decides from the status alone. Unlike the handshake, an empty file is accepted here. Any group
// or other permission bit rules a file out: 0600 passes, 0640 does not.
bool removableTemporary(const struct stat& status, std::chrono::system_clock::time_point now)
{
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1 ||
        (status.st_mode & 077) != 0 || status.st_size < 0 || status.st_size > maximumHandshakeBytes)
        return false;
    // Seconds and nanoseconds are added first and then cast to the system clock's own tick, which
    // can be coarser than a nanosecond.
    const auto modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    // A file modified exactly 86400 seconds ago qualifies. A modification time in the future gives
    // a negative age, so that file stays.
    return now - modified >= temporaryMinimumAge;
}

// Removes handshake temporaries at least a day old; never fails.
bool removeOldTemporaries(const std::string& handshakePath, std::chrono::system_clock::time_point now)
{
    // A folder that cannot be opened or listed counts as nothing removed; reap() carries on with
    // its result.
    auto folder = fs::openNoFollowAnywhere(fs::parentPath(handshakePath), O_RDONLY | O_DIRECTORY);
    if (!folder)
        return false;
    const auto names = fs::listNames(folder->get());
    if (!names)
        return false;
    // Appended in place: GCC 12 warns falsely (-Wrestrict) about `"." + std::string&&` once inlined.
    std::string prefix(1, '.');
    prefix += fs::lastComponent(handshakePath);
    prefix += '.';
    const std::string suffix = ".tmp";
    bool removed = false;
    for (const std::string& name : *names) {
        // For mcp-handshake.json the prefix has 20 characters and the suffix 4, so only names of
        // 60 characters go further. With the length settled, the substr below yields exactly the
        // 36 characters between prefix and suffix.
        if (name.size() != prefix.size() + 36 + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix))
            continue;
        if (!fs::isCanonicalUUIDText(std::string_view(name).substr(prefix.size(), 36)))
            continue;
        const auto first = fs::statBeneath(folder->get(), name);
        if (!first || !removableTemporary(*first, now))
            continue;
        // The second look must pass the same test and show the same file, so one that was replaced
        // or freshly written in between is left alone.
        const auto second = fs::statBeneath(folder->get(), name);
        if (!second || !removableTemporary(*second, now) || !fs::sameIdentity(*first, *second))
            continue;
        if (fs::removeBeneath(folder->get(), name))
            removed = true;
    }
    return removed;
}

} // namespace

MCPLocalEndpointError::MCPLocalEndpointError(Kind kind, std::string path, std::string reason,
                                             std::string text)
    : kind_(kind), path_(std::move(path)), reason_(std::move(reason)), text_(std::move(text))
{
}

MCPLocalEndpointError MCPLocalEndpointError::busy(std::string path)
{
    // The text is built before path is moved into the error; the other order would read a
    // moved-from string. A busy error has an empty reason.
    std::string text = "local MCP endpoint is busy: " + path;
    return MCPLocalEndpointError(Kind::busy, std::move(path), {}, std::move(text));
}

MCPLocalEndpointError MCPLocalEndpointError::unsafeEndpoint(std::string path, std::string reason)
{
    std::string text = "refusing unsafe local MCP endpoint " + path + ": " + reason;
    return MCPLocalEndpointError(Kind::unsafeEndpoint, std::move(path), std::move(reason), std::move(text));
}

// Works in three stages: open or create the file, lock the descriptor, then confirm that the path
// still names the locked file. Errors from the later stages go through asEndpointFailure, which
// lets busy pass unchanged.
std::unique_ptr<EndpointSessionLock> EndpointSessionLock::acquire(const std::string& path)
{
    PrivateEndpointDirectory::prepare(path);
    fs::UniqueFd fd;
    bool created = false;
    for (int round = 0; round < lockOpenRounds && !fd; ++round) {
        // O_EXCL makes creation unambiguous: success means that this call made the file, and
        // EEXIST means that one was there to open instead.
        auto fresh = fs::openNoFollowAnywhere(path, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fresh) {
            fd = std::move(*fresh);
            created = true;
            break;
        }
        if (fresh.error() != EEXIST)
            throw MCPLocalEndpointError::unsafeEndpoint(
                path, fs::describeFailure("open session lock", fresh.error()));
        auto existing = fs::openNoFollowAnywhere(path, O_RDWR);
        if (existing) {
            fd = std::move(*existing);
            break;
        }
        // ENOENT here means that the file vanished after the exclusive create had found it, so the
        // next round tries to create it again. After four such rounds fd is still empty and the
        // call gives up.
        if (existing.error() != ENOENT)
            throw MCPLocalEndpointError::unsafeEndpoint(
                path, fs::describeFailure("open session lock", existing.error()));
    }
    if (!fd)
        throw MCPLocalEndpointError::unsafeEndpoint(path, "endpoint changed repeatedly");

    return asEndpointFailure(path, [&] {
        // The umask can take bits away from the mode passed to open, so a new file gets 0600 set
        // explicitly. The mode of an existing file is not corrected, only checked.
        if (created) {
            if (const auto changed = fs::setPermissions(fd.get(), 0600); !changed)
                failStep("fchmod session lock", changed.error());
        }
        const auto status = fs::statOf(fd.get());
        if (!status)
            failStep("fstat session lock", status.error());
        checkLockStatus(*status, path);
        // The attempt does not wait: EWOULDBLOCK means another holder and becomes busy, while
        // other errors are failures of the endpoint.
        if (const auto locked = fs::lockExclusiveNoWait(fd.get()); !locked) {
            if (locked.error() == EWOULDBLOCK)
                throw MCPLocalEndpointError::busy(path);
            failStep("flock session lock", locked.error());
        }
        // The file may have been replaced at its path before the lock was won. A lock on the old
        // file would not keep out a server that opens the new one, so the name must still lead to
        // the locked file.
        const auto named = fs::linkStatus(path);
        if (!named) {
            fs::unlock(fd.get());
            failStep("lstat session lock", named.error());
        }
        try {
            checkLockStatus(*named, path);
            if (!fs::sameIdentity(*status, *named))
                throw UnixSocketSetupError::endpointChanged(path);
        } catch (...) {
            fs::unlock(fd.get());
            throw;
        }
        const auto identity = UnixSocketEndpointIdentity::of(*status);
        // From here the new object owns the descriptor, and its destructor unlocks and closes it.
        return std::unique_ptr<EndpointSessionLock>(new EndpointSessionLock(fd.release(), identity));
    });
}

// The lock file itself stays on disk. Were it deleted, one process could hold the old file while
// another locked a new one at the same path.
EndpointSessionLock::~EndpointSessionLock()
{
    fs::unlock(fd_);
    ::close(fd_);
}

// Inspects the socket, then the handshake, and only then removes. A live socket returns busy
// before the handshake is even read, and an inspection that throws leaves both in place. Each step
// is wrapped with its own path, so the error names the file concerned.
MCPEndpointReapResult EndpointReaper::reap(const MCPLocalEndpointPaths& paths, const EndpointSessionLock&,
                                           std::chrono::system_clock::time_point now)
{
    const std::string socketPath = paths.socketPath();
    const std::string handshakePath = paths.handshakePath();
    const UnixSocketEndpointState socket =
        asEndpointFailure(socketPath, [&] { return UnixSocketEndpointProbe::inspect(socketPath); });
    if (socket.kind == UnixSocketEndpointState::Kind::live)
        return MCPEndpointReapResult::busy;
    const auto handshake =
        asEndpointFailure(handshakePath, [&] { return inspectHandshake(handshakePath, socketPath); });
    if (socket.kind == UnixSocketEndpointState::Kind::stale)
        asEndpointFailure(socketPath,
                          [&] { UnixSocketEndpointProbe::unlinkStale(socketPath, socket.identity); });
    if (handshake)
        asEndpointFailure(handshakePath, [&] { removeHandshake(handshakePath, *handshake); });
    const bool temporariesRemoved = removeOldTemporaries(handshakePath, now);
    // A handshake left without a socket is enough for reaped, and so is a single old temporary.
    const bool anything =
        socket.kind == UnixSocketEndpointState::Kind::stale || handshake || temporariesRemoved;
    return anything ? MCPEndpointReapResult::reaped : MCPEndpointReapResult::nothingToReap;
}

MCPLocalServerSession::MCPLocalServerSession(std::shared_ptr<MCPServerHost> host,
                                             std::shared_ptr<UnixSocketServerTransport> transport,
                                             MCPBridgeHandshakeOwnership ownership,
                                             std::unique_ptr<EndpointSessionLock> lock)
    : host_(std::move(host)), transport_(std::move(transport)), handshakeOwnership_(std::move(ownership)),
      sessionLock_(std::move(lock))
{
}

std::unique_ptr<MCPLocalServerSession> MCPLocalServerSession::start(std::shared_ptr<MCPServerHost> host,
                                                                    const MCPLocalEndpointPaths& paths)
{
    return start(std::move(host), paths, Options{});
}

std::unique_ptr<MCPLocalServerSession> MCPLocalServerSession::start(std::shared_ptr<MCPServerHost> host,
                                                                    const MCPLocalEndpointPaths& paths,
                                                                    Options options)
{
    // Held in a local outside the try block, so on failure the lock is released only after the
    // rollback below has run.
    auto lock = EndpointSessionLock::acquire(paths.sessionLockPath());
    if (EndpointReaper::reap(paths, *lock, std::chrono::system_clock::now()) == MCPEndpointReapResult::busy)
        throw MCPLocalEndpointError::busy(paths.socketPath());
    const SessionToken token = SessionToken::generate();
    auto transport = std::make_shared<UnixSocketServerTransport>(
        paths.socketPath(), token.hex, MCPLogger{"quaro.mcp.uds", {}}, UnixSocketSystemCalls::live(),
        options.timeouts);
    try {
        host->start(transport);
        // Published after the host has started. host, transport and lock are moved from only once
        // this has returned, so the rollback can still use them when starting or publishing fails.
        auto ownership = MCPBridgeHandshake{paths.socketPath(), token.hex}.publish(
            paths.handshakePath(), options.handshakeSystemCalls);
        return std::unique_ptr<MCPLocalServerSession>(new MCPLocalServerSession(
            std::move(host), std::move(transport), std::move(ownership), std::move(lock)));
    } catch (...) {
        if (options.beforeRollback)
            options.beforeRollback();
        host->stop();
        transport->disconnect();
        throw;
    }
}

void MCPLocalServerSession::stop()
{
    std::optional<MCPBridgeHandshakeOwnership> ownership;
    std::unique_ptr<EndpointSessionLock> lock;
    {
        // The mutex covers only the hand-over of the fields; the slow teardown runs outside it. A
        // second caller therefore returns at once, possibly before the first has finished.
        std::lock_guard guard(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        ownership = std::exchange(handshakeOwnership_, std::nullopt);
        lock = std::move(sessionLock_);
    }
    // Withdrawn first, so that new bridges stop finding the endpoint while it closes. The local
    // lock is released when the function returns, after the disconnect.
    if (ownership)
        ownership->removeIfMatching();
    host_->stop();
    transport_->disconnect();
}

MCPLocalServerSession::~MCPLocalServerSession()
{
    if (stopped_)
        return;
    // Capturing a unique_ptr would make the closure move-only, so the lock becomes shared; it is
    // released with its last copy. The closure holds copies and not this, because the session is
    // gone while the detached thread still works.
    auto lock = std::shared_ptr<EndpointSessionLock>(std::move(sessionLock_));
    NamedThread("mcp.session.end", [host = host_, transport = transport_, ownership = handshakeOwnership_,
                                    lock] {
        if (ownership)
            ownership->removeIfMatching();
        host->stop();
        transport->disconnect();
    }).detach();
}

MCPEndpointReapResult MCPLocalServerSession::reapStale(const MCPLocalEndpointPaths& paths,
                                                       std::chrono::system_clock::time_point now)
{
    std::unique_ptr<EndpointSessionLock> lock;
    try {
        lock = EndpointSessionLock::acquire(paths.sessionLockPath());
    } catch (const MCPLocalEndpointError& error) {
        // A lock held elsewhere is an ordinary answer here, whereas start() lets the same error
        // through to its caller.
        if (error.kind() == MCPLocalEndpointError::Kind::busy)
            return MCPEndpointReapResult::busy;
        throw;
    }
    return EndpointReaper::reap(paths, *lock, now);
}

} // namespace quaro
