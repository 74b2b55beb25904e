/*
 * Runs Indexer::process on files written to a temporary folder and checks the asset returned, the
 * row in the catalogue and the derivative files on disk. A test writes a file, registers it
 * through stored(), processes it and, where persistence matters, reads it back with row(). The
 * cases cover a good camera file, JPEGs of several colour layouts compared with a reference made
 * in colour, bytes that cannot be decoded, a second pass, a source that has gone and a catalogue
 * that fails.
 */
#include "IndexerTestSupport.h"

#include "Analysis/Phash.h"
#include "Analysis/Sharpness.h"
#include "Indexer/DerivativeEncoder.h"
#include "Indexer/Indexer.h"
#include "RAW/DngFixture.h"
#include "RAW/PreviewProvider.h"
#include "Store/DerivativeStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <turbojpeg.h>

#include <cmath>
#include <limits>

namespace tarvo {
namespace {

class IndexerProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use db
        // without checking it.
        db = test::memoryCatalogue();
        ASSERT_TRUE(db);
        ASSERT_TRUE(folder.isValid());
    }

    // A catalogue row for a file in the test folder.
    Asset stored(const QString& name)
    {
        Asset asset = test::pendingAsset(folder.filePath(name));
        const auto rows = db->upsert({asset});
        // A function that returns a value cannot use ASSERT, so a failed upsert is recorded here
        // and the unsaved asset is returned instead.
        EXPECT_TRUE(rows.has_value());
        return rows && !rows->isEmpty() ? rows->front() : asset;
    }
    std::optional<Asset> row(const QString& id)
    {
        // A failed query and an unknown id both give nullopt, so callers assert the result before
        // reading it.
        const auto rows = db->assetsForFolder(folder.path());
        if (rows)
            for (const Asset& a : *rows)
                if (a.id == id)
                    return a;
        return std::nullopt;
    }

    std::shared_ptr<Database> db;
    QTemporaryDir folder;
};

TEST_F(IndexerProcessTest, CameraFileBecomesReadyWithUprightDerivativesAndAnalysis)
{
    // Stored landscape 2400 x 1600 with orientation 6: upright it is portrait.
    ASSERT_TRUE(test::writeDng(folder.filePath(u"DSC_0001.dng"_qs), {2400, 1600}, 6));
    const Asset input = stored(u"DSC_0001.dng"_qs);

    const Asset result = Indexer::process(input, *db);

    EXPECT_EQ(result.status, AssetStatus::ready);
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.make, u"Tarvo"_qs);
    EXPECT_EQ(result.model, u"Fixture One"_qs);
    EXPECT_EQ(result.orientation, 6);
    ASSERT_TRUE(result.captureTime);
    EXPECT_EQ(*result.captureTime, 1715941230.0);
    EXPECT_TRUE(result.focusScore.has_value());
    EXPECT_TRUE(result.regionScore.has_value());
    ASSERT_TRUE(result.phash.has_value());
    EXPECT_EQ(result.phash->size(), 16);
    EXPECT_EQ(result.hasPreview, true);
    EXPECT_EQ(result.hasGrid, true);
    EXPECT_EQ(result.hasThumb, true);

    struct Expected {
        QString path;
        QSize size;
    };
    // Upright the photo is 1600 x 2400. With the long side at 1600, 512 and 256, the short one is
    // two thirds of it, rounded: 1066.7 to 1067, 341.3 to 341 and 170.7 to 171.
    for (const Expected& e : {Expected{Indexer::previewURL(input.id), {1067, 1600}},
                              {Indexer::gridURL(input.id), {341, 512}},
                              {Indexer::thumbURL(input.id), {171, 256}}}) {
        const auto facts = test::jpegFacts(e.path);
        EXPECT_EQ(facts.size, e.size) << e.path.toStdString();
        // In the usual libjpeg scaling, quality 82 multiplies the base table by 200 - 2 * 82 = 36
        // percent, so its first entry 16 becomes (16 * 36 + 50) / 100 = 6.
        EXPECT_EQ(facts.firstLumaQuantiser, 6) << "quality 0.82: " << e.path.toStdString();
        EXPECT_FALSE(facts.hasExif) << e.path.toStdString();
        // Neither the group nor others may read the files; the owner's bits are not checked.
        EXPECT_EQ(QFileInfo(e.path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    }
    EXPECT_TRUE(QDir(Indexer::cacheDirectory(input.id))
                    .entryList({u".tmp-*"_qs}, QDir::Hidden | QDir::Files)
                    .isEmpty());

    const auto saved = row(input.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, AssetStatus::ready);
    EXPECT_EQ(saved->phash, result.phash);
    EXPECT_EQ(saved->focusScore, result.focusScore);
    EXPECT_EQ(saved->make, u"Tarvo"_qs);
    EXPECT_EQ(saved->hasGrid, true);
}

// Mean difference per colour channel, in levels; infinite when the sizes differ.
double meanDifference(const QImage& a, const QImage& b)
{
    // Images that could not be loaded are null. Two of them have equal sizes, so the second test
    // is needed to stop them from counting as a perfect match.
    if (a.size() != b.size() || a.isNull())
        return std::numeric_limits<double>::infinity();
    // One common 32-bit layout lets the rows below be read as QRgb whatever format the files were
    // loaded in.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double total = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            total += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col])) +
                     std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    return total / (3.0 * x.width() * x.height());
}

QByteArray jpegWithSubsampling(const QImage& image, int subsampling)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    QByteArray jpeg;
    // QImage pads rows to a multiple of four bytes, so the real row length has to be passed: at
    // 601 pixels a row holds 1803 bytes but takes 1804.
    if (tjCompress2(handle, rgb.constBits(), rgb.width(), int(rgb.bytesPerLine()), rgb.height(), TJPF_RGB,
                    &buffer, &size, subsampling, 90, 0) == 0)
        jpeg = QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(size));
    // The buffer went in as null, so TurboJPEG allocated it and tjFree has to release it. The
    // QByteArray holds its own copy by then.
    tjFree(buffer);
    tjDestroy(handle);
    return jpeg;
}

