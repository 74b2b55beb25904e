/*
 * Checks how raw sharpness scores become a rounded number and its display texts. One test runs
 * pairs of region and focus scores through the factory; the other builds values directly and
 * compares their exact wording, with and without a language code.
 */
#include "Analysis/SharpnessPresentation.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarvo {
namespace {

TEST(SharpnessPresentation, Make)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> region, focus;
        std::optional<int> score;
    };
    // A region score, when given, is the only one considered: 101, -0.1 and NaN yield no
    // presentation even though the focus score of 50 is usable. Both ends, 0 and 100, are
    // accepted, and halves round up, 42.5 to 43 and 99.5 to 100.
    for (const Case& c : {Case{42.5, 80, 43}, Case{std::nullopt, 80.4, 80}, Case{101, 50, std::nullopt},
                          Case{std::nullopt, std::nullopt, std::nullopt}, Case{nan, 50, std::nullopt},
                          Case{-0.1, 50, std::nullopt}, Case{0, 90, 0}, Case{100, std::nullopt, 100},
                          Case{std::nullopt, 99.5, 100}}) {
        SCOPED_TRACE(testing::Message() << c.region.value_or(-1) << " / " << c.focus.value_or(-1));
        const std::optional<SharpnessPresentation> p = SharpnessPresentation::make(c.region, c.focus);
        ASSERT_EQ(p.has_value(), c.score.has_value());
        if (p) {
            EXPECT_EQ(p->score, *c.score);
            EXPECT_EQ(p->confidence, SharpnessPresentation::Confidence::limited);
        }
    }
}

TEST(SharpnessPresentation, EnglishTexts)
{
    const SharpnessPresentation p{43};
    EXPECT_EQ(p.metadataValue(), QStringLiteral("43 · limited confidence"));
    EXPECT_EQ(p.compareCaption(), QStringLiteral("Sharpness estimate 43 · limited confidence"));
    EXPECT_EQ(SharpnessPresentation::metadataLabel(), QStringLiteral("Sharpness"));
    EXPECT_EQ(SharpnessPresentation::sortMenuTitle(),
              QStringLiteral("Sharpness suggestion (limited confidence)"));
    EXPECT_EQ(p.metadataValue(QStringLiteral("en")), QStringLiteral("43 · limited confidence"));
    EXPECT_EQ(p.compareCaption(QStringLiteral("en")),
              QStringLiteral("Sharpness estimate 43 · limited confidence"));
    EXPECT_EQ(SharpnessPresentation::metadataLabel(QStringLiteral("en")), QStringLiteral("Sharpness"));
    // The language code de still gives the English text.
    EXPECT_EQ(SharpnessPresentation{100}.metadataValue(QStringLiteral("de")),
              QStringLiteral("100 · limited confidence"));
}

} // namespace
} // namespace tarvo
