/*
 * Checks the loupe's zoom and pan arithmetic: fitting, clamping, panning, and what is carried from
 * one photo to the next. Most tests give a Surface a viewport size, show a cached image and then
 * read the resulting ZoomDocument. The viewport has to come first for the image to be fitted as it
 * appears. Magnification is screen points per image pixel, and document coordinates are image
 * pixels with y pointing up. The zoomed flag in LoupeZoomState is shared by the whole process,
 * while userZoomed() belongs to one coordinator.
 */
#include "ZoomableImageTestSupport.h"

#include "State/LoupeZoomState.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::photo;
using test::solid;
using test::Surface;

TEST(ZoomEngineTest, FitMagnificationTable)
{
    // The fit is the smaller of the width and height ratios, with the inset first taken off the
    // viewport height. Row one: 1200/400 = 3 and 800/300 = 2.67, so 8/3. Row two: 1000/6000 =
    // 0.167 and (700 - 100)/4000 = 0.15, so 0.15. Row three: 1000/100000 = 0.01, which is raised
    // to 0.05.
    struct Case {
        QSizeF viewport;
        QSize image;
        double inset;
        double fit;
    } cases[] = {
        {{1200, 800}, {400, 300}, 0, 8.0 / 3}, // smaller than the viewport: above actual size
        {{1000, 700}, {6000, 4000}, 100, 0.15},
        {{1000, 700}, {100000, 10}, 0, 0.05}, // raised to the smallest magnification
    };
    for (const Case& c : cases) {
        Surface s;
        s.c().frameDidChange(c.viewport);
        // Set before the image is shown, because the first fit must already take it into account.
        s.inputs.fitTopInset = c.inset;
        s.showCached(photo(QStringLiteral("a")), solid(c.image.width(), c.image.height()));
        ASSERT_TRUE(s.c().fitMagnification());
        EXPECT_NEAR(*s.c().fitMagnification(), c.fit, 1e-4);
        EXPECT_NEAR(s.c().document().magnification(), c.fit, 1e-4) << "the first image is fitted";
        EXPECT_TRUE(s.c().fittedOnce());
    }
}

TEST(ZoomEngineTest, ToggleZoomGoesBetweenFitAndActualSize)
{
    Surface s;
    s.c().frameDidChange({1000, 700});
    s.showCached(photo(QStringLiteral("a")), solid(6000, 4000));
    const double fit = *s.c().fitMagnification();

    s.c().toggleZoom();
    EXPECT_DOUBLE_EQ(s.c().document().magnification(), 1.0);
    EXPECT_TRUE(LoupeZoomState::shared().isZoomed());
    EXPECT_TRUE(s.c().userZoomed());
    s.c().toggleZoom();
    EXPECT_DOUBLE_EQ(s.c().document().magnification(), fit);
    EXPECT_FALSE(LoupeZoomState::shared().isZoomed());

    // A photo that fits at exactly 1.0 stays there and never counts as zoomed.
    Surface exact;
    exact.c().frameDidChange({800, 600});
    exact.showCached(photo(QStringLiteral("b")), solid(800, 600));
    exact.c().toggleZoom();
    EXPECT_DOUBLE_EQ(exact.c().document().magnification(), 1.0);
    EXPECT_FALSE(exact.c().userZoomed());
}

TEST(ZoomEngineTest, MagnifyClampsToTheRange)
{
    Surface s;
    s.c().frameDidChange({1000, 700});
    s.showCached(photo(QStringLiteral("a")), solid(6000, 4000));
    s.c().setMagnification(7, true, false, false);
    // 7 × 1.5 = 10.5, which is cut to the upper limit of 8.
    s.c().magnify(1.5);
    EXPECT_DOUBLE_EQ(s.c().document().magnification(), 8.0);
    s.c().setMagnification(0.06, true, false, false);
    // 0.06 × 2/3 = 0.04, which is raised to the lower limit of 0.05.
    s.c().magnify(2.0 / 3);
    EXPECT_DOUBLE_EQ(s.c().document().magnification(), 0.05);
}

