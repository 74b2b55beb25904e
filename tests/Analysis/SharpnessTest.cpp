#include "Analysis/Sharpness.h"
#include "Analysis/SubjectRegion.h"
#include "SyntheticScene.h"

#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvo {
namespace {

// Random grey noise: very high Laplacian variance at any scale.
QImage noise(int w, int h)
{
    QRandomGenerator rng(7);
    QImage image(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < w; ++x)
            line[x] = uchar(rng.bounded(256));
    }
    return image;
}

QImage uniform(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    return image;
}

TEST(Sharpness, LaplacianVariance)
{
    // Interior pixels of this 4 x 3 raster have Laplacians -40 and 10: mean -15, variance 625.
    const std::vector<std::uint8_t> raster{0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0};
    EXPECT_DOUBLE_EQ(Sharpness::laplacianVariance(raster, 4, 3), 625.0);
    EXPECT_EQ(Sharpness::laplacianVariance(std::vector<std::uint8_t>(200, 9), 2, 100), 0.0);
    EXPECT_EQ(Sharpness::laplacianVariance(std::vector<std::uint8_t>(200, 9), 100, 2), 0.0);
    EXPECT_EQ(Sharpness::laplacianVariance(raster, 4, 4), 0.0); // fewer bytes than 4 x 4
    EXPECT_EQ(Sharpness::laplacianVariance(std::vector<std::uint8_t>(9, 200), 3, 3), 0.0);
}

TEST(Sharpness, Normalize)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double variance, score;
    };
    for (const Case c : {Case{1550, 100}, Case{6200, 100}, Case{387.5, 50}, Case{15.5, 10}, Case{0, 0},
                         Case{-5, 0}, Case{nan, 0}, Case{inf, 0}}) {
        SCOPED_TRACE(c.variance);
        EXPECT_NEAR(Sharpness::normalize(c.variance), c.score, 1e-9);
    }
}

TEST(Sharpness, OnlyImagesOfAnalysisSizeAreScored)
{
    const SharpnessResult tall = Sharpness::computeSharpness(noise(511, 4000), std::nullopt, 50);
    ASSERT_TRUE(tall.focusScore);
    EXPECT_GT(*tall.focusScore, 50);
    EXPECT_FALSE(tall.regionScore);
    EXPECT_FALSE(tall.blurry);

    EXPECT_EQ(Sharpness::computeSharpness(noise(511, 300), QRectF(0, 0, 100, 100), 50), SharpnessResult{});
    EXPECT_EQ(Sharpness::computeSharpness(QImage(), std::nullopt, 50), SharpnessResult{});

    const SharpnessResult flat = Sharpness::computeSharpness(uniform(800, 600), std::nullopt, 50);
    EXPECT_EQ(flat.focusScore, 0.0);
    EXPECT_TRUE(flat.blurry);
    // A threshold that is not a number never makes a photo blurry.
    EXPECT_FALSE(Sharpness::computeSharpness(uniform(800, 600), std::nullopt, std::nan("")).blurry);
}

// The region, when it can be drawn, decides the blurry flag whatever the whole frame measures.
TEST(Sharpness, RegionDecidesBlurry)
{
    QImage image = noise(1000, 800).convertToFormat(QImage::Format_RGB32);
    {
        QPainter p(&image);
        p.fillRect(QRect(100, 100, 300, 300), QColor(90, 120, 60));
    }
    const SharpnessResult whole = Sharpness::computeSharpness(image, std::nullopt, 50);
    EXPECT_FALSE(whole.blurry);

    const SharpnessResult flatRegion = Sharpness::computeSharpness(image, QRectF(150, 150, 200, 200), 50);
    EXPECT_EQ(flatRegion.focusScore, whole.focusScore);
    EXPECT_EQ(flatRegion.regionScore, 0.0);
    EXPECT_TRUE(flatRegion.blurry);

    const SharpnessResult sharpRegion = Sharpness::computeSharpness(image, QRectF(500, 400, 400, 300), 50);
    EXPECT_GT(*sharpRegion.regionScore, 50);
    EXPECT_FALSE(sharpRegion.blurry);
}

// A photo-like frame with its subject in focus, and the same frame strongly defocused, judged as
// the indexer judges them: region from the subject detector, then the raw threshold.
TEST(Sharpness, SharpAndDefocusedFramesAreToldApart)
{
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const QImage sharp = test::photoScene(1600, 1067, seed).image;
        const QImage soft = test::defocused(sharp);
        const auto sharpRect = SubjectRegion::measurementRect(sharp).result();
        const auto softRect = SubjectRegion::measurementRect(soft).result();
        ASSERT_TRUE(sharpRect && softRect);
        const SharpnessResult a = Sharpness::computeSharpness(sharp, sharpRect, Sharpness::blurThresholdRaw);
        const SharpnessResult b = Sharpness::computeSharpness(soft, softRect, Sharpness::blurThresholdRaw);
        EXPECT_FALSE(a.blurry) << "region score " << a.regionScore.value_or(-1);
        EXPECT_TRUE(b.blurry) << "region score " << b.regionScore.value_or(-1);
        EXPECT_GT(*a.focusScore, *b.focusScore);
    }
}

} // namespace
} // namespace tarvo
