#pragma once
// The grid over a viewer's state: a grid of photos on screen, clicked and scrolled as a user does.

#include "Views/GridView.h"

#include "State/GridInputRecorder.h"
#include "Views/ViewTestSupport.h"
#include "Views/ViewerTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <memory>

namespace tarvo::test {

class GridViewTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override
    {
        grid.reset();
        QLocale::setDefault(QLocale::c());
    }

    // A grid of `count` photos, 3 columns wide, on screen.
    GridView& show(int count, QSize size = {620, 700})
    {
        if (count > 0)
            s.state->showPhotos(test::viewerAssets(count), QStringLiteral("/shoot"));
        grid = std::make_unique<GridView>(*s.state, GridView::Services{s.thumbnails.get()});
        grid->resize(size);
        grid->show();
        grid->refreshNow();
        QCoreApplication::processEvents();
        return *grid;
    }
    QString idAt(int index) { return s.state->displayItems()[index].id(); }
    QPoint centreOf(const QString& tileID) { return grid->tileRectInViewport(tileID)->center().toPoint(); }
    void click(const QString& tileID, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, centreOf(tileID));
        QCoreApplication::processEvents();
    }
    // Through the window system, as a real double click comes: press, release, then the second
    // press as a double-click event, and its release.
    void doubleClick(const QString& tileID, Qt::KeyboardModifiers modifiers = {})
    {
        const QPoint point = grid->viewport()->mapTo(grid->window(), centreOf(tileID));
        QTest::mouseDClick(grid->window()->windowHandle(), Qt::LeftButton, modifiers, point);
        QCoreApplication::processEvents();
    }
    int scroll() { return grid->verticalScrollBar()->value(); }
    // Whether the tile's centre lies in the middle of the viewport.
    bool isCentred(const QString& tileID)
    {
        const auto rect = grid->tileRectInViewport(tileID);
        return rect && std::abs(rect->center().y() - grid->viewport()->height() / 2.0) <= 1.0;
    }
    // The keyboard clears the one-shot suppression before it moves the cursor.
    void keyMove(int delta)
    {
        s.state->navigation().noteSelectionOrigin(SelectionOrigin::keyboard);
        s.state->navigation().move(delta);
    }

    test::ViewerState s;
    std::unique_ptr<GridView> grid;
};

// A burst of the frames 3, 4 and 5 with 4 as its keeper, stacked.
inline void stackBurst(AppState& state)
{
    const QList<Asset>& assets = state.assets();
    state.setGroups({BurstGroup{
        QStringLiteral("g_") + assets[3].id, {assets[3].id, assets[4].id, assets[5].id}, assets[4].id}});
    state.setStackBursts(true);
}

} // namespace tarvo::test
