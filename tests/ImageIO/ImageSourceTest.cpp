/*
 * Exercises the image decoding layer from opening a file to the finished pixels: format
 * recognition, HEIF thumbnails, orientation, format conversion, scaled JPEG decoding, pooled pixel
 * memory and metadata read from several threads. Most inputs are generated on the spot, so sizes
 * and colours are known beforehand; only the metadata test reads a sample file. Expected values
 * are either worked out by hand in case tables or taken from Qt's own conversion of the same
 * image. The pool counters outlive a single image, so the buffer test compares readings taken
 * before and after a step instead of absolute numbers.
 */
#include "RAW/DngFixture.h"
#include "support/TestSupport.h"

#include "Platform/ImageIO/DecodeBuffers.h"
#include "Platform/ImageIO/ExifProperties.h"
#include "Platform/ImageIO/ImageSource.h"
#include "Platform/ImageIO/ImageTransforms.h"
#include "Platform/ImageIO/JpegCodec.h"

#include <gtest/gtest.h>

#include <QImageWriter>
#include <QTemporaryDir>

#include <libheif/heif.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <thread>
#include <vector>

using namespace tarvo;
using namespace tarvo::imageio;

namespace {

// A small HEIC through libheif's encoder; empty when this libheif has no HEVC encoder.
QByteArray encodeHeic(const QImage& image)
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler encoderKeepsItsOwnCaches; // x265 never frees some of its tables
#endif
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    QByteArray out;
    // When no encoder is found the block is skipped and out stays empty, which the HEIC test takes
    // as its cue to skip.
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        heif_image* heif = nullptr;
        heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &heif);
        heif_image_add_plane(heif, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(heif, heif_channel_interleaved, &stride);
        // Rows are copied one at a time because the two sides may pad them differently: Qt aligns
        // each row to 4 bytes, while libheif reports its own stride. Only the width * 3 bytes of
        // real pixels are copied.
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(plane + y * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
        heif_image_handle* handle = nullptr;
        heif_context_encode_image(context, heif, encoder, nullptr, &handle);
        // The thumbnail is attached to the handle of the main image, so that image has to be
        // encoded first. 160 bounds the longer edge: a 640x480 picture gets a 160x120 thumbnail.
        heif_context_encode_thumbnail(context, heif, handle, encoder, nullptr, 160, nullptr);
        // The lambda captures nothing, so it can serve as a C callback; the byte array arrives
        // through the last argument of heif_context_write. Appending keeps the result right even
        // if the data comes in several pieces.
        heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* target) {
                               static_cast<QByteArray*>(target)->append(static_cast<const char*>(data),
                                                                        qsizetype(size));
                               return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                           }};
        heif_context_write(context, &writer, &out);
        heif_image_handle_release(handle);
        heif_image_release(heif);
        heif_encoder_release(encoder);
    }
    heif_context_free(context);
    return out;
}

// Black image with a different colour in each corner. Every one of the eight orientations then
// gives its own pair of top corners, so checking two pixels tells them apart. Both sides must be
// at least 2, or corners would overwrite each other.
QImage corners(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    image.setPixelColor(0, 0, Qt::red);
    image.setPixelColor(size.width() - 1, 0, Qt::green);
    image.setPixelColor(0, size.height() - 1, Qt::blue);
    image.setPixelColor(size.width() - 1, size.height() - 1, Qt::white);
    return image;
}

} // namespace

