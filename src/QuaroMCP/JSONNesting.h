#pragma once
// How deeply JSON that comes from outside may nest. A parsed value is copied, compared and
// written by recursive code, so a line of a hundred thousand "[" would overflow a thread's stack
// long before anything looked at it; the depth is therefore checked on the text, before any value
// is built. The protocol's messages, the handshake file and the audit log's lines need a few
// levels; the limit stays far below what the smallest stack of the package (1 MiB) holds.
//
// Header-only over the standard library and nlohmann-json, so that the bridge program reads the
// handshake file under the same rule without linking the package.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quaro::JSONNesting {

inline constexpr std::size_t maximumDepth = 64;

// Whether no array or object in `text` lies more than `limit` levels deep. Brackets inside
// strings do not count; whether the text is JSON at all is the parser's to say (wherever a
// parser gets to, the count up to there is the depth it has reached).
constexpr bool within(std::string_view text, std::size_t limit = maximumDepth) noexcept
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return false;
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

// The value of `text`, or a discarded value when it is no JSON or nests deeper than the limit.
inline nlohmann::json parse(std::string_view text)
{
    if (!within(text))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, false);
}

} // namespace quaro::JSONNesting
