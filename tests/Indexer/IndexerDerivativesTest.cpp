/*
 * Writes preview, grid and thumbnail files from an image in memory and checks what lands in the
 * cache directory. Each test makes a fresh revision, captures write tokens for it and then calls a
 * writer; the tokens decide which kinds may be published. Several tests also look for temporaries,
 * which must be gone whether the write succeeded or not.
 */
#include "IndexerTestSupport.h"

#include "Indexer/Indexer.h"
#include "RAW/DngFixture.h"
#include "Store/DerivativeStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace tarvo {
namespace {

// A fresh identifier per test, so that no test sees another's folder.
AssetFileRevision freshRevision()
{
    test::derivativeRoot();
    // Id128 gives 32 hex digits, and the eight zeros bring the id to 40.
    const QString id = QUuid::createUuid().toString(QUuid::Id128) + u"00000000"_qs;
    return {id, 1000, 1.0e12};
}

QStringList temporaries(const QString& id)
{
    // These names start with a dot, so without QDir::Hidden they would be left out on Unix and the
    // list would look empty.
    return QDir(Indexer::cacheDirectory(id)).entryList({u".tmp-*"_qs}, QDir::Hidden | QDir::Files);
}

TEST(IndexerDerivativesTest, WritesOnlyTheKindsItHoldsTokensFor)
{
    const auto revision = freshRevision();
    auto tokens = DerivativeStore::captureWriteTokens(revision.id, revision, replacementInvalidationKinds());
    tokens.erase(DerivativeKind::preview1600);

    Indexer::writeDerivatives(test::texturedImage({1600, 1000}), revision, tokens);

    EXPECT_FALSE(QFileInfo::exists(Indexer::previewURL(revision.id)));
    // The long side is brought to the limit and the other follows: 1000 * 512 / 1600 = 320, and
    // 160 for the thumbnail.
    EXPECT_EQ(test::jpegFacts(Indexer::gridURL(revision.id)).size, QSize(512, 320));
    EXPECT_EQ(test::jpegFacts(Indexer::thumbURL(revision.id)).size, QSize(256, 160));
    EXPECT_TRUE(temporaries(revision.id).isEmpty());
}

TEST(IndexerDerivativesTest, SmallPreviewIsEncodedUnchangedWhereItFits)
{
    const auto revision = freshRevision();
    const auto tokens =
        DerivativeStore::captureWriteTokens(revision.id, revision, replacementInvalidationKinds());

    Indexer::writeDerivatives(test::texturedImage({400, 300}), revision, tokens);

    EXPECT_EQ(test::jpegFacts(Indexer::previewURL(revision.id)).size, QSize(400, 300));
    EXPECT_EQ(test::jpegFacts(Indexer::gridURL(revision.id)).size, QSize(400, 300));
    // Only the thumbnail limit is below 400, so only this one shrinks: 300 * 256 / 400 = 192.
    EXPECT_EQ(test::jpegFacts(Indexer::thumbURL(revision.id)).size, QSize(256, 192));
}

TEST(IndexerDerivativesTest, GridWriterRefusesOtherKindsAndKeepsAnExistingGrid)
{
    const auto revision = freshRevision();
    const auto tokens =
        DerivativeStore::captureWriteTokens(revision.id, revision, replacementInvalidationKinds());
    const QImage preview = test::texturedImage({1600, 1000});
    auto always = [] { return true; };

    EXPECT_FALSE(Indexer::writeGrid512(preview, tokens.at(DerivativeKind::thumb256), always));
    // This check has to come before the next step, which puts a file in that directory.
    EXPECT_FALSE(QFileInfo::exists(Indexer::cacheDirectory(revision.id)));

    ASSERT_TRUE(test::writeFile(Indexer::gridURL(revision.id), "existing"));
    int asked = 0;
    // The callback would agree, yet it is not asked: an existing grid already counts as success
    // and its bytes are left alone.
    EXPECT_TRUE(
        Indexer::writeGrid512(preview, tokens.at(DerivativeKind::grid512), [&] { return ++asked > 0; }));
    EXPECT_EQ(asked, 0);
    QFile grid(Indexer::gridURL(revision.id));
    ASSERT_TRUE(grid.open(QIODevice::ReadOnly));
    EXPECT_EQ(grid.readAll(), "existing");
}

TEST(IndexerDerivativesTest, GridWriterStoppedBeforeCommitLeavesNothing)
{
    const auto revision = freshRevision();
    const auto tokens = DerivativeStore::captureWriteTokens(revision.id, revision, {DerivativeKind::grid512});
    // The exact count ties this test to the number of checks in writeGrid512; one more before
    // encoding would move the stop to another place.
    int asked = 0; // go on for the two checks before encoding, stop at the one before commit
    const bool written = Indexer::writeGrid512(
        test::texturedImage({1600, 1000}), tokens.at(DerivativeKind::grid512), [&] { return ++asked < 3; });
    EXPECT_FALSE(written);
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(Indexer::gridExists(revision.id));
    EXPECT_TRUE(temporaries(revision.id).isEmpty());
}

TEST(IndexerDerivativesTest, TokenMadeStaleByInvalidationPublishesNothing)
{
    const auto revision = freshRevision();
    const auto tokens =
        DerivativeStore::captureWriteTokens(revision.id, revision, replacementInvalidationKinds());
    // Invalidating after the capture is what outdates the tokens; both writers are then tried with
    // them.
    DerivativeStore::invalidate(revision.id, replacementInvalidationKinds());

    Indexer::writeDerivatives(test::texturedImage({1600, 1000}), revision, tokens);
    EXPECT_FALSE(Indexer::writeGrid512(test::texturedImage({1600, 1000}), tokens.at(DerivativeKind::grid512),
                                       [] { return true; }));

    for (const DerivativeKind kind : allDerivativeKinds)
        EXPECT_FALSE(QFileInfo::exists(DerivativeStore::url(revision.id, kind)));
    EXPECT_TRUE(temporaries(revision.id).isEmpty());
}

} // namespace
} // namespace tarvo
