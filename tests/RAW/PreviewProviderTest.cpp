/*
 * Checks how PreviewProvider gets thumbnails, full images, colour planes and metadata from image
 * sources. The first tests use a recording source in place of a decoder, so the exact requests and
 * the decision to ask a second time can be compared. The fixture tests then write real DNG, JPEG
 * and TIFF files to a temporary folder and read them back. Solid colours and corner marks show
 * which image was used and which way it was turned. The last tests cover files that cannot be read
 * and the reasons reported for them.
 */
#include "DngFixture.h"
#include "ExifInfoPrinting.h"
#include "support/TestSupport.h"

#include "RAW/PreviewProvider.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QVariantList>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <vector>

using namespace tarvo;
using imageio::ThumbnailFrom;
using imageio::ThumbnailOptions;

namespace {

// A source that records what it is asked for: an embedded preview of `previewSize` (none when
// empty) and an image of `imageSize`, each reduced to the asked maximum like a real decoder.
class RecordingSource final : public imageio::ImageSource {
public:
    QSize imageSize;
    QSize previewSize;
    // When false, properties() still succeeds but returns an empty map, so the caller cannot tell
    // how large the image is.
    bool knowsSize = true;
    // Affects requests that end at the main image; an embedded preview is still delivered.
    bool imageFails = false;
    // Requests in the order they came, including those that fail.
    std::vector<ThumbnailOptions> calls;

    imageio::SourceFormat format() const override { return imageio::SourceFormat::other; }

    std::optional<imageio::PropertyMap> properties() override
    {
        if (!knowsSize)
            return imageio::PropertyMap{};
        return imageio::PropertyMap{{imageio::key::pixelWidth, qint64(imageSize.width())},
                                    {imageio::key::pixelHeight, qint64(imageSize.height())}};
    }

    std::expected<QImage, imageio::ImageIOError> thumbnail(const ThumbnailOptions& options) override
    {
        // Recorded before anything can fail, so a refused request is counted too.
        calls.push_back(options);
        QSize size = imageSize;
        // With no preview, embeddedIfPresent falls through to the main image, and then imageFails
        // applies to it as well.
        if (options.from == ThumbnailFrom::embeddedIfPresent && !previewSize.isEmpty())
            size = previewSize;
        else if (imageFails)
            return std::unexpected(imageio::ImageIOError{imageio::ImageIOError::Code::corrupt, u"broken"_qs});
        // Bounding the box by the image's own size prevents enlargement: 1200 x 800 asked for 1600
        // stays as it is, while 6000 x 24 becomes 1600 x 6.
        if (options.maxPixelSize)
            size = size.scaled(QSize(*options.maxPixelSize, *options.maxPixelSize).boundedTo(size),
                               Qt::KeepAspectRatio);
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::gray);
        return image;
    }

    // Goes through thumbnail(), so it is recorded in `calls` like the other requests.
    std::expected<QImage, imageio::ImageIOError> image() override { return thumbnail({}); }
};

// The request a case expects. The third member is true in all of them, so the comparison demands
// that of the provider's requests too.
ThumbnailOptions asked(ThumbnailFrom from, int maxPixel, std::optional<int> factor)
{
    return ThumbnailOptions{from, maxPixel, true, factor};
}

QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Allows a difference of up to 23 in each channel, since JPEG coding and scaling shift colours a
// little. Alpha is not compared.
bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
           std::abs(a.blue() - b.blue()) < 24;
}

// Writes `image` in `format` and then the EXIF entries through Exiv2, as a camera would store them.
QString writeWithExif(const QString& path, const QImage& image, const char* format,
                      const std::vector<std::pair<const char*, std::string>>& entries)
{
    QImageWriter writer(path, format);
    // An empty path tells the caller that the image could not be written.
    if (!writer.write(image))
        return {};
    auto file = Exiv2::ImageFactory::open(path.toStdString());
    // Loads what the image writer stored, so that writeMetadata() below adds to it instead of
    // replacing it with the new entries alone.
    file->readMetadata();
    Exiv2::ExifData& exif = file->exifData();
    for (const auto& [name, value] : entries)
        exif[name] = value; // replaces what the writer put there (TIFF writers store an orientation)
    file->writeMetadata();
    return path;
}

} // namespace

