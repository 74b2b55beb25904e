/*
 * Tests how a loupe surface keeps step with state it is only lent through its inputs: a compare
 * zoom shared by two panes, an ink monitor and an overlay model. A change to the compare state
 * re-runs both panes' update, while the overlay test calls update itself after a switch. Deferred
 * work runs only when a test turns or advances the surface's queue, so the checks before and after
 * such a call tell immediate effects from delayed ones.
 */
#include "ZoomableImageTestSupport.h"

#include "support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::photo;
using test::solid;
using test::Surface;

// Two compare panes over one zoom state. Both frames are 600 by 800 and both photos 3:2, so width
// limits the fit: 600 / 6000 = 0.1 on the left and 600 / 3000 = 0.2 on the right. The differing
// fits show whether a zoom is taken relative to fit or as an absolute scale.
struct Panes {
    Panes() : left(false, true), right(false, true)
    {
        for (auto [surface, pane] :
             {std::pair{&left, ComparePane::left}, std::pair{&right, ComparePane::right}}) {
            surface->inputs.compareZoom = &state;
            surface->inputs.comparePane = pane;
            surface->inputs.interactiveZoom = false;
            surface->c().frameDidChange({600, 800});
        }
        // Each pane's update pass runs again on every published change, as the compare view does.
        const auto rerun = [this] {
            ++updatePasses;
            left.c().update(left.inputs);
            right.c().update(right.inputs);
        };
        QObject::connect(&state, &CompareZoomState::sharedZoomChanged, rerun);
        QObject::connect(&state, &CompareZoomState::leftZoomChanged, rerun);
        QObject::connect(&state, &CompareZoomState::rightZoomChanged, rerun);
        left.showCached(photo(QStringLiteral("big")), solid(6000, 4000));
        right.showCached(photo(QStringLiteral("small")), solid(3000, 2000));
    }
    // Declared before the surfaces so that it is destroyed after them, since their inputs hold its
    // address.
    CompareZoomState state;
    Surface left;
    Surface right;
    int updatePasses = 0;
};

TEST(CompareZoomTest, SyncedPanesShowTheSameRelativeRegion)
{
    Panes p;
    // Factor 2 means twice each pane's own fit: 0.2 on the left and 0.4 on the right, hence the
    // ratio of 2 checked at the end.
    p.state.setZoom({2, {0.25, 0.5}}, ComparePane::left);
    for (Surface* s : {&p.left, &p.right}) {
        EXPECT_NEAR(s->c().document().magnification(), 2 * *s->c().fitMagnification(), 1e-9);
        const std::optional<CompareZoomState::PaneZoom> region = s->c().captureLoupeRegion();
        EXPECT_NEAR(region->center.x(), 0.25, 1e-9);
        EXPECT_NEAR(region->center.y(), 0.5, 1e-9);
    }
    EXPECT_NEAR(p.right.c().document().magnification() / p.left.c().document().magnification(), 2, 1e-9);
}

TEST(CompareZoomTest, AGestureOnOnePaneMovesTheOtherOnceWithoutEcho)
{
    Panes p;
    QSignalSpy published(&p.state, &CompareZoomState::sharedZoomChanged);
    p.left.c().scrollZoom(100, {300, 400}); // Alt+scroll captures and publishes
    // The right pane applies the published zoom during the same call; had it published in turn,
    // the count would be above 1.
    ASSERT_EQ(published.count(), 1);
    const CompareZoomState::PaneZoom shared = p.state.sharedZoom();
    EXPECT_GT(shared.factor, 1.5);
    EXPECT_EQ(p.left.c().appliedCompareZoom(), shared);
    EXPECT_EQ(p.right.c().appliedCompareZoom(), shared);
    EXPECT_NEAR(p.right.c().document().magnification(), shared.factor * *p.right.c().fitMagnification(),
                1e-9);

    // A live scroll that ends within the tolerances publishes nothing.
    p.left.c().scrollBy({0.5, 0});
    p.left.c().liveScrollDidEnd();
    EXPECT_EQ(published.count(), 1);
}

TEST(CompareZoomTest, ActualSizeIsKeptWhileSyncedAndMadeConcreteWhenSeparate)
{
    Panes p;
    p.state.setZoom({CompareZoomState::actualSize, {0.5, 0.5}}, ComparePane::left);
    EXPECT_DOUBLE_EQ(p.left.c().document().magnification(), 1.0);
    EXPECT_DOUBLE_EQ(p.right.c().document().magnification(), 1.0);
    // The queued turn must leave the shared marker alone. Magnification 1 is factor 10 on the left
    // but 5 on the right, so no single number could hold both panes at actual size.
    p.left.queue.runTurn();
    EXPECT_EQ(p.state.sharedZoom().factor, CompareZoomState::actualSize);

    p.state.toggleSync(ComparePane::left); // separate
    p.state.setZoom({CompareZoomState::actualSize, {0.4, 0.5}}, ComparePane::left);
    EXPECT_DOUBLE_EQ(p.left.c().document().magnification(), 1.0);
    // Once separate, the marker stands until this turn, which replaces it with the left pane's own
    // factor, 1 / 0.1 = 10, and keeps the centre.
    p.left.queue.runTurn();
    const double fit = *p.left.c().fitMagnification(); // 0.1: 600 / 6000
    EXPECT_NEAR(p.state.leftZoom().factor, 1 / fit, 1e-9);
    EXPECT_EQ(p.state.leftZoom().center, QPointF(0.4, 0.5));
}

