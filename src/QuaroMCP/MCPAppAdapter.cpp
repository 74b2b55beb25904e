/*
 * Supplies the default steps for an adapter that implements only the plain tool call. Preparation
 * keeps the arguments and adds no context, and execution passes through executePreparedContent to
 * callTool and wraps the content as a success. The steps call each other virtually, so an adapter
 * can replace one and keep the rest.
 */
#include "QuaroMCP/MCPAppAdapter.h"

#include "QuaroMCP/MCPAuditText.h"

namespace quaro {

MCPPreparedPlan::~MCPPreparedPlan() = default;

MCPPreparedToolCall::MCPPreparedToolCall(MCPObject arguments, std::string_view summary,
                                         std::optional<MCPValue> context,
                                         std::shared_ptr<const MCPPreparedPlan> plan)
    : arguments(std::move(arguments)),
      summary(MCPAuditText::normalized(summary, MCPAuditText::unicodeScalarLimit, "Summary unavailable.")),
      context(std::move(context)), plan(std::move(plan))
{
}

MCPPreflightRejection::MCPPreflightRejection(std::string reason)
    : std::runtime_error(reason), reason_(std::move(reason))
{
}

MCPPreparedToolCallError::MCPPreparedToolCallError(Code code)
    : std::runtime_error("The adapter did not revalidate the prepared app state."), code_(code)
{
}

MCPAppAdapter::~MCPAppAdapter() = default;

MCPPreparedToolCall MCPAppAdapter::prepareToolCall(const std::string&, const MCPObject& arguments)
{
    // Only the number of arguments enters the summary, not their values: two arguments give
    // "args:2".
    return MCPPreparedToolCall(arguments, "args:" + std::to_string(arguments.size()));
}

MCPToolCallOutcome MCPAppAdapter::executePreparedToolCall(const std::string& name,
                                                          const MCPPreparedToolCall& prepared)
{
    // An exception from the content step passes through unchanged; it is not turned into a failed
    // outcome.
    return MCPToolCallOutcome{MCPToolCallOutcome::Status::success, executePreparedContent(name, prepared),
                              std::nullopt};
}

std::vector<MCPToolContent> MCPAppAdapter::executePreparedContent(const std::string& name,
                                                                  const MCPPreparedToolCall& prepared)
{
    // A context describes application state that only the adapter's own execute step can check
    // still holds; running the plain call would act on a state nobody revalidated.
    if (prepared.context)
        throw MCPPreparedToolCallError(MCPPreparedToolCallError::Code::unhandledContext);
    return callTool(name, prepared.arguments);
}

} // namespace quaro
