/*
 * Checks the histogram counts and clipping fractions of an image, and the overlay that marks its
 * clipped pixels. Most inputs are of one colour, so all samples fall into one known bin per list
 * and the expected count is simply the number of sampled pixels. The histogram and the overlay
 * reduce large images to different limits, 512 and 1600 pixels on the long edge, and the sizes
 * used here lie on both sides of them.
 */
#include "Analysis/Histogram.h"
#include "Analysis/ClippingOverlay.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tarvo {
namespace {

QImage filled(int w, int h, QColor colour, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(w, h, format);
    image.fill(colour);
    return image;
}

int total(const std::array<int, 256>& counts)
{
    return std::accumulate(counts.begin(), counts.end(), 0);
}

TEST(Histogram, SampleSize)
{
    struct Case {
        int w, h, sampled;
    };
    // Images are reduced to 512 on the long edge but not enlarged: 1x1 stays one sample, 513x200
    // becomes 512x200 and 600x400 becomes 512x341.
    for (const Case c :
         {Case{1, 1, 1}, Case{513, 200, 512 * 200}, Case{512, 512, 512 * 512}, Case{600, 400, 512 * 341}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const HistogramData data = Histogram::compute(filled(c.w, c.h, QColor(10, 100, 200)));
        for (const auto* list : {&data.luma, &data.red, &data.green, &data.blue})
            EXPECT_EQ(total(*list), c.sampled);
        EXPECT_EQ(data.red[10], c.sampled);
        EXPECT_EQ(data.green[100], c.sampled);
        EXPECT_EQ(data.blue[200], c.sampled);
        // The weights add up to 256, so the shift by 8 brings the sum back to 0 to 255: (770 +
        // 15000 + 5800) >> 8 = 84.
        EXPECT_EQ(data.luma[(77 * 10 + 150 * 100 + 29 * 200) >> 8], c.sampled);
    }
    EXPECT_EQ(Histogram::compute(QImage()), HistogramData::empty());
}

TEST(Histogram, ClippedLevels)
{
    struct Case {
        QColor colour;
        double highlight, shadow;
        int lumaBin;
    };
    // One channel at 250 or more makes a highlight, whatever the others are, while a shadow needs
    // all three at 5 or less: (6, 0, 0) is neither. Luma takes no part in the decision, as pure
    // blue at 250 is blown with a luma of only 28.
    for (const Case c :
         {Case{QColor(255, 255, 255), 1, 0, 255}, Case{QColor(250, 0, 0), 1, 0, 75},
          Case{QColor(0, 0, 250), 1, 0, 28}, Case{QColor(5, 5, 5), 0, 1, 5}, Case{QColor(6, 0, 0), 0, 0, 1},
          Case{QColor(249, 249, 249), 0, 0, 249}, Case{QColor(255, 255, 255, 0), 0, 1, 0}}) {
        SCOPED_TRACE(c.colour.name(QColor::HexArgb).toStdString());
        const HistogramData data = Histogram::compute(filled(1, 1, c.colour));
        EXPECT_EQ(data.highlightClipFraction, c.highlight);
        EXPECT_EQ(data.shadowClipFraction, c.shadow);
        EXPECT_EQ(data.luma[std::size_t(c.lumaBin)], 1);
    }
    // Transparent pixels count as black in every list.
    const HistogramData clear = Histogram::compute(filled(40, 30, Qt::transparent));
    EXPECT_EQ(clear.red[0], 1200);
    EXPECT_EQ(clear.green[0], 1200);
    EXPECT_EQ(clear.blue[0], 1200);
    EXPECT_EQ(clear.luma[0], 1200);

    // Half blown, half mid-grey.
    QImage half = filled(100, 10, QColor(128, 128, 128));
    // Blue is 0 in these 500 of the 1000 pixels, yet they must not count as shadow because red and
    // green are high. The image is below the reduction limit, so the fraction is exactly one half.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 50; ++x)
            half.setPixel(x, y, qRgb(255, 128, 0));
    const HistogramData mixed = Histogram::compute(half);
    EXPECT_DOUBLE_EQ(mixed.highlightClipFraction, 0.5);
    EXPECT_EQ(mixed.shadowClipFraction, 0.0);
}

TEST(Histogram, PeaksAreAtLeastOne)
{
    // With no samples the peak is still 1, so a count can be divided by it.
    const HistogramData& empty = HistogramData::empty();
    EXPECT_EQ(empty.lumaPeak(), 1);
    EXPECT_EQ(empty.redPeak(), 1);
    EXPECT_EQ(empty.greenPeak(), 1);
    EXPECT_EQ(empty.bluePeak(), 1);
    const HistogramData data = Histogram::compute(filled(30, 20, QColor(10, 20, 30)));
    EXPECT_EQ(data.redPeak(), 600);
    EXPECT_EQ(data.lumaPeak(), 600);
}

TEST(ClippingOverlay, MarksClippedPixelsInPlace)
{
    // A photo with nothing clipped gives no overlay at all rather than a transparent one, the same
    // answer as for a null image.
    EXPECT_FALSE(ClippingOverlay::image(filled(300, 200, QColor(120, 130, 140))));
    EXPECT_FALSE(ClippingOverlay::image(QImage()));

    // At 1600 pixels wide the photo is just within the limit and is not scaled, so a single pixel
    // keeps its place and its exact colour.
    QImage photo = filled(1600, 900, QColor(120, 130, 140), QImage::Format_RGB32);
    photo.setPixel(1234, 567, qRgb(40, 251, 40));
    photo.setPixel(3, 4, qRgb(5, 5, 5));
    const std::optional<QImage> overlay = ClippingOverlay::image(photo);
    ASSERT_TRUE(overlay);
    ASSERT_EQ(overlay->size(), photo.size());
    int opaque = 0;
    for (int y = 0; y < overlay->height(); ++y)
        for (int x = 0; x < overlay->width(); ++x)
            opaque += qAlpha(overlay->pixel(x, y)) != 0;
    // Exactly two marks: together with the two positions below this shows that nothing spreads to
    // neighbouring pixels. Highlights are red, also when green is the clipped channel, and shadows
    // are blue.
    EXPECT_EQ(opaque, 2);
    EXPECT_EQ(overlay->pixel(1234, 567), qRgba(255, 0, 0, 255));
    EXPECT_EQ(overlay->pixel(3, 4), qRgba(0, 0, 255, 255));

    // Larger photos are reduced to 1600 pixels on the long edge first.
    const std::optional<QImage> reduced = ClippingOverlay::image(filled(4000, 3000, Qt::white));
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->size(), QSize(1600, 1200));
}

} // namespace
} // namespace tarvo
