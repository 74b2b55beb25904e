#include "IndexerTestSupport.h"

#include "Indexer/Indexer.h"
#include "Store/DerivativeStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace tarvo {
namespace {

class IndexerProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = test::memoryCatalogue();
        ASSERT_TRUE(db);
        ASSERT_TRUE(folder.isValid());
    }

    // A catalogue row for a file in the test folder.
    Asset stored(const QString& name)
    {
        Asset asset = test::pendingAsset(folder.filePath(name));
        const auto rows = db->upsert({asset});
        EXPECT_TRUE(rows.has_value());
        return rows && !rows->isEmpty() ? rows->front() : asset;
    }
    std::optional<Asset> row(const QString& id)
    {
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
    for (const Expected& e : {Expected{Indexer::previewURL(input.id), {1067, 1600}},
                              {Indexer::gridURL(input.id), {341, 512}},
                              {Indexer::thumbURL(input.id), {171, 256}}}) {
        const auto facts = test::jpegFacts(e.path);
        EXPECT_EQ(facts.size, e.size) << e.path.toStdString();
        EXPECT_EQ(facts.firstLumaQuantiser, 6) << "quality 0.82: " << e.path.toStdString();
        EXPECT_FALSE(facts.hasExif) << e.path.toStdString();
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
    ASSERT_TRUE(db->exec("DROP TABLE assets;"));

    const Asset result = Indexer::process(input, *db);

    EXPECT_EQ(result.status, AssetStatus::ready);
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.error->startsWith(u"Indexed, but failed to persist: "_qs))
        << result.error->toStdString();
    EXPECT_GT(result.error->size(), 32);
}

} // namespace
} // namespace tarvo
