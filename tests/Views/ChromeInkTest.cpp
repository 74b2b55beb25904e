/*
 * Checks the chain that decides how chrome drawn over a photo is inked. A viewport size gives the
 * rectangles under the top and bottom bars, those are mapped through the scroll and zoom state
 * into image pixels, and the pixels there are measured for mean luma and bright coverage, which
 * select one of three inks. The last test runs the whole chain through a monitor that keeps the
 * two inks and signals on change. Chrome and document rectangles count y upwards from the bottom
 * edge, while image pixels count downwards from the top, so the mapping has to flip.
 */
#include "Views/ChromeInkMonitor.h"
#include "Views/ChromeOverlapSampling.h"
#include "Views/PhotoBackdropInk.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <limits>

using namespace tarvo;
namespace S = tarvo::ChromeOverlapSampling;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An unzoomed, unscrolled viewport: the visible bounds start at the origin and equal the size, so
// one point is one document unit. The image is fixed at 4000 × 3200 pixels, so a 1000 × 800
// document frame holds four pixels per unit.
S::Viewport viewport(QRectF documentFrame, QSizeF size = {1000, 800})
{
    return {size, QRectF(QPointF(0, 0), size), documentFrame, QSizeF(4000, 3200)};
}

QImage filled(int w, int h, QColor c, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(w, h, format);
    image.fill(c);
    return image;
}

// A 32 × 8 image maps one pixel to one sample, so a test can place bright samples exactly.
QImage withBrightSamples(int bright)
{
    QImage image = filled(32, 8, Qt::black);
    // Fills row by row: 41 gives all of row 0 and nine pixels of row 1. There are 256 samples in
    // total, so bright must not exceed 256.
    for (int i = 0; i < bright; ++i)
        image.setPixel(i % 32, i / 32, qRgb(255, 255, 255));
    return image;
}
} // namespace

TEST(ChromeOverlapSampling, ChromeRectangles)
{
    // The width is 1000 - 72 - 8 = 920, and y is 800 - 44 - 52 = 704, which puts the bar 44 points
    // below the top edge.
    EXPECT_EQ(S::topChromeRect({1000, 800}, S::Insets::loupe), QRectF(72, 704, 920, 52));
    EXPECT_EQ(S::bottomChromeRect({1000, 800}, S::Insets::loupe), QRectF(8, 8, 984, 46));
    EXPECT_EQ(S::topChromeRect({60, 800}, S::Insets::loupe).width(), 1); // 60 - 72 - 8 is negative
    EXPECT_EQ(S::topChromeRect({kNaN, 800}, S::Insets::compareRight).width(), 1);
    // The left compare pane has no right inset: 500 - 72 = 428.
    EXPECT_EQ(S::topChromeRect({500, 300}, S::Insets::compareLeft), QRectF(72, 204, 428, 52));
}

