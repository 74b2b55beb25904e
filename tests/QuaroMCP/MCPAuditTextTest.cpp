/*
 * Checks how free text is turned into a bounded, tidy form. Rows of a table go through normalized
 * with a limit and a fallback, covering blanks, dropped characters, ill-formed bytes and cutting.
 * Lengths are counted in Unicode scalars rather than bytes, and the ellipsis takes one of the
 * places within the limit.
 */
#include "QuaroMCP/MCPAuditText.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>

namespace MCPAuditText = quaro::MCPAuditText;

namespace {

std::string repeated(const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// One scalar each, though several bytes in UTF-8, so each adds exactly one to the lengths worked
// out in the table.
const std::string ellipsis = "\u2026";
const std::string acute = "\u0301";
const std::string zwj = "\u200D";
const std::string woman = "\U0001F469";
const std::string girl = "\U0001F467";

} // namespace

// The tests use only scalars assigned long before the ICU in use, so a newer Unicode does not
// move them between categories.
TEST(MCPAuditText, UsesTheUnicodeDataOfTheICUItIsBuiltWith)
{
    EXPECT_EQ(MCPAuditText::unicodeVersion(), std::string(U_UNICODE_VERSION));
}

TEST(MCPAuditText, NormalisesAsTheTableSays)
{
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Text over 512 scalars keeps at most 511 before the ellipsis, and a character made of several
    // scalars goes in whole or not at all. For example, 510 letters plus an e with two accents are
    // 513 scalars; the accented e would need places 511 to 513, so 510 letters and the ellipsis
    // remain. A blank left at the end by such a cut goes too, which is why one row falls back to
    // 509 letters.
    const Case cases[] = {
        {"blank runs collapse, ends vanish, the accent stays", "  e" + acute + "  b\tc\n",
         "e" + acute + " b c"},
        {"empty text", "", "FALLBACK"},
        {"only white space, line and paragraph separators", " \t\n\u2028\u2029\u3000", "FALLBACK"},
        {"only controls", "\x01\x02\x7f", "FALLBACK"},
        {"only private use and noncharacters", "\uE000\U0010FFFE", "FALLBACK"},
        {"a mark never starts a word", acute + "ab " + acute + "c", "ab c"},
        {"a joiner between emoji is kept", woman + zwj + girl, woman + zwj + girl},
        {"a joiner after a blank is dropped", "a " + zwj + "b", "a b"},
        {"a soft hyphen is always dropped", "a\u00ADb", "ab"},
        {"other format characters are dropped", "a\u200Bb\uFEFF", "ab"},
        {"controls leave the word attached", std::string("a\x01") + acute, "a" + acute},
        {"ill-formed bytes read as the replacement character",
         "a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"unassigned scalars are dropped", "a\u0378b", "ab"},
        {"512 letters stay whole", repeated("a", 512), repeated("a", 512)},
        {"513 letters are cut to 511 and an ellipsis", repeated("a", 513), repeated("a", 511) + ellipsis},
        {"a character cut through is left out whole", repeated("a", 510) + "e" + acute + acute,
         repeated("a", 510) + ellipsis},
        {"a blank before the ellipsis is removed", repeated("a", 509) + " e" + acute + acute,
         repeated("a", 509) + ellipsis},
        {"an emoji sequence cut through is left out whole",
         repeated("a", 508) + woman + zwj + woman + zwj + girl, repeated("a", 508) + ellipsis},
    };
    for (const Case& c : cases) {
        std::string result = MCPAuditText::normalized(c.text, 512, "FALLBACK");
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_LE(MCPAuditText::scalarCount(result), 512u) << c.name;
    }
}

TEST(MCPAuditText, HonoursASmallerLimit)
{
    // A limit of 5 leaves four letters and the ellipsis, while a text of exactly five is not cut.
    // At a limit of 1 the ellipsis takes the only place.
    EXPECT_EQ(MCPAuditText::normalized("hello world", 5, ""), "hell" + ellipsis);
    EXPECT_EQ(MCPAuditText::normalized("hello", 5, ""), "hello");
    EXPECT_EQ(MCPAuditText::normalized("  ", 1, "x"), "x");
    EXPECT_EQ(MCPAuditText::normalized("ab", 1, ""), ellipsis);
}
