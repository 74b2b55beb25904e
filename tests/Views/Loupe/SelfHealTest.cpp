/*
 * Checks how the loupe replaces missing derivatives of a photo it shows, and when it may use a
 * stored preview. The fixture saves a real JPEG, describes it in an Asset from the file's own stat
 * data, and looks in DerivativeStore by asset id to see what was written. The tests then drive
 * LoupeImageLoading and Indexer::writeDerivatives, either through the normal viewing path or with
 * a callback standing in for the scheduler. Write tokens link the two steps: they are taken before
 * the write and decide whether it still counts.
 */
#include "Imaging/LoupeImageSources.h"

#include "Indexer/Indexer.h"
#include "Store/DerivativeStore.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarvo {
namespace {

class SelfHealTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        cameraFile = dir.filePath(QStringLiteral("IMG_0001.jpg"));
        QImage image(2400, 1600, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        ASSERT_TRUE(image.save(cameraFile, "JPEG", 85));
        // Size and modification time are read back from the disk, down to the nanosecond field, so
        // that the asset's revision matches the file. The provisional case below relies on that
        // match.
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(cameraFile).constData(), &info), 0);
        // Files in the store are found by id and are not tied to this fixture, so a repeated id
        // could let one test see the derivatives of another and make none() fail.
        asset.id = QStringLiteral("selfheal-") + QString::number(++serial);
        asset.url = cameraFile;
        asset.size = info.st_size;
        asset.mtimeMs = mtimeMsFrom(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
        asset.status = AssetStatus::ready;
    }
    bool allThree() const
    {
        for (DerivativeKind kind : allDerivativeKinds)
            if (!QFileInfo::exists(DerivativeStore::url(asset.id, kind)))
                return false;
        return true;
    }
    // Not the opposite of allThree(): with one or two of the files present, both return false.
    bool none() const
    {
        for (DerivativeKind kind : allDerivativeKinds)
            if (QFileInfo::exists(DerivativeStore::url(asset.id, kind)))
                return false;
        return true;
    }

    static inline int serial = 0;
    QTemporaryDir dir;
    QString cameraFile;
    Asset asset;
};

TEST_F(SelfHealTest, ViewingAPhotoWithoutPreviewRewritesAllThreeAndLaterVisitsReadIt)
{
    ASSERT_TRUE(none());
    const auto first = LoupeImageLoading::decodePhaseA(asset);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width(), 1600);
    // The view returns its image without waiting for the files, so the test polls for them.
    ASSERT_TRUE(test::waitUntil([&] { return allThree(); }, 20000));

    // The next visit takes "preview.jpg" even when the camera file is gone.
    ASSERT_TRUE(QFile::remove(cameraFile));
    EXPECT_TRUE(LoupeImageLoading::decodePhaseA(asset));
}

TEST_F(SelfHealTest, AnInvalidationAfterTheTokensWereTakenWins)
{
    int scheduled = 0;
    const auto image = LoupeImageLoading::crackRawAndScheduleSelfHeal(
        asset.url, asset.fileRevision(),
        [&](const QImage& preview, const AssetFileRevision& revision,
            const LoupeImageLoading::WriteTokens& tokens) {
            ++scheduled;
            EXPECT_EQ(tokens.size(), 3u);
            // Runs between the capture of the tokens and the write, so the write below arrives
            // with outdated tokens and must leave no file behind.
            DerivativeStore::invalidate(revision.id, replacementInvalidationKinds());
            Indexer::writeDerivatives(preview, revision, tokens);
        });
    EXPECT_TRUE(image);
    EXPECT_EQ(scheduled, 1);
    EXPECT_TRUE(none());
}

TEST_F(SelfHealTest, AnUndecodableFileSchedulesNothing)
{
    ASSERT_TRUE(test::writeFile(cameraFile, QByteArray("not an image at all")));
    int scheduled = 0;
    EXPECT_FALSE(LoupeImageLoading::crackRawAndScheduleSelfHeal(
        cameraFile, asset.fileRevision(),
        [&](const QImage&, const AssetFileRevision&, const LoupeImageLoading::WriteTokens&) {
            ++scheduled;
        }));
    EXPECT_EQ(scheduled, 0);
}

TEST_F(SelfHealTest, PreviewsOfProvisionalPhotosAreTrustedOnlyWhileTheirFileMatches)
{
    // The empty callback schedules nothing. The write is made directly here, which is why
    // allThree() can be checked without polling.
    Indexer::writeDerivatives(
        *LoupeImageLoading::crackRawAndScheduleSelfHeal(asset.url, asset.fileRevision(), {}),
        asset.fileRevision(),
        DerivativeStore::captureWriteTokens(asset.id, asset.fileRevision(), replacementInvalidationKinds()));
    ASSERT_TRUE(allThree());
    Asset provisional = asset;
    provisional.isProvisional = true;
    EXPECT_TRUE(LoupeImageLoading::decodeNeighbour(provisional));
    provisional.mtimeMs += 5000; // the file changed since the catalogue saw it
    EXPECT_FALSE(LoupeImageLoading::decodeNeighbour(provisional));
    // The stored preview is chosen only in the third call. Changing the last argument to false, or
    // the status to pending, each leads back to the camera file.
    EXPECT_EQ(LoupeImageLoading::phaseASource(AssetStatus::ready, true, false), LoupePhaseASource::raw);
    EXPECT_EQ(LoupeImageLoading::phaseASource(AssetStatus::pending, true, true), LoupePhaseASource::raw);
    EXPECT_EQ(LoupeImageLoading::phaseASource(AssetStatus::ready, true, true),
              LoupePhaseASource::cachedPreview);
}

} // namespace
} // namespace tarvo
