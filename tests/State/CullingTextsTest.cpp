// The words for culling state: the phrase spoken for one photo and the toolbar's progress texts,
// also in a locale other than the current one.

#include "State/CullingProgressCopy.h"
#include "State/CullingStateSummary.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Each row lists the inputs in the order in which spoken takes them, followed by the exact phrase.
// "unrated" is heard only when there is nothing else to say: a pick, a keeper, soft focus or a
// burst replaces it. A reject with rating -1 is spoken once, as "rejected", and no star count is
// added.
TEST(CullingTexts, TheSpokenSummaryOfAPhoto)
{
    struct Case {
        Pick pick;
        std::int64_t rating;
        std::optional<LabelColor> label;
        bool keeper;
        bool soft;
        // When both burst sizes are given, the stack wins: 7 and 3 give "burst of 7". The expanded
        // size alone gives "frame of a 4-shot burst".
        std::optional<int> stack;
        std::optional<int> expanded;
        const char* spoken;
    };
    const Case cases[] = {
        {Pick::none, 0, std::nullopt, false, false, std::nullopt, std::nullopt, "unrated"},
        {Pick::none, 1, std::nullopt, false, false, std::nullopt, std::nullopt, "1 star"},
        {Pick::pick, 3, LabelColor::red, false, false, std::nullopt, std::nullopt,
         "3 stars, pick, red label"},
        {Pick::reject, -1, LabelColor::blue, false, false, std::nullopt, std::nullopt,
         "rejected, blue label"},
        {Pick::none, 0, std::nullopt, true, false, std::nullopt, std::nullopt, "keeper"},
        {Pick::none, 0, std::nullopt, false, true, std::nullopt, std::nullopt, "soft focus"},
        {Pick::none, 0, std::nullopt, false, false, 7, 3, "burst of 7"},
        {Pick::none, 2, std::nullopt, true, false, std::nullopt, 4,
         "2 stars, keeper, frame of a 4-shot burst"},
        {Pick::pick, 0, std::nullopt, false, false, std::nullopt, std::nullopt, "pick"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            CullingStateSummary::spoken(c.pick, c.rating, c.label, c.keeper, c.soft, c.stack, c.expanded),
            QString::fromUtf8(c.spoken))
            << c.spoken;
}

TEST(CullingTexts, ProgressCountsAreSingularOnlyForOne)
{
    using namespace CullingProgressCopy;
    EXPECT_EQ(selectCount(1), "1 Select");
    // Zero takes the plural, so the choice has to test for exactly one and not for more than one.
    EXPECT_EQ(selectCount(0), "0 Selects");
    EXPECT_EQ(selectCount(2), "2 Selects");
    EXPECT_EQ(rejectCount(1), "1 Reject");
    EXPECT_EQ(rejectCount(0), "0 Rejects");
    // The total is written as the current locale writes numbers.
    EXPECT_EQ(accessibilityHelp({1250, 300, 1, 2}),
              u"Culling progress: 300 of " + QLocale().toString(1250) +
                  u" frames triaged \u00B7 1 Select \u00B7 2 Rejects \u00B7 950 left");
    // The four counts are total, triaged, selects and rejects. What is left is derived: 1250 - 300
    // = 950.
    const AccessibilitySemantics semantics = accessibilitySemantics({1250, 300, 1, 2});
    EXPECT_EQ(semantics.label, "Culling progress");
    // The value and the help are the same strings the other two functions return, so the spoken
    // and the visible texts cannot drift apart.
    EXPECT_EQ(semantics.value, visibleValue({1250, 300, 1, 2}));
    EXPECT_EQ(semantics.help, accessibilityHelp({1250, 300, 1, 2}));
}

TEST(CullingTexts, ProgressInAnotherLocaleGroupsItsNumbersThatWay)
{
    using namespace CullingProgressCopy;
    // German groups thousands with a dot, French with a narrow no-break space; without a German or
    // French table the words stay English.
    EXPECT_EQ(visibleValue({1250, 300, 1, 0}, QStringLiteral("de_DE")),
              "300 / 1.250 \u00B7 1 Select \u00B7 950 left");
    // With triaged equal to the total nothing is left, so "done" replaces the remaining count.
    // Zero selects are not mentioned.
    EXPECT_EQ(visibleValue({1250, 1250, 0, 0}, QStringLiteral("de_DE")), "1.250 / 1.250 \u00B7 done");
    // The remaining count is grouped as well: 2500 - 1250 = 1250 becomes 1.250.
    EXPECT_EQ(visibleValue({2500, 1250, 1234, 0}, QStringLiteral("de_DE")),
              "1.250 / 2.500 \u00B7 1.234 Selects \u00B7 1.250 left");
    EXPECT_EQ(
        accessibilityHelp({1250, 300, 1, 1100}, QStringLiteral("de_DE")),
        "Culling progress: 300 of 1.250 frames triaged \u00B7 1 Select \u00B7 1.100 Rejects \u00B7 950 left");
    // The narrow no-break space is written as an escape because it could not be told from an
    // ordinary space here, and an ordinary one would fail the comparison.
    EXPECT_EQ(visibleValue({2500, 1250, 1234, 0}, QStringLiteral("fr_FR")),
              "1\u202F250 / 2\u202F500 \u00B7 1\u202F234 Selects \u00B7 1\u202F250 left");
    // The reject count also follows the requested locale, not the current one.
    EXPECT_EQ(accessibilityHelp({1250, 300, 1, 1100}, QStringLiteral("fr_FR")),
              "Culling progress: 300 of 1\u202F250 frames triaged \u00B7 1 Select \u00B7 1\u202F100 Rejects "
              "\u00B7 950 left");
}

} // namespace
} // namespace tarvo