TEST(ImageSource, RecognisesFormatsByContent)
{
    QTemporaryDir dir;
    const QImage picture = test::texturedImage({64, 48});
    const QString jpegNamedPng = dir.filePath("jpeg-with-png-extension.png");
    const QString png = dir.filePath("plain.png");
    const QString tiff = dir.filePath("plain.tif");
    const QString dng = dir.filePath("mosaic.dng");
    const QString text = dir.filePath("notes.jpg");
    const QString empty = dir.filePath("empty.nef");
    ASSERT_TRUE(test::writeFile(jpegNamedPng, test::encodeJpeg(picture, 80)));
    // The writer is a temporary that is destroyed with this statement, which closes the file
    // before it is opened for reading.
    ASSERT_TRUE(QImageWriter(png, "png").write(picture));
    ASSERT_TRUE(QImageWriter(tiff, "tiff").write(picture));
    test::DngSpec spec;
    spec.preview = picture;
    ASSERT_TRUE(test::writeFile(dng, test::makeDng(spec)));
    ASSERT_TRUE(test::writeFile(text, "just some words\n"));
    // An empty file exists and can be read, so it must report unsupported; only the path that was
    // never written reports unreadable.
    ASSERT_TRUE(test::writeFile(empty, {}));

    const struct {
        QString path;
        std::optional<SourceFormat> format;
        // Compared only when opening fails, so the empty value in the successful rows is never
        // looked at.
        ImageIOError::Code error;
    } cases[] = {
        {jpegNamedPng, SourceFormat::jpeg, {}},
        {png, SourceFormat::png, {}},
        {tiff, SourceFormat::tiff, {}},
        {dng, SourceFormat::raw, {}},
        {text, std::nullopt, ImageIOError::Code::unsupported},
        {empty, std::nullopt, ImageIOError::Code::unsupported},
        {dir.filePath("missing.jpg"), std::nullopt, ImageIOError::Code::unreadable},
    };
    for (const auto& c : cases) {
        auto source = openImageSource(c.path);
        // A mismatch leaves the test here. Past this point an open source implies an expected
        // format, so dereferencing c.format below has a value to read.
        ASSERT_EQ(source.has_value(), c.format.has_value()) << c.path.toStdString();
        if (source) {
            EXPECT_EQ((*source)->format(), *c.format) << c.path.toStdString();
            const auto image = (*source)->image();
            ASSERT_TRUE(image) << c.path.toStdString();
            // The picture is only the preview inside the DNG, so for raw it is enough that some
            // image comes back.
            if (*c.format != SourceFormat::raw) {
                EXPECT_EQ(image->size(), picture.size()) << c.path.toStdString();
            }
        } else {
            EXPECT_EQ(source.error().code, c.error) << c.path.toStdString();
        }
    }
}

TEST(ImageSource, HeicPrimaryImageAndEmbeddedThumbnail)
{
    const QByteArray heic = encodeHeic(test::texturedImage({640, 480}));
    if (heic.isEmpty())
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.heic");
    ASSERT_TRUE(test::writeFile(path, heic));
    auto source = openImageSource(path);
    ASSERT_TRUE(source);
    EXPECT_EQ((*source)->format(), SourceFormat::heif);
    const auto properties = (*source)->properties();
    ASSERT_TRUE(properties);
    // These must be the dimensions of the primary image, not those of the 160-pixel thumbnail
    // stored beside it.
    EXPECT_EQ(properties->value(key::pixelWidth).toInt(), 640);
    EXPECT_EQ(properties->value(key::pixelHeight).toInt(), 480);

    // 128 is below the 160 pixels of the embedded thumbnail, so that one is large enough. The 4:3
    // shape is kept: 128 * 480 / 640 = 96.
    ThumbnailOptions small{ThumbnailFrom::embeddedIfPresent, 128, true, std::nullopt};
    const auto thumb = (*source)->thumbnail(small);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->size(), QSize(128, 96));
    // The embedded 160-pixel thumbnail cannot serve 400 pixels; the image itself does.
    ThumbnailOptions large{ThumbnailFrom::imageAlways, 400, true, std::nullopt};
    const auto image = (*source)->thumbnail(large);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(400, 300));
}

TEST(ImageTransforms, OrientationCodesTurnTheImageUpright)
{
    // The stored rows are red, black, green and blue, black, white. Code 6, for example, is a
    // quarter turn clockwise: blue moves from bottom left to top left, red to top right, and 3x2
    // becomes 2x3.
    const QImage stored = corners({3, 2});
    const struct {
        // Codes 5 to 8 swap width and height. 0 and 9 lie outside the valid range 1 to 8 and must
        // leave the image as it is.
        int code;
        QSize size;
        QColor topLeft, topRight;
    } cases[] = {
        {1, {3, 2}, Qt::red, Qt::green},   {2, {3, 2}, Qt::green, Qt::red},
        {3, {3, 2}, Qt::white, Qt::blue},  {4, {3, 2}, Qt::blue, Qt::white},
        {5, {2, 3}, Qt::red, Qt::blue},    {6, {2, 3}, Qt::blue, Qt::red},
        {7, {2, 3}, Qt::white, Qt::green}, {8, {2, 3}, Qt::green, Qt::white},
        {0, {3, 2}, Qt::red, Qt::green},   {9, {3, 2}, Qt::red, Qt::green},
    };
    for (const auto& c : cases) {
        const QImage upright = applyOrientation(stored, c.code);
        EXPECT_EQ(upright.size(), c.size) << c.code;
        EXPECT_EQ(upright.pixelColor(0, 0), c.topLeft) << c.code;
        EXPECT_EQ(upright.pixelColor(upright.width() - 1, 0), c.topRight) << c.code;
    }
}

