/*
 * Forwards connection and tool-call events to optional callbacks, together with a flag stating
 * whether consent is enforced per connection. The setters replace callbacks without a lock, so
 * they must finish before events can arrive on other threads.
 */
#include "QuaroMCP/MCPConnectionObserver.h"

namespace quaro {

MCPConnectionObserver::MCPConnectionObserver(ConnectionCallback connectionDidOpen,
                                             ConnectionCallback connectionDidClose,
                                             CallBeginCallback callDidBegin, ConnectionCallback callDidEnd)
    : connectionDidOpen_(std::move(connectionDidOpen)), connectionDidClose_(std::move(connectionDidClose)),
      callDidBegin_(std::move(callDidBegin)), callDidEnd_(std::move(callDidEnd))
{
}

// Leaves all four callbacks empty, so the two shared observers differ only in this flag.
MCPConnectionObserver::MCPConnectionObserver(bool enforces) : enforcesConnectionScopedConsent_(enforces) {}

const MCPConnectionObserver& MCPConnectionObserver::ignore()
{
    static const MCPConnectionObserver observer(false);
    return observer;
}

const MCPConnectionObserver& MCPConnectionObserver::uncheckedInert()
{
    static const MCPConnectionObserver observer(true);
    return observer;
}

void MCPConnectionObserver::connectionDidOpen(std::uint64_t connectionID) const
{
    // Calling an empty std::function throws std::bad_function_call; this test, repeated in the
    // three methods below, makes an unset callback a no-op.
    if (connectionDidOpen_)
        connectionDidOpen_(connectionID);
}

void MCPConnectionObserver::connectionDidClose(std::uint64_t connectionID) const
{
    if (connectionDidClose_)
        connectionDidClose_(connectionID);
}

void MCPConnectionObserver::callDidBegin(std::uint64_t connectionID, const std::string& toolName) const
{
    if (callDidBegin_)
        callDidBegin_(connectionID, toolName);
}

void MCPConnectionObserver::callDidEnd(std::uint64_t connectionID) const
{
    if (callDidEnd_)
        callDidEnd_(connectionID);
}

} // namespace quaro
