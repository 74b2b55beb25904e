#include "MCP/TarvoMCPService.h"

#include <utility>

namespace tarvo {

TarvoMCPService::TarvoMCPService(AppState& appState, quaro::MCPLocalEndpointPaths endpointPaths)
    : appState_(appState), endpointPaths_(std::move(endpointPaths))
{
    (void)appState_;
}

} // namespace tarvo
