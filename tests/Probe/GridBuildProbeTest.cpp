// The grid-build probe's readiness rule, its once-only interactive rows and the full ladder's
// judgement of where each photo's thumbnail comes from.

#include "Probe/GridBuildProbe.h"
#include "Scan/Scanner.h"
#include "Store/DerivativeStore.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Checks the grid-build probe at three levels: the readiness rule as a table, the armed probe
// driven by hand-sent tile events, and the full ladder over JPEG files on disk. The probe is
// reached through static calls, so its state outlives a test; the event test therefore arms it
// first and arms it again at the end. The probe's rows go to standard output, which that test
// captures before arming and reads only after the full phase has finished.
TEST(GridInteractiveCriteria, FourTilesWithAnImageSufficeAndFewerVisibleTilesNeedAllOfThem)
{
    // The rows pin down one rule: the layout is there, at least one tile is visible, and ready
    // reaches the smaller of visible and 4. So 9 visible pass with 4 ready but not with 3, and 2
    // visible need both. Zero visible fails even though 0 ready would equal that smaller number.
    const struct {
        bool layout;
        int visible;
        int ready;
        bool expected;
    } cases[] = {
        {false, 4, 4, false}, {true, 0, 0, false}, {true, 1, 1, true}, {true, 2, 1, false},
        {true, 2, 2, true},   {true, 9, 3, false}, {true, 9, 4, true}, {true, 5, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GridInteractiveCriteria::isReady(c.layout, c.visible, c.ready), c.expected)
            << c.layout << ' ' << c.visible << ' ' << c.ready;
}

// Counts the matches at offset 0 or right after a newline, so the same text in the middle of a
// line does not count. A prefix that ends in a newline matches a whole line, which is how exact
// values are checked. The prefix must not be empty, or the search would never advance.
int linesStartingWith(const std::string& text, const std::string& prefix)
{
    int count = 0;
    for (std::size_t at = 0; (at = text.find(prefix, at)) != std::string::npos; at += prefix.size())
        if (at == 0 || text[at - 1] == '\n')
            ++count;
    return count;
}

TEST(GridBuildProbe, TheGridTurnsInteractiveOnceWithTheImagesOfTheTilesOnScreen)
{
    // Set before arming, because the test process has to live on to check the rows.
    GridBuildProbe::setExitProcessOnComplete(false);
    testing::internal::CaptureStdout();
    GridBuildProbe::armProcessStart();
    ASSERT_TRUE(GridBuildProbe::isArmed());
    // Only a number to report: it returns as the asset-count row, while no photo records are
    // handed over.
    GridBuildProbe::noteItemCountIfArmed(12);

    // Decoded images make nothing interactive while no tile is on screen.
    GridBuildProbe::noteLadderSourceIfArmed(true);
    GridBuildProbe::noteTileImageReadyIfArmed(QStringLiteral("a"));
    GridBuildProbe::noteLadderSourceIfArmed(false);
    GridBuildProbe::noteTileImageReadyIfArmed(QStringLiteral("b"));
    EXPECT_FALSE(GridBuildProbe::interactiveFinished());

    // Three tiles on screen, two with their images: all three are needed.
    GridBuildProbe::noteTileVisibleIfArmed(QStringLiteral("x"));
    // Images for a and b were noted before their tiles appeared, so readiness must not depend on
    // the order of the two events. With x also visible, 2 of 3 are ready and 3 are needed.
    GridBuildProbe::noteTileVisibleIfArmed(QStringLiteral("a"));
    GridBuildProbe::noteTileVisibleIfArmed(QStringLiteral("b"));
    EXPECT_FALSE(GridBuildProbe::interactiveFinished());

    // The tile without an image scrolls away: the two left are ready.
    GridBuildProbe::noteTileHiddenIfArmed(QStringLiteral("x"));
    // No image event follows the hiding, so hiding a tile must itself test the rule again.
    EXPECT_TRUE(GridBuildProbe::interactiveFinished());

    // Later decodes and a second readiness change nothing.
    GridBuildProbe::noteLadderSourceIfArmed(true);
    GridBuildProbe::noteTileImageReadyIfArmed(QStringLiteral("x"));
    GridBuildProbe::noteTileVisibleIfArmed(QStringLiteral("x"));
    // The full phase ends later than the interactive one. Taking the captured text before the flag
    // is set and the pool is idle could miss rows.
    ASSERT_TRUE(test::waitUntil([] { return GridBuildProbe::fullPhaseFinished(); }));
    QThreadPool::globalInstance()->waitForDone();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(linesStartingWith(out, "grid-build,1,process-to-interactive,"), 1) << out;
    EXPECT_EQ(linesStartingWith(out, "grid-build,1,asset-count,12.000\n"), 1) << out;
    // The count belongs to the moment the grid turned interactive: x had left by then, and its
    // return later must not make this 3.
    EXPECT_EQ(linesStartingWith(out, "grid-build,1,visible-tiles,2.000\n"), 1) << out;
    EXPECT_EQ(linesStartingWith(out, "grid-build,1,ready-tiles,2.000\n"), 1) << out;
    EXPECT_EQ(linesStartingWith(out, "grid-build,1,ladder-cached-loads,1.000\n"), 1) << out;
    EXPECT_EQ(linesStartingWith(out, "grid-build,1,ladder-raw-loads,1.000\n"), 1) << out;
    // No photos were seeded, so the full ladder had nothing to decode.
    EXPECT_EQ(linesStartingWith(out, "grid-build,1,ladder-full-cached,0.000\n"), 1) << out;
    EXPECT_EQ(linesStartingWith(out, "grid-build,1,ladder-full-raw,0.000\n"), 1) << out;

    // Arming again starts over, once-only flags included.
    GridBuildProbe::armProcessStart();
    EXPECT_FALSE(GridBuildProbe::interactiveFinished());
    EXPECT_FALSE(GridBuildProbe::fullPhaseFinished());
}

// Makes the parent folder first, since a derivative's folder may not exist yet. False means that
// the folder or the image could not be written.
bool writeJpeg(const QString& path, Qt::GlobalColor colour)
{
    QImage image(200, 150, QImage::Format_RGB32);
    image.fill(colour);
    return QDir().mkpath(QFileInfo(path).path()) && image.save(path, "JPEG");
}

TEST(GridBuildProbe, TheFullLadderTrustsOnlyDerivativesOfUnchangedReadyPhotos)
{
    const QTemporaryDir shoot;
    ASSERT_TRUE(shoot.isValid());
    for (const char* name : {"pending", "grown", "touched", "bare", "corrupt-grid", "provisional-match"})
        ASSERT_TRUE(
            writeJpeg(shoot.filePath(QString::fromLatin1(name) + QStringLiteral(".jpg")), Qt::darkGreen));
    auto scanned = Scanner::scanFolder(shoot.path());
    ASSERT_TRUE(scanned && scanned->size() == 6);
    // Keyed by base name, so the cases do not depend on the order in which the scan lists the
    // files.
    QHash<QString, Asset> photos;
    for (Asset asset : *scanned) {
        asset.status = AssetStatus::ready;
        photos.insert(QFileInfo(asset.url).completeBaseName(), asset);
    }
    const auto derivatives = [](const Asset& asset, bool corruptGrid) {
        // In the corrupt case the 512 file cannot be decoded but the 256 one can. The expected
        // count of one cached load shows that the ladder tries the smaller derivative before the
        // camera file.
        const QString grid = DerivativeStore::url(asset.id, DerivativeKind::grid512);
        if (corruptGrid)
            return writeJpeg(DerivativeStore::url(asset.id, DerivativeKind::thumb256), Qt::red) &&
                   test::writeFile(grid, "not a JPEG");
        return writeJpeg(grid, Qt::blue);
    };

    // This photo gets a readable derivative too, so its status alone sends the load to the camera
    // file.
    Asset pending = photos.value(QStringLiteral("pending"));
    pending.status = AssetStatus::pending;
    Asset grown = photos.value(QStringLiteral("grown"));
    grown.isProvisional = true;
    // The record is changed, not the file: with one byte less than on disk, the file looks as if
    // it had grown since. The time below is moved back by 1 ms in the same way.
    grown.size -= 1;
    Asset touched = photos.value(QStringLiteral("touched"));
    touched.isProvisional = true;
    touched.mtimeMs -= 1.0;
    const Asset bare = photos.value(QStringLiteral("bare"));
    const Asset corruptGrid = photos.value(QStringLiteral("corrupt-grid"));
    Asset provisionalMatch = photos.value(QStringLiteral("provisional-match"));
    provisionalMatch.isProvisional = true;
    for (const Asset* asset : {&pending, &grown, &touched, &provisionalMatch})
        ASSERT_TRUE(derivatives(*asset, false));
    ASSERT_TRUE(derivatives(corruptGrid, true));

    const struct {
        const Asset& asset;
        // Cached loads come first, then camera-file loads.
        GridBuildProbe::LadderCounts expected;
    } cases[] = {
        {pending, {0, 1}}, {grown, {0, 1}},       {touched, {0, 1}},
        {bare, {0, 1}},    {corruptGrid, {1, 0}}, {provisionalMatch, {1, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GridBuildProbe::runFullLadder({c.asset}), c.expected) << c.asset.filename.toStdString();
    // A photo whose camera file is gone still counts as a camera-file load.
    Asset missing = bare;
    // The photo keeps the id of bare, which has no derivatives, so the count tells where the load
    // was sent and not whether it succeeded.
    missing.url = shoot.filePath(QStringLiteral("gone.jpg"));
    EXPECT_EQ(GridBuildProbe::runFullLadder({missing}), (GridBuildProbe::LadderCounts{0, 1}));
}

} // namespace
} // namespace tarvo
