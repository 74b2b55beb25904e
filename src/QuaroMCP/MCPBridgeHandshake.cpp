/*
 * Publishes the handshake file and reads it back. publish creates a temporary beside the target,
 * checks it, fills it, syncs it and renames it into place, then checks what now stands under the
 * final name. The identity taken from the new temporary runs through all these steps: each removal
 * first confirms that the name still leads to that same file. The rename call is passed in, and it
 * alone decides whether an existing target blocks the publish or is replaced.
 */
#include "QuaroMCP/MCPBridgeHandshake.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <stdio.h>
#include <unistd.h>

#include "QuaroMCP/JSONWriter.h"
#include "QuaroMCP/MCPBridgeHandshakeFormat.h"
#include "QuaroMCP/PrivateFileSystem.h"
#include "QuaroMCP/Transport/UnixSocketError.h"

namespace quaro {

namespace fs = PrivateFileSystem;

namespace {

// A link count of one means no second name, perhaps in another directory, leads to the same
// contents.
bool ownedSingleLinkRegular(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

// Looser than publishedFile, since the umask may have cleared owner bits at creation: 0600 under
// umask 0200 becomes 0400, which passes here. The exact mode is set later by fchmod.
bool privateTemporary(const struct stat& status)
{
    return ownedSingleLinkRegular(status) && (status.st_mode & 077) == 0;
}

bool publishedFile(const struct stat& status, const UnixSocketEndpointIdentity& identity)
{
    return fs::isPrivateRegularFileWithMode0600(status) && identity.matches(status);
}

// Removes the temporary while it is still the file this publish created.
void removeTemporaryIfMatching(int directory, const std::string& name,
                               const UnixSocketEndpointIdentity& identity)
{
    const auto status = fs::statBeneath(directory, name);
    if (status && privateTemporary(*status) && identity.matches(*status))
        (void)fs::removeBeneath(directory, name);
}

[[noreturn]] void fail(const char* step, int code)
{
    throw UnixSocketError::systemCall(step, code);
}

} // namespace

const MCPBridgeHandshakeSystemCalls& MCPBridgeHandshakeSystemCalls::live()
{
    static const MCPBridgeHandshakeSystemCalls calls{
        [](int fd, struct stat* status) { return ::fstat(fd, status); }, [](int fd) { return ::fsync(fd); },
        [](int fromDirectory, const char* from, int toDirectory, const char* to) {
            // With RENAME_NOREPLACE the kernel tests for the target and renames in one step,
            // failing with EEXIST when the name is taken, so no other process can slip a file in
            // between.
            return ::renameat2(fromDirectory, from, toDirectory, to, RENAME_NOREPLACE);
        }};
    return calls;
}

const MCPBridgeHandshakeSystemCalls& MCPBridgeHandshakeSystemCalls::replacing()
{
    static const MCPBridgeHandshakeSystemCalls calls{
        live().statTemporary, live().sync,
        [](int fromDirectory, const char* from, int toDirectory, const char* to) {
            return ::renameat(fromDirectory, from, toDirectory, to);
        }};
    return calls;
}

void MCPBridgeHandshakeOwnership::removeIfMatching() const
{
    // lstat looks at the name itself, so a symbolic link put at the path fails the regular-file
    // test and is left alone.
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && publishedFile(status, identity))
        ::unlink(path.c_str());
}

std::string MCPBridgeHandshake::encoded() const
{
    const nlohmann::ordered_json object = {{MCPBridgeHandshakeFormat::socketPathKey, socketPath},
                                           {MCPBridgeHandshakeFormat::tokenKey, token}};
    // A failure here is thrown as std::runtime_error; inside publish it also passes through the
    // clean-up that removes the temporary.
    auto text = JSONWriter::write(object, JSONWriter::Style::compact);
    if (!text)
        throw std::runtime_error("cannot encode the handshake: " + text.error());
    return *text;
}

std::optional<MCPBridgeHandshake> MCPBridgeHandshake::decode(std::string_view bytes)
{
    auto fields = MCPBridgeHandshakeFormat::decode(bytes);
    if (!fields)
        return std::nullopt;
    return MCPBridgeHandshake{std::move(fields->socketPath), std::move(fields->token)};
}

MCPBridgeHandshake MCPBridgeHandshake::read(const std::string& path)
{
    const std::optional<std::string> bytes = MCPBridgeHandshakeFormat::readFile(path);
    if (!bytes)
        throw std::runtime_error("cannot read the handshake at " + path);
    auto handshake = decode(*bytes);
    if (!handshake)
        throw std::runtime_error("cannot decode the handshake at " + path);
    return *handshake;
}

void MCPBridgeHandshake::write(const std::string& path) const
{
    publish(path, MCPBridgeHandshakeSystemCalls::replacing());
}

MCPBridgeHandshakeOwnership
MCPBridgeHandshake::publish(const std::string& path, const MCPBridgeHandshakeSystemCalls& systemCalls) const
{
    PrivateEndpointDirectory::prepare(path);
    const std::string target = fs::lastComponent(path);
    // The temporary is created, checked and renamed relative to this descriptor, so those steps
    // stay in one directory even if the path comes to name another.
    auto directory = fs::openNoFollowAnywhere(fs::parentPath(path), O_RDONLY | O_DIRECTORY);
    if (!directory)
        fail("open handshake parent", directory.error());
    const int folder = directory->get();

    // A sibling of the target stays on the same file system, which rename requires. O_EXCL refuses
    // a name that already exists, links included.
    const std::string temporary = "." + target + "." + fs::newUUIDText() + ".tmp";
    auto created = fs::openBeneath(folder, temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!created)
        fail("create handshake temp", created.error());
    fs::UniqueFd file = std::move(*created);

    struct stat first {};
    const int statResult = systemCalls.statTemporary(file.get(), &first);
    // Saved at once, because the calls below may overwrite errno.
    const int statError = errno;
    if (statResult != 0 || !privateTemporary(first)) {
        // The injected stat gave no usable answer, so a plain one supplies the identity needed to
        // remove the temporary.
        if (const auto plain = fs::statOf(file.get()); plain && privateTemporary(*plain))
            removeTemporaryIfMatching(folder, temporary, UnixSocketEndpointIdentity::of(*plain));
        if (statResult != 0)
            fail("fstat new handshake temp", statError);
        throw UnixSocketSetupError::endpointChanged(path);
    }
    const auto identity = UnixSocketEndpointIdentity::of(first);
    const auto cleanUp = [&] {
        file.close();
        removeTemporaryIfMatching(folder, temporary, identity);
    };
    try {
        if (::fchmod(file.get(), 0600) != 0)
            fail("fchmod handshake temp", errno);
        if (const auto written = fs::writeAll(file.get(), encoded()); !written)
            fail("write handshake", written.error());
        // The contents must reach the disk before the final name does; otherwise a crash could
        // leave a published file that is empty or partial.
        if (systemCalls.sync(file.get()) != 0)
            fail("fsync handshake", errno);
        // Checked again after writing, because the file may have gained a link or another mode
        // since the first look.
        struct stat second {};
        if (::fstat(file.get(), &second) != 0)
            fail("fstat handshake temp", errno);
        if (!publishedFile(second, identity))
            throw UnixSocketSetupError::endpointChanged(path);
        // Closed before the rename, so an error reported only on close still prevents the publish.
        if (const int closed = file.close(); closed != 0)
            fail("close handshake temp", closed);
        if (systemCalls.rename(folder, temporary.c_str(), folder, target.c_str()) != 0)
            fail("publish handshake", errno);
    } catch (...) {
        cleanUp();
        throw;
    }
    // From here on the temporary name is gone, so clean-up goes through the final path instead.
    const MCPBridgeHandshakeOwnership ownership{path, identity};
    const auto published = fs::statBeneath(folder, target);
    if (!published) {
        ownership.removeIfMatching();
        fail("fstatat handshake", published.error());
    }
    // If another file has taken the name, removeIfMatching finds a different identity and leaves
    // that file in place.
    if (!publishedFile(*published, identity)) {
        ownership.removeIfMatching();
        throw UnixSocketSetupError::endpointChanged(path);
    }
    return ownership;
}

} // namespace quaro
