#pragma once
// The per-session secret a client presents as its first line: 32 random bytes written as 64
// lowercase hexadecimal characters, compared in constant time.

#include <string>
#include <string_view>

namespace quaro {

struct SessionToken {
    std::string hex;

    // Draws from the kernel's cryptographically secure random source; throws std::system_error
    // when it cannot be read.
    static SessionToken generate();
    // Byte-exact and case-sensitive; never stops early for strings of equal length.
    bool matches(std::string_view candidate) const;
    bool operator==(const SessionToken&) const = default;
};

} // namespace quaro
