// The tool-call and resource-read pipelines of the server host. After every wait (consent,
// preparation, confirmation, the audit, execution) the call checks that it still belongs to the
// host's current generation, so a call that outlives its connection answers "Server
// unavailable" instead of acting.

#include <chrono>

#include "QuaroMCP/AuditLog.h"
#include "QuaroMCP/MCPAuditText.h"
#include "QuaroMCP/MCPInputSchemaValidator.h"
#include "QuaroMCP/MCPResourceDescriptor.h"
#include "QuaroMCP/MCPServerHost.h"
#include "QuaroMCP/MCPToolCallOutcomes.h"

namespace quaro {

namespace {

using Phase = AuditLogEntry::Phase;

mcp::CallToolResult errorResult(const std::string& text)
{
    return {{mcp::textContent(text)}, true, std::nullopt};
}

const mcp::CallToolResult& auditUnavailableResult()
{
    static const mcp::CallToolResult result = errorResult("Audit unavailable.");
    return result;
}

mcp::CallToolResult serverUnavailableResult()
{
    return errorResult("Server unavailable");
}

mcp::CallToolResult authorizationError(ToolTier tier)
{
    return errorResult("Not permitted: " + std::string(toString(tier)) +
                       "-tier tools are not enabled for this session.");
}

mcp::CallToolResult preflightError(const std::string& reason)
{
    mcp::CallToolResult result = errorResult("Tool preparation failed. Reason: " + reason + ".");
    result.meta = MCPObject{{MCPToolCallOutcomes::preflightReasonMetadataKey, reason}};
    return result;
}

std::string consentReason(ToolTier tier)
{
    return "consent:" + std::string(toString(tier));
}

struct OutcomeEntry {
    Phase phase;
    std::optional<std::string> reason;
};

OutcomeEntry entryFor(const MCPToolCallOutcome& outcome)
{
    switch (outcome.status) {
    case MCPToolCallOutcome::Status::success:
        return {Phase::completed, std::nullopt};
    case MCPToolCallOutcome::Status::started:
        return {Phase::started, outcome.reason};
    case MCPToolCallOutcome::Status::skipped:
        return {Phase::skipped, outcome.reason};
    case MCPToolCallOutcome::Status::failed:
        return {Phase::failed, "business:" + outcome.reason.value_or("unspecified")};
    }
    return {Phase::completed, std::nullopt};
}

} // namespace

const mcp::Error& MCPServerHost::serverUnavailableError()
{
    static const mcp::Error error = mcp::Error::internalError("Server unavailable");
    return error;
}

const mcp::Error& MCPServerHost::auditUnavailableError()
{
    static const mcp::Error error = mcp::Error::internalError("Audit unavailable");
    return error;
}

const mcp::Error& MCPServerHost::resourceNotFoundError()
{
    static const mcp::Error error = mcp::Error::serverError(-32002, "Resource not found");
    return error;
}

const mcp::Error& MCPServerHost::resourceReadFailedError()
{
    static const mcp::Error error = mcp::Error::internalError("Resource read failed");
    return error;
}

bool MCPServerHost::record(const std::string& tool, ToolTier tier, Phase phase, const std::string& detail,
                           std::optional<std::string> reason)
{
    const double at = AuditLogEntry::referenceSeconds(std::chrono::system_clock::now());
    if (audit_ && audit_->record(AuditLogEntry(at, tool, tier, phase, detail, std::move(reason))))
        return true;
    std::lock_guard lock(mutex_);
    auditHealthy_ = false;
    return false;
}

std::optional<ToolTier> MCPServerHost::consentDenial(ToolTier tier) const
{
    const AuthorizationSnapshot snapshot =
        deps_.authorization ? deps_.authorization() : AuthorizationSnapshot{};
    if (snapshot.consent.permits(tier))
        return std::nullopt;
    return tier;
}

mcp::CallToolResult MCPServerHost::handleCallTool(const std::string& name, const MCPObject& arguments,
                                                  std::optional<std::uint64_t> generation)
{
    const std::optional<std::stop_token> cancelled = cancellationOf(generation);
    if (!cancelled)
        return serverUnavailableResult();
    if (!auditHealthyNow())
        return auditUnavailableResult();
    const std::string argumentDetail = "args:" + std::to_string(arguments.size());

    std::optional<MCPToolDescriptor> descriptor;
    {
        std::lock_guard lock(mutex_);
        if (const MCPToolDescriptor* found = toolRegistry_.descriptor(name))
            descriptor = *found;
    }
    if (!descriptor)
        return errorResult("Unknown tool.");
    const ToolTier tier = descriptor->tier();

    // Refusals are recorded on a best-effort basis: a failed write only latches the audit.
    const auto refuse = [&](const std::string& detail, Phase last, const std::string& reason,
                            bool withRequested) {
        if (withRequested && auditHealthyNow())
            record(name, tier, Phase::requested, detail);
        if (auditHealthyNow())
            record(name, tier, last, detail, reason);
    };

    if (consentDenial(tier)) {
        refuse(argumentDetail, Phase::denied, consentReason(tier), true);
        return authorizationError(tier);
    }
    if (!isCurrent(generation))
        return serverUnavailableResult();

    if (auto message = MCPInputSchemaValidator::violation(arguments, descriptor->tool().inputSchema)) {
        refuse(argumentDetail, Phase::failed, "input-schema", true);
        return errorResult(*message);
    }

    std::optional<MCPPreparedToolCall> prepared;
    try {
        prepared = adapter_->prepareToolCall(name, arguments);
    } catch (const MCPPreflightRejection& rejection) {
        const std::string reason = MCPToolCallOutcomes::normalizedPreflightReason(rejection.reason());
        refuse(argumentDetail, Phase::failed, "preflight:" + reason, true);
        return preflightError(reason);
    } catch (...) {
        refuse(argumentDetail, Phase::failed, "preflight", true);
        return errorResult("Tool preparation failed.");
    }
    const std::string& summary = prepared->summary;

    if (!isCurrent(generation))
        return serverUnavailableResult();
    if (!auditHealthyNow() || !record(name, tier, Phase::requested, summary))
        return auditUnavailableResult();

    if (consentDenial(tier)) {
        refuse(summary, Phase::denied, consentReason(tier), false);
        return authorizationError(tier);
    }
    if (!isCurrent(generation))
        return serverUnavailableResult();

    if (tier == ToolTier::destructive) {
        const bool confirmed =
            deps_.confirmDestructive && deps_.confirmDestructive(name, summary, *cancelled);
        if (!confirmed) {
            // A question withdrawn because the call outlived its connection is no refusal by
            // the user.
            if (!isCurrent(generation))
                return serverUnavailableResult();
            refuse(summary, Phase::denied, "unconfirmed", false);
            return errorResult("The destructive action was not confirmed.");
        }
        if (!isCurrent(generation))
            return serverUnavailableResult();
    }
    if (consentDenial(tier)) {
        refuse(summary, Phase::denied, consentReason(tier), false);
        return authorizationError(tier);
    }

    if (!isCurrent(generation))
        return serverUnavailableResult();
    if (!auditHealthyNow() || !record(name, tier, Phase::allowed, summary))
        return auditUnavailableResult();
    if (!isCurrent(generation))
        return serverUnavailableResult();

    const std::uint64_t callGeneration = this->generation();
    observer_.callDidBegin(callGeneration, name);
    mcp::CallToolResult result;
    bool outcomeRecorded = false;
    try {
        const MCPToolCallOutcome outcome = adapter_->executePreparedToolCall(name, *prepared);
        const OutcomeEntry entry = entryFor(outcome);
        if (auditHealthyNow())
            outcomeRecorded = record(name, tier, entry.phase, summary, entry.reason);
        result = {outcome.content, outcome.status == MCPToolCallOutcome::Status::failed, std::nullopt};
    } catch (...) {
        if (auditHealthyNow())
            outcomeRecorded = record(name, tier, Phase::failed, summary, "execution");
        result = errorResult("Tool execution failed.");
    }
    observer_.callDidEnd(callGeneration);
    // The tool has acted by now; only the answer changes when its outcome is not on record.
    return outcomeRecorded ? result : auditUnavailableResult();
}

mcp::ReadResourceResult MCPServerHost::handleReadResource(const std::string& uri,
                                                          std::optional<std::uint64_t> generation)
{
    if (!isCurrent(generation))
        throw serverUnavailableError();
    if (!auditHealthyNow())
        throw auditUnavailableError();
    bool registered = false;
    {
        std::lock_guard lock(mutex_);
        registered = resourceRegistry_.contains(uri);
    }
    const std::string tool =
        registered
            ? "resource:" + MCPAuditText::normalized(uri, MCPAuditText::unicodeScalarLimit - 9, "unavailable")
            : std::string("resource:unknown");
    const auto failWith = [&](Phase phase, const char* reason,
                              const mcp::Error& error) -> mcp::ReadResourceResult {
        if (auditHealthyNow())
            record(tool, ToolTier::read, phase, "", reason);
        throw error;
    };

    const AuthorizationSnapshot snapshot =
        deps_.authorization ? deps_.authorization() : AuthorizationSnapshot{};
    if (!snapshot.consent.enabled)
        return failWith(Phase::denied, "gate", resourceNotFoundError());

    if (!isCurrent(generation))
        throw serverUnavailableError();
    if (!auditHealthyNow() || !record(tool, ToolTier::read, Phase::requested, ""))
        throw auditUnavailableError();
    if (!registered)
        return failWith(Phase::failed, "unknown-resource", resourceNotFoundError());
    if (!auditHealthyNow() || !record(tool, ToolTier::read, Phase::allowed, ""))
        throw auditUnavailableError();

    std::vector<MCPResourceContents> contents;
    try {
        contents = adapter_->readResource(uri);
    } catch (const MCPResourceReadError&) {
        return failWith(Phase::failed, "unknown-resource", resourceNotFoundError());
    } catch (...) {
        return failWith(Phase::failed, "adapter-error", resourceReadFailedError());
    }

    if (!isCurrent(generation))
        throw serverUnavailableError();
    if (!auditHealthyNow() || !record(tool, ToolTier::read, Phase::completed, ""))
        throw auditUnavailableError();
    return {std::move(contents)};
}

} // namespace quaro
