#include "RAW/DngFixture.h"

#include "Platform/ImageIO/ImageSource.h"
#include "Platform/ImageIO/ImageTransforms.h"
#include "Platform/ImageIO/JpegCodec.h"
#include "Platform/ImageIO/UprightJpeg.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

using namespace tarvo;
using namespace tarvo::imageio;

namespace {

QByteArray encodeJpeg(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

} // namespace

// A JPEG turned as it decodes gives exactly the pixels of its full-size decode turned afterwards,
// for every orientation: a small image and one large enough for decode memory and for many bands
// (its height no multiple of the band, its width no multiple of four), and a truncated file,
// which both decodes finish with what they could read.
TEST(UprightJpeg, GivesTheDecodesPixelsTurned)
{
    const QByteArray large = encodeJpeg(test::texturedImage({1203, 1001}));
    const struct {
        const char* name;
        QByteArray jpeg;
    } cases[] = {
        {"small", encodeJpeg(test::texturedImage({37, 21}))},
        {"large", large},
        {"truncated", large.left(large.size() * 2 / 3)},
    };
    for (const auto& c : cases) {
        const std::expected<QImage, ImageIOError> stored = decodeJpeg(c.jpeg, 1);
        ASSERT_TRUE(stored) << c.name;
        for (int code = 1; code <= 8; ++code) {
            const std::expected<QImage, ImageIOError> upright = decodeJpegUpright(c.jpeg, code);
            ASSERT_TRUE(upright) << c.name << " " << code;
            EXPECT_EQ(upright->format(), QImage::Format_RGB32);
            EXPECT_EQ(*upright, applyOrientation(*stored, code)) << c.name << " " << code;
        }
    }
}

// The source hands out the full image upright and paintable, turned as it decodes for a JPEG;
// what the turning decode refuses is reported, and the source falls back to decode and turn.
TEST(UprightJpeg, SourceGivesTheFullImageUpright)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("side.jpg"));
    const QByteArray jpeg = encodeJpeg(test::texturedImage({301, 203}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(jpeg);
    file.close();
    auto source = openImageSource(path);
    ASSERT_TRUE(source);
    const std::expected<QImage, ImageIOError> stored = (*source)->image();
    ASSERT_TRUE(stored);
    for (int code : {1, 3, 6, 8}) {
        const std::expected<QImage, ImageIOError> upright = (*source)->uprightImage(code);
        ASSERT_TRUE(upright) << code;
        EXPECT_EQ(*upright, paintableUpright(*stored, code)) << code;
    }
    EXPECT_FALSE(decodeJpegUpright(QByteArray("not a jpeg"), 6));
    EXPECT_FALSE(decodeJpegUpright(QByteArray(), 6));
}
