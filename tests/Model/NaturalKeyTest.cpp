/*
 * Checks the natural order of file names and paths, in which digit runs compare as numbers and
 * other text compares without case first. The tests go from pairs of strings to the tokens a key
 * is made of, then to sorting, and last to the byte form of the key. That last test takes the
 * direct comparison as its reference, so a failure among the pairs should be looked at first.
 */
#include "Model/NaturalKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using tarvo::Scanner::naturalCompare;
using tarvo::Scanner::NaturalKey;
using tarvo::Scanner::naturalOrder;

namespace {

// The first string must sort before the second, and the rule says what decides it.
struct Pair {
    const char16_t* first;
    const char16_t* second;
    const char* rule;
};

QString s(const char16_t* text)
{
    return QString::fromUtf16(text);
}

// This is 10^20, above the largest 64-bit value of about 1.8 x 10^19, so a run of these digits
// takes the value 0.
const QString twentyOneDigits = QStringLiteral("100000000000000000000");

} // namespace

TEST(NaturalOrder, PairsSortFirstColumnFirst)
{
    // Joined at run time, so these pairs cannot go into the table of literals below and are added
    // to it later.
    const QString overflow = QString(u"x" + twentyOneDigits);
    const std::vector<std::pair<QString, QString>> extra{
        {QStringLiteral("x0"), overflow}, // overflowing run reads as 0, then has more digits
        {overflow, QStringLiteral("x1")}, // ...and compares as 0 < 1
    };
    // Runs are compared from the left and the first difference decides. For a7b and a07 the values
    // 7 are equal and the shorter run wins, before the b counts. IMG_2 precedes img_1 because the
    // case of the first run is settled before 2 and 1 are compared. U+FFFD precedes U+1F600 as a
    // character, although the latter's first UTF-16 unit, D83D, is the smaller.
    const Pair pairs[] = {
        {u"IMG_9.jpg", u"IMG_10.jpg", "numeric values"},
        {u"a7", u"a07", "equal values, fewer digits first"},
        {u"a07", u"a007", "equal values, fewer digits first"},
        {u"a7b", u"a07", "decided at the digit run, the third run is never reached"},
        {u"1a", u"a1", "digits before non-digits"},
        {u"A", u"a", "same lower case, code point order"},
        {u"IMG_2.jpg", u"img_1.jpg", "case in an earlier run decides"},
        {u"a", u"a1", "shorter list first"},
        {u"", u"a", "empty string first"},
        {u"/a/b10/c.jpg", u"/a/b/c.jpg", "proper prefix of a non-digit run first"},
        {u"a_b", u"ab", "underscore before lower-case letters"},
        {u"a.jpg", u"aa", "full stop before letters"},
        {u"DSC_0042", u"DSC_0100", "leading zeros read as numbers"},
        {u"18446744073709551616", u"18446744073709551615", "one more than 2^64-1 overflows to 0"},
        {u"x100000000000000000001", u"x200000000000000000000", "two overflows of equal length: text order"},
        {u"a\uFFFD", u"a\U0001F600", "scalar order, not UTF-16 unit order"},
        {u"a\u00E9", u"a\u00EAz", "composed accents compared by scalar"},
    };
    std::vector<std::pair<QString, QString>> all = extra;
    for (const Pair& p : pairs)
        all.emplace_back(s(p.first), s(p.second));
    for (const auto& [first, second] : all) {
        SCOPED_TRACE(QString(first + u" < " + second).toStdString());
        // Each pair is tried both ways and through both functions, so an order that held in one
        // direction only would be caught.
        EXPECT_TRUE(naturalOrder(first, second) < 0);
        EXPECT_TRUE(naturalOrder(second, first) > 0);
        EXPECT_TRUE(naturalCompare(first, second));
        EXPECT_FALSE(naturalCompare(second, first));
    }
}

