// The tool-call and resource-read pipelines of the server host. After every wait (consent,
// preparation, confirmation, the audit, execution) the call checks that it still belongs to the
// host's current generation, so a call that outlives its connection answers "Server
// unavailable" instead of acting.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>

#include "QuaroMCP/AuditLog.h"
#include "QuaroMCP/MCPAuditText.h"
#include "QuaroMCP/MCPInputSchemaValidator.h"
#include "QuaroMCP/MCPResourceDescriptor.h"
#include "QuaroMCP/MCPServer.h"
#include "QuaroMCP/MCPServerHost.h"
#include "QuaroMCP/MCPToolCallOutcomes.h"

namespace quaro {

namespace {

using Phase = AuditLogEntry::Phase;

// Every refusal in this pipeline is an ordinary result with its error flag set, not an exception,
// while handleReadResource throws its errors.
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

// The reason goes out twice, in the text for a reader and under a metadata key for a program. It
// is expected to be normalised already, as callTool does before calling this.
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

// Translates the adapter's outcome into the last audit entry of a call. A failure the tool reports
// itself gets the prefix "business:", so "disk-full" becomes "business:disk-full" and a missing
// reason "business:unspecified". That keeps it apart from "execution", which finishToolCall
// records when the tool throws.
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
    // Reached only by a status value outside the enumeration, which counts as completed.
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

// Answers both an unknown resource and a read refused by the consent gate, so the client cannot
// tell the two apart. The audit reason does.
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

// Gives true only when the entry was written. A missing audit or a failed write marks the audit
// unhealthy, and the auditHealthyNow checks then turn later calls away. The write itself runs
// without mutex_, which is taken only to change the flag.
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

// Returns the tier that is refused, or nothing when consent permits it, so a true value means
// "denied". The authorization is asked afresh on each call, which is why the pipeline repeats this
// check after its waits.
std::optional<ToolTier> MCPServerHost::consentDenial(ToolTier tier) const
{
    const AuthorizationSnapshot snapshot =
        deps_.authorization ? deps_.authorization() : AuthorizationSnapshot{};
    if (snapshot.consent.permits(tier))
        return std::nullopt;
    return tier;
}

// Puts a refusal on record as far as the audit allows; the caller answers the client whatever
// happens here. withRequested is true for calls refused before callTool wrote their requested
// entry, and false afterwards, so that the entry is not written twice.
void MCPServerHost::recordRefusal(const std::string& tool, ToolTier tier, const std::string& detail,
                                  Phase last, const std::string& reason, bool withRequested)
{
    if (withRequested && auditHealthyNow())
        record(tool, tier, Phase::requested, detail);
    // Health is asked again because the requested entry just above may have failed and changed it.
    if (auditHealthyNow())
        record(tool, tier, last, detail, reason);
}

// A call that has been prepared and recorded as requested, carried across the wait for the user.
struct MCPServerHost::ToolCall {
    // Requests stop on the question's token when the call's generation retires or the client
    // cancels the request.
    struct Withdraw {
        // A copied stop_source shares its stop state with the original, so stopping this copy
        // reaches the token handed to the confirmation.
        std::stop_source question;
        void operator()() const { question.request_stop(); }
    };

    ToolCall(std::string name, ToolTier tier, std::optional<std::uint64_t> generation,
             MCPPreparedToolCall prepared, CallContinuation continuation, std::unique_ptr<WaitingSlot> slot)
        : name(std::move(name)), tier(tier), generation(generation), prepared(std::move(prepared)),
          continuation(std::move(continuation)), slot(std::move(slot))
    {
    }
    // Ties the question to both reasons for taking it back. If either token has already been
    // stopped, its callback runs at once during emplace, so a call that retired just before this
    // point still has its question withdrawn.
    void withdrawOn(const std::stop_token& retired)
    {
        onRetired.emplace(retired, Withdraw{question});
        onCancelled.emplace(continuation.cancelled, Withdraw{question});
    }
    bool cancelled() const { return continuation.cancelled.stop_requested(); }
    // An empty result means the call ended without an answer for the client, as after a
    // cancellation.
    void end(const std::optional<mcp::CallToolResult>& result) const { continuation.done(result); }

