/*
 * Pins down the arithmetic behind loupe zooming, panning and prefetching with exact values, then
 * the equality and posting of loupe commands. The maths consists of plain functions, so an
 * expectation is simply an input with its result, and input such as NaN or a zero size has a
 * defined answer too. Commands travel through the notification centre as a map with one entry and
 * are decoded back from it.
 */
#include "State/LoupeMath.h"
#include "State/LoupeCommand.h"
#include "State/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QObject>

#include <limits>

using namespace tarvo;
namespace M = tarvo::LoupeMath;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(LoupeMath, FactorsAndMagnifications)
{
    // Factors are multiples of the fit magnification, and -1 is the sentinel for 1:1 whatever the
    // fit is. A factor of 0.5 is raised to fit, so it gives 0.25 and not 0.125.
    EXPECT_EQ(M::magnification(-1, 0.25), 1.0);
    EXPECT_EQ(M::magnification(0.5, 0.25), 0.25);
    EXPECT_EQ(M::magnification(3, 0.25), 0.75);
    EXPECT_EQ(M::magnification(kNaN, 0.25), 0.25); // a factor that is not a number reads as fit
    EXPECT_EQ(M::factor(0.75, 0.25), 3);
    EXPECT_EQ(M::factor(0.1, 0.25), 1);
    // A fit that cannot be divided by, zero or NaN, gives factor 1.
    EXPECT_EQ(M::factor(2, 0), 1);
    EXPECT_EQ(M::factor(2, kNaN), 1);
    EXPECT_EQ(M::factor(1.0, 0.25), 4); // never the sentinel
    EXPECT_EQ(M::factor(kNaN, 0.25), 1);
}

TEST(LoupeMath, FitMagnification)
{
    // The tighter side decides: 1000 / 4000 = 0.25 against 800 / 3000 = 0.267. The last argument
    // is a floor, which is why 0.5 wins in the final case.
    EXPECT_EQ(M::fitMagnification({1000, 800}, {4000, 3000}, 0.05), 0.25);
    EXPECT_EQ(M::fitMagnification({1000, 800}, {10, 10}, 0.05), 80); // no upper cap
    EXPECT_EQ(M::fitMagnification({0, 800}, {4000, 3000}, 0.05), std::nullopt);
    EXPECT_EQ(M::fitMagnification({1000, 800}, {4000, kNaN}, 0.05), std::nullopt);
    EXPECT_EQ(M::fitMagnification({1000, 800}, {4000, 3000}, 0.5), 0.5);
}

TEST(LoupeMath, CentresAndDocumentPoints)
{
    // Normalised y runs down from the top while document y runs up: 0.25 of a height of 400
    // becomes (1 - 0.25) × 400 = 300.
    EXPECT_EQ(M::docPoint({0.25, 0.25}, {400, 400}), QPointF(100, 300));
    EXPECT_EQ(M::normalizedCenter({100, 300}, {400, 400}), QPointF(0.25, 0.25));
    EXPECT_EQ(M::normalizedCenter({100, 300}, {400, 0}), QPointF(0.5, 0.5));
    EXPECT_EQ(M::normalizedCenter({800, -400}, {400, 400}), QPointF(2, 2)); // not clamped
    // The anchor keeps its fractional place in the visible area: 500 - 0.25 × 200 = 450 and 400 -
    // 0.5 × 100 = 350.
    EXPECT_EQ(M::zoomCenteredOrigin({500, 400}, {0.25, 0.5}, {200, 100}), QPointF(450, 350));
}

