#pragma once
// The one interface through which an application plugs its tools and resources into the MCP
// host. A tool call runs in two phases: prepareToolCall checks the arguments against the
// application's state and describes the call in one line; only after consent, audit and (for
// destructive tools) the user's confirmation does executePreparedToolCall perform it.
//
// The call and read operations are called by the host on its own threads and may block; an
// adapter that touches main-thread state hands the work to the main thread and waits for it.
// They report failure by throwing: MCPPreflightRejection from prepareToolCall refuses a call
// with a reason, any other exception is a failure of that step.

#include "QuaroMCP/MCPValue.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quaro {

// Defined by the host's descriptor files.
struct MCPToolDescriptor;
struct MCPResourceDescriptor;

// What an adapter made of a call while preparing it, handed back unchanged to the adapter's own
// execute step so that it carries out the call as it was prepared instead of reading the
// arguments a second time. The host never looks into it.
class MCPPreparedPlan {
public:
    virtual ~MCPPreparedPlan();
};

// A call that passed preparation. The summary is normalised to at most 512 scalars, "Summary
// unavailable." when nothing usable remains.
struct MCPPreparedToolCall {
    MCPPreparedToolCall(MCPObject arguments, std::string_view summary, std::optional<MCPValue> context = {},
                        std::shared_ptr<const MCPPreparedPlan> plan = {});

    MCPObject arguments;
    std::string summary;
    std::optional<MCPValue> context;
    std::shared_ptr<const MCPPreparedPlan> plan;

    bool operator==(const MCPPreparedToolCall&) const = default;
};

struct MCPToolCallOutcome {
    enum class Status { success, started, skipped, failed };

    Status status = Status::success;
    std::vector<MCPToolContent> content;
    std::optional<std::string> reason;

    bool operator==(const MCPToolCallOutcome&) const = default;
};

// Thrown by prepareToolCall to refuse a call before it is allowed.
class MCPPreflightRejection : public std::runtime_error {
public:
    explicit MCPPreflightRejection(std::string reason);
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// Thrown by the default execute steps for a prepared call that carries a context:
// "The adapter did not revalidate the prepared app state."
class MCPPreparedToolCallError : public std::runtime_error {
public:
    enum class Code { unhandledContext };
    explicit MCPPreparedToolCallError(Code code = Code::unhandledContext);
    Code code() const { return code_; }

private:
    Code code_;
};

class MCPAppAdapter {
public:
    virtual ~MCPAppAdapter();

    // Called each time the host prepares a server for a new connection, tools first.
    virtual std::vector<MCPToolDescriptor> tools() const = 0;
    virtual std::vector<MCPResourceDescriptor> resources() const = 0;

    // Default: the arguments unchanged, no context, the summary "args:" and the argument count.
    virtual MCPPreparedToolCall prepareToolCall(const std::string& name, const MCPObject& arguments);
    // Default: executePreparedContent as a success without reason.
    virtual MCPToolCallOutcome executePreparedToolCall(const std::string& name,
                                                       const MCPPreparedToolCall& prepared);
    // Default: callTool with the prepared arguments; throws MCPPreparedToolCallError when the
    // prepared call carries a context, without calling anything.
    virtual std::vector<MCPToolContent> executePreparedContent(const std::string& name,
                                                               const MCPPreparedToolCall& prepared);
    virtual std::vector<MCPToolContent> callTool(const std::string& name, const MCPObject& arguments) = 0;
    virtual std::vector<MCPResourceContents> readResource(const std::string& uri) = 0;
};

} // namespace quaro
