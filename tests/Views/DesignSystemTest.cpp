/*
 * Checks the chrome's ink rule, tone colours, surface policy and control presentation by calling
 * each as a plain function and comparing the result. The ink comes first: luma and coverage
 * resolve to onDark, dimmed or onLight, and that value then feeds the colour functions tested
 * below it. Rows sit on or just beside a threshold, so a changed number or a changed comparison
 * shows up as one failing row. The tests share no state but the NaN constant and can run in any
 * order.
 */
#include "Views/DesignSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarvo;

namespace {
// A comparison with NaN is false, so rows using it pin down which ink is left when a threshold
// test cannot succeed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(ChromeInkRule, ResolvesByCoverageThenLuma)
{
    struct Case {
        double luma;
        double coverage;
        ChromeInk expected;
    };
    // Coverage of 0.15 stays onDark and 0.16 is already dimmed; onLight needs luma 0.8 and
    // coverage 0.5 together, so 0.4999 is not enough.
    const Case cases[] = {
        {0.79, 0.9, ChromeInk::dimmed}, // plenty of bright samples but the mean is too low
        {0.8, 0.5, ChromeInk::onLight}, // both thresholds met with equality
        {1, 0.15, ChromeInk::onDark},   // below the patch coverage whatever the mean
        {1, 0.16, ChromeInk::dimmed},   {0.2, 0.4999, ChromeInk::dimmed},
        {0, 0, ChromeInk::onDark},      {kNaN, 1, ChromeInk::dimmed}, // NaN luma fails the light test only
        {1, kNaN, ChromeInk::onDark},   {kNaN, kNaN, ChromeInk::onDark},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChromeInkRule::resolve(c.luma, c.coverage), c.expected) << c.luma << ", " << c.coverage;
}

TEST(ChromeInkRule, SingleLumaIsNeverDimmed)
{
    // The one-argument form has its own cut at 0.84, inclusive, and goes straight from onDark to
    // onLight.
    EXPECT_EQ(ChromeInkRule::resolve(0.84), ChromeInk::onLight);
    EXPECT_EQ(ChromeInkRule::resolve(0.8399), ChromeInk::onDark);
    EXPECT_EQ(ChromeInkRule::resolve(0.82), ChromeInk::onDark); // above the light threshold, one dull sample
    EXPECT_EQ(ChromeInkRule::resolve(kNaN), ChromeInk::onDark);
    EXPECT_EQ(ChromeInkRule::resolveForBackgroundProminence(true), ChromeInk::onLight);
    EXPECT_EQ(ChromeInkRule::resolveForBackgroundProminence(false), ChromeInk::onDark);
}

TEST(ChromeTone, ColorsFollowInkAndContrast)
{
    struct Case {
        ChromeTone tone;
        bool increased;
        ChromeInk ink;
        bool black;
        double alpha;
    };
    // Going from onDark to onLight adds 0.22: supporting text 0.48 becomes 0.70, hairline 0.12
    // becomes 0.34. The sum stops at 0.88, so the increased icon's 0.68 gives 0.88 and not 0.90.
    const Case cases[] = {
        {ChromeTone::supportingText, false, ChromeInk::onDark, false, 0.48},
        {ChromeTone::supportingText, true, ChromeInk::dimmed, false, 0.82},
        {ChromeTone::supportingText, false, ChromeInk::onLight, true, 0.70},
        {ChromeTone::supportingText, true, ChromeInk::onLight, true, 0.88}, // 0.82 + 0.22 capped
        {ChromeTone::icon, false, ChromeInk::onLight, true, 0.67},
        {ChromeTone::icon, true, ChromeInk::onLight, true, 0.88},
        {ChromeTone::icon, true, ChromeInk::onDark, false, 0.68},
        {ChromeTone::detent, false, ChromeInk::onLight, true, 0.44},
        {ChromeTone::detent, true, ChromeInk::onLight, true, 0.67},
        {ChromeTone::hairline, false, ChromeInk::onLight, true, 0.34},
        {ChromeTone::hairline, true, ChromeInk::onLight, true, 0.67},
        {ChromeTone::hairline, false, ChromeInk::dimmed, false, 0.12},
    };
    for (const Case& c : cases) {
        const QColor col = color(c.tone, c.increased, c.ink);
        EXPECT_EQ(col.red(), c.black ? 0 : 255) << int(c.tone);
        // An alpha rounded to 8 bits can be off by about 0.002; this tolerance allows that and
        // still tells 0.67 from 0.68.
        EXPECT_NEAR(col.alphaF(), c.alpha, 0.003) << int(c.tone) << " " << c.increased;
    }
}

TEST(ChromeInk, DerivedValues)
{
    // Dimmed is the mixed case: it dims the bar as onLight does, but keeps the dark scheme and
    // white ink.
    EXPECT_FALSE(dimsBar(ChromeInk::onDark));
    EXPECT_TRUE(dimsBar(ChromeInk::dimmed));
    EXPECT_TRUE(dimsBar(ChromeInk::onLight));
    EXPECT_EQ(colorScheme(ChromeInk::onLight), ChromeColorScheme::light);
    EXPECT_EQ(colorScheme(ChromeInk::dimmed), ChromeColorScheme::dark);
    EXPECT_EQ(primaryColor(ChromeInk::dimmed), QColor(Qt::white));
    EXPECT_EQ(primaryColor(ChromeInk::onLight).red(), 0);
    EXPECT_NEAR(primaryColor(ChromeInk::onLight).alphaF(), 0.88, 0.003);
}

TEST(ChromeSurfacePolicy, IncreasedContrastWins)
{
    // A true third argument outranks the second, and the second outranks the first, which only
    // chooses between liquidGlass and material when both others are false.
    EXPECT_EQ(resolveChromeSurfacePolicy(true, true, true), ChromeSurfacePolicy::highContrastOpaque);
    EXPECT_EQ(resolveChromeSurfacePolicy(true, false, true), ChromeSurfacePolicy::highContrastOpaque);
    EXPECT_EQ(resolveChromeSurfacePolicy(true, true, false), ChromeSurfacePolicy::opaque);
    EXPECT_EQ(resolveChromeSurfacePolicy(true, false, false), ChromeSurfacePolicy::liquidGlass);
    EXPECT_EQ(resolveChromeSurfacePolicy(false, false, false), ChromeSurfacePolicy::material);
}

TEST(ChromeControl, ActiveIsBlackOnWhiteWhateverTheInk)
{
    EXPECT_EQ(ChromeControlPresentation::resolve(true, false), (ChromeControlPresentation{0.92, true}));
    EXPECT_EQ(ChromeControlPresentation::resolve(true, true), (ChromeControlPresentation{0.92, true}));
    EXPECT_EQ(ChromeControlPresentation::resolve(false, true), (ChromeControlPresentation{0.24, false}));
    EXPECT_EQ(ChromeControlPresentation::resolve(false, false), (ChromeControlPresentation{0.08, false}));
    // An active control ignores the ink, while an idle one follows it.
    for (ChromeInk ink : {ChromeInk::onDark, ChromeInk::dimmed, ChromeInk::onLight})
        EXPECT_EQ(chromeControlForeground(true, ink).red(), 0);
    EXPECT_EQ(chromeControlForeground(false, ChromeInk::onLight).red(), 0); // idle over a light photo
    EXPECT_EQ(chromeControlForeground(false, ChromeInk::dimmed), QColor(Qt::white));
}