TEST(PreviewProviderThumbnail, RetriesFromTheImageOnlyWhenThePreviewFallsShort)
{
    // `calls` lists the exact requests in order; `resultEdge` is the longer edge of the result,
    // empty when none is expected.
    struct Case {
        const char* name;
        QSize image, preview;
        bool knowsSize, imageFails;
        int maxPixel;
        std::vector<ThumbnailOptions> calls;
        std::optional<int> resultEdge;
    };
    // A second request goes to the main image when the first result is shorter than both the
    // target and the known image. Its result replaces the first only if it has more pixels: 6000 x
    // 24 reduces to 1600 x 6, or 9,600 pixels, and loses to the 1200 x 800 preview despite its
    // longer edge. The factor follows from the image's size, 2 for 6000 at 1600 and 8 for 6000 at
    // 256. It is left out when the size is unknown or no reduction is possible.
    const Case cases[] = {
        {"small embedded preview of a large RAW",
         {6000, 4000},
         {1024, 683},
         true,
         false,
         1600,
         {asked(ThumbnailFrom::embeddedIfPresent, 1600, 2), asked(ThumbnailFrom::imageAlways, 1600, 2)},
         1600},
        {"1200-pixel JPEG asked for 1600 keeps its first result",
         {1200, 800},
         {},
         true,
         false,
         1600,
         {asked(ThumbnailFrom::embeddedIfPresent, 1600, std::nullopt)},
         1200},
        {"large enough preview",
         {6000, 4000},
         {1700, 1133},
         true,
         false,
         1600,
         {asked(ThumbnailFrom::embeddedIfPresent, 1600, 2)},
         1600},
        {"retry failing keeps the first",
         {6000, 4000},
         {1024, 683},
         true,
         true,
         1600,
         {asked(ThumbnailFrom::embeddedIfPresent, 1600, 2), asked(ThumbnailFrom::imageAlways, 1600, 2)},
         1024},
        {"a main image of fewer pixels than the preview keeps the preview",
         {6000, 24},
         {1200, 800},
         true,
         false,
         1600,
         {asked(ThumbnailFrom::embeddedIfPresent, 1600, 2), asked(ThumbnailFrom::imageAlways, 1600, 2)},
         1200},
        {"unknown size: no retry",
         {6000, 4000},
         {1024, 683},
         false,
         false,
         1600,
         {asked(ThumbnailFrom::embeddedIfPresent, 1600, std::nullopt)},
         1024},
        {"first fails and no size: nothing",
         {6000, 4000},
         {},
         false,
         true,
         1600,
         {asked(ThumbnailFrom::embeddedIfPresent, 1600, std::nullopt)},
         std::nullopt},
        {"maxPixel 0 asks for 1 and no factor",
         {6000, 4000},
         {1024, 683},
         true,
         false,
         0,
         {asked(ThumbnailFrom::embeddedIfPresent, 1, std::nullopt)},
         1},
        {"thumbnail size gets factor 8",
         {6000, 4000},
         {160, 120},
         true,
         false,
         256,
         {asked(ThumbnailFrom::embeddedIfPresent, 256, 8), asked(ThumbnailFrom::imageAlways, 256, 8)},
         256},
    };
    for (const Case& c : cases) {
        // A new source for each case, so that `calls` starts empty.
        RecordingSource source;
        source.imageSize = c.image;
        source.previewSize = c.preview;
        source.knowsSize = c.knowsSize;
        source.imageFails = c.imageFails;
        const auto result = PreviewProvider::thumbnail(source, c.maxPixel);
        // Compares number, order and contents of the requests, so a needless second decode fails
        // even if the result looks right.
        EXPECT_EQ(source.calls, c.calls) << c.name;
        ASSERT_EQ(result.has_value(), c.resultEdge.has_value()) << c.name;
        if (result) {
            EXPECT_EQ(std::max(result->width(), result->height()), *c.resultEdge) << c.name;
        }
    }
}