// However the preview is decoded on its way to the derivatives (a JPEG's own planes for the usual
// camera file), they and the analysis look as the upright preview reduced in colour does.
TEST_F(IndexerProcessTest, DerivativesLookAsThePreviewReducedInColourDoes)
{
    // Detail at every scale, softened to what a lens gives, in colour.
    const QImage textured = test::texturedImage({600, 400}, 5)
                                .scaled(2400, 1600, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const struct {
        const char* name;
        QByteArray bytes; // empty: a DNG-style file turned a quarter
    } cases[] = {
        {"c420.jpg", jpegWithSubsampling(textured, TJSAMP_420)},
        {"c422.jpg", jpegWithSubsampling(textured, TJSAMP_422)},
        {"c444.jpg", jpegWithSubsampling(textured, TJSAMP_444)},
        {"grey.jpg", jpegWithSubsampling(textured, TJSAMP_GRAY)},
        {"turned.dng", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        const QString path = folder.filePath(name);
        ASSERT_TRUE(c.bytes.isEmpty() ? test::writeDng(path, {2400, 1600}, 6)
                                      : test::writeFile(path, c.bytes));
        const Asset result = Indexer::process(stored(name), *db);
        ASSERT_EQ(result.status, AssetStatus::ready);

        // What the colour path writes: the preview decoded in colour, reduced, then encoded.
        const auto preview = PreviewProvider::thumbnail(path, Indexer::previewMaxPixel);
        ASSERT_TRUE(preview);
        // The reference passes through the encoder too, so that both sides of the comparison carry
        // JPEG loss. A failed encoding gives a null image, which meanDifference turns into
        // infinity and so into a failure.
        const auto written = [&](const std::optional<QImage>& image) {
            const auto file =
                image ? DerivativeEncoder::encodeJPEGToTemporary(*image, folder.path(), Indexer::jpegQuality)
                      : std::nullopt;
            return file ? QImage(*file) : QImage();
        };
        EXPECT_LT(meanDifference(QImage(Indexer::previewURL(result.id)), written(*preview)), 2.0);
        EXPECT_LT(meanDifference(QImage(Indexer::gridURL(result.id)),
                                 written(PreviewProvider::downscaled(*preview, Indexer::gridMaxPixel))),
                  3.0);
        EXPECT_LT(meanDifference(QImage(Indexer::thumbURL(result.id)),
                                 written(PreviewProvider::downscaled(*preview, Indexer::thumbMaxPixel))),
                  4.0);

        // The analysis is checked against one made from the colour preview; small pixel
        // differences may shift a score slightly or flip a few of the hash's 64 bits, hence a
        // tolerance instead of equality.
        const SharpnessResult sharpness =
            Sharpness::computeSharpness(*preview, std::nullopt, Sharpness::blurThresholdRaw);
        ASSERT_TRUE(result.focusScore && sharpness.focusScore);
        EXPECT_NEAR(*result.focusScore, *sharpness.focusScore, 2.0);
        ASSERT_TRUE(result.phash);
        EXPECT_LE(Phash::hamming(*result.phash, Phash::dhash(*preview).value_or(QString())), 4);
    }
}

TEST_F(IndexerProcessTest, GarbageRawBecomesErrorAndLosesOldDerivatives)
{
    ASSERT_TRUE(test::writeFile(folder.filePath(u"broken.nef"_qs), QByteArray(4096, '\x5a')));
    const Asset input = stored(u"broken.nef"_qs);
    // A file left from an earlier revision of a photo that is not "ready" goes first.
    ASSERT_TRUE(test::writeFile(Indexer::thumbURL(input.id), "old"));

    const Asset result = Indexer::process(input, *db);

    EXPECT_EQ(result.status, AssetStatus::error);
    EXPECT_EQ(result.error, u"Could not decode broken.nef — no embedded preview / unsupported RAW."_qs);
    EXPECT_EQ(result.hasPreview, false);
    EXPECT_EQ(result.hasThumb, false);
    EXPECT_EQ(result.hasGrid, false);
    EXPECT_FALSE(result.focusScore || result.phash || result.blurry);
    // The planted thumbnail must go although decoding failed and nothing replaces it; otherwise
    // the photo would go on showing an earlier revision.
    EXPECT_FALSE(QFileInfo::exists(Indexer::thumbURL(input.id)));
    const auto saved = row(input.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, AssetStatus::error);
    EXPECT_EQ(saved->error, result.error);
}

TEST_F(IndexerProcessTest, IndexingAgainKeepsStoredAnalysis)
{
    ASSERT_TRUE(test::writeDng(folder.filePath(u"a.dng"_qs), {1200, 800}));
    Asset input = stored(u"a.dng"_qs);
    input.status = AssetStatus::ready;
    // Made-up results: finding exactly these afterwards shows that they were kept and not computed
    // again from the file.
    input.focusScore = 42;
    input.regionScore = 17;
    input.blurry = true;
    input.phash = u"0123456789abcdef"_qs;

    const Asset result = Indexer::process(input, *db);

    EXPECT_EQ(result.status, AssetStatus::ready);
    EXPECT_EQ(result.focusScore, 42);
    EXPECT_EQ(result.regionScore, 17);
    EXPECT_TRUE(result.blurry);
    EXPECT_EQ(result.phash, u"0123456789abcdef"_qs);
    EXPECT_EQ(result.make, u"Tarvo"_qs); // metadata is read afresh
}

TEST_F(IndexerProcessTest, ReadyPhotoWhoseFileCannotBeOpenedKeepsItsMetadataAndStatus)
{
    ASSERT_TRUE(test::writeDng(folder.filePath(u"gone.dng"_qs), {1200, 800}));
    const Asset first = Indexer::process(stored(u"gone.dng"_qs), *db);
    ASSERT_EQ(first.status, AssetStatus::ready);
    ASSERT_TRUE(first.captureTime);
    // With one derivative missing, the flags at the end must follow the files on disk: no grid,
    // but still a preview, although the asset passed in comes from a complete pass.
    ASSERT_TRUE(QFile::remove(Indexer::gridURL(first.id)));
    Asset again = first;
    again.error = u"earlier note"_qs;
    ASSERT_TRUE(QFile::remove(first.url)); // the source can no longer be opened

    const Asset result = Indexer::process(again, *db);

    EXPECT_EQ(result.status, AssetStatus::ready);
    EXPECT_EQ(result.error, u"earlier note"_qs);
    EXPECT_EQ(result.captureTime, first.captureTime);
    EXPECT_EQ(result.make, first.make);
    EXPECT_EQ(result.orientation, first.orientation);
    EXPECT_EQ(result.phash, first.phash);
    EXPECT_EQ(result.hasPreview, true);
    EXPECT_EQ(result.hasGrid, false);
}

TEST_F(IndexerProcessTest, CatalogueFailureOfAReadyPhotoIsReportedInItsError)
{
    ASSERT_TRUE(test::writeDng(folder.filePath(u"b.dng"_qs), {1200, 800}));
    const Asset input = stored(u"b.dng"_qs);
    // Dropping the table after stored() lets the row be made but makes the later save fail. The
    // photo must stay ready, with only its error telling of the failure.
    ASSERT_TRUE(db->exec("DROP TABLE assets;"));

    const Asset result = Indexer::process(input, *db);

    EXPECT_EQ(result.status, AssetStatus::ready);
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.error->startsWith(u"Indexed, but failed to persist: "_qs))
        << result.error->toStdString();
    // The prefix has 32 characters, so a longer text holds a reason after it.
    EXPECT_GT(result.error->size(), 32);
}

} // namespace
} // namespace tarvo