// 32-bit images are turned by our own pass over the pixels, other depths by Qt's transforms: both
// must give the same pixels, across tiles, for odd sizes, with and without alpha, and for an image
// large enough to take its memory from the decode pool.
TEST(ImageTransforms, OrientationGivesTheSamePixelsAtEveryDepth)
{
    QImage translucent = test::texturedImage({131, 67}).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    translucent.setPixelColor(3, 5, QColor(10, 20, 30, 40));
    const struct {
        QImage image;
        // A format that is not 32 bits deep, which sends the same picture down the other path. It
        // must hold the source pixels without loss, or the comparison would fail on rounding
        // instead of orientation.
        QImage::Format otherDepth;
    } cases[] = {
        {test::texturedImage({131, 67}).convertToFormat(QImage::Format_RGB32), QImage::Format_RGB888},
        {translucent, QImage::Format_RGBA64_Premultiplied},
        {test::texturedImage({1100, 1001}).convertToFormat(QImage::Format_RGB32), QImage::Format_RGB888},
    };
    for (const auto& c : cases)
        for (int code = 2; code <= 8; ++code) {
            // Code 1 is left out because it changes nothing.
            const QImage upright = applyOrientation(c.image, code);
            const QImage byQt = applyOrientation(c.image.convertToFormat(c.otherDepth), code);
            EXPECT_EQ(upright.format(), c.image.format()) << code;
            // QImage treats images of different formats as unequal, so the result is brought back
            // to the source format before comparing.
            EXPECT_EQ(upright, byQt.convertToFormat(c.image.format())) << code << " " << c.image.width();
        }
}

// Large images are converted band by band into pooled memory: the pixels are Qt's, including the
// last short band, and a palette image (whose bands would lack its colour table) still converts.
TEST(ImageTransforms, ConversionGivesQtsPixels)
{
    QImage translucent = test::texturedImage({1201, 1003}).convertToFormat(QImage::Format_ARGB32);
    // Row 1002 is the last of 1003, so the translucent pixel falls into the final band and checks
    // premultiplication there.
    translucent.setPixelColor(7, 1002, QColor(200, 100, 50, 90));
    const struct {
        QImage image;
        QImage::Format to;
    } cases[] = {
        {test::texturedImage({1201, 1003}).convertToFormat(QImage::Format_RGB888), QImage::Format_RGB32},
        {translucent, QImage::Format_ARGB32_Premultiplied},
        {test::texturedImage({1201, 1003}).convertToFormat(QImage::Format_Indexed8), QImage::Format_RGB32},
        {test::texturedImage({31, 17}).convertToFormat(QImage::Format_RGB888), QImage::Format_RGB32},
    };
    for (const auto& c : cases) {
        const QImage converted = convertedToFormat(c.image, c.to);
        EXPECT_EQ(converted.format(), c.to) << c.image.format();
        // Both sides start from the same c.image, so the colours lost when the palette image was
        // made do not affect the comparison.
        EXPECT_EQ(converted, c.image.convertToFormat(c.to)) << c.image.format();
    }
}