TEST(PreviewProviderThumbnail, DownscaledSizes)
{
    // The longer edge becomes maxEdge and the other follows: 512 * 4000 / 6000 = 341.3 gives 341.
    // For 5000 x 3 the short edge would be 0.15 and is held at 1, as an image cannot have a zero
    // edge. A maxEdge of 0 sets no limit, and smaller images are not enlarged.
    const struct {
        QSize size;
        int maxEdge;
        QSize expected;
        bool same;
    } cases[] = {
        {{6000, 4000}, 512, {512, 341}, false}, {{5000, 3}, 256, {256, 1}, false},
        {{4000, 6000}, 512, {341, 512}, false}, {{512, 300}, 512, {512, 300}, true},
        {{800, 600}, 0, {800, 600}, true},      {{800, 600}, 1600, {800, 600}, true},
    };
    for (const auto& c : cases) {
        const QImage image = filled(c.size, Qt::darkCyan);
        const auto result = PreviewProvider::downscaled(image, c.maxEdge);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->size(), c.expected);
        if (c.same) {
            // QImage copies that share their pixels have the same cache key; a deep copy would get
            // a new one.
            EXPECT_EQ(result->cacheKey(), image.cacheKey()) << "the same image, not a copy";
        } else {
            // A reduced image comes back in this format although the input was RGB32.
            EXPECT_EQ(result->format(), QImage::Format_RGBA8888_Premultiplied);
            EXPECT_TRUE(near(result->pixelColor(0, 0), Qt::darkCyan));
        }
    }
    // A null image gives no result rather than an empty image.
    EXPECT_FALSE(PreviewProvider::downscaled(QImage(), 256));
}

// The preview's planes at 1600 pixels, or none (also when the file does not open).
std::optional<imageio::YCbCrPlanes> planesAt1600(const QString& path)
{
    // A source that did not open is tested before it is dereferenced.
    const auto source = PreviewProvider::makeSource(path);
    return source ? PreviewProvider::thumbnailPlanes(*source, 1600) : std::nullopt;
}

class PreviewProviderFiles : public ::testing::Test {
protected:
    QString dng(const test::DngSpec& spec, const char* name = "photo.dng")
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(test::writeFile(path, test::makeDng(spec)));
        return path;
    }

    // GoogleTest builds a new fixture for each test, so each has its own folder, removed with its
    // files when the test ends.
    QTemporaryDir dir;
};

TEST_F(PreviewProviderFiles, TheEmbeddedPreviewIsUsedUnlessItFallsShortOfTheTargetAndTheImage)
{
    // Each asked at 1600 pixels; the preview is red, the mosaic is not.
    const struct {
        const char* name;
        QSize raw;
        QSize preview;
        QSize expected;
        bool fromPreview;
        QSize planes; // the preview's planes when they stand for the thumbnail, else none
    } cases[] = {
        {"a small preview of a large raw is replaced by the full decode",
         {2000, 1334},
         {640, 427},
         {1600, 1067},
         false,
         {}},
        {"a main image of fewer pixels than the preview leaves the preview",
         {6000, 24},
         {1024, 683},
         {1024, 683},
         true,
         {}},
        {"a preview just above the target is used whole",
         {6000, 24},
         {1700, 1133},
         {1600, 1066},
         true,
         {1700, 1133}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::DngSpec spec;
        spec.rawSize = c.raw;
        spec.preview = filled(c.preview, Qt::red);
        const QString path = dng(spec);
        const auto result = PreviewProvider::thumbnail(path, 1600);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->size(), c.expected);
        // Compares two truth values, so the test fails both when red is missing and when it
        // appears in the row that should show the mosaic.
        EXPECT_EQ(near(result->pixelColor(result->width() / 2, result->height() / 2), Qt::red),
                  c.fromPreview);
        const auto planes = planesAt1600(path);
        // A default QSize is not valid, so rows with empty braces expect no planes.
        ASSERT_EQ(planes.has_value(), c.planes.isValid());
        if (planes) {
            EXPECT_EQ(planes->y.size(), c.planes);
            // Chroma is halved in both directions and rounded up, so 1133 rows become 567.
            EXPECT_EQ(planes->cb.size(), QSize(850, 567));         // 4:2:0
            EXPECT_GT(planes->cr.pixelColor(400, 300).red(), 240); // red's Cr
        }
    }
}