    const std::string name;
    const ToolTier tier;
    const std::optional<std::uint64_t> generation;
    const MCPPreparedToolCall prepared;
    const CallContinuation continuation;
    std::stop_source question;
    // Settles who finishes a waiting call. The user's answer and refuseWaitingCalls both exchange
    // it to true, and only the one that finds false goes on, so the call is finished once.
    std::atomic<bool> answered = false;
    // Given back once the call has its answer.
    std::unique_ptr<WaitingSlot> slot;
    // Both stay empty for a call that does not ask the user.
    std::optional<std::stop_callback<Withdraw>> onRetired;
    std::optional<std::stop_callback<Withdraw>> onCancelled;
};

// The blocking form of callTool. It waits on the calling thread until the call is done, and runs
// there whatever part of the call is resumed after the user's answer.
mcp::CallToolResult MCPServerHost::handleCallTool(const std::string& name, const MCPObject& arguments,
                                                  std::optional<std::uint64_t> generation)
{
    // The rest of a call that waited for the user comes back here to run.
    struct Mailbox {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::function<void()>> rest;
        std::optional<mcp::CallToolResult> result;
        bool done = false;
    };
    // Shared because the continuation's functions keep hold of it inside the call, which the
    // confirmation may keep alive after this method has returned.
    auto box = std::make_shared<Mailbox>();
    CallContinuation continuation;
    continuation.resume = [box](std::function<void()> rest) {
        {
            std::lock_guard lock(box->mutex);
            box->rest.push_back(std::move(rest));
        }
        box->changed.notify_all();
    };
    continuation.done = [box](const std::optional<mcp::CallToolResult>& result) {
        {
            std::lock_guard lock(box->mutex);
            box->result = result;
            box->done = true;
        }
        box->changed.notify_all();
    };
    // May return before the call has ended, when it waits for the user; the loop below covers both
    // cases.
    callTool(name, arguments, generation, std::move(continuation));
    std::unique_lock lock(box->mutex);
    for (;;) {
        box->changed.wait(lock, [&] { return box->done || !box->rest.empty(); });
        // The wait ends with work queued or the call done, so an empty queue here means done.
        // Queued work is run before returning.
        if (box->rest.empty())
            break;
        const std::function<void()> rest = std::move(box->rest.front());
        box->rest.pop_front();
        // The rest of the call ends through continuation.done, which locks this same mutex, so
        // running it with the lock held would deadlock.
        lock.unlock();
        rest();
        lock.lock();
    }
    return box->result.value_or(serverUnavailableResult());
}

// Takes a call from lookup through consent, schema, preparation and the requested entry, then
// either finishes it at once or leaves it waiting for the user. Each early return answers through
// the continuation and drops the reserved slot, which gives the place back.
void MCPServerHost::callTool(const std::string& name, const MCPObject& arguments,
                             std::optional<std::uint64_t> generation, CallContinuation continuation)
{
    const auto end = [&](mcp::CallToolResult result) { continuation.done(std::move(result)); };
    const std::optional<std::stop_token> retired = cancellationOf(generation);
    if (!retired)
        return end(serverUnavailableResult());
    if (!auditHealthyNow())
        return end(auditUnavailableResult());
    // Before preparation the audit gets only the number of arguments, not their content: three
    // arguments give "args:3". Later entries carry the prepared summary instead.
    const std::string argumentDetail = "args:" + std::to_string(arguments.size());

    std::optional<MCPToolDescriptor> descriptor;
    // A destructive call's place among those waiting for the user is taken first, so that a
    // flood past the bound costs neither the user's attention nor the disk.
    std::unique_ptr<WaitingSlot> slot;
    // Kept apart from an empty descriptor, which would otherwise be answered as an unknown tool.
    bool overBound = false;
    {
        std::lock_guard lock(mutex_);
        if (const MCPToolDescriptor* found = toolRegistry_.descriptor(name)) {
            if (found->tier() == ToolTier::destructive && deps_.confirmDestructive) {
                // Needs mutex_ held, as it changes the waiting counts without locking. The slot is
                // declared outside this block because giving it back takes the same lock.
                slot = reserveWaitingSlot(generation);
                overBound = !slot;
            }
            // Copied so that the descriptor can be used after the lock is released.
            if (!overBound)
                descriptor = *found;
        }
    }
    if (overBound)
        return end(refuseOverWaitingBound(name, ToolTier::destructive, argumentDetail));
    if (!descriptor)
        return end(errorResult("Unknown tool."));
    const ToolTier tier = descriptor->tier();

    // Consent comes before validation and preparation, so a refused tier does not reach the
    // adapter.
    if (consentDenial(tier)) {
        recordRefusal(name, tier, argumentDetail, Phase::denied, consentReason(tier), true);
        return end(authorizationError(tier));
    }
    if (!isCurrent(generation))
        return end(serverUnavailableResult());

    // The client gets the validator's message, while the audit keeps the fixed reason
    // "input-schema".
    if (auto message = MCPInputSchemaValidator::violation(arguments, descriptor->tool().inputSchema)) {
        recordRefusal(name, tier, argumentDetail, Phase::failed, "input-schema", true);
        return end(errorResult(*message));
    }

    std::optional<MCPPreparedToolCall> prepared;
    try {
        prepared = adapter_->prepareToolCall(name, arguments);
    } catch (const MCPPreflightRejection& rejection) {
        // The same normalised text goes to the audit and the client, so the two can be matched:
        // "Disk.Full" is recorded as "preflight:disk.full" and answered as "disk.full".
        const std::string reason = MCPToolCallOutcomes::normalizedPreflightReason(rejection.reason());
        recordRefusal(name, tier, argumentDetail, Phase::failed, "preflight:" + reason, true);
        return end(preflightError(reason));
    } catch (...) {
        recordRefusal(name, tier, argumentDetail, Phase::failed, "preflight", true);
        return end(errorResult("Tool preparation failed."));
    }
    // A copy, because the prepared call is moved into the ToolCall below while the summary is
    // still needed for the question.
    const std::string summary = prepared->summary;

    if (!isCurrent(generation))
        return end(serverUnavailableResult());
    // The request must be on record before the user is asked or the tool runs; if the write fails
    // the call ends here.
    if (!auditHealthyNow() || !record(name, tier, Phase::requested, summary))
        return end(auditUnavailableResult());

    // Preparation and the audit write take time in which consent can be withdrawn, so it is read
    // again before the user is disturbed.
    if (consentDenial(tier)) {
        recordRefusal(name, tier, summary, Phase::denied, consentReason(tier), false);
        return end(authorizationError(tier));
    }
    if (!isCurrent(generation))
        return end(serverUnavailableResult());

    // The continuation moves into the call here, so from now on the answer must go through the
    // call and not through the local end.
    auto call = std::make_shared<ToolCall>(name, tier, generation, std::move(*prepared),
                                           std::move(continuation), std::move(slot));
    // Calls below the destructive tier go straight on as confirmed. A destructive call with no way
    // to ask the user goes on as unconfirmed, and finishToolCall refuses it.
    if (tier != ToolTier::destructive || !deps_.confirmDestructive)
        return finishToolCall(*call, tier != ToolTier::destructive);
    call->withdrawOn(*retired);
    {
        // Known as waiting before it counts as suspended, so that a stop settling the calls finds it.
        // A call that ends with the last hold taken here gives its place back once the lock is free.
        std::vector<std::shared_ptr<ToolCall>> looked;
        // Taken after looked is declared and therefore released before looked is destroyed.
        // Destroying a call can destroy its slot, whose destructor locks mutex_ again.
        std::lock_guard lock(mutex_);
        std::erase_if(waitingCalls_, [&looked](const std::weak_ptr<ToolCall>& waiting) {
            auto alive = waiting.lock();
            const bool ended = !alive || alive->answered;
            looked.push_back(std::move(alive));
            return ended;
        });
        // The list holds calls weakly; the confirmation's callback is what keeps a waiting call
        // alive.
        waitingCalls_.push_back(call);
    }
    // Optional: handleCallTool leaves it unset because it blocks its own thread.
    if (call->continuation.suspend)
        call->continuation.suspend();
    // Weak, so that an unanswered question does not keep the host alive.
    const std::weak_ptr<MCPServerHost> weak = weak_from_this();
    deps_.confirmDestructive(name, summary, call->question.get_token(), [weak, call](bool allowed) {
        // Drops a second answer, and one that comes after refuseWaitingCalls has finished the
        // call.
        if (call->answered.exchange(true))
            return;
        // The answer may come on a thread of the confirmation's choosing, so the remaining work is
        // handed to the continuation instead of being run in this callback.
        call->continuation.resume([weak, call, allowed] {
            if (auto host = weak.lock())
                host->finishToolCall(*call, allowed);
            else
                call->end(serverUnavailableResult());
        });
    });
}

// Must run while the calls' generation is still current: finishToolCall looks at the generation
// before consent, and would otherwise answer "Server unavailable" instead of naming the refused
// tier.
void MCPServerHost::settleRefusedCalls()
{
    std::shared_ptr<MCPServer> server;
    {
        // The pointer is copied under the lock so that the wait below runs without it; calls on
        // their way to an end need mutex_ themselves.
        std::lock_guard lock(mutex_);
        server = server_;
    }
    if (!server)
        return;
    // Consent is withdrawn before a stop: the calls already asking are refused here, then those
    // still on their way to the question or to their refusal are given time to get there.
    refuseWaitingCalls();
    server->waitUntilSettled(settleBound);
    refuseWaitingCalls();
}

// Empties the waiting list, then either puts the open calls back, when consent still permits them,
// or finishes each as unconfirmed. finishToolCall then sees the missing consent and records that
// as the reason, not a refusal by the user.
void MCPServerHost::refuseWaitingCalls()
{
    std::vector<std::shared_ptr<ToolCall>> waiting;
    // Answered meanwhile; let go of once the lock is free, as their places are given back then.
    std::vector<std::shared_ptr<ToolCall>> answered;
    {
        std::lock_guard lock(mutex_);
        for (const std::weak_ptr<ToolCall>& call : std::exchange(waitingCalls_, {}))
            if (auto alive = call.lock())
                (alive->answered ? answered : waiting).push_back(std::move(alive));
    }
    // Only destructive calls wait for the user. While consent still admits them, a stop takes
    // their questions back unanswered instead (the generation moves on).
    if (waiting.empty() || !consentDenial(ToolTier::destructive)) {
        // Adds to the list instead of replacing it, as other calls may have joined while the lock
        // was free.
        std::lock_guard lock(mutex_);
        for (const std::shared_ptr<ToolCall>& call : waiting)
            waitingCalls_.push_back(call);
        return;
    }
    // The user can still answer between the sorting above and this point, so the exchange decides
    // again.
    for (const std::shared_ptr<ToolCall>& call : waiting)
        if (!call->answered.exchange(true))
            finishToolCall(*call, false);
}

// Locks mutex_ through releaseWaitingSlot, so a slot must not be destroyed while that lock is
// held. Once the host is gone there is no count left to correct.
MCPServerHost::WaitingSlot::~WaitingSlot()
{
    if (const std::shared_ptr<MCPServerHost> alive = host.lock())
        alive->releaseWaitingSlot(connection);
}

// Call with mutex_ held. Returns null when either the connection's bound or the bound over all
// connections is reached; otherwise both counts go up and the returned slot lowers them again when
// destroyed. Calls without a generation are counted together under 0.
std::unique_ptr<MCPServerHost::WaitingSlot>
MCPServerHost::reserveWaitingSlot(std::optional<std::uint64_t> generation)
{
    const std::uint64_t connection = generation.value_or(0);
    std::size_t& onConnection = waitingByConnection_[connection];
    if (onConnection >= maximumWaitingCallsPerConnection || waitingInAll_ >= maximumWaitingCalls)
        return nullptr;
    ++onConnection;
    ++waitingInAll_;
    return std::make_unique<WaitingSlot>(weak_from_this(), connection);
}

void MCPServerHost::releaseWaitingSlot(std::uint64_t connection)
{
    std::lock_guard lock(mutex_);
    if (const auto found = waitingByConnection_.find(connection); found != waitingByConnection_.end()) {
        // Removing the entry at zero keeps the map from collecting connections that have no
        // waiting calls.
        if (--found->second == 0)
            waitingByConnection_.erase(found);
        --waitingInAll_;
    }
    // With a place free again, the next refusal over the bound starts a new run and is recorded.
    waitingBoundOnRecord_ = false;
}

// Records only the first refusal since a place was last given back, so a flood of calls leaves one
// pair of entries in the audit. Each refused call still gets the answer.
mcp::CallToolResult MCPServerHost::refuseOverWaitingBound(const std::string& tool, ToolTier tier,
                                                          const std::string& detail)
{
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = !std::exchange(waitingBoundOnRecord_, true);
    }
    if (first)
        recordRefusal(tool, tier, detail, Phase::denied, "waiting-limit", true);
    return errorResult("Too many calls are waiting for the user's confirmation (at most " +
                       std::to_string(maximumWaitingCallsPerConnection) +
                       " per connection); this call was refused without running. Send it again once the "
                       "user has answered the waiting ones.");
}

// The second half of a call, reached directly from callTool, after the user's answer, or from
// refuseWaitingCalls. Each path through it ends the call exactly once, and the tool runs only
// after consent, generation, cancellation and the allowed entry have been checked.
void MCPServerHost::finishToolCall(ToolCall& call, bool confirmed)
{
    // The call no longer waits for the user: its place goes to the next one.
    call.slot.reset();
    const std::string& name = call.name;
    const ToolTier tier = call.tier;
    const std::string& summary = call.prepared.summary;
    const std::optional<std::uint64_t>& generation = call.generation;
    // A request the client cancelled ends as if its client had left, but on record.
    const auto endCancelled = [&] {
        recordRefusal(name, tier, summary, Phase::denied, "cancelled", false);
        call.end(std::nullopt);
    };

    if (tier == ToolTier::destructive) {
        // A question taken back because the call outlived its connection is no refusal by the
        // user, nor is one taken back because consent was withdrawn.
        if (!isCurrent(generation))
            return call.end(serverUnavailableResult());
        // Checked before the user's answer, since a cancelled question may come back as not
        // allowed and would then be recorded as "unconfirmed".
        if (call.cancelled())
            return endCancelled();
        if (!confirmed) {
            if (consentDenial(tier)) {
                recordRefusal(name, tier, summary, Phase::denied, consentReason(tier), false);
                return call.end(authorizationError(tier));
            }
            recordRefusal(name, tier, summary, Phase::denied, "unconfirmed", false);
            return call.end(errorResult("The destructive action was not confirmed."));
        }
        if (!isCurrent(generation))
            return call.end(serverUnavailableResult());
    }
    // Applies to every tier and also to a confirmed call, because the user's yes does not replace
    // consent withdrawn during the wait.
    if (consentDenial(tier)) {
        recordRefusal(name, tier, summary, Phase::denied, consentReason(tier), false);
        return call.end(authorizationError(tier));
    }

    if (!isCurrent(generation))
        return call.end(serverUnavailableResult());
    if (call.cancelled())
        return endCancelled();
    // The tool must not act unless its permission is on record, so a failed write stops the call.
    if (!auditHealthyNow() || !record(name, tier, Phase::allowed, summary))
        return call.end(auditUnavailableResult());
    // The last check before the tool acts. Past this point the call is carried through to its
    // outcome even if the generation moves on.
    if (!isCurrent(generation))
        return call.end(serverUnavailableResult());

    // Read once so that the observer gets the same number at begin and end; the call's own
    // generation may be empty.
    const std::uint64_t callGeneration = this->generation();
    observer_.callDidBegin(callGeneration, name);
    mcp::CallToolResult result;
    bool outcomeRecorded = false;
    try {
        const MCPToolCallOutcome outcome = adapter_->executePreparedToolCall(name, call.prepared);
        const OutcomeEntry entry = entryFor(outcome);
        if (auditHealthyNow())
            outcomeRecorded = record(name, tier, entry.phase, summary, entry.reason);
        // Only a failed status sets the error flag; started and skipped calls are answered as
        // normal results.
        result = {outcome.content, outcome.status == MCPToolCallOutcome::Status::failed, std::nullopt};
    } catch (...) {
        if (auditHealthyNow())
            outcomeRecorded = record(name, tier, Phase::failed, summary, "execution");
        result = errorResult("Tool execution failed.");
    }
    // Reached after a normal return and after an exception alike, so the observer sees the end of
    // each call it saw begin.
    observer_.callDidEnd(callGeneration);
    // The tool has acted by now; only the answer changes when its outcome is not on record.
    call.end(outcomeRecorded ? result : auditUnavailableResult());
}

// Runs a read in one go on the calling thread and reports every refusal by throwing. An entry is
// written for requested, allowed and completed, and the contents are returned only if all three
// were recorded.
mcp::ReadResourceResult MCPServerHost::handleReadResource(const std::string& uri,
                                                          std::optional<std::uint64_t> generation)
{
    if (!isCurrent(generation))
        throw serverUnavailableError();
    if (!auditHealthyNow())
        throw auditUnavailableError();
    // Looked up early for the audit name, but an unknown resource is refused only after the
    // consent gate and the requested entry.
    bool registered = false;
    {
        std::lock_guard lock(mutex_);
        registered = resourceRegistry_.contains(uri);
    }
    // The prefix "resource:" is 9 characters long, so the URI is cut to the limit less 9 and the
    // whole name still fits. The URI of an unregistered resource is left out of the audit.
    const std::string tool =
        registered
            ? "resource:" + MCPAuditText::normalized(uri, MCPAuditText::unicodeScalarLimit - 9, "unavailable")
            : std::string("resource:unknown");
    // Always throws; the return type only lets callers write it as a return. The error goes out
    // even when the audit cannot take the entry.
    const auto failWith = [&](Phase phase, const char* reason,
                              const mcp::Error& error) -> mcp::ReadResourceResult {
        if (auditHealthyNow())
            record(tool, ToolTier::read, phase, "", reason);
        throw error;
    };

    const AuthorizationSnapshot snapshot =
        deps_.authorization ? deps_.authorization() : AuthorizationSnapshot{};
    // Reading depends on the general consent switch, not on a tier.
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

    // Contents read for a connection that has since gone are dropped here.
    if (!isCurrent(generation))
        throw serverUnavailableError();
    if (!auditHealthyNow() || !record(tool, ToolTier::read, Phase::completed, ""))
        throw auditUnavailableError();
    return {std::move(contents)};
}

} // namespace quaro
