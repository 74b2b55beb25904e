#include "Platform/ImageIO/AreaAveraging.h"

#include <gtest/gtest.h>

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace tarvo::imageio {
namespace {

// The averaging that fits thumbnails: each output pixel the area-weighted mean of what it covers,
// as smooth scaling gives it, opaque pictures staying opaque and translucent ones premultiplied.
TEST(AreaAveragingTest, MatchesSmoothScaling)
{
    QImage textured(480, 320, QImage::Format_RGB32);
    {
        QPainter painter(&textured);
        QLinearGradient gradient(0, 0, 480, 320);
        gradient.setColorAt(0, QColor(230, 40, 10));
        gradient.setColorAt(1, QColor(10, 60, 240));
        painter.fillRect(textured.rect(), gradient);
        for (int i = 0; i < 400; ++i)
            painter.fillRect((i * 37) % 480, (i * 53) % 320, 1 + i % 4, 1 + i % 3,
                             QColor::fromHsv((i * 29) % 360, 255, 255));
    }
    for (const QSize size :
         {QSize(180, 120), QSize(179, 119), QSize(240, 160), QSize(7, 5), QSize(480, 320)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const QImage ours = areaAveraged(textured, size);
        const QImage qts = textured.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        ASSERT_EQ(ours.size(), size);
        EXPECT_EQ(ours.format(), QImage::Format_ARGB32_Premultiplied);
        int worst = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QRgb a = ours.pixel(x, y);
                const QRgb b = qts.pixel(x, y);
                EXPECT_EQ(qAlpha(a), 255);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        EXPECT_LE(worst, 2);
    }

    // A flat colour stays exactly itself whatever the ratio.
    QImage flat(473, 311, QImage::Format_RGB32);
    flat.fill(QColor(200, 100, 51));
    const QImage flatScaled = areaAveraged(flat, QSize(181, 97));
    for (const QPoint p : {QPoint(0, 0), QPoint(90, 48), QPoint(180, 96)})
        EXPECT_EQ(flatScaled.pixel(p), qRgb(200, 100, 51));

    // Half opaque red and half clear, shrunk to one pixel: half-covered red, premultiplied (not a
    // darkened opaque colour).
    QImage halves(4, 2, QImage::Format_ARGB32);
    halves.fill(Qt::transparent);
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
            halves.setPixel(x, y, qRgba(255, 0, 0, 255));
    const QImage one = areaAveraged(halves, QSize(1, 1));
    ASSERT_EQ(one.format(), QImage::Format_ARGB32_Premultiplied);
    const QRgb premultiplied = reinterpret_cast<const QRgb*>(one.constScanLine(0))[0];
    EXPECT_NEAR(qAlpha(premultiplied), 128, 1);
    EXPECT_NEAR(qRed(premultiplied), 128, 1);
    EXPECT_EQ(qGreen(premultiplied), 0);

    // One plane of grey levels is averaged exactly as each channel of a colour picture is, and
    // stays one plane.
    const QImage grey = textured.convertToFormat(QImage::Format_Grayscale8);
    const QImage greyAsColour = grey.convertToFormat(QImage::Format_RGB32);
    for (const QSize size : {QSize(179, 119), QSize(240, 160), QSize(7, 5)}) {
        const QImage plane = areaAveraged(grey, size);
        const QImage colour = areaAveraged(greyAsColour, size);
        ASSERT_EQ(plane.format(), QImage::Format_Grayscale8);
        ASSERT_EQ(plane.size(), size);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                ASSERT_EQ(plane.constScanLine(y)[x], qRed(colour.pixel(x, y))) << x << "," << y;
    }
    EXPECT_EQ(areaAveraged(grey, QSize(600, 400)).format(), QImage::Format_Grayscale8);

    // Enlarging is left to smooth scaling.
    EXPECT_EQ(areaAveraged(flat, QSize(600, 400)).size(), QSize(600, 400));
    EXPECT_TRUE(areaAveraged(QImage(), QSize(10, 10)).isNull());
}

} // namespace
} // namespace tarvo::imageio