TEST(NaturalOrder, EqualUpToCanonicalEquivalence)
{
    // The accented letter is one character here and a plain e with a combining accent in the next
    // string; the two forms must compare as equal.
    const QString composed = QString::fromUtf16(u"Caf\u00E9_01.jpg");
    const QString decomposed = QString::fromUtf16(u"Cafe\u0301_01.jpg");
    const QString lowerDecomposed = QString::fromUtf16(u"cafe\u0301_01.jpg");
    EXPECT_TRUE(naturalOrder(composed, decomposed) == 0);
    EXPECT_TRUE(NaturalKey(composed) == NaturalKey(decomposed));
    EXPECT_TRUE(naturalOrder(decomposed, lowerDecomposed) < 0); // upper case first, still a total order

    for (const QString& x :
         {QString(), QStringLiteral("IMG_0001.CR3"), composed, QString(u"x" + twentyOneDigits)}) {
        // A sort needs a comparison that never puts a string before itself, and the overflowing
        // run is included because its value is lost.
        EXPECT_TRUE(naturalOrder(x, x) == 0);
        EXPECT_FALSE(naturalCompare(x, x));
    }

    // A stable sort keeps names that differ only in normalisation in their prior order.
    std::vector<QString> names{decomposed, QStringLiteral("B.jpg"), composed, QStringLiteral("A.jpg")};
    // The decomposed name stands before the composed one and must stay there, as the two are equal
    // to the comparison.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return naturalCompare(a, b); });
    EXPECT_EQ(names,
              (std::vector<QString>{QStringLiteral("A.jpg"), QStringLiteral("B.jpg"), decomposed, composed}));
}

TEST(NaturalOrder, TokensAlternateAndRebuildTheInput)
{
    // One flag per expected token, true for a digit run; the empty string has no tokens.
    struct Case {
        const char16_t* input;
        std::vector<bool> numeric;
    };
    const Case cases[] = {
        {u"", {}},
        {u"IMG_0001.CR3", {false, true, false, true}},
        {u"007", {true}},
        {u"x\u0661\u0662y", {false}},   // Arabic-Indic digits are letters here
        {u"x\uFF11\uFF12", {false}},    // full-width digits too
        {u"a1\u0301b2", {false, true}}, // a digit with a combining mark is one non-digit character
        {u"\U0001F600 12", {false, true}},
    };
    for (const Case& c : cases) {
        const QString input = QString::fromUtf16(c.input);
        SCOPED_TRACE(input.toStdString());
        const NaturalKey key(input);
        // Fatal, because the loop below uses the same index for the tokens and the expected flags.
        ASSERT_EQ(key.tokens().size(), static_cast<qsizetype>(c.numeric.size()));
        QString rebuilt;
        for (qsizetype i = 0; i < key.tokens().size(); ++i) {
            EXPECT_EQ(key.tokens()[i].numeric, c.numeric[i]);
            rebuilt += key.tokens()[i].text;
        }
        // Tokens keep their original text, so leading zeros and case survive and joining them
        // gives the input back.
        EXPECT_EQ(rebuilt, input);
    }

    // The largest 64-bit number is still read exactly, and one more falls to 0.
    EXPECT_EQ(NaturalKey(u"18446744073709551615").tokens().front().value, 18446744073709551615ULL);
    EXPECT_EQ(NaturalKey(u"18446744073709551616").tokens().front().value, 0u);
    EXPECT_EQ(NaturalKey(u"x007").tokens().back().value, 7u);
    // Lower-casing may lengthen the text: this capital becomes an i and a combining dot, so two
    // characters turn into three.
    EXPECT_EQ(NaturalKey(u"\u0130X").tokens().front().lower, QString::fromUtf16(u"i\u0307x")); // full mapping
}