TEST(ChromeOverlapSampling, ImagePixelRect)
{
    const QRectF top(72, 704, 920, 52);
    struct Case {
        const char* name;
        S::Viewport viewport;
        std::optional<QRectF> expected;
    };
    // Halving the bar and adding the scroll origin gives document x 536, y 752, size 460 × 26. At
    // two pixels per unit x becomes 1072, and the flipped y is (1600 - 752 - 26) × 2 = 1644.
    S::Viewport zoomed = viewport({0, 0, 2000, 1600});
    zoomed.clipBounds = {500, 400, 500, 400}; // 2× zoom: half the viewport's points per document unit
    // In the fit case each unit is four pixels: x is 72 × 4 = 288, and the flipped y is (800 - 704
    // - 52) × 4 = 176. In the second case the image ends at y 600, below the bar's lower edge at
    // 704, so nothing overlaps.
    const Case cases[] = {
        {"fit", viewport({0, 0, 1000, 800}), QRectF(288, 176, 3680, 208)},
        {"image top below the bar", viewport({0, 0, 1000, 600}), std::nullopt},
        {"no viewport width", viewport({0, 0, 1000, 800}, {0, 800}), std::nullopt},
        {"zoomed", zoomed, QRectF(1072, 1644, 920, 52)},
        {"NaN frame", viewport({0, 0, kNaN, 800}), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = S::imagePixelRect(top, c.viewport);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        // The assertion above proved both optionals agree, so testing one is enough to dereference
        // both.
        if (got) {
            EXPECT_EQ(*got, *c.expected) << c.name;
        }
    }
    EXPECT_FALSE(S::documentRect(top, {0, 0, 1000, 800}, {0, 800}).has_value());
}

TEST(PhotoBackdropInk, MeasuresGreyLevelsAndCoverage)
{
    struct Case {
        const char* name;
        QImage image;
        double mean;
        double coverage;
        ChromeInk ink;
    };
    QImage halves = filled(64, 16, Qt::black);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            halves.setPixel(x, y, qRgb(255, 255, 255));
    // The pairs bracket the cutoffs from both sides. Grey 214 is not bright and 215 is; 40 of 256
    // samples (0.156) still count as a dark backdrop and 41 (0.160) do not. Grey 214 has a mean of
    // 0.84 yet yields onDark, so coverage decides the ink here and not the mean.
    const Case cases[] = {
        {"white", filled(40, 30, Qt::white), 1, 1, ChromeInk::onLight},
        {"black", filled(40, 30, Qt::black), 0, 0, ChromeInk::onDark},
        {"halves", halves, 0.5, 0.5, ChromeInk::dimmed},
        {"grey 214", filled(50, 10, QColor(214, 214, 214)), 214 / 255.0, 0, ChromeInk::onDark},
        {"grey 215", filled(50, 10, QColor(215, 215, 215)), 215 / 255.0, 1, ChromeInk::onLight},
        {"41 bright", withBrightSamples(41), 41 / 256.0, 41 / 256.0, ChromeInk::dimmed},
        {"40 bright", withBrightSamples(40), 40 / 256.0, 40 / 256.0, ChromeInk::onDark},
        {"transparent white counts as black", filled(8, 8, QColor(255, 255, 255, 0), QImage::Format_ARGB32),
         0, 0, ChromeInk::onDark},
        {"grey format", filled(8, 8, QColor(255, 255, 255), QImage::Format_Grayscale8), 1, 1,
         ChromeInk::onLight},
    };
    for (const Case& c : cases) {
        const auto m = PhotoBackdropInk::measure(c.image, QRectF(QPointF(0, 0), c.image.size()));
        EXPECT_NEAR(m.meanLuma, c.mean, 1e-9) << c.name;
        EXPECT_NEAR(m.brightCoverage, c.coverage, 1e-9) << c.name;
        EXPECT_EQ(m.ink(), c.ink) << c.name;
    }
}

TEST(PhotoBackdropInk, ClampsRegionsIntoTheImage)
{
    QImage image = filled(100, 100, Qt::black);
    image.setPixel(0, 0, qRgb(255, 255, 255));
    image.setPixel(99, 99, qRgb(255, 255, 255));
    // Wholly outside: the single nearest corner pixel, which is white here.
    EXPECT_EQ(PhotoBackdropInk::measure(image, {-10, -10, 5, 5}).meanLuma, 1);
    EXPECT_EQ(PhotoBackdropInk::measure(image, {500, 500, 10, 10}).meanLuma, 1);
    // Starts one pixel in from the white corner, so a region that is already inside must not be
    // widened to include it.
    EXPECT_EQ(PhotoBackdropInk::measure(image, {1, 1, 5, 5}).meanLuma, 0);
    // Input the geometry never produces is refused rather than read out of bounds.
    EXPECT_EQ(PhotoBackdropInk::measure(image, {kNaN, 0, 5, 5}), PhotoBackdropInk::BandMeasurement::empty());
    EXPECT_EQ(PhotoBackdropInk::measure(image, {0, 0, 1e30, 5}), PhotoBackdropInk::BandMeasurement::empty());
    EXPECT_EQ(PhotoBackdropInk::measure(QImage(), {0, 0, 5, 5}), PhotoBackdropInk::BandMeasurement::empty());
    // No region means nothing lies under the chrome, which gives the same ink as a dark photo.
    EXPECT_EQ(PhotoBackdropInk::ink(image, std::nullopt), ChromeInk::onDark);
}

TEST(PhotoBackdropInk, BandsOfAWholeImage)
{
    // White sky over a black ground: the top band is light, the bottom band dark.
    QImage image = filled(200, 100, Qt::black);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 200; ++x)
            image.setPixel(x, y, qRgb(255, 255, 255));
    const auto bands = PhotoBackdropInk::sampleBands(image);
    EXPECT_EQ(bands.top, ChromeInk::onLight);
    EXPECT_EQ(bands.bottom, ChromeInk::onDark);
    EXPECT_EQ(PhotoBackdropInk::sampleBands(QImage()), PhotoBackdropInk::BandInks{});
    // A band beyond the image still measures its last row.
    EXPECT_EQ(PhotoBackdropInk::ink(image, 2.0, 3.0), ChromeInk::onDark);
    // The limits are fractions of the height, not rows: rows 2 to 3 are white here, yet 2.0 to 3.0
    // above reads the black last row. A start above the image is clamped to the first row, which
    // is white.
    EXPECT_EQ(PhotoBackdropInk::ink(image, -1.0, 0.01), ChromeInk::onLight);
}

TEST(ChromeInkMonitor, WritesOnlyChangedInks)
{
    ChromeInkMonitor monitor;
    QSignalSpy top(&monitor, &ChromeInkMonitor::topChanged);
    QSignalSpy bottom(&monitor, &ChromeInkMonitor::bottomChanged);

    // A bright photo filling the loupe: light under the top bar, dark under the control bar.
    QImage photo = filled(1000, 800, Qt::black);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 1000; ++x)
            photo.setPixel(x, y, qRgb(250, 250, 250));
    // Built by hand because the helper assumes a 4000 × 3200 image. Here one point is one pixel,
    // so the top bar covers rows 44 to 95, inside the white 200, and the control bar covers rows
    // 746 to 791, which are black.
    S::Viewport vp{{1000, 800}, {0, 0, 1000, 800}, {0, 0, 1000, 800}, {1000, 800}};
    monitor.remeasure(photo, vp, S::Insets::loupe);
    EXPECT_EQ(monitor.top(), ChromeInk::onLight);
    EXPECT_EQ(monitor.bottom(), ChromeInk::onDark);
    EXPECT_EQ(top.count(), 1);
    // The bottom ink starts as onDark, so measuring a dark band is no change and sends no signal.
    EXPECT_EQ(bottom.count(), 0);

    monitor.remeasure(photo, vp, S::Insets::loupe); // unchanged: no notification
    EXPECT_EQ(top.count(), 1);

    // The image passed with this viewport is black, so the top ink would turn onDark if it were
    // measured at all.
    S::Viewport tiny = vp;
    tiny.size = {1, 800};
    monitor.remeasure(QImage(filled(10, 10, Qt::black)), tiny, S::Insets::loupe);
    EXPECT_EQ(monitor.top(), ChromeInk::onLight); // a collapsed viewport changes nothing

    monitor.remeasure(QImage(), vp, S::Insets::loupe); // no image: back to onDark
    EXPECT_EQ(monitor.top(), ChromeInk::onDark);
    EXPECT_EQ(top.count(), 2);
    EXPECT_EQ(bottom.count(), 0);
}
