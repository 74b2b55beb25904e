#pragma once
// The expected ways in which one of the application's assistant tools refuses or fails. Its text
// is what the assistant reads and its reason code what the audit log records; neither is
// localised, since the reader is a program.

#include <exception>
#include <string>

namespace tarvo {

class AdapterError final : public std::exception {
public:
    enum class Kind {
        unknownTool,
        badArgument,
        persistenceNotCommitted,
        cullingTargetMissing,
        cullingContextInvalidated
    };

    static AdapterError unknownTool(std::string name) { return {Kind::unknownTool, std::move(name)}; }
    static AdapterError badArgument(std::string detail) { return {Kind::badArgument, std::move(detail)}; }
    // The three culling failures carry the persistence word: "unavailable", "write-failed" or "ok".
    static AdapterError persistenceNotCommitted(std::string word)
    {
        return {Kind::persistenceNotCommitted, std::move(word)};
    }
    static AdapterError cullingTargetMissing(std::string word)
    {
        return {Kind::cullingTargetMissing, std::move(word)};
    }
    static AdapterError cullingContextInvalidated(std::string word)
    {
        return {Kind::cullingContextInvalidated, std::move(word)};
    }

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    // A short code that survives the host's outcome normalisation unchanged.
    std::string businessReason() const;

    bool operator==(const AdapterError& other) const
    {
        return kind_ == other.kind_ && payload_ == other.payload_;
    }

private:
    AdapterError(Kind kind, std::string payload);
    Kind kind_;
    std::string payload_;
    std::string description_;
};

} // namespace tarvo
