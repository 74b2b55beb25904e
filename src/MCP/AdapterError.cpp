/*
 * Builds the two texts of an assistant tool's failure from its kind and payload. The long sentence
 * is composed once, in the constructor, and kept, so what can hand out a pointer into it; the
 * reason code is composed on each call. Both switches name every kind without a default, and the
 * line after each covers a value outside the enumeration.
 */
#include "MCP/AdapterError.h"

namespace tarvo {
namespace {

std::string describe(AdapterError::Kind kind, const std::string& payload)
{
    switch (kind) {
    case AdapterError::Kind::unknownTool:
        return "Unknown tool: " + payload;
    case AdapterError::Kind::badArgument:
        return "Bad argument (ok=false): " + payload;
    case AdapterError::Kind::persistenceNotCommitted:
        return "Culling edit was not committed (ok=false, persistence=" + payload + ", durable=false).";
    case AdapterError::Kind::cullingTargetMissing:
        return "Culling target is no longer in the open shoot (ok=false, persistence=" + payload +
               ", durable=false) \u2014 re-list before retrying.";
    case AdapterError::Kind::cullingContextInvalidated:
        return "Culling edit was not published because its context changed (ok=false, persistence=" +
               payload + ", durable=false, commit=context-invalidated). Re-list and retry.";
    }
    return payload;
}

} // namespace

// describe reads kind_ and payload_, so both must stay declared before description_: members are
// initialised in the order of their declaration.
AdapterError::AdapterError(Kind kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)), description_(describe(kind_, payload_))
{
}

std::string AdapterError::businessReason() const
{
    switch (kind_) {
    case Kind::unknownTool:
        return "unknown-tool";
    case Kind::badArgument:
        return "bad-argument";
    case Kind::persistenceNotCommitted:
        // The payload completes the code: "write-failed" gives "persistence.write-failed".
        return "persistence." + payload_;
    case Kind::cullingTargetMissing:
        return "culling-target-missing";
    case Kind::cullingContextInvalidated:
        return "context-invalidated";
    }
    return "unspecified";
}

} // namespace tarvo
