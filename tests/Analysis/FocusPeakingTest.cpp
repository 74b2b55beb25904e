#include "Analysis/FocusPeaking.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <limits>

namespace tarvo {
namespace {

TEST(FocusPeaking, ThresholdRamp)
{
    struct Case {
        double sensitivity, threshold;
    };
    for (const Case c : {Case{0, 0.6}, Case{-1, 0.6}, Case{0.5, 0.31}, Case{1, 0.02}, Case{7, 0.02}}) {
        SCOPED_TRACE(c.sensitivity);
        EXPECT_NEAR(FocusPeaking::threshold(c.sensitivity), c.threshold, 1e-12);
        const double t = c.threshold;
        EXPECT_NEAR(FocusPeaking::rampAlpha(t - 0.01, c.sensitivity), 0.0, 1e-9);
        EXPECT_NEAR(FocusPeaking::rampAlpha(t, c.sensitivity), 0.0, 1e-9);
        EXPECT_NEAR(FocusPeaking::rampAlpha(t + 0.0125, c.sensitivity), 0.25, 1e-9);
        EXPECT_NEAR(FocusPeaking::rampAlpha(t + 0.025, c.sensitivity), 0.5, 1e-9);
        EXPECT_NEAR(FocusPeaking::rampAlpha(t + 0.05, c.sensitivity), 1.0, 1e-9);
        EXPECT_NEAR(FocusPeaking::rampAlpha(t + 3.0, c.sensitivity), 1.0, 1e-9);
    }
}

// A sensitivity that is not a number (a damaged setting) acts as the default.
TEST(FocusPeaking, UnreadableSensitivityActsAsDefault)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NEAR(FocusPeaking::threshold(nan), 0.31, 1e-12);
    EXPECT_NEAR(FocusPeaking::rampAlpha(0.31 + 0.025, nan), 0.5, 1e-9);
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::black);
    EXPECT_TRUE(FocusPeaking::overlay(image, nan));
}

TEST(FocusPeaking, OverlaySize)
{
    QImage small(640, 427, QImage::Format_RGB32);
    small.fill(QColor(100, 100, 100));
    const std::optional<QImage> a = FocusPeaking::overlay(small, 0.5);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size(), small.size());
    // A flat frame has no edges: the overlay exists and is fully transparent.
    for (int y = 0; y < a->height(); ++y)
        for (int x = 0; x < a->width(); ++x)
            ASSERT_EQ(qAlpha(a->pixel(x, y)), 0);

    QImage large(3200, 1800, QImage::Format_RGB32);
    large.fill(Qt::black);
    const std::optional<QImage> b = FocusPeaking::overlay(large, 0.5);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size(), QSize(1600, 900));

    EXPECT_FALSE(FocusPeaking::overlay(QImage(), 0.5));
}

// A hard vertical edge is marked in the tint along the edge, thickened by one pixel to each side;
// a gentle gradient elsewhere in the frame stays clear at the default sensitivity but is marked
// at the highest.
TEST(FocusPeaking, MarksStrongEdges)
{
    QImage image(200, 100, QImage::Format_RGB32);
    {
        QPainter p(&image);
        QLinearGradient gentle(0, 0, 100, 0);
        gentle.setColorAt(0, QColor(40, 40, 40));
        gentle.setColorAt(1, QColor(240, 240, 240)); // two levels per pixel
        p.fillRect(QRect(0, 0, 100, 100), gentle);
        p.fillRect(QRect(100, 0, 100, 100), Qt::black);
    }
    const std::optional<QImage> overlay = FocusPeaking::overlay(image, 0.5);
    ASSERT_TRUE(overlay);
    const int y = 50;
    // The edge lies between columns 99 and 100; the gradient detector marks both, thickening adds one each
    // side.
    for (const int x : {98, 99, 100, 101})
        EXPECT_EQ(qAlpha(overlay->pixel(x, y)), 255) << x;
    for (const int x : {10, 50, 96, 103, 150})
        EXPECT_EQ(qAlpha(overlay->pixel(x, y)), 0) << x;
    const QColor mark = QColor::fromRgba(overlay->pixel(100, y));
    EXPECT_EQ(mark.red(), 255);
    EXPECT_EQ(mark.green(), 6);
    EXPECT_EQ(mark.blue(), 6);

    const std::optional<QImage> eager = FocusPeaking::overlay(image, 1.0);
    ASSERT_TRUE(eager);
    EXPECT_GT(qAlpha(eager->pixel(50, y)), 0);
}

} // namespace
} // namespace tarvo