TEST_F(PreviewProviderFiles, JpegPlanesStandOnlyForColourThatNeedsNoConversion)
{
    // Encodes through Qt's own JPEG writer, which keeps a greyscale image single-channel and
    // stores the colour profile; the fixture's encoder is used for the plain case.
    const auto written = [](const QImage& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, "jpeg").write(image);
        return bytes;
    };
    QImage adobe = filled({3200, 2133}, Qt::darkGreen);
    // Only labels the pixels with the colour space, without converting them. The label ends up in
    // the JPEG as a profile, which is what must rule out the planes.
    adobe.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    // The plain JPEG is decoded at half size, as 3200 / 2 still reaches 1600, and 2133 / 2 =
    // 1066.5 rounds up to 1067. The grey file has no chroma planes, and the Adobe RGB one would
    // need a colour conversion.
    const struct {
        const char* name;
        QByteArray bytes;
        QSize planes;
    } cases[] = {
        {"plain.jpg", test::encodeJpeg(filled({3200, 2133}, Qt::darkGreen), 85), {1600, 1067}},
        {"grey.jpg", written(filled({3200, 2133}, Qt::gray).convertToFormat(QImage::Format_Grayscale8)), {}},
        {"adobe.jpg", written(adobe), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(test::writeFile(path, c.bytes));
        const auto planes = planesAt1600(path);
        ASSERT_EQ(planes.has_value(), c.planes.isValid());
        if (planes) {
            EXPECT_EQ(planes->y.size(), c.planes);
        }
    }
}

TEST_F(PreviewProviderFiles, RawPreviewIsTurnedUprightButTheFullImageIsNot)
{
    test::DngSpec spec;
    // At 512 this mosaic would be only a few pixels high, so the preview has to win and the turn
    // can be seen on it.
    spec.rawSize = {3000, 40};
    QImage preview = filled({1024, 683}, Qt::blue);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            preview.setPixelColor(x, y, Qt::yellow); // marks the stored top-left corner
    spec.preview = preview;
    spec.orientation = 6; // stored on its side: rotate a quarter turn clockwise to view
    const QString path = dng(spec);

    const auto upright = PreviewProvider::thumbnail(path, 512);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->size(), QSize(342, 512)); // 683 * 0.5 = 341.5, halves away from zero
    // A clockwise quarter turn moves the stored top-left corner to the top right. The 100-pixel
    // mark is about 50 pixels wide at this scale, so a point 10 pixels from both edges lies well
    // inside it.
    EXPECT_TRUE(near(upright->pixelColor(upright->width() - 10, 10), Qt::yellow));

    const auto full = PreviewProvider::fullImage(path);
    ASSERT_TRUE(full);
    // Still the stored width and height, although the file carries orientation 6; a turned image
    // would be 40 x 3000.
    EXPECT_EQ(full->size(), QSize(3000, 40));
    EXPECT_EQ(PreviewProvider::readExif(path).orientation, 6);
}

TEST_F(PreviewProviderFiles, RawCaptureMetadata)
{
    test::DngSpec spec;
    spec.rawSize = {6000, 24};
    spec.preview = filled({640, 427}, Qt::gray);
    spec.iso = 800;
    // The rationals are numerator and denominator: 1/250 second, 28/10 = 2.8 and 50/1 mm.
    spec.exposureTime = std::pair{1u, 250u};
    spec.fNumber = std::pair{28u, 10u};
    spec.focalLength = std::pair{50u, 1u};
    spec.dateTimeOriginal = u"2023:05:06 07:08:09"_qs;
    spec.subsecTimeOriginal = u"12"_qs;
    spec.offsetTimeOriginal = u"+02:00"_qs;
    spec.lensModel = u"Tarvo 50mm F1.8"_qs;

    ExifInfo expected;
    expected.make = u"Tarvo"_qs;
    expected.model = u"Fixture One"_qs;
    expected.lens = u"Tarvo 50mm F1.8"_qs;
    expected.iso = 800;
    expected.fNumber = 2.8;
    expected.exposureTime = u"1/250"_qs;
    expected.focalLength = u"50 mm"_qs;
    expected.pixelWidth = 6000; // image 0 is the mosaic, not the preview
    expected.pixelHeight = 24;
    expected.orientation = 1;
    const ExifInfo info = PreviewProvider::readExif(dng(spec));
    // Guards the dereference in the next check.
    ASSERT_TRUE(info.captureTime);
    // 07:08:09 at +02:00 is 05:08:09 UTC, and the sub-second text 12 adds 0.12.
    EXPECT_NEAR(*info.captureTime,
                QDateTime(QDate(2023, 5, 6), QTime(5, 8, 9), Qt::UTC).toSecsSinceEpoch() + 0.12, 1e-6);
    // The time has been checked with a tolerance above, so it is copied over and the exact
    // comparison below covers the other fields.
    expected.captureTime = info.captureTime;
    EXPECT_EQ(info, expected);
}

