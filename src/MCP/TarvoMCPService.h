#pragma once
// The application's MCP service: the assistant tools over the central state, behind the local
// endpoint. Creating it starts nothing; the server runs only while the user enables
// AI-assistant access, which is not offered yet.

#include "QuaroMCP/MCPLocalEndpointPaths.h"

namespace tarvo {

class AppState;

class TarvoMCPService final {
public:
    TarvoMCPService(AppState& appState, quaro::MCPLocalEndpointPaths endpointPaths);

    const quaro::MCPLocalEndpointPaths& endpointPaths() const { return endpointPaths_; }
    bool isRunning() const { return false; }

private:
    AppState& appState_;
    const quaro::MCPLocalEndpointPaths endpointPaths_;
};

} // namespace tarvo