TEST(ZoomEngineTest, LoupeCommandsArriveByNotification)
{
    Surface s;
    s.c().frameDidChange({1000, 700});
    s.showCached(photo(QStringLiteral("a")), solid(6000, 4000));
    const double fit = *s.c().fitMagnification();
    // The command takes effect inside post(): the magnification is read on the next line without
    // advancing the queue.
    LoupeCommand::of(LoupeCommand::Kind::actualSize).post();
    EXPECT_DOUBLE_EQ(s.c().document().magnification(), 1.0);
    const QPointF origin = s.c().document().boundsOrigin();
    LoupeCommand::of(LoupeCommand::Kind::toggleHistogram).post();
    EXPECT_EQ(s.c().document().boundsOrigin(), origin) << "overlay toggles leave the view alone";
    LoupeCommand::of(LoupeCommand::Kind::resetFit).post();
    EXPECT_DOUBLE_EQ(s.c().document().magnification(), fit);

    Surface pane(false, true); // compare panes do not obey loupe commands
    pane.c().frameDidChange({1000, 700});
    pane.showCached(photo(QStringLiteral("b")), solid(6000, 4000));
    // The pane is at its fit of about 0.167, so a command obeyed by mistake would show up as 1.0.
    const double paneMagnification = pane.c().document().magnification();
    LoupeCommand::of(LoupeCommand::Kind::actualSize).post();
    EXPECT_DOUBLE_EQ(pane.c().document().magnification(), paneMagnification);
}

TEST(ZoomEngineTest, PanStopsAtTheEdges)
{
    Surface s;
    s.c().frameDidChange({1000, 700});
    s.showCached(photo(QStringLiteral("a")), solid(6000, 4000));
    s.c().zoomToActualSize(false);
    // At actual size the view covers 1000 × 700 of 6000 × 4000 pixels. Twenty steps are meant to
    // overshoot both edges, so the view has to stop with its left side at 5000.
    for (int i = 0; i < 20; ++i)
        s.c().pan(1, 1); // right and down
    const QRectF b = s.c().document().clipBounds();
    EXPECT_DOUBLE_EQ(b.right(), 6000);
    EXPECT_DOUBLE_EQ(b.top(), 0) << "the lower edge of the photo (y up)";
    EXPECT_DOUBLE_EQ(s.c().document().magnification(), 1.0);
}

TEST(ZoomEngineTest, AltScrollZoomsAboutThePointerWithoutStickingToTheNextPhoto)
{
    Surface s;
    s.c().frameDidChange({1000, 700});
    s.showCached(photo(QStringLiteral("a")), solid(6000, 4000));
    s.c().zoomToActualSize(false);
    s.c().toggleZoom(); // back to fit: nothing kept so far
    // Away from the middle of the viewport, so that zooming about the centre instead of the
    // pointer would fail the checks.
    const QPointF pointer(250, 500);
    for (int i = 0; i < 40; ++i) {
        const QPointF under = s.c().document().documentPoint(pointer);
        s.c().scrollZoom(10, pointer);
        const QPointF after = s.c().document().documentPoint(pointer);
        const QRectF b = s.c().document().clipBounds();
        // At fit the view is 6000 × 4200 document units, taller than the photo, so the document is
        // centred and the point under the pointer may move. The point is compared only once all
        // four edges of the view lie inside the photo.
        if (b.left() > 0 && b.top() > 0 && b.right() < 6000 && b.bottom() < 4000) { // no edge stops it
            EXPECT_NEAR(after.x(), under.x(), 1e-6);
            EXPECT_NEAR(after.y(), under.y(), 1e-6);
        }
    }
    EXPECT_GT(s.c().document().magnification(), 1.0);
    EXPECT_TRUE(LoupeZoomState::shared().isZoomed());
    // The two flags differ on purpose: the shared one says that the view is magnified now, this
    // one whether the zoom is to be kept for the next photo.
    EXPECT_FALSE(s.c().userZoomed());

    s.showCached(photo(QStringLiteral("b")), solid(6000, 4000));
    EXPECT_NEAR(s.c().document().magnification(), *s.c().fitMagnification(), 1e-9)
        << "a zoom made only by Alt+scroll is not carried over";
}