TEST(LoupeMath, ClampVersusSettle)
{
    struct Case {
        double frameWidth;
        double proposed;
        double clamped;
        double settled;
    };
    // A view 1000 wide centres a frame of 600 at (600 - 1000) / 2 = -200. On a frame of 3000 the
    // origin can go no further than 3000 - 1000 = 2000.
    const Case cases[] = {
        {600, 0, 0, -200},                     // document narrower than the view: pinned versus centred
        {600, 350, 0, -200}, {1000, 30, 0, 0}, // equal length: centring gives the frame start
        {3000, -50, 0, 0},   {3000, 2500, 2000, 2000}, {3000, 700, 700, 700}, {3000, kNaN, 0, 0},
    };
    for (const Case& c : cases) {
        const QRectF frame(0, 0, c.frameWidth, 5000);
        EXPECT_EQ(M::clampOrigin({c.proposed, 0}, {1000, 800}, frame).x(), c.clamped)
            << c.frameWidth << " " << c.proposed;
        EXPECT_EQ(M::settledOrigin({c.proposed, 0}, {1000, 800}, frame).x(), c.settled)
            << c.frameWidth << " " << c.proposed;
    }
    // The axes are independent: a wide, low image is clamped across and centred down.
    EXPECT_EQ(M::settledOrigin({2500, 90}, {1000, 800}, {0, 0, 3000, 400}), QPointF(2000, -200));
    EXPECT_EQ(M::centeredOrigin({1500, 200}, {1000, 800}, {0, 0, 3000, 400}), QPointF(1000, -200));
}

TEST(LoupeMath, PrefetchIndices)
{
    struct Case {
        std::optional<int> index;
        int count;
        int ahead;
        int behind;
        std::vector<int> expected;
    };
    // Indices ahead come first, nearest first, then those behind. A missing or out-of-range index
    // gives none and a negative count reads as zero. In the last row, adding the counts to the
    // index without limiting them first would overflow an int.
    const Case cases[] = {
        {5, 10, 3, 1, {6, 7, 8, 4}},
        {8, 10, 3, 1, {9, 7}},
        {0, 10, 3, 1, {1, 2, 3}},
        {0, 1, 3, 1, {}},
        {std::nullopt, 10, 3, 1, {}},
        {10, 10, 3, 1, {}},
        {-1, 10, 3, 1, {}},
        {5, 10, -2, 2, {4, 3}},
        {2, 4, std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), {3, 1, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(M::prefetchIndices(c.index, c.count, c.ahead, c.behind), c.expected)
            << c.index.value_or(-99);
}

TEST(LoupeCommand, EqualityByCaseAndPayload)
{
    using K = LoupeCommand::Kind;
    EXPECT_EQ(LoupeCommand::magnify(1.5), LoupeCommand::magnify(1.5));
    EXPECT_NE(LoupeCommand::magnify(1.5), LoupeCommand::magnify(2.0 / 3.0));
    EXPECT_NE(LoupeCommand::pan(0.1, 0), LoupeCommand::pan(0.1, 0.1));
    EXPECT_EQ(LoupeCommand::of(K::toggleZoom), LoupeCommand::of(K::toggleZoom));
    EXPECT_NE(LoupeCommand::of(K::toggleZoom), LoupeCommand::of(K::actualSize));
    EXPECT_NE(LoupeCommand::of(K::resetFit), LoupeCommand::magnify(1));
}

TEST(LoupeCommand, PostDeliversSynchronouslyWithOneEntry)
{
    QObject context;
    std::vector<QVariantMap> seen;
    NotificationCenter::shared().observe(LoupeCommand::notificationName(), &context,
                                         [&](const QVariantMap& info) { seen.push_back(info); });
    LoupeCommand::pan(0.1, -0.2).post();
    ASSERT_EQ(seen.size(), 1u); // delivered before post() returned
    EXPECT_EQ(seen[0].size(), 1);
    EXPECT_EQ(LoupeCommand::from(seen[0]), LoupeCommand::pan(0.1, -0.2));

    EXPECT_EQ(LoupeCommand::from({}), std::nullopt);
    // The key is right but the value is a string instead of a command, so decoding yields nothing.
    EXPECT_EQ(LoupeCommand::from({{"command", QStringLiteral("toggleZoom")}}), std::nullopt);
}