TEST_F(PreviewProviderFiles, JpegAndTiffWithExif)
{
    QImage image = filled({1200, 800}, Qt::green);
    // Marks the stored top-left corner, so that the checks below can tell a turned image from an
    // unturned one.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x)
            image.setPixelColor(x, y, Qt::magenta);
    const std::vector<std::pair<const char*, std::string>> exif = {
        {"Exif.Image.Make", "Nikon"},
        {"Exif.Image.Model", "Z 8"},
        {"Exif.Image.Orientation", "8"},
        {"Exif.Photo.ISOSpeedRatings", "64"},
        {"Exif.Photo.FNumber", "56/10"},
        {"Exif.Photo.ExposureTime", "2/1"},
        {"Exif.Photo.FocalLength", "183/10"},
        {"Exif.Photo.DateTimeOriginal", "2024:02:29 23:59:59"},
        {"Exif.Photo.SubSecTimeOriginal", "5"},
        {"Exif.Photo.OffsetTimeOriginal", "-05:30"},
        {"Exif.Photo.LensModel", "NIKKOR Z 24-120mm f/4 S"},
    };
    ExifInfo expected;
    expected.make = u"Nikon"_qs;
    expected.model = u"Z 8"_qs;
    expected.lens = u"NIKKOR Z 24-120mm f/4 S"_qs;
    expected.iso = 64;
    expected.fNumber = 5.6;
    expected.exposureTime = u"2s"_qs;
    expected.focalLength = u"18.3 mm"_qs;
    // 23:59:59 on 29 February at -05:30 is five and a half hours later in UTC, which crosses the
    // leap day into 1 March. The half second is exact in a double, so the whole ExifInfo can be
    // compared without a tolerance.
    expected.captureTime = QDateTime(QDate(2024, 3, 1), QTime(5, 29, 59), Qt::UTC).toSecsSinceEpoch() + 0.5;
    expected.pixelWidth = 1200;
    expected.pixelHeight = 800;
    expected.orientation = 8;

    // The same image and entries go through both formats and must give the same metadata and
    // pixels.
    for (const char* format : {"jpeg", "tiff"}) {
        const QString path =
            writeWithExif(dir.filePath(u"photo."_qs + QLatin1String(format)), image, format, exif);
        ASSERT_FALSE(path.isEmpty()) << format;
        // The size stays 1200 x 800, as stored, even though orientation 8 swaps the edges for
        // viewing.
        EXPECT_EQ(PreviewProvider::readExif(path), expected) << format;

        // 1200 pixels asked for 1600: the image as it is, turned upright (a quarter turn
        // counter-clockwise brings the stored top-left corner to the bottom left).
        const auto upright = PreviewProvider::thumbnail(path, 1600);
        ASSERT_TRUE(upright) << format;
        EXPECT_EQ(upright->size(), QSize(800, 1200)) << format;
        EXPECT_TRUE(near(upright->pixelColor(10, upright->height() - 10), Qt::magenta)) << format;

        // A stored derivative is already upright: no orientation, only the size limit.
        const auto cached = PreviewProvider::cachedThumbnail(path, 600);
        ASSERT_TRUE(cached) << format;
        EXPECT_EQ(cached->size(), QSize(600, 400)) << format;
        // The mark is still in the top-left corner, now 40 pixels wide because 1200 was halved to
        // 600.
        EXPECT_TRUE(near(cached->pixelColor(5, 5), Qt::magenta)) << format;
    }
}

