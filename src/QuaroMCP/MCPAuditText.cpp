/*
 * Reduces UTF-8 text of any length to a bounded, single-spaced string. normalized decodes the text
 * to scalars, filters them one by one by Unicode category into a buffer, and stops as soon as the
 * buffer holds one scalar more than the limit. That surplus scalar is the sign that a cut is
 * needed; the buffer is then shortened to whole grapheme clusters, leaving room for the ellipsis,
 * and encoded again. scalarCount shares the decoder, so its result is in the same unit as the
 * limit.
 */
#include "QuaroMCP/MCPAuditText.h"

#include "QuaroMCP/UTF8.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace quaro::MCPAuditText {

namespace {

// Decodes UTF-8 into Unicode scalars; every ill-formed byte reads as U+FFFD.
std::vector<char32_t> decodeUTF8(std::string_view text)
{
    std::vector<char32_t> scalars;
    scalars.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        UTF8::Decoded decoded = UTF8::decodeAt(text, i);
        scalars.push_back(decoded.scalar);
        i += decoded.length;
    }
    return scalars;
}

std::string encodeUTF8(const std::vector<char32_t>& scalars)
{
    std::string out;
    out.reserve(scalars.size());
    for (char32_t scalar : scalars)
        UTF8::append(out, scalar);
    return out;
}

// The longest prefix of whole extended grapheme clusters of at most `budget` scalars.
std::size_t graphemePrefixLength(const std::vector<char32_t>& scalars, std::size_t budget)
{
    icu::UnicodeString text = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(scalars.data()),
                                                            static_cast<int32_t>(scalars.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        // Without break data the cut still never exceeds the budget; it may split a character.
        return std::min(budget, scalars.size());
    }
    breaks->setText(text);
    std::size_t taken = 0;
    // ICU reports boundaries as UTF-16 offsets, so each is converted to a scalar count before the
    // comparison; an emoji outside the BMP is two units but one scalar. For "e", U+0301, "x" and a
    // budget of 1 the first boundary lies at 2 scalars, so nothing is taken.
    for (int32_t boundary = breaks->next(); boundary != icu::BreakIterator::DONE; boundary = breaks->next()) {
        auto scalarsSoFar = static_cast<std::size_t>(text.countChar32(0, boundary));
        if (scalarsSoFar > budget)
            break;
        taken = scalarsSoFar;
    }
    return taken;
}

// Zero-width non-joiner and joiner: format characters that shape the text around them, so they are
// kept after content where other format characters are dropped.
bool isJoiner(char32_t scalar)
{
    return scalar == 0x200C || scalar == 0x200D;
}

} // namespace

std::string normalized(std::string_view text, std::size_t limit, std::string_view unavailable)
{
    if (text.empty())
        return std::string(unavailable);
    limit = std::max<std::size_t>(limit, 1); // a broken caller still gets a bounded result
    std::vector<char32_t> output;
    bool contentSeen = false;
    // True while a mark or joiner has a kept character to act on. White space ends it; a dropped
    // control does not.
    bool attached = false;
    bool spacePending = false;
    bool cut = false;

    for (char32_t scalar : decodeUTF8(text)) {
        bool appended = false;
        auto c = static_cast<UChar32>(scalar);
        // Tested before the category, because tab and line feed are control characters too and
        // would otherwise vanish without leaving a blank.
        if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            attached = false;
            if (!output.empty())
                spacePending = true;
            continue;
        }
        switch (u_charType(c)) {
        case U_NON_SPACING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_ENCLOSING_MARK:
            if (attached) {
                output.push_back(scalar);
                appended = true;
            }
            break;
        case U_CONTROL_CHAR:
            break;
        case U_FORMAT_CHAR:
            if (attached && isJoiner(scalar)) {
                output.push_back(scalar);
                appended = true;
            }
            break;
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
            break;
        default:
            // The blank is written only once more content follows, which is why trailing white
            // space leaves no trace.
            if (spacePending) {
                output.push_back(U' ');
                if (output.size() > limit) {
                    cut = true;
                    // Leaves only the switch; the check after it ends the loop.
                    break;
                }
            }
            output.push_back(scalar);
            appended = true;
            spacePending = false;
            attached = true;
            contentSeen = true;
        }
        if (cut || (appended && output.size() > limit)) {
            cut = true;
            break;
        }
    }

    if (!cut)
        return contentSeen ? encodeUTF8(output) : std::string(unavailable);

    // With limit 4, "ab cd" overflows at 5 scalars, the prefix of 3 is "ab ", the blank goes, and
    // the result is "ab…".
    output.resize(graphemePrefixLength(output, limit - 1));
    while (!output.empty() && output.back() == U' ')
        output.pop_back();
    output.push_back(0x2026);
    return encodeUTF8(output);
}

std::size_t scalarCount(std::string_view text)
{
    return decodeUTF8(text).size();
}

std::string unicodeVersion()
{
    UVersionInfo version;
    u_getUnicodeVersion(version);
    return std::to_string(version[0]) + "." + std::to_string(version[1]);
}

} // namespace quaro::MCPAuditText
