/*
 * Builds tool-call outcomes and converts their status to and from text. Reasons passed to the
 * builders go through normalizedReasonCode, which repairs what it can. Preflight reasons have a
 * stricter function that replaces an unfit text as a whole, so "Disk Full!" gives "disk-full-" in
 * the first and "unspecified" in the second.
 */
#include "QuaroMCP/MCPToolCallOutcomes.h"

#include <array>

namespace quaro::MCPToolCallOutcomes {

namespace {

// Read in both directions, by toString and parseStatus, so a new status needs one row here and the
// array size raised.
constexpr std::array<std::pair<MCPToolCallOutcome::Status, std::string_view>, 4> statusNames{{
    {MCPToolCallOutcome::Status::success, "success"},
    {MCPToolCallOutcome::Status::started, "started"},
    {MCPToolCallOutcome::Status::skipped, "skipped"},
    {MCPToolCallOutcome::Status::failed, "failed"},
}};

// The length of the UTF-8 sequence that starts with `lead`; a stray byte counts as one.
std::size_t sequenceLength(unsigned char lead)
{
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    // Bytes from 0xF8 up also arrive here and count as one: 0xE2 gives 3, 0xF9 gives 1.
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

} // namespace

MCPToolCallOutcome success(std::vector<MCPToolContent> content)
{
    return {MCPToolCallOutcome::Status::success, std::move(content), std::nullopt};
}

MCPToolCallOutcome started(std::vector<MCPToolContent> content, std::optional<std::string_view> reason)
{
    // No reason stays absent, whereas an empty one becomes "unspecified".
    std::optional<std::string> code;
    if (reason)
        code = normalizedReasonCode(*reason);
    return {MCPToolCallOutcome::Status::started, std::move(content), std::move(code)};
}

MCPToolCallOutcome skipped(std::string_view reason, std::vector<MCPToolContent> content)
{
    return {MCPToolCallOutcome::Status::skipped, std::move(content), normalizedReasonCode(reason)};
}

MCPToolCallOutcome failed(std::string_view reason, std::vector<MCPToolContent> content)
{
    return {MCPToolCallOutcome::Status::failed, std::move(content), normalizedReasonCode(reason)};
}

std::string normalizedReasonCode(std::string_view text)
{
    std::string code;
    std::size_t index = 0;
    // Each pass adds one character, so the code stops at exactly 64 however many bytes the text
    // has.
    while (index < text.size() && code.size() < 64) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte < 0x80) {
            const char lowered =
                (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : text[index];
            const bool allowed = (lowered >= 'a' && lowered <= 'z') || (lowered >= '0' && lowered <= '9') ||
                                 lowered == '-' || lowered == '.' || lowered == '_';
            code.push_back(allowed ? lowered : '-');
            ++index;
        } else {
            // One hyphen for the whole scalar, not one per byte.
            code.push_back('-');
            // The minimum keeps the index inside the text when the last sequence is cut short: a
            // lead byte for three with one byte left moves on by one. A complete "é" takes two
            // bytes and gives one hyphen, so "Café" becomes "caf-".
            index += std::min(sequenceLength(byte), text.size() - index);
        }
    }
    return code.empty() ? std::string("unspecified") : code;
}

std::string_view toString(MCPToolCallOutcome::Status status)
{
    for (const auto& [candidate, name] : statusNames) {
        if (candidate == status)
            return name;
    }
    // Reached only by a value outside the enumeration.
    return "success";
}

std::optional<MCPToolCallOutcome::Status> parseStatus(std::string_view text)
{
    for (const auto& [status, name] : statusNames) {
        if (name == text)
            return status;
    }
    return std::nullopt;
}

} // namespace quaro::MCPToolCallOutcomes

namespace quaro::MCPToolCallOutcomes {

std::string normalizedPreflightReason(std::string_view reason)
{
    const auto isAlphanumeric = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    // The size is counted in bytes, which equals characters for any text that passes, since the
    // loop accepts ASCII alone.
    if (reason.empty() || reason.size() > 64 || !isAlphanumeric(reason.front()))
        return "unspecified";
    std::string code;
    for (char c : reason) {
        if (!isAlphanumeric(c) && c != '-' && c != '.' && c != '_')
            return "unspecified";
        code.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return code;
}

} // namespace quaro::MCPToolCallOutcomes