TEST(ZoomEngineTest, AZeroScrollDropsThePendingSettleOfAnAnimatedZoom)
{
    Surface s;
    s.c().frameDidChange({1000, 700});
    s.showCached(photo(QStringLiteral("a")), solid(6000, 4000));
    s.c().magnify(4); // animated: its settle would restore this region 0.25 s later
    // A zero delta leaves the magnification as it is but still has to cancel the settle. Otherwise
    // the settle would undo the pan that follows.
    s.c().scrollZoom(0, {500, 350});
    s.c().pan(-1, 0);
    const QPointF panned = s.c().document().boundsOrigin();
    // 300 ms is past the 0.25 s settle, so a settle still pending would have run by now.
    s.queue.advance(300);
    EXPECT_EQ(s.c().document().boundsOrigin(), panned);
}

TEST(ZoomEngineTest, ZoomIsCarriedToTheNextPhotoAtItsOwnFit)
{
    Surface s;
    s.c().frameDidChange({1000, 700});
    s.showCached(photo(QStringLiteral("a")), solid(6000, 4000));
    const double fitA = *s.c().fitMagnification();
    // The zoom is carried as a multiple of the fit, not as a magnification. Here the fit is 1/6,
    // so three times it is 0.5. Photo b has a fit of 1/3 and so opens at 1.0, showing the same
    // part of the picture.
    s.c().setMagnification(3 * fitA, true, false, false);
    s.c().pan(0.5, -0.5);
    const QPointF centre = s.c().captureLoupeRegion()->center;

    s.showCached(photo(QStringLiteral("b")), solid(3000, 2000));
    const double fitB = *s.c().fitMagnification();
    EXPECT_NEAR(s.c().document().magnification(), 3 * fitB, 1e-9);
    const std::optional<CompareZoomState::PaneZoom> region = s.c().captureLoupeRegion();
    // The centre is relative to the photo's size, so it can be compared between a 6000-pixel and a
    // 3000-pixel photo.
    EXPECT_NEAR(region->center.x(), centre.x(), 1e-9);
    EXPECT_NEAR(region->center.y(), centre.y(), 1e-9);
    EXPECT_TRUE(s.c().userZoomed());

    s.c().fitToWindow(false);
    s.showCached(photo(QStringLiteral("c")), solid(6000, 4000));
    EXPECT_NEAR(s.c().document().magnification(), fitA, 1e-9) << "at fit the next photo opens at fit";
}

TEST(ZoomEngineTest, TopInsetCentresASmallDocumentBelowIt)
{
    ZoomDocument d;
    d.setViewportSize({400, 400});
    d.setDocumentSize({100, 100});
    d.setMagnification(2); // visible 200 × 200, vertical gap 100
    // The requested origin does not hold, because the document is smaller than the view on both
    // axes. It is centred instead: (200 - 100) / 2 leaves 50 units on each side, hence -50.
    d.setBoundsOrigin({0, 0});
    const double plain = d.boundsOrigin().y();
    EXPECT_DOUBLE_EQ(plain, -50);
    EXPECT_DOUBLE_EQ(d.boundsOrigin().x(), -50);
    // 40 points at magnification 2 are 20 units. The remaining gap of 80 is split evenly, so 40
    // units lie below the document and the origin moves from -50 to -40.
    d.setFitTopInset(40); // 20 document units: the document sits 10 units lower
    EXPECT_DOUBLE_EQ(d.boundsOrigin().y(), plain + 10);
    // 200 units of inset exceed the gap of 100, so nothing is left below the document and the
    // origin stops at 0.
    d.setFitTopInset(400); // more than the gap: its bottom edge meets the viewport's
    EXPECT_DOUBLE_EQ(d.boundsOrigin().y(), 0);
}

TEST(ZoomEngineTest, ResizingKeepsALoupeMagnificationAfterTheFirstFit)
{
    Surface s;
    // An empty viewport gives no usable fit, so the first fit has to wait for a real size.
    s.c().frameDidChange({0, 0});
    s.showCached(photo(QStringLiteral("a")), solid(6000, 4000));
    EXPECT_FALSE(s.c().fittedOnce());
    s.c().frameDidChange({1000, 700}); // the first layout fits
    const double fit = s.c().document().magnification();
    EXPECT_NEAR(fit, 1000.0 / 6000, 1e-9);
    // The fit for this size would be 1/3. The loupe keeps 1/6, because only the first layout fits
    // by itself.
    s.c().frameDidChange({2000, 1400});
    EXPECT_DOUBLE_EQ(s.c().document().magnification(), fit);
}

} // namespace
} // namespace tarvo