TEST_F(PreviewProviderFiles, LargeJpegIsDecodedSmallThenReduced)
{
    const QString path = dir.filePath(u"big.jpg"_qs);
    ASSERT_TRUE(test::writeFile(path, test::encodeJpeg(filled({6000, 4000}, Qt::darkRed), 85)));
    // Two steps lead to each size. For 1600, factor 2 gives 3000 x 2000, and the reduction then
    // gives 1066.7, rounded to 1067. For 256, factor 8 gives 750 x 500, and then 170.7 becomes
    // 171.
    for (const auto& [maxPixel, expected] :
         {std::pair{1600, QSize(1600, 1067)}, std::pair{256, QSize(256, 171)}}) {
        const auto result = PreviewProvider::thumbnail(path, maxPixel);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->size(), expected);
        EXPECT_TRUE(near(result->pixelColor(10, 10), Qt::darkRed));
    }
}

TEST_F(PreviewProviderFiles, UnreadableFilesGiveNothing)
{
    const QString missing = dir.filePath(u"missing.jpg"_qs);
    const QString garbage = dir.filePath(u"garbage.cr2"_qs);
    const QString stub = dir.filePath(u"stub.jpg"_qs);
    ASSERT_TRUE(test::writeFile(garbage, QByteArray(4096, 'x')));
    // The length is passed explicitly because the bytes contain a zero, at which a plain C string
    // would end.
    ASSERT_TRUE(test::writeFile(stub, QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10)));
    for (const QString& path : {missing, garbage, stub}) {
        EXPECT_FALSE(PreviewProvider::thumbnail(path, 1600)) << path.toStdString();
        EXPECT_FALSE(PreviewProvider::cachedThumbnail(path, 1600)) << path.toStdString();
        EXPECT_FALSE(PreviewProvider::fullImage(path)) << path.toStdString();
        // readExif() has no error result: an unreadable file gives a default ExifInfo.
        EXPECT_EQ(PreviewProvider::readExif(path), ExifInfo{}) << path.toStdString();
    }
    // These two fail already when the source is opened.
    EXPECT_FALSE(PreviewProvider::makeSource(missing));
    EXPECT_FALSE(PreviewProvider::makeSource(garbage));
}

// A decode that fails says why in the image source's own words, typed by what went wrong.
TEST_F(PreviewProviderFiles, AFailedDecodeKeepsTheImageSourcesReason)
{
    // Each row fails for a different reason: no file at all, contents that match no known format,
    // and a JPEG that breaks off after its first bytes.
    const struct {
        QString name;
        std::optional<QByteArray> bytes; // absent: no such file
        ImageError::Code code;
    } cases[] = {
        {u"missing.jpg"_qs, std::nullopt, ImageError::Code::unreadable},
        {u"garbage.png"_qs, QByteArray(4096, 'x'), ImageError::Code::unsupported},
        {u"stub.jpg"_qs, QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10), ImageError::Code::corrupt},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(c.name);
        if (c.bytes) {
            ASSERT_TRUE(test::writeFile(path, *c.bytes)) << c.name.toStdString();
        }
        // Decodes the same file without PreviewProvider, to get the message that fullImage() is
        // expected to pass on.
        auto source = imageio::openImageSource(path);
        // The error may come from opening or from decoding; both end up in `direct`.
        const std::expected<QImage, imageio::ImageIOError> direct =
            source ? (*source)->image() : std::unexpected(source.error());
        ASSERT_FALSE(direct) << c.name.toStdString();

        const std::expected<QImage, ImageError> full = PreviewProvider::fullImage(path);
        ASSERT_FALSE(full) << c.name.toStdString();
        EXPECT_EQ(full.error().code, c.code) << c.name.toStdString();
        // The reason must be the image source's message word for word, so the text is not repeated
        // in this test.
        EXPECT_EQ(full.error().reason, direct.error().message) << c.name.toStdString();
        EXPECT_FALSE(full.error().what().isEmpty()) << c.name.toStdString();
        const std::expected<QImage, ImageError> thumbnail = PreviewProvider::thumbnail(path, 1600);
        ASSERT_FALSE(thumbnail) << c.name.toStdString();
        // The thumbnail path must sort the failure under the same code as the full decode.
        EXPECT_EQ(thumbnail.error().code, c.code) << c.name.toStdString();
    }
}