TEST(JpegCodec, DctScalingKeepsAtLeastTheTarget)
{
    // Odd sizes show the rounding: 1001 / 2 = 500.5 becomes 501, and 601 / 8 = 75.125 becomes 76.
    // Factor 3 is not a supported step and decodes at full size.
    const QByteArray jpeg = test::encodeJpeg(test::texturedImage({1001, 601}), 80);
    for (const auto& [factor, size] :
         {std::pair{1, QSize(1001, 601)}, std::pair{2, QSize(501, 301)}, std::pair{4, QSize(251, 151)},
          std::pair{8, QSize(126, 76)}, std::pair{3, QSize(1001, 601)}}) {
        const auto image = decodeJpeg(jpeg, factor);
        ASSERT_TRUE(image) << factor;
        EXPECT_EQ(image->size(), size) << factor;
    }
    // The first 40 bytes hold no image data, so decoding must report failure instead of returning
    // a blank picture.
    EXPECT_FALSE(decodeJpeg(jpeg.left(40), 1));

    const struct {
        QSize size;
        // The expected factor is the largest of 1, 2, 4 and 8 that keeps the long edge at or above
        // the minimum. 6000 / 4 = 1500 misses 1600, so 2 is chosen; 3199 / 2 rounds up to exactly
        // 1600 and still counts. A minimum of 0 means no reduction.
        int minLongEdge, factor;
    } cases[] = {
        {{6000, 4000}, 1600, 2}, {{1700, 1133}, 1600, 1}, {{3199, 2000}, 1600, 2},
        {{12800, 100}, 1600, 8}, {{6000, 4000}, 0, 1},    {{2048, 1365}, 256, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jpegFactorKeeping(c.size, c.minLongEdge), c.factor)
            << c.size.width() << " for " << c.minLongEdge;
}

TEST(JpegCodec, CoveringScaleIsTheSmallestEighthThatReachesTheTarget)
{
    const struct {
        QSize size;
        int minLongEdge;
        QSize decoded;
    } cases[] = {
        {{6000, 4000}, 1600, {2250, 1500}}, // 3/8: 1/4 would give 1500
        {{1700, 1133}, 1600, {1700, 1133}}, // nothing smaller reaches 1600
        {{12800, 100}, 1600, {1600, 13}},   // 1/8, rounded up as the decoder rounds
        {{6000, 4000}, 0, {6000, 4000}},    // no target: full size
        {{4000, 6000}, 1600, {1500, 2250}}, // the long edge decides, portrait too
    };
    for (const auto& c : cases)
        EXPECT_EQ(jpegSizeCovering(c.size, c.minLongEdge), c.decoded)
            << c.size.width() << " for " << c.minLongEdge;

    const QByteArray jpeg = test::encodeJpeg(test::texturedImage({1001, 601}), 80);
    const auto image = decodeJpegCovering(jpeg, 300);
    ASSERT_TRUE(image);
    // First the decoder is held to the predicted size, then both to a fixed one. 2/8 of 1001 gives
    // 251, short of 300; 3/8 gives 375.375, rounded up to 376.
    EXPECT_EQ(image->size(), jpegSizeCovering({1001, 601}, 300));
    EXPECT_EQ(image->size(), QSize(376, 226)); // 3/8
}

TEST(DecodeBuffers, LargeImagesReuseTheMemoryOfEarlierOnes)
{
    // Large enough for the pool; a copy keeps the pixels alive after the first image is gone.
    QImage first = makeDecodeImage(1500, 1000, QImage::Format_RGB32);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.bytesPerLine(), 1500 * 4);
    first.fill(0xFF123456);
    // QImage copies share their pixels, so clearing first drops one reference and the buffer must
    // stay alive until copy is cleared as well.
    QImage copy = first;
    first = QImage();
    EXPECT_EQ(copy.pixel(1499, 999), 0xFF123456u);

    // Read while copy still holds the buffer, so the difference covers just its return and the
    // next allocation.
    const DecodeBufferStats before = decodeBufferStats();
    copy = QImage(); // the buffer goes back to the pool...
    // Needs 1400 * 4 * 1000 = 5,600,000 bytes, which fits into the 6,000,000 just given back.
    // Allocating before copy is cleared would find that buffer still in use.
    QImage second = makeDecodeImage(1400, 1000, QImage::Format_RGB32);
    const DecodeBufferStats after = decodeBufferStats();
    EXPECT_EQ(after.reused, before.reused + 1); // ...and serves the next image of about that size
    EXPECT_EQ(after.mapped, before.mapped);
    second.fill(0xFF000000); // writable all through
    EXPECT_EQ(second.pixel(1399, 999), 0xFF000000u);

    // Small images stay on the ordinary heap; a 3-byte format gets its rows padded to 4 bytes.
    const QImage small = makeDecodeImage(64, 64, QImage::Format_RGB32);
    // The sum of both counters stands still, so the small image was neither newly mapped nor
    // served from the pool.
    EXPECT_EQ(decodeBufferStats().mapped + decodeBufferStats().reused, after.mapped + after.reused);
    EXPECT_EQ(small.size(), QSize(64, 64));
    // 1501 * 3 = 4503 bytes, rounded up to the next multiple of 4.
    EXPECT_EQ(makeDecodeImage(1501, 1000, QImage::Format_RGB888).bytesPerLine(), 4504);
    EXPECT_TRUE(makeDecodeImage(0, 10, QImage::Format_RGB32).isNull());
}

// The XMP toolkit's first use races when several indexing workers start at once.
TEST(ExifProperties, ConcurrentFirstUse)
{
    const QString path = test::cameraSample(QStringLiteral("XMP.jpg"));
    // Sized before any thread starts, so the elements never move. Each thread writes only to its
    // own slot, and no lock is needed.
    std::vector<std::optional<ExifProperties>> results(8);
    {
        // The jthread destructors join at the end of this inner scope, so all writes are finished
        // before the results are read.
        std::vector<std::jthread> threads;
        for (auto& result : results)
            threads.emplace_back([&result, path] {
                for (int i = 0; i < 20; ++i)
                    result = readExifProperties(path);
            });
    }
    for (const auto& result : results) {
        // The first pass checks the front element itself, so later passes can dereference
        // results.front().
        ASSERT_TRUE(result);
        EXPECT_EQ(result->dictionaries, results.front()->dictionaries);
        // Without this, eight equally empty results would pass the comparison above.
        EXPECT_FALSE(result->dictionaries.value(key::tiffDictionary).toMap().isEmpty());
    }
}