TEST(NaturalOrder, SortsCameraNamesAndPaths)
{
    std::vector<QString> paths{
        QStringLiteral("/r/c/y.jpg"),    QStringLiteral("/r/b.jpg"),     QStringLiteral("/r/a/x.jpg"),
        QStringLiteral("/r/IMG_10.jpg"), QStringLiteral("/r/IMG_9.jpg"), QStringLiteral("/r/IMG_0100.jpg"),
    };
    // Keys are built once per path and the sort moves indices, so the paths are not split again at
    // each comparison.
    std::vector<NaturalKey> keys;
    for (const QString& p : paths)
        keys.emplace_back(p);
    std::vector<size_t> order(paths.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<QString> sorted;
    for (size_t i : order)
        sorted.push_back(paths[i]);
    // Subfolders mix with their parent by plain path order; letters compare without case first.
    EXPECT_EQ(sorted,
              (std::vector<QString>{QStringLiteral("/r/a/x.jpg"), QStringLiteral("/r/b.jpg"),
                                    QStringLiteral("/r/c/y.jpg"), QStringLiteral("/r/IMG_9.jpg"),
                                    QStringLiteral("/r/IMG_10.jpg"), QStringLiteral("/r/IMG_0100.jpg")}));
}

TEST(NaturalOrder, SortKeyBytesCompareAsTheKeys)
{
    // Strings built from pieces that stress each rule: digit runs of every width (with leading
    // zeros and past 64 bits), case, accents composed and decomposed, units above the
    // surrogates, characters outside the BMP, and prefixes of one another.
    const QString pieces[] = {QStringLiteral("0"),    QStringLiteral("7"), QStringLiteral("007"),
                              QStringLiteral("42"),   twentyOneDigits,     QStringLiteral("IMG_"),
                              QStringLiteral("img_"), QStringLiteral("a"), QStringLiteral("A"),
                              QStringLiteral("/"),    QStringLiteral("."), s(u"\u00E9"),
                              s(u"e\u0301"),          s(u"\u0130"),        s(u"\uFFFD"),
                              s(u"\U0001F600"),       s(u"\u0661"),        QStringLiteral("\x7F")};
    // A fixed seed gives the same strings on each run, so a failure can be repeated.
    std::mt19937 random(5);
    std::vector<QString> strings{QString()};
    for (int i = 0; i < 600; ++i) {
        QString text;
        // The count runs down to and including 0, so each string has one to five pieces. The empty
        // string is put in separately above.
        for (int n = static_cast<int>(random() % 5); n >= 0; --n)
            text += pieces[random() % std::size(pieces)];
        strings.push_back(text);
    }
    // Encodes by both routes, the free function and the key, and returns the bytes. Both append to
    // their output, so each starts from an empty string.
    const auto sortKey = [](const QString& text) {
        std::string out;
        tarvo::Scanner::appendNaturalSortKey(text, out);
        std::string viaKey;
        NaturalKey(text).appendSortKey(viaKey);
        EXPECT_EQ(out, viaKey) << text.toStdString(); // the ASCII shortcut encodes as the key does
        return out;
    };
    std::vector<std::string> keys;
    for (const QString& text : strings)
        keys.push_back(sortKey(text));
    for (size_t a = 0; a < strings.size(); ++a) {
        // Every string is compared with each seventh one, which makes 601 times 86 pairs, about
        // 52,000 instead of some 361,000.
        for (size_t b = 0; b < strings.size(); b += 7) {
            const std::weak_ordering expected = naturalOrder(strings[a], strings[b]);
            // The bytes compare as unsigned values, so those above 7F sort after ASCII.
            const int got = std::string_view(keys[a]).compare(keys[b]);
            // Checking less-than here and equality next also settles greater-than, so the signs
            // agree in full and strings that are equal in the natural order must have identical
            // bytes.
            ASSERT_EQ(got < 0, expected < 0)
                << strings[a].toStdString() << " vs " << strings[b].toStdString();
            ASSERT_EQ(got == 0, expected == 0)
                << strings[a].toStdString() << " vs " << strings[b].toStdString();
        }
    }
}
