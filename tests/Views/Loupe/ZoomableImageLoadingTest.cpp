/*
 * Checks how the coordinator loads a photo in two steps, a quick preview and then a full decode,
 * and what it does when results come late, fail or belong to a photo already left. In most tests
 * Surface supplies a cache, a hand-driven queue and fake decodes whose gates hold a result back
 * until the test opens them. Preview decodes are keyed by asset id, full decodes by file url. Time
 * passes only when the queue is advanced, while decodes finish in the background and are polled
 * for. Probe rows show which path a load took where the picture alone cannot.
 */
#include "ZoomableImageTestSupport.h"

#include "Platform/ImageIO/ImageSource.h"
#include "Platform/LoupeProbe.h"
#include "support/ManualQueue.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::photo;
using test::solid;
using test::Surface;
using test::waitUntil;

// Records the loupe's probe events while a test runs, through a real CSV sink, as
// "name,id,detail" (the time column dropped).
class RecordingSink final {
public:
    RecordingSink()
        : sink(std::make_shared<LiveCSVSink>(dir.filePath(QStringLiteral("loupe.csv")),
                                             QStringLiteral("LOUPE_PROBE"), 4, 1024))
    {
    }
    // Returns the rows added since the last clear(). The flush comes first because the rows are
    // read back from the file, not from the sink.
    QStringList snapshot()
    {
        sink->flush();
        QStringList rows;
        for (const QByteArray& row : test::liveCSVRows(dir.filePath(QStringLiteral("loupe.csv"))))
            rows << QString::fromUtf8(row);
        return rows.mid(skipped);
    }
    // The file keeps its rows; only the starting point moves. With 2 rows skipped and 3 new ones,
    // skipped becomes 5, the total so far.
    void clear() { skipped += snapshot().size(); }

    // Has to stay above sink: members are built in the order of their declaration, and the sink's
    // path is taken from this directory.
    QTemporaryDir dir;
    std::shared_ptr<LiveCSVSink> sink;
    qsizetype skipped = 0;
};

class ZoomableImageLoadingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sink = std::make_shared<RecordingSink>();
        LoupeProbe::shared().setSinkForTesting(sink->sink);
    }
    // The probe is shared by the whole process, so it must let go of this sink before the fixture
    // and its directory disappear.
    void TearDown() override { LoupeProbe::shared().setSinkForTesting(nullptr); }
    std::shared_ptr<RecordingSink> sink;
};

TEST_F(ZoomableImageLoadingTest, ACachedPhotoIsShownBeforeLoadReturnsAndRepeatsChangeNothing)
{
    Surface s;
    s.c().frameDidChange({1000, 700});
    s.showCached(photo(QStringLiteral("a")), solid(1600, 1067));
    EXPECT_EQ(s.c().displayedImage().width(), 1600);
    EXPECT_EQ(s.c().loadState(), ImageLoadState::loaded);
    EXPECT_FALSE(s.c().showsFullImage());
    // The queue has not been advanced, so the rest delay is still running and no request for a
    // full decode appears among the rows.
    EXPECT_EQ(sink->snapshot(),
              (QStringList{QStringLiteral("load,a,warm"), QStringLiteral("apply,a,preview")}));

    s.c().update(s.inputs);
    EXPECT_EQ(sink->snapshot().size(), 2) << "the same revision loads nothing";
    s.inputs.asset.mtimeMs += 0.5;
    s.c().update(s.inputs);
    EXPECT_EQ(s.c().loadedRevision()->mtimeMs, s.inputs.asset.mtimeMs) << "half a millisecond reloads";
}

TEST_F(ZoomableImageLoadingTest, TheOldPictureStaysUntilTheNewPreviewArrives)
{
    Surface s;
    s.c().frameDidChange({1000, 700});
    s.showCached(photo(QStringLiteral("a")), solid(1600, 1067, Qt::red));
    s.decodes->phaseA[QStringLiteral("b")] = solid(1600, 1067, Qt::blue);
    // Holds back b's preview, so that the moment in which the old picture must remain can be
    // observed without a race.
    s.decodes->close(QStringLiteral("b"));
    s.inputs.asset = photo(QStringLiteral("b"));
    s.c().update(s.inputs);
    EXPECT_EQ(s.c().displayedImage().pixelColor(0, 0), QColor(Qt::red));
    s.decodes->open(QStringLiteral("b"));
    ASSERT_TRUE(waitUntil([&] { return s.c().displayedImage().pixelColor(0, 0) == QColor(Qt::blue); }));
    EXPECT_TRUE(sink->snapshot().contains(QStringLiteral("load,b,cold")));
}

