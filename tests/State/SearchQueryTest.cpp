/*
 * Checks how a query made of a file name text and two capture time bounds picks photos. The text
 * rule and the time rule are tested on bare values, matches() and apply() on whole photos.
 * isMonotoneNarrowing() is given two queries and no photos. Most rules stand in tables whose case
 * names appear in a failure through SCOPED_TRACE.
 */
#include "State/SearchQuery.h"

#include "OrderTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace tarvo {
namespace {

// A query by text alone, with both time bounds open.
SearchQuery needle(const QString& text)
{
    return SearchQuery{text, std::nullopt, std::nullopt};
}

TEST(SearchFilter, FileNameIgnoresCaseAccentsAndSurroundingBlanks)
{
    struct Case {
        const char* name;
        QString filename;
        QString text;
        bool matches;
    };
    // Name and needle are both reduced to the same plain form before the search. In the decomposed
    // case the name has e followed by a combining accent and the needle a single accented letter;
    // both become "ecole". A needle of blanks is trimmed to nothing and matches every name.
    const Case cases[] = {
        {"case", "DSC_0042.NEF", "dsc", true},
        {"accents in the name", QStringLiteral("\u00C9cole-12.jpg"), "ecole", true},
        {"accents in the needle", "Ecole-12.jpg", QStringLiteral("\u00E9COLE"), true},
        {"decomposed accents", QStringLiteral("Ecole\u0301.jpg"), QStringLiteral("ecol\u00E9"), true},
        {"blanks around", "DSC_0042.NEF", " dsc \n", true},
        {"extension is part of the name", "DSC_0042.NEF", ".nef", true},
        {"absent", "DSC_0042.NEF", "img", false},
        {"empty needle", "DSC_0042.NEF", "   ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SearchFilter::filenameMatches(c.filename, c.text), c.matches);
    }
}

TEST(SearchFilter, PlainNamesMatchAsTheCaseInsensitiveSearchOfTheirTextWould)
{
    // Random ASCII names and needles, of letters, digits and the characters beside the
    // letter ranges ('@', '[', '`', '{'), against the text library's own case-insensitive search.
    std::mt19937 random(11);
    // No blank is in the alphabet: filenameMatches() trims the needle and contains() does not, so
    // the two would disagree.
    const QString alphabet = QStringLiteral("aAbBzZ@[`{_.09");
    const auto text = [&](int longest) {
        QString out;
        // The length runs from 0 up to and including longest, so empty names and empty needles are
        // tried as well.
        for (int i = static_cast<int>(random() % static_cast<unsigned>(longest + 1)); i > 0; --i)
            out.append(alphabet.at(static_cast<qsizetype>(random() % alphabet.size())));
        return out;
    };
    for (int round = 0; round < 5000; ++round) {
        const QString name = text(12);
        const QString wanted = text(4);
        SCOPED_TRACE(QString(name + u'|' + wanted).toStdString());
        EXPECT_EQ(SearchFilter::filenameMatches(name, wanted), name.contains(wanted, Qt::CaseInsensitive));
    }
}

TEST(SearchFilter, NeverSearchesTheFolderPath)
{
    Asset asset = test::photo(QStringLiteral("0042/A.NEF"));
    // Makes sure that 0042 is found only in the folder part; otherwise the next check would prove
    // nothing.
    ASSERT_EQ(asset.filename, QStringLiteral("A.NEF"));
    EXPECT_FALSE(SearchFilter::matches(asset, needle(QStringLiteral("0042"))));
}

TEST(SearchFilter, CaptureBoundsAreInclusiveAndExcludeUndatedPhotos)
{
    const double from = 1000, to = 2000;
    struct Case {
        const char* name;
        std::optional<double> time;
        std::optional<double> from, to;
        bool matches;
    };
    // One bound is enough to exclude an undated photo. Both limits belong to the range, so 2000
    // matches and 2000.5 does not. Crossed bounds are not swapped: 1500 is neither at or after
    // 2000 nor at or before 1000.
    const Case cases[] = {
        {"undated, no bounds", std::nullopt, std::nullopt, std::nullopt, true},
        {"undated, upper bound only", std::nullopt, std::nullopt, to, false},
        {"at the lower bound", from, from, to, true},
        {"at the upper bound", to, from, to, true},
        {"half a second late", to + 0.5, from, to, false},
        {"just early", from - 0.001, from, to, false},
        {"crossed bounds", 1500, to, from, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SearchFilter::captureTimeMatches(c.time, c.from, c.to), c.matches);
    }
}

TEST(SearchQuery, EmptinessEqualityAndApply)
{
    EXPECT_TRUE(needle(QStringLiteral("   ")).isEmpty());
    EXPECT_FALSE(needle(QStringLiteral("   ")).hasFilenameNeedle());
    // A single time bound makes a query non-empty even without text.
    EXPECT_FALSE((SearchQuery{QString(), std::nullopt, 5.0}).isEmpty());
    EXPECT_EQ(SearchQuery::empty(), needle(QString()));
    // Equality compares the text as typed, while isEmpty() trims it: a blank and no text filter
    // alike but are not equal.
    EXPECT_NE(SearchQuery::empty(), needle(QStringLiteral(" ")));

    const QList<Asset> assets{test::photo("DSC_1.NEF"), test::photo("IMG_2.CR3"), test::photo("dsc_3.jpg")};
    EXPECT_EQ(SearchFilter::apply(assets, needle(QStringLiteral("  "))), assets);
    // Matching photos keep their order, and each keeps its own spelling.
    EXPECT_EQ(test::idsOf(SearchFilter::apply(assets, needle(QStringLiteral("dsc")))),
              (QStringList{"DSC_1.NEF", "dsc_3.jpg"}));
}

TEST(SearchQuery, NarrowingIsStricterThanMatching)
{
    const auto between = [](std::optional<double> from, std::optional<double> to) {
        return SearchQuery{QString(), from, to};
    };
    struct Case {
        const char* name;
        SearchQuery old, next;
        bool narrowing;
    };
    // Going from DSC to dsc finds the same photos and is still no narrowing, because the trimmed
    // texts are compared with their case. An unchanged query counts as narrowing. A missing bound
    // is open, so adding one narrows and removing one widens.
    const Case cases[] = {
        {"needle grows", needle("ds"), needle("dsc"), true},
        {"needle shrinks", needle("dsc"), needle("ds"), false},
        {"only case changes", needle("DSC"), needle("dsc"), false},
        {"same", needle("dsc"), needle("dsc"), true},
        {"trailing blank is trimmed", needle("dsc"), needle("dsc "), true},
        {"lower bound added", between({}, {}), between(10.0, {}), true},
        {"lower bound later", between(10.0, {}), between(20.0, {}), true},
        {"lower bound earlier", between(10.0, {}), between(5.0, {}), false},
        {"lower bound removed", between(10.0, {}), between({}, {}), false},
        {"upper bound earlier", between({}, 20.0), between({}, 10.0), true},
        {"upper bound later", between({}, 20.0), between({}, 30.0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asked of the new query with the old one as argument; the other way round most answers
        // would flip.
        EXPECT_EQ(c.next.isMonotoneNarrowing(c.old), c.narrowing);
    }
}

} // namespace
} // namespace tarvo
