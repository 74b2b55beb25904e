/*
 * Checks the zoom of a two-pane comparison: one shared zoom that both panes read while synced, and
 * a separate zoom for each pane that they read otherwise. The tests build their own state, drive
 * it through setZoom, toggleSync and the magnify calls, then compare what a pane shows with the
 * stored values behind it. The static conversions between factor, magnification and document
 * points come last.
 */
#include "State/CompareZoomState.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <limits>

using namespace tarvo;
using Zoom = CompareZoomState::PaneZoom;
using P = ComparePane;

TEST(CompareZoomState, FreshInstanceIsSyncedAtFit)
{
    CompareZoomState state;
    EXPECT_TRUE(state.synced());
    EXPECT_EQ(state.zoom(P::left), Zoom::fit());
    EXPECT_EQ(state.zoom(P::right), (Zoom{1, {0.5, 0.5}}));
}

TEST(CompareZoomState, SyncedWritesGoToTheSharedZoom)
{
    CompareZoomState state;
    state.setZoom({2, {0.3, 0.6}}, P::right);
    // The write named the right pane, yet the left one shows it too. The per-pane zooms stay at
    // fit until sync is left.
    EXPECT_EQ(state.zoom(P::left), (Zoom{2, {0.3, 0.6}}));
    EXPECT_EQ(state.leftZoom(), Zoom::fit());
    EXPECT_EQ(state.rightZoom(), Zoom::fit());
    state.setZoom({0.5, {0.5, 0.5}}, P::left); // stored as given
    EXPECT_EQ(state.sharedZoom().factor, 0.5);
}

TEST(CompareZoomState, ToggleSyncBothWays)
{
    CompareZoomState state;
    state.setZoom({2, {0.4, 0.4}}, P::left);
    // The spies are attached after the first setZoom, so they count only what the toggles emit.
    QSignalSpy left(&state, &CompareZoomState::leftZoomChanged);
    QSignalSpy right(&state, &CompareZoomState::rightZoomChanged);
    QSignalSpy shared(&state, &CompareZoomState::sharedZoomChanged);
    QSignalSpy synced(&state, &CompareZoomState::syncedChanged);

    state.toggleSync(P::left); // leaving sync: both panes continue from the shared zoom
    EXPECT_FALSE(state.synced());
    EXPECT_EQ(state.leftZoom(), (Zoom{2, {0.4, 0.4}}));
    EXPECT_EQ(state.rightZoom(), (Zoom{2, {0.4, 0.4}}));
    EXPECT_EQ(left.count() + right.count() + synced.count(), 3);
    EXPECT_EQ(shared.count(), 0);

    state.setZoom({3, {0.2, 0.2}}, P::left);
    state.setZoom({1.5, {0.5, 0.5}}, P::right);
    EXPECT_EQ(state.sharedZoom(), (Zoom{2, {0.4, 0.4}})); // left alone while separate
    left.clear();
    right.clear();
    synced.clear();

    state.toggleSync(P::right); // entering sync: the active pane's zoom wins
    EXPECT_TRUE(state.synced());
    EXPECT_EQ(state.sharedZoom(), (Zoom{1.5, {0.5, 0.5}}));
    // The left pane's own 3 survives unseen behind the shared zoom, which is why neither pane
    // signal fires below.
    EXPECT_EQ(state.leftZoom(), (Zoom{3, {0.2, 0.2}}));
    EXPECT_EQ(shared.count() + synced.count(), 2);
    EXPECT_EQ(left.count() + right.count(), 0);
}

TEST(CompareZoomState, ResetToFitKeepsTheMode)
{
    CompareZoomState state;
    state.toggleSync(P::left);
    state.setZoom({3, {0.1, 0.9}}, P::left);
    state.resetToFit();
    EXPECT_FALSE(state.synced());
    EXPECT_EQ(state.leftZoom(), Zoom::fit());
    EXPECT_EQ(state.rightZoom(), Zoom::fit());
    EXPECT_EQ(state.sharedZoom(), Zoom::fit());
}

TEST(CompareZoomState, ToggleActualSizeKeepsTheCentre)
{
    // A factor of 1 is fit and -1 is actual size. Up to 1.001 still counts as fit and goes to -1;
    // 1.0011 and 4 count as zoomed in and return to 1, as does -1 itself.
    const std::pair<double, double> cases[] = {{1, -1}, {1.001, -1}, {1.0011, 1}, {-1, 1}, {0.5, -1}, {4, 1}};
    for (auto [from, to] : cases) {
        CompareZoomState state;
        state.setZoom({from, {0.2, 0.7}}, P::right);
        state.toggleActualSizeActive(P::right);
        EXPECT_EQ(state.zoom(P::right), (Zoom{to, {0.2, 0.7}})) << from;
    }
}

TEST(CompareZoomState, MagnifyNeverGoesBelowFit)
{
    const double in = CompareZoomState::magnifyStep;
    const double out = 1 / CompareZoomState::magnifyStep;
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double from;
        double multiplier;
        double to;
    };
    // Magnifying starts from at least 1, so -1 × 1.5 gives 1.5, and the result is held at 1 or
    // more: 0.5 / 1.5 ends at 1. NaN on either side falls back to fit.
    const Case cases[] = {{1, in, 1.5}, {-1, in, 1.5}, {2, in, 3},    {3, out, 2},   {1.5, out, 1},
                          {1, out, 1},  {-1, out, 1},  {0.5, out, 1}, {kNaN, in, 1}, {2, kNaN, 1}};
    for (const Case& c : cases) {
        CompareZoomState state;
        state.toggleSync(P::left); // separate: the other pane must not move
        state.setZoom({c.from, {0.3, 0.3}}, P::left);
        state.magnifyActive(c.multiplier, P::left);
        EXPECT_DOUBLE_EQ(state.zoom(P::left).factor, c.to) << c.from << " × " << c.multiplier;
        EXPECT_EQ(state.zoom(P::left).center, QPointF(0.3, 0.3));
        EXPECT_EQ(state.rightZoom(), Zoom::fit());
    }
}

TEST(CompareZoomState, ConversionsMatchTheLoupe)
{
    EXPECT_EQ(CompareZoomState::magnification(-1, 0.25), 1.0);
    // Below fit the factor counts as 1, so the result is the fit scale 0.25 and not 0.125.
    EXPECT_EQ(CompareZoomState::magnification(0.5, 0.25), 0.25);
    EXPECT_EQ(CompareZoomState::factor(1.0, 0.25), 4);
    // A document without height has no usable ratio, so the centre is returned.
    EXPECT_EQ(CompareZoomState::normalizedCenter({1, 1}, {400, 0}), QPointF(0.5, 0.5));
    // The vertical axis is flipped: x is 0.25 × 400 = 100, y is (1 - 0.25) × 400 = 300.
    EXPECT_EQ(CompareZoomState::docPoint({0.25, 0.25}, {400, 400}), QPointF(100, 300));
    EXPECT_EQ(&CompareZoomState::shared(), &CompareZoomState::shared());
}
