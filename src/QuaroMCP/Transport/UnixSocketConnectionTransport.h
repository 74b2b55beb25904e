#pragma once
// One admitted client of the socket transport: it writes each outgoing message as one line and
// runs a reader thread that splits the incoming bytes into messages at newlines.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QuaroMCP/MCPTransport.h"
#include "QuaroMCP/NamedThread.h"

namespace quaro {

class UnixSocketConnectionFD;
class UnixSocketListenerState;

class UnixSocketConnectionTransport final : public MCPTransport {
public:
    // The longest line, without its newline, that a message may be.
    static constexpr std::size_t maximumLineBytes = 8 * 1024 * 1024;

    UnixSocketConnectionTransport(MCPLogger logger, std::shared_ptr<UnixSocketListenerState> listener,
                                  std::shared_ptr<UnixSocketConnectionFD> connection,
                                  std::string initialBytes);
    // Closes the socket and waits for the reader.
    ~UnixSocketConnectionTransport() override;

    // Throws UnixSocketError::notConnected once the socket is closed.
    void connect() override;
    void disconnect() override;
    // The message and one newline in one write. Throws UnixSocketError.
    void send(const std::string& message) override;
    MCPMessageStream receive() override;
    const MCPLogger& logger() const override { return logger_; }

    bool isClosed() const;
    // Closes the socket without touching the connected flag.
    void close();

private:
    MCPLogger logger_;
    std::shared_ptr<UnixSocketListenerState> listener_;
    std::shared_ptr<UnixSocketConnectionFD> connection_;
    mutable std::mutex mutex_;
    std::optional<std::string> initialBytes_;
    bool connected_ = false;
    bool receiveStarted_ = false;
    NamedThread reader_;
};

} // namespace quaro
