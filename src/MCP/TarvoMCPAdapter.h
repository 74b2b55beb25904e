#pragma once
// The application's side of the MCP host: the tool catalogue, the two resources, the preparation
// and execution of tool calls over the central state, and the turning of the tools' own
// failures into failed outcomes an assistant can read. The host calls it on its own threads;
// everything that touches the state is handed to the GUI thread, and the calling thread waits
// there until the answer is in (a write waits until the catalogue has confirmed it).

#include "QuaroMCP/MCPAppAdapter.h"
#include "QuaroMCP/MCPServerIdentity.h"

#include <QPointer>

namespace tarvo {

class AppState;

class TarvoMCPAdapter final : public quaro::MCPAppAdapter {
public:
    explicit TarvoMCPAdapter(AppState& appState, quaro::QuaroProduct product = quaro::QuaroProduct::tarvo);

    quaro::QuaroProduct product() const { return product_; }

    std::vector<quaro::MCPToolDescriptor> tools() const override;
    std::vector<quaro::MCPResourceDescriptor> resources() const override;
    quaro::MCPPreparedToolCall prepareToolCall(const std::string& name,
                                               const quaro::MCPObject& arguments) override;
    quaro::MCPToolCallOutcome executePreparedToolCall(const std::string& name,
                                                      const quaro::MCPPreparedToolCall& prepared) override;
    std::vector<quaro::MCPToolContent> callTool(const std::string& name,
                                                const quaro::MCPObject& arguments) override;
    // "tarvo://progress" and "tarvo://folder", compared exactly; anything else is an unknown resource.
    std::vector<quaro::MCPResourceContents> readResource(const std::string& uri) override;

private:
    // The state on the GUI thread; a call that comes in after it is gone (the process is
    // ending) fails instead of reaching it.
    AppState& state() const;

    quaro::QuaroProduct product_;
    QPointer<AppState> appState_;
};

} // namespace tarvo
