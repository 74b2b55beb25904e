#pragma once
// What the protocol server needs of a transport: connect, disconnect, send one message (one
// compact JSON text) and receive the incoming messages as a stream.

#include <string>

#include "QuaroMCP/MCPLogger.h"
#include "QuaroMCP/MCPMessageStream.h"

namespace quaro {

class MCPTransport {
public:
    virtual ~MCPTransport() = default;

    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual void send(const std::string& message) = 0;
    // Only the first call yields messages.
    virtual MCPMessageStream receive() = 0;
    virtual const MCPLogger& logger() const = 0;
};

} // namespace quaro
