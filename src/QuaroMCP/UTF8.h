#pragma once
// Reading and writing UTF-8 one Unicode scalar at a time, for the package's text checks.

#include <cstddef>
#include <string>
#include <string_view>

namespace quaro::UTF8 {

struct Decoded {
    char32_t scalar;    // U+FFFD when the sequence is ill-formed
    std::size_t length; // bytes consumed: the sequence, or the one bad byte
    bool valid;
};

// The scalar that starts at byte `offset` (which must lie inside `text`).
Decoded decodeAt(std::string_view text, std::size_t offset);
bool isValid(std::string_view text);
void append(std::string& out, char32_t scalar);

} // namespace quaro::UTF8