TEST_F(ZoomableImageLoadingTest, APhaseAResultForAPhotoLeftBehindIsDroppedButCached)
{
    Surface s;
    s.c().frameDidChange({1000, 700});
    s.decodes->phaseA[QStringLiteral("a")] = solid(1600, 1067, Qt::red);
    s.decodes->close(QStringLiteral("a"));
    s.inputs.asset = photo(QStringLiteral("a"));
    // Starts a's preview decode, which waits at its gate while b takes over the display.
    s.c().update(s.inputs);
    s.showCached(photo(QStringLiteral("b")), solid(1600, 1067, Qt::blue));
    s.decodes->open(QStringLiteral("a"));
    // This row marks the point at which a's late result has been dealt with. Checking earlier
    // could pass merely because the result had not arrived yet.
    ASSERT_TRUE(waitUntil([&] { return sink->snapshot().contains(QStringLiteral("load,a,cancelled")); }));
    EXPECT_EQ(s.c().displayedImage().pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_TRUE(s.cache->contains(QStringLiteral("a")));
}

TEST_F(ZoomableImageLoadingTest, RestOrZoomAsksForTheFullDecodeWhichKeepsTheView)
{
    // Rest: 0.2 s after the load, at low priority.
    {
        Surface s;
        s.c().frameDidChange({1000, 700});
        Asset a = photo(QStringLiteral("a"));
        s.decodes->full[a.url] = solid(6000, 4000);
        s.showCached(a, solid(1600, 1067));
        // Stops one millisecond short of the delay, so that the next step tests the exact limit of
        // 200 ms.
        s.queue.advance(199);
        EXPECT_FALSE(s.c().fullRequested());
        s.queue.advance(1);
        EXPECT_TRUE(s.c().fullRequested());
        ASSERT_TRUE(waitUntil([&] { return s.c().fullLoaded(); }));
        EXPECT_TRUE(sink->snapshot().contains(QStringLiteral("fullreq,a,rest")));
        // Staying at fit means a new magnification: 1000/1600 = 0.625 for the preview becomes
        // 1000/6000 for the full image.
        EXPECT_NEAR(s.c().document().magnification(), 1000.0 / 6000, 1e-9) << "still at fit";
    }
    sink->clear();
    // Zoom: at once; the photo keeps its size and place on screen when the full image arrives.
    Surface s;
    s.c().frameDidChange({1000, 700});
    Asset a = photo(QStringLiteral("a"));
    s.decodes->full[a.url] = solid(6000, 4000);
    // The gate keeps the full image away while the zoom and the pan are applied to the preview.
    s.decodes->close(a.url);
    s.showCached(a, solid(1600, 1067));
    s.c().setMagnification(3 * *s.c().fitMagnification(), true, false, false);
    s.c().pan(0.3, -0.2);
    // The queue has not moved since the photo was shown, so the zoom made this request and not the
    // rest delay.
    EXPECT_TRUE(s.c().fullRequested());
    // The preview's fit is 0.625, so the zoom is 1.875 and the photo is 3000 points wide. The full
    // image has to appear at 3000/6000 = 0.5 to keep that width.
    const double screenScaleBefore = s.c().document().magnification() * 1600; // points per photo width
    const QPointF centreBefore = s.c().captureLoupeRegion()->center;
    s.decodes->open(a.url);
    ASSERT_TRUE(waitUntil([&] { return s.c().fullLoaded(); }));
    EXPECT_EQ(s.c().displayedImage().width(), 6000);
    EXPECT_NEAR(s.c().document().magnification() * 6000, screenScaleBefore, 1e-6);
    EXPECT_NEAR(s.c().captureLoupeRegion()->center.x(), centreBefore.x(), 1e-3);
    EXPECT_NEAR(s.c().captureLoupeRegion()->center.y(), centreBefore.y(), 1e-3);
    EXPECT_TRUE(sink->snapshot().contains(QStringLiteral("fullreq,a,zoom")));
}

TEST_F(ZoomableImageLoadingTest, TwoLoadsWithinTheRestNeverDecodeTheFirstInFull)
{
    Surface s;
    s.c().frameDidChange({1000, 700});
    s.showCached(photo(QStringLiteral("a")), solid(1600, 1067));
    s.queue.advance(100);
    s.showCached(photo(QStringLiteral("b")), solid(1600, 1067));
    // The clock now stands at 350 ms. The delay of a would have ended at 200 ms and that of b ends
    // at 300 ms, so a single call proves that a's was dropped.
    s.queue.advance(250);
    ASSERT_TRUE(waitUntil([&] { return s.decodes->fullCallCount() == 1; }));
    EXPECT_EQ(s.decodes->fullCalls, (std::vector<QString>{photo(QStringLiteral("b")).url}));
}

TEST_F(ZoomableImageLoadingTest, AStaleFullDecodeIsNotApplied)
{
    Surface s;
    s.c().frameDidChange({1000, 700});
    Asset a = photo(QStringLiteral("a"));
    s.decodes->full[a.url] = solid(6000, 4000, Qt::red);
    s.decodes->close(a.url);
    s.showCached(a, solid(1600, 1067));
    s.c().ensureFullImage(ZoomTaskPriority::userInitiated);
    // The decode has to be under way before the photo changes, since the row awaited below is the
    // one for a decode cancelled midway.
    ASSERT_TRUE(waitUntil([&] { return s.decodes->fullCallCount() == 1; })); // running
    s.showCached(photo(QStringLiteral("b")), solid(1600, 1067, Qt::blue));
    s.decodes->open(a.url);
    ASSERT_TRUE(waitUntil([&] {
        const QStringList rows = sink->snapshot();
        return rows.contains(QStringLiteral("fullend,a,cancelled-mid"));
    }));
    EXPECT_EQ(s.c().displayedImage().pixelColor(0, 0), QColor(Qt::blue));
    // Describes the current photo b, whose state must not be touched by a's result.
    EXPECT_FALSE(s.c().fullLoaded());
}

TEST_F(ZoomableImageLoadingTest, AFullImageOfFewerPixelsThanThePreviewLeavesThePreview)
{
    Surface s;
    s.c().frameDidChange({1000, 700});
    Asset a = photo(QStringLiteral("a"));
    // 6000 × 24 is 144,000 pixels against 1,707,200 in the preview. The strip is wider, so
    // comparing widths alone would let it through.
    s.decodes->full[a.url] = solid(6000, 24, Qt::red); // a reduced strip beside a full-size preview
    s.showCached(a, solid(1600, 1067, Qt::blue));
    s.c().ensureFullImage(ZoomTaskPriority::userInitiated);
    // fullLoaded() means that the decode has finished, showsFullImage() that its result is on
    // screen. Here the first is true and the second stays false.
    ASSERT_TRUE(waitUntil([&] { return s.c().fullLoaded(); }));
    EXPECT_EQ(s.c().loadState(), ImageLoadState::loaded);
    EXPECT_FALSE(s.c().showsFullImage());
    EXPECT_EQ(s.c().displayedImage().size(), QSize(1600, 1067));
    EXPECT_EQ(s.c().displayedImage().pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(s.decodes->fullCallCount(), 1);
}

TEST_F(ZoomableImageLoadingTest, ACarriedZoomSurvivesTheFullImageOfTheNextPhoto)
{
    Surface s;
    s.c().frameDidChange({1000, 700});
    s.showCached(photo(QStringLiteral("a")), solid(1600, 1067));
    // Zooms photo a, so that b inherits a zoom of three times its fit and asks for its full image
    // without waiting for the rest delay.
    s.c().setMagnification(3 * *s.c().fitMagnification(), true, false, false);
    Asset b = photo(QStringLiteral("b"));
    s.decodes->full[b.url] = solid(6000, 4000);
    s.decodes->close(b.url);
    s.showCached(b, solid(1600, 1067)); // the carried zoom asks for the full image at once
    ASSERT_TRUE(s.c().fullRequested());
    s.c().pan(-0.4, 0.3); // the user looks elsewhere before the full image arrives
    // Taken after the pan: the view to keep is the one at the moment the full image arrives, not
    // the one carried over from a.
    const QPointF centre = s.c().captureLoupeRegion()->center;
    const double factor = s.c().captureLoupeRegion()->factor;
    s.decodes->open(b.url);
    ASSERT_TRUE(waitUntil([&] { return s.c().fullLoaded(); }));
    EXPECT_NEAR(s.c().captureLoupeRegion()->factor, factor, 1e-6);
    EXPECT_NEAR(s.c().captureLoupeRegion()->center.x(), centre.x(), 1e-3);
    EXPECT_NEAR(s.c().captureLoupeRegion()->center.y(), centre.y(), 1e-3);
}

TEST_F(ZoomableImageLoadingTest, APhotoWithoutAPreviewClearsTheOldOneAndFailsOnlyWhenTheFullDecodeFailsToo)
{
    // The inputs hold plain pointers to these two objects, so they are declared before the Surface
    // and outlive it.
    LoupeOverlayModel overlays;
    ChromeInkMonitor ink;
    Surface s;
    s.inputs.overlays = &overlays;
    s.inputs.chromeInk = &ink;
    s.c().frameDidChange({1000, 700});
    s.showCached(photo(QStringLiteral("a")), solid(1600, 1067, Qt::white));
    EXPECT_EQ(ink.top(), ChromeInk::onLight);

    Asset b = photo(QStringLiteral("b"));
    // No preview is registered for b, so its first step yields nothing. The closed gate holds the
    // full decode, which makes the pending state between the two steps observable.
    s.decodes->close(b.url); // neither a preview nor, later, a full image
    s.inputs.asset = b;
    s.c().update(s.inputs);
    ASSERT_TRUE(waitUntil([&] { return s.c().displayedImage().isNull(); }));
    // With no picture left, the ink must return to the one for a dark background and not keep the
    // value from the white photo.
    EXPECT_EQ(ink.top(), ChromeInk::onDark);
    EXPECT_EQ(s.c().loadState(), ImageLoadState::pending) << "the full decode may still succeed";
    // Ends the rest delay, which asks for the full decode. It can only fail once the gate is
    // opened.
    s.queue.advance(200);
    s.decodes->open(b.url);
    ASSERT_TRUE(waitUntil([&] { return s.c().loadState() == ImageLoadState::failed; }));
    ASSERT_TRUE(s.c().loadError()); // the failure says why
    // The request is taken back after a failure, which lets the later call ask for the decode
    // again.
    EXPECT_FALSE(s.c().fullRequested());

    // A later good decode replaces the error state.
    s.decodes->full[b.url] = solid(600, 400);
    s.c().ensureFullImage(ZoomTaskPriority::userInitiated);
    ASSERT_TRUE(waitUntil([&] { return s.c().showsFullImage(); }));
    EXPECT_FALSE(s.c().loadError());
    // The fit is worked out from the new image: 1000/600 = 1.67 is smaller than 700/400 = 1.75.
    EXPECT_NEAR(s.c().document().magnification(), 1000.0 / 600, 1e-9);
}

TEST_F(ZoomableImageLoadingTest, TheSamePhotoWithAChangedFileIsClearedAtOnce)
{
    LoupeOverlayModel overlays;
    Surface s;
    s.inputs.overlays = &overlays;
    s.c().frameDidChange({1000, 700});
    s.showCached(photo(QStringLiteral("a")), solid(1600, 1067));
    // Without this the cache would still hold a preview for the id, and the load would not depend
    // on the decode held back below.
    s.cache->invalidate(QStringLiteral("a"));
    s.decodes->close(QStringLiteral("a"));
    s.inputs.asset = photo(QStringLiteral("a"), 2000);
    s.c().update(s.inputs);
    // Checked without waiting and with the decode still held. A change to another photo keeps the
    // old picture for a while, but here it would pass off outdated contents as the current file.
    EXPECT_TRUE(s.c().displayedImage().isNull());
}

TEST_F(ZoomableImageLoadingTest, PrefetchWarmsOnlyReadyNeighbours)
{
    Surface s;
    s.c().frameDidChange({1000, 700});
    s.decodes->phaseA[QStringLiteral("n1")] = solid(1600, 1067);
    // n2 has a preview to offer as well, so its pending status is the only thing that keeps it
    // from being prefetched.
    s.decodes->phaseA[QStringLiteral("n2")] = solid(1600, 1067);
    s.inputs.neighbors = {photo(QStringLiteral("n1")),
                          photo(QStringLiteral("n2"), 1000, AssetStatus::pending)};
    s.showCached(photo(QStringLiteral("a")), solid(1600, 1067));
    ASSERT_TRUE(waitUntil([&] { return s.cache->contains(QStringLiteral("n1")); }));
    // A claim would reveal a prefetch already begun, which contains() alone would miss until the
    // image was stored.
    EXPECT_FALSE(s.cache->hasClaim(QStringLiteral("n2")));
    EXPECT_FALSE(s.cache->contains(QStringLiteral("n2")));
    EXPECT_TRUE(sink->snapshot().contains(QStringLiteral("prefetch,n1,cold")));
}

TEST_F(ZoomableImageLoadingTest, OrientationSixIsAppliedOnceToTheFullImage)
{
    QImage raw(4, 2, QImage::Format_RGB32);
    raw.fill(Qt::black);
    raw.setPixelColor(0, 0, Qt::red); // top-left of the sensor image
    // A quarter turn clockwise makes the 4 × 2 image 2 × 4 and moves the pixel at (0, 0) to (1,
    // 0).
    const QImage upright = LoupeImageLoading::oriented(raw, 6);
    ASSERT_EQ(upright.size(), QSize(2, 4));
    EXPECT_EQ(upright.pixelColor(1, 0), QColor(Qt::red)) << "turned clockwise: top-left becomes top-right";
    EXPECT_EQ(LoupeImageLoading::oriented(raw, 1).pixelColor(0, 0), QColor(Qt::red));

    Surface s;
    s.c().frameDidChange({1000, 700});
    Asset a = photo(QStringLiteral("a"));
    a.orientation = 6;
    // The fake decode returns the image unturned, so the coordinator has to turn it. A second turn
    // would give 4 × 2 again and fail the size check.
    s.decodes->full[a.url] = raw;
    // The preview has 8 pixels, as many as the full image, so the rule against images with fewer
    // pixels does not keep the full one off the screen.
    s.showCached(a, solid(2, 4)); // previews are already upright
    s.c().ensureFullImage(ZoomTaskPriority::userInitiated);
    ASSERT_TRUE(waitUntil([&] { return s.c().fullLoaded(); }));
    EXPECT_EQ(s.c().displayedImage().size(), QSize(2, 4));
    EXPECT_EQ(s.c().displayedImage().pixelColor(1, 0), QColor(Qt::red));
}

// A damaged file through the real decodes: the loupe fails, and its failure gives the reason the
// image decoder itself gave for the file.
TEST_F(ZoomableImageLoadingTest, ADamagedFileFailsWithTheDecodersReason)
{
    const QString path = test::fixture(QStringLiteral("images/jpeg-cut-after-its-header.jpg"));
    auto source = imageio::openImageSource(path);
    // Opening and decoding can each fail. Both errors end up in one result, so the comparison
    // below holds whichever step rejects the file.
    const std::expected<QImage, imageio::ImageIOError> direct =
        source ? (*source)->uprightImage(1) : std::unexpected(source.error());
    ASSERT_FALSE(direct) << "the fixture must not decode";
    ASSERT_FALSE(direct.error().message.isEmpty());

    // The services receive plain pointers to the cache and the queue, so both are declared before
    // the coordinator and outlive it.
    LoupePreviewCache cache(4);
    test::ManualQueue queue;
    ZoomableImageCoordinator::Services services;
    services.cache = &cache;
    services.queue = &queue;
    services.animates = false;
    ZoomableImageCoordinator c(true, false, std::move(services));
    c.frameDidChange({1000, 700});
    Asset damaged = photo(QStringLiteral("damaged"), 1000, AssetStatus::pending);
    damaged.url = path;
    damaged.filename = QStringLiteral("jpeg-cut-after-its-header.jpg");
    ZoomableImageInputs inputs;
    inputs.asset = damaged;
    c.update(inputs);
    queue.advance(ZoomableImageCoordinator::settleDelayMs); // the full decode is asked for at rest

    ASSERT_TRUE(waitUntil([&] { return c.loadState() == ImageLoadState::failed; }));
    EXPECT_TRUE(c.displayedImage().isNull());
    // The reason is compared twice: as a structured cause equal to the decoder's error, and as
    // text that must contain the decoder's message and the file name.
    const std::optional<ImageLoadError> error = c.loadError();
    ASSERT_TRUE(error);
    ASSERT_TRUE(error->cause) << error->what().toStdString();
    EXPECT_EQ(*error->cause, ImageError::from(direct.error()));
    EXPECT_TRUE(error->what().contains(direct.error().message)) << error->what().toStdString();
    EXPECT_TRUE(error->what().contains(damaged.filename)) << error->what().toStdString();
}

} // namespace
} // namespace tarvo