TEST(CompareZoomTest, OnlyAZoomBeyondTheToleranceAsksForTheFullImage)
{
    for (auto [factor, asks] : {std::pair{1.0005, false}, std::pair{1.0015, true}}) {
        // Fresh panes for each factor, so a full image requested in one case can't count in the
        // next.
        Panes p;
        p.state.setZoom({factor, {0.5, 0.5}}, ComparePane::left);
        EXPECT_EQ(p.left.c().fullRequested(), asks) << factor;
    }
}

TEST(ChromeInkSamplingTest, InkFollowsThePixelsUnderTheTopBand)
{
    QImage sky = solid(1000, 700, QColor::fromRgbF(0.1, 0.1, 0.1));
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 1000; ++x)
            sky.setPixelColor(x, y, QColor::fromRgbF(0.93, 0.93, 0.93));
    // White covers 200 of the 1000 columns, a fifth of the top rows, over near black: too mixed
    // for either plain ink, so dimmed is expected.
    QImage fifth = solid(1000, 700, QColor::fromRgbF(0.05, 0.05, 0.05));
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            fifth.setPixelColor(x + 300, y, Qt::white);
    struct Case {
        QImage image;
        ChromeInk top;
    } cases[] = {{sky, ChromeInk::onLight},
                 {fifth, ChromeInk::dimmed},
                 {solid(1000, 700, Qt::black), ChromeInk::onDark}};
    int n = 0;
    for (const Case& c : cases) {
        ChromeInkMonitor ink;
        Surface s;
        s.inputs.chromeInk = &ink;
        s.c().frameDidChange({1000, 700});
        s.showCached(photo(QString::number(n++)), c.image);
        EXPECT_EQ(ink.top(), c.top) << n;
    }

    // The band over the empty margin above a small photo counts as dark, whatever the photo shows.
    ChromeInkMonitor ink;
    Surface s;
    s.inputs.chromeInk = &ink;
    s.c().frameDidChange({1000, 700});
    s.showCached(photo(QStringLiteral("small")), solid(100, 100, Qt::white));
    // At magnification 1 the photo is only 100 of the frame's 700 points high, which leaves the
    // top band without any photo under it.
    s.c().setMagnification(1, true, false, false);
    s.c().refreshChromeInk();
    EXPECT_EQ(ink.top(), ChromeInk::onDark);
}

TEST(ChromeInkSamplingTest, ABurstOfScrollsGivesOneMeasurement)
{
    ChromeInkMonitor ink;
    Surface s;
    s.inputs.chromeInk = &ink;
    s.c().frameDidChange({1000, 700});
    s.showCached(photo(QStringLiteral("a")), solid(6000, 4000));
    s.c().zoomToActualSize(false);
    // Lets the measurements due from showing and zooming finish, so that the baseline below counts
    // none of the scrolls.
    s.queue.advance(100);
    const int before = s.c().chromeInkMeasurements();
    for (int i = 0; i < 20; ++i) {
        s.c().scrollBy({0, -5});
        s.queue.advance(10);
    }
    EXPECT_EQ(s.c().chromeInkMeasurements(), before);
    // The loop has already advanced 10 since the last scroll, so this makes 29 and the next step
    // 30, when the single measurement comes. The 20 scrolls span 200 in all, so each one must have
    // restarted the wait.
    s.queue.advance(19);
    EXPECT_EQ(s.c().chromeInkMeasurements(), before);
    s.queue.advance(1);
    EXPECT_EQ(s.c().chromeInkMeasurements(), before + 1);
}

TEST(OverlayLayerTest, ClippingIsShownOnlyWithTheHistogram)
{
    OverlayComputations computations;
    computations.peaking = [](const QImage& image, double) { return std::optional<QImage>(image); };
    computations.histogram = [](const QImage&) { return HistogramData::empty(); };
    computations.clipping = [](const QImage& image) { return std::optional<QImage>(image); };
    LoupeOverlayModel overlays(computations);
    Surface s;
    s.inputs.overlays = &overlays;
    s.c().frameDidChange({1000, 700});
    s.showCached(photo(QStringLiteral("a")), solid(1600, 1067));
    overlays.handle(LoupeCommand::of(LoupeCommand::Kind::toggleHistogram));
    overlays.handle(LoupeCommand::of(LoupeCommand::Kind::toggleClipping));
    ASSERT_TRUE(test::waitUntil([&] { return overlays.clippingOverlay().has_value(); }));
    s.c().update(s.inputs);
    EXPECT_TRUE(s.c().clippingVisible());
    overlays.handle(LoupeCommand::of(LoupeCommand::Kind::toggleHistogram));
    s.c().update(s.inputs);
    // Clipping itself is still switched on here; turning off the histogram alone hides it.
    EXPECT_FALSE(s.c().clippingVisible());
    EXPECT_FALSE(s.c().peakingVisible());
}

} // namespace
} // namespace tarvo
