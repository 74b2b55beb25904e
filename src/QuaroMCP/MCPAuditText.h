#pragma once
// The cleaning every free text passes before it enters an audit record or a call summary: white
// space collapses to single blanks and vanishes at both ends, controls, stray marks, format
// characters, private-use and unassigned scalars are dropped, and an over-long text is cut at a
// character boundary and ends in "…". The Unicode data is that of the ICU the package is built
// with.

#include <cstddef>
#include <string>
#include <string_view>

namespace quaro::MCPAuditText {

inline constexpr std::size_t unicodeScalarLimit = 512;

// `text` is UTF-8 (ill-formed bytes read as U+FFFD). Answers at most `limit` Unicode scalars, or
// `unavailable` when nothing usable remains. Preconditions: limit >= 1 and limit >= the number of
// scalars in `unavailable`.
std::string normalized(std::string_view text, std::size_t limit = unicodeScalarLimit,
                       std::string_view unavailable = {});

// The number of Unicode scalars in UTF-8 text (ill-formed bytes count one each).
std::size_t scalarCount(std::string_view text);

// The Unicode version of the character data in use, such as "15.0".
std::string unicodeVersion();

} // namespace quaro::MCPAuditText
