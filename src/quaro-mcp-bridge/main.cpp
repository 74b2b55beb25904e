// quaro-mcp-bridge: the relay an MCP client starts with the path of the application's handshake
// file. It connects to the socket named there, presents the session token and then copies bytes
// unchanged, standard input to the socket on the main thread and the socket to standard output
// on a relay thread. Setup failures print one line and exit 1; every other end exits 0.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "QuaroMCP/MCPBridgeHandshakeFormat.h"
#include "QuaroMCP/Transport/UnixSocketPathLimit.h"

namespace {

constexpr std::size_t chunkBytes = 16 * 1024;
constexpr std::size_t relayStackBytes = 1024 * 1024;

static_assert(sizeof(sockaddr_un{}.sun_path) == quaro::unixSocketPathMaximumBytes + 1);

[[noreturn]] void failSetup(const std::string& message)
{
    const std::string line = message + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(1);
}

// The file the application published, read as the application writes it.
std::optional<quaro::MCPBridgeHandshakeFormat::Fields> readHandshake(const char* path)
{
    const std::optional<std::string> bytes = quaro::MCPBridgeHandshakeFormat::readFile(path);
    if (!bytes)
        return std::nullopt;
    return quaro::MCPBridgeHandshakeFormat::decode(*bytes);
}

// Writes every byte, continuing after partial writes and interrupted ones; false when a write
// fails or accepts nothing. Writes to the socket never raise SIGPIPE.
bool writeAll(int fd, const char* bytes, std::size_t count, bool socket)
{
    std::size_t written = 0;
    while (written < count) {
        const ssize_t put = socket ? ::send(fd, bytes + written, count - written, MSG_NOSIGNAL)
                                   : ::write(fd, bytes + written, count - written);
        if (put > 0) {
            written += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        return false;
    }
    return true;
}

void* relaySocketToOutput(void* argument)
{
    const int fd = *static_cast<int*>(argument);
    char buffer[chunkBytes];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0 || !writeAll(STDOUT_FILENO, buffer, static_cast<std::size_t>(got), false))
            ::_exit(0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2)
        failSetup("usage: quaro-mcp-bridge <handshake.json>");
    const auto handshake = readHandshake(argv[1]);
    if (!handshake)
        failSetup(std::string("quaro-mcp-bridge: cannot read handshake at ") + argv[1] +
                  " \u2014 is Quaro running with the MCP server enabled?");

    static int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        failSetup("quaro-mcp-bridge: socket() failed");
    if (handshake->socketPath.size() > quaro::unixSocketPathMaximumBytes)
        failSetup("quaro-mcp-bridge: socket path too long");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, handshake->socketPath.data(), handshake->socketPath.size());
    // A path with a zero byte in it would name another socket than the handshake does.
    const bool embeddedZero = handshake->socketPath.find('\0') != std::string::npos;
    if (embeddedZero || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        failSetup("quaro-mcp-bridge: cannot connect \u2014 is Quaro running with the MCP server enabled?");
    const std::string tokenLine = handshake->token + "\n";
    if (!writeAll(fd, tokenLine.data(), tokenLine.size(), true))
        failSetup("quaro-mcp-bridge: failed to send handshake");

    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, relayStackBytes);
    pthread_t relay;
    if (::pthread_create(&relay, &attributes, relaySocketToOutput, &fd) != 0) {
        ::close(fd);
        return 0;
    }
    ::pthread_attr_destroy(&attributes);

    char buffer[chunkBytes];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            ::close(fd);
            ::_exit(0);
        }
        if (!writeAll(fd, buffer, static_cast<std::size_t>(got), true)) {
            // The application has closed its end (it quits, or access was turned off): what it
            // answered before is still on its way, and the relay ends the program once it has
            // passed the last of it on.
            ::pthread_join(relay, nullptr);
            ::_exit(0);
        }
    }
}
