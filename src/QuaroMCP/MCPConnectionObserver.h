#pragma once
// How the server host reports connection and tool-call events. The callbacks may be called from
// any thread, concurrently with each other.

#include <cstdint>
#include <functional>
#include <string>

namespace quaro {

class MCPConnectionObserver {
public:
    using ConnectionCallback = std::function<void(std::uint64_t connectionID)>;
    using CallBeginCallback = std::function<void(std::uint64_t connectionID, const std::string& toolName)>;

    // Each callback that is not given does nothing; the observer enforces connection-scoped
    // consent.
    explicit MCPConnectionObserver(ConnectionCallback connectionDidOpen = {},
                                   ConnectionCallback connectionDidClose = {},
                                   CallBeginCallback callDidBegin = {}, ConnectionCallback callDidEnd = {});

    // Does nothing and does not enforce connection-scoped consent: the host's default, which a
    // host serving the Unix-domain socket refuses.
    static const MCPConnectionObserver& ignore();
    // Does nothing but claims to enforce connection-scoped consent.
    static const MCPConnectionObserver& uncheckedInert();

    // Calling a callback that was set to an empty function does nothing.
    void connectionDidOpen(std::uint64_t connectionID) const;
    void connectionDidClose(std::uint64_t connectionID) const;
    void callDidBegin(std::uint64_t connectionID, const std::string& toolName) const;
    void callDidEnd(std::uint64_t connectionID) const;

    void setConnectionDidOpen(ConnectionCallback callback) { connectionDidOpen_ = std::move(callback); }
    void setConnectionDidClose(ConnectionCallback callback) { connectionDidClose_ = std::move(callback); }
    void setCallDidBegin(CallBeginCallback callback) { callDidBegin_ = std::move(callback); }
    void setCallDidEnd(ConnectionCallback callback) { callDidEnd_ = std::move(callback); }

    bool enforcesConnectionScopedConsent() const { return enforcesConnectionScopedConsent_; }

private:
    MCPConnectionObserver(bool enforces);

    ConnectionCallback connectionDidOpen_;
    ConnectionCallback connectionDidClose_;
    CallBeginCallback callDidBegin_;
    ConnectionCallback callDidEnd_;
    bool enforcesConnectionScopedConsent_ = true;
};

} // namespace quaro
