/*
 * Converts between UTF-8 bytes and Unicode scalars. decodeAt alone decides what is well-formed,
 * isValid steps through a text with it, and append encodes in the other direction without checking
 * its input.
 */
#include "QuaroMCP/UTF8.h"

namespace quaro::UTF8 {

Decoded decodeAt(std::string_view text, std::size_t offset)
{
    auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80)
        return {byte, 1, true};
    std::size_t length;
    char32_t scalar;
    if ((byte & 0xE0) == 0xC0) {
        length = 2;
        scalar = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
        length = 3;
        scalar = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
        length = 4;
        scalar = byte & 0x07;
    } else {
        // A stray continuation byte or a lead byte of 0xF8 and above; consuming one byte lets the
        // caller resume at the next.
        return {0xFFFD, 1, false};
    }
    if (offset + length > text.size())
        return {0xFFFD, 1, false};
    for (std::size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(text[offset + k]);
        if ((next & 0xC0) != 0x80)
            return {0xFFFD, 1, false};
        // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
        scalar = (scalar << 6) | (next & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, surrogates and values past the Unicode range. C0 80 decodes to 0,
    // below the 0x80 minimum for two bytes.
    if (scalar < smallest[length] || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
        return {0xFFFD, 1, false};
    return {scalar, length, true};
}

bool isValid(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        Decoded decoded = decodeAt(text, i);
        if (!decoded.valid)
            return false;
        i += decoded.length;
    }
    return true;
}

// The caller must pass a valid scalar: 0xD800 would be written as three bytes that decodeAt
// rejects.
void append(std::string& out, char32_t scalar)
{
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (scalar >> 18));
        out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

} // namespace quaro::UTF8
