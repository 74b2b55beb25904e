/*
 * Draws 32 bytes from the kernel, writes them as hexadecimal text, and compares candidates with
 * that text.
 */
#include "QuaroMCP/Transport/SessionToken.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <sys/random.h>
#include <system_error>

namespace quaro {

SessionToken SessionToken::generate()
{
    std::array<std::uint8_t, 32> bytes{};
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what is filled.
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    SessionToken token;
    token.hex.reserve(64);
    for (std::uint8_t byte : bytes) {
        // High half first: byte 0x3A becomes '3', then 'a'.
        token.hex.push_back(digits[byte >> 4]);
        token.hex.push_back(digits[byte & 0x0F]);
    }
    return token;
}

bool SessionToken::matches(std::string_view candidate) const
{
    if (candidate.size() != hex.size())
        return false;
    // Collects the differing bits of all positions, so the running time does not show where the
    // first mismatch lies.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < hex.size(); ++i)
        difference |= static_cast<unsigned char>(candidate[i] ^ hex[i]);
    return difference == 0;
}

} // namespace quaro
