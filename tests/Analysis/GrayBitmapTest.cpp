/*
 * Checks how images are rendered to 8-bit grey rasters: which size comes out, which grey a colour
 * becomes and which part of the image a region reads. Sizes are tried on plain images, where the
 * content does not matter, and levels on images of one colour, where scaling cannot change a
 * value. Regions are tried on a gradient, so that a crop taken from the wrong place shows.
 * Unusable input is expected to give an empty optional, not an empty buffer.
 */
#include "Analysis/GrayBitmap.h"
#include "SyntheticScene.h"

#include <QImage>

#include <gtest/gtest.h>

#include <limits>

namespace tarvo {
namespace {

// The colour is set in ARGB32 and only then converted, so every format starts from the same pixels
// and transparency survives where the target has an alpha channel.
QImage filled(int w, int h, QColor colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image.convertToFormat(format);
}

TEST(GrayBitmap, RasterSizes)
{
    struct Case {
        int w, h, maxEdge, expectedW, expectedH;
    };
    // The long edge becomes maxEdge, also when that enlarges: 300x200 gives 512 by 200 * 512 / 300
    // = 341.3, so 341. For 511x4000 the width is 65.4, so 65. The short edge of 5000x3 would be
    // 0.15 and is held at 1, as a raster needs at least one row.
    for (const Case c :
         {Case{300, 200, 512, 512, 341}, Case{6000, 4000, 512, 512, 341}, Case{511, 4000, 512, 65, 512},
          Case{512, 512, 512, 512, 512}, Case{5000, 3, 256, 256, 1}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const auto buffer = GrayBitmap::renderInside(filled(c.w, c.h, Qt::gray), c.maxEdge);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->width, c.expectedW);
        EXPECT_EQ(buffer->height, c.expectedH);
        // One byte per pixel with no padding between rows, which is what lets a pixel be found at
        // row * width + column.
        EXPECT_EQ(buffer->pixels.size(), std::size_t(c.expectedW * c.expectedH));
    }

    const QImage image = filled(300, 200, Qt::gray);
    // Fill takes the target size as it is and ignores the proportions, 9 * 8 = 72. Inside keeps
    // them: 300x200 in 100x100 is 66.7 rows, rounded up to 67, so the short edge is rounded and
    // not truncated.
    EXPECT_EQ(GrayBitmap::render(image, 9, 8, GrayBitmap::Fit::fill)->size(), 72u);
    EXPECT_EQ(GrayBitmap::render(image, 100, 100, GrayBitmap::Fit::inside)->size(), 100u * 67u);
    EXPECT_FALSE(GrayBitmap::render(image, 0, 8, GrayBitmap::Fit::fill));
    EXPECT_FALSE(GrayBitmap::render(image, 9, -1, GrayBitmap::Fit::inside));
    EXPECT_FALSE(GrayBitmap::renderInside(image, 0));
    EXPECT_FALSE(GrayBitmap::renderInside(QImage(), 512));
    EXPECT_FALSE(GrayBitmap::renderRegion(image, QRectF(0, 0, 10, 10), 0));
    EXPECT_FALSE(GrayBitmap::renderInside(QStringLiteral("/nonexistent/photo.jpg"), 512));
}

// Every pixel layout must give the same grey for the same colour, with red, green and blue
// weighted as luma and transparency counting as black.
TEST(GrayBitmap, GreyLevelsAcrossFormats)
{
    struct Colour {
        QColor colour;
        int grey;
    };
    // The three primaries add up to 77 + 149 + 29 = 255, the level of white. The last colour is
    // white with alpha 0: it gives 0 only if the alpha is taken into account.
    const Colour colours[] = {{QColor(255, 0, 0), 77},
                              {QColor(0, 255, 0), 149},
                              {QColor(0, 0, 255), 29},
                              {QColor(255, 255, 255), 255},
                              {QColor(255, 255, 255, 0), 0}};
    const QImage::Format formats[] = {QImage::Format_RGB32,
                                      QImage::Format_ARGB32,
                                      QImage::Format_ARGB32_Premultiplied,
                                      QImage::Format_RGBA8888,
                                      QImage::Format_RGBA8888_Premultiplied,
                                      QImage::Format_RGBX8888,
                                      QImage::Format_RGB888,
                                      QImage::Format_RGB16,
                                      QImage::Format_RGBA64};
    for (const QImage::Format format : formats) {
        for (const Colour& c : colours) {
            const QImage image = filled(40, 30, c.colour, format);
            // A format without alpha cannot hold the transparent colour, so the expected 0 would
            // not apply to it.
            if (c.colour.alpha() == 0 && !image.hasAlphaChannel())
                continue;
            const int expected = c.grey;
            SCOPED_TRACE(testing::Message() << "format " << int(format) << " colour "
                                            << c.colour.name(QColor::HexArgb).toStdString());
            const auto pixels = GrayBitmap::render(image, 13, 7, GrayBitmap::Fit::fill);
            ASSERT_TRUE(pixels);
            // RGB16 quantises the channels, hence the small allowance.
            for (const std::uint8_t v : *pixels)
                ASSERT_NEAR(v, expected, 2);
        }
    }
    // Grey input has no channels to weigh, so its level must come through exactly, without the
    // allowance used above.
    const auto grey = GrayBitmap::render(filled(10, 10, QColor(90, 90, 90), QImage::Format_Grayscale8), 4, 4,
                                         GrayBitmap::Fit::fill);
    ASSERT_TRUE(grey);
    EXPECT_EQ((*grey)[0], 90);
}

// A region is cut at the image's edges and a negative origin starts at 0; the crop is enlarged
// to the maximum edge.
TEST(GrayBitmap, RegionIsCutToTheImage)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QImage image = test::gradient(1000, 1000, {0, 0}, {1000, 1000}, Qt::black, Qt::white);
    struct Case {
        QRectF region;
        QRectF equivalent;
        int w, h;
    };
    // Origin and size are truncated separately: 10.9 and 99.9 become 10 and 99, and the height is
    // 50 * 512 / 99 = 258.6, so 259. A negative origin moves to 0 without shortening the size. A
    // region wholly outside ends up as the last pixel, an infinite width stops at the edge (100
    // columns, 51 after scaling), and an origin that is not a number counts as 0.
    for (const Case& c : {Case{QRectF(450, 450, 100, 100), QRectF(450, 450, 100, 100), 512, 512},
                          Case{QRectF(900, 800, 300, 400), QRectF(900, 800, 100, 200), 256, 512},
                          Case{QRectF(-50, -70, 200, 200), QRectF(0, 0, 200, 200), 512, 512},
                          Case{QRectF(10.9, 20.7, 99.9, 50.2), QRectF(10, 20, 99, 50), 512, 259},
                          Case{QRectF(2000, 2000, 10, 10), QRectF(999, 999, 1, 1), 512, 512},
                          Case{QRectF(900, 0, inf, 1000), QRectF(900, 0, 100, 1000), 51, 512},
                          Case{QRectF(nan, nan, 100, 100), QRectF(0, 0, 100, 100), 512, 512}}) {
        SCOPED_TRACE(testing::Message() << c.region.x() << "," << c.region.y());
        const auto buffer = GrayBitmap::renderRegion(image, c.region, 512);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->width, c.w);
        EXPECT_EQ(buffer->height, c.h);
        // Compares the pixels as well as the size, since several of these regions give 512x512 and
        // would pass on size alone.
        EXPECT_EQ(buffer, GrayBitmap::renderRegion(image, c.equivalent, 512));
    }
    // The crop really is the region: its top-left corner is the image's darkest corner.
    const auto corner = GrayBitmap::renderRegion(image, QRectF(0, 0, 100, 100), 512);
    // The crop is enlarged 5.12 times, so row 256, column 256 lies at 450 + 256 / 5.12 = 500 in
    // the image, halfway along the gradient and therefore near 128.
    const auto centre = GrayBitmap::renderRegion(image, QRectF(450, 450, 100, 100), 512);
    EXPECT_LT(corner->pixels.front(), 10);
    EXPECT_NEAR(centre->pixels[256 * 512 + 256], 128, 4);
}

} // namespace
} // namespace tarvo
