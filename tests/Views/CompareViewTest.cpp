/*
 * Drives the two-pane compare view through the state and controllers the application uses, and
 * reads the result from the widgets, their accessibility interfaces and the shared zoom state. The
 * active pane is held in the state: clicks and pane commands change it there, and the ring, spoken
 * name and overlays follow. The bar above the panes takes its ink from the left pane alone. Some
 * effects are visible as soon as a call returns, while others are checked only after events have
 * been processed, so the event pumping between steps matters.
 */
#include "Views/CompareView.h"

#include "State/LoupeCommand.h"
#include "Views/ChromeChip.h"
#include "Views/ChromeEnvironment.h"
#include "Views/ChromeInkMonitor.h"
#include "Views/CompareTopBar.h"
#include "Views/HistogramPanel.h"
#include "Views/LoupeOverlayModel.h"
#include "Views/RootView.h"
#include "Views/ViewerTestSupport.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

namespace tarvo {
namespace {

using test::waitUntil;
using Pane = CompareState::Pane;

// Gives each test fresh viewer state and a synced, fitted zoom. A test either calls start() for
// the usual pair or builds its own view or window.
class CompareViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        CompareZoomState::shared().resetToFit();
        // The zoom state is shared by the whole process and one test leaves it separate. The call
        // is a toggle, so it may run only when sync is off; otherwise it would switch sync off.
        if (!CompareZoomState::shared().synced())
            CompareZoomState::shared().toggleSync(ComparePane::left);
    }
    void TearDown() override
    {
        // The view goes first, while the state and the locale it was shown with are still in
        // place.
        compare.reset();
        QLocale::setDefault(QLocale::c());
    }
    // Compares photo 1 on the left with photo 2 on the right, out of six, so indices 0 and 3 to 5
    // stay outside the comparison. The last CompareState field is the view to go back to when
    // comparing ends.
    CompareView& start(Pane active = Pane::left)
    {
        s.state->showPhotos(test::viewerAssets(6), QStringLiteral("/shoot"));
        s.state->setView(ViewMode::loupe);
        s.state->setCompare(
            CompareState{s.state->assets()[1].id, s.state->assets()[2].id, active, ViewMode::loupe});
        compare = std::make_unique<CompareView>(*s.state);
        compare->resize(1000, 600);
        compare->show();
        // Lets the pending show and layout events run, so callers can read pane sizes and click at
        // positions.
        QCoreApplication::processEvents();
        return *compare;
    }

    // Declared before the view, which is built on this state, so that it is also destroyed after
    // it.
    test::ViewerState s;
    std::unique_ptr<CompareView> compare;
};

TEST_F(CompareViewTest, TheActivePaneHasTheStrongRingAndAClickMovesIt)
{
    CompareView& view = start(Pane::right);
    EXPECT_TRUE(view.rightPane()->isActive());
    EXPECT_EQ(view.rightPane()->ringWidth(), 3);
    EXPECT_EQ(view.rightPane()->ringColor(), QColor(Qt::white));
    EXPECT_EQ(view.rightPane()->spokenTexts().name(), QStringLiteral("Active compare pane"));
    EXPECT_EQ(view.leftPane()->ringWidth(), 1);
    EXPECT_EQ(view.leftPane()->ringColor(), QColor::fromRgbF(1, 1, 1, 0.12f));
    EXPECT_EQ(view.leftPane()->spokenTexts().name(), QStringLiteral("Compare pane"));
    // The panes share the width around a gap of 2: 499 + 2 + 499 = 1000.
    EXPECT_EQ(view.leftPane()->width() + view.rightPane()->width() + 2, view.width());

    // Each pane is one button to assistive technology, selected while active, its caption the value.
    QAccessibleInterface* right = QAccessible::queryAccessibleInterface(view.rightPane());
    QAccessibleInterface* left = QAccessible::queryAccessibleInterface(view.leftPane());
    ASSERT_TRUE(right && left);
    EXPECT_EQ(right->role(), QAccessible::Button);
    // The widgets inside the pane are not exposed one by one, so what they show has to reach a
    // screen reader through the pane's own name, value and description.
    EXPECT_EQ(right->childCount(), 0);
    EXPECT_TRUE(right->state().selected);
    EXPECT_FALSE(left->state().selected);
    EXPECT_EQ(right->text(QAccessible::Value), CompareView::caption(s.state->assets()[2]));
    // Its photo, by name and spoken state, in the description, which the Linux bridge carries.
    const QList<Asset>& assets = s.state->assets();
    EXPECT_EQ(right->text(QAccessible::Description), assets[2].filename + QStringLiteral(", unrated"));
    EXPECT_EQ(left->text(QAccessible::Description), assets[1].filename + QStringLiteral(", unrated"));
    // The interface fetched earlier is read again without a new query, so the description must
    // follow the rating while the pane lives.
    s.state->culling().setRating(4, assets[2].id, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(right->text(QAccessible::Description), assets[2].filename + QStringLiteral(", 4 stars"));

    QTest::mouseClick(view.leftPane(), Qt::LeftButton, {}, QPoint(20, 300)); // where only the photo is
    QCoreApplication::processEvents();
    EXPECT_EQ(s.state->compare()->active, Pane::left);
    EXPECT_TRUE(view.leftPane()->isActive());
    EXPECT_FALSE(view.rightPane()->isActive());
    EXPECT_EQ(view.leftPane()->ringWidth(), 3);
    EXPECT_EQ(left->text(QAccessible::Name), QStringLiteral("Active compare pane"));
    EXPECT_TRUE(left->state().selected);
    EXPECT_FALSE(right->state().selected);
}

TEST_F(CompareViewTest, OverlaysShowOnTheActivePaneOnly)
{
    CompareView& view = start(Pane::left);
    EXPECT_FALSE(view.leftOverlays()->histogramOn()); // every comparison starts all off

    // The command names no pane; the view applies it to the active one. It has taken effect by the
    // time post() returns, so no events are processed before the checks.
    LoupeCommand::of(LoupeCommand::Kind::toggleHistogram).post();
    EXPECT_TRUE(view.leftOverlays()->histogramOn());
    EXPECT_FALSE(view.rightOverlays()->histogramOn());

    // The histogram setting belongs to the comparison and not to a pane: switching panes moves the
    // panel across without another toggle.
    s.state->compareController().setComparePane(Pane::right); // Tab
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.leftOverlays()->histogramOn());
    EXPECT_TRUE(view.rightOverlays()->histogramOn());

    // Clipping needs the histogram; with it off the command changes nothing anywhere.
    LoupeCommand::of(LoupeCommand::Kind::toggleHistogram).post();
    LoupeCommand::of(LoupeCommand::Kind::toggleClipping).post();
    EXPECT_FALSE(view.leftOverlays()->clippingOn());
    EXPECT_FALSE(view.rightOverlays()->clippingOn());
}

TEST_F(CompareViewTest, CaptionsJoinNameStarsOrFlagAndSharpness)
{
    // The same photo is changed step by step, so each caption also depends on the fields set
    // earlier. Without a rating, flag or score, only the name is left.
    Asset photo = test::viewerAsset(7, QStringLiteral("DSC_0007.NEF"));
    EXPECT_EQ(CompareView::caption(photo), QStringLiteral("DSC_0007.NEF"));
    photo.rating = 3;
    photo.focusScore = 87;
    EXPECT_EQ(CompareView::caption(photo),
              QStringLiteral("DSC_0007.NEF  ·  ★★★  ·  Sharpness estimate 87 · limited confidence"));
    // The photo now has both stars and a pick flag, and the stars win; the flag shows only once
    // the rating drops to 0.
    photo.rating = 2;
    photo.pick = Pick::pick;
    photo.focusScore.reset();
    EXPECT_EQ(CompareView::caption(photo), QStringLiteral("DSC_0007.NEF  ·  ★★"));
    photo.rating = 0;
    EXPECT_EQ(CompareView::caption(photo), QStringLiteral("DSC_0007.NEF  ·  ✓"));
    photo.rating = -1;
    photo.pick = Pick::reject;
    EXPECT_EQ(CompareView::caption(photo), QStringLiteral("DSC_0007.NEF  ·  ✕"));
    // The region score takes precedence over the focus score of 10, and 99.5 is rounded to 100.
    photo.regionScore = 99.5;
    photo.focusScore = 10;
    EXPECT_EQ(CompareView::caption(photo),
              QStringLiteral("DSC_0007.NEF  ·  ✕  ·  Sharpness estimate 100 · limited confidence"));
}

TEST_F(CompareViewTest, CompareEndsWhenAPhotoLeavesTheShoot)
{
    start();
    QList<Asset> assets = s.state->assets();
    assets.removeAt(2); // the right photo
    s.state->setAssets(assets);
    // The list was replaced from outside, so an index built for the old list would still find the
    // removed photo by its id.
    s.state->invalidateAssetIndex();
    // Polls because the comparison need not end within setAssets(); it may take a pass of the
    // event loop.
    ASSERT_TRUE(waitUntil([&] { return !s.state->compare().has_value(); }));
    EXPECT_EQ(s.state->view(), ViewMode::loupe); // back where compare started
}

TEST_F(CompareViewTest, TheTopBarSwitchesZoomBetweenSyncedAndSeparate)
{
    start();
    // A local, so it is destroyed before the fixture's view, whose ink monitor it uses as its
    // source.
    CompareTopBar bar(*s.state);
    bar.setInkSource(compare->leftChromeInk());
    bar.show();
    EXPECT_EQ(bar.syncToggle()->text(), QStringLiteral("Zoom synced"));
    EXPECT_TRUE(bar.syncToggle()->isChecked());
    QTest::mouseClick(bar.syncToggle(), Qt::LeftButton);
    EXPECT_FALSE(CompareZoomState::shared().synced());
    EXPECT_EQ(bar.syncToggle()->text(), QStringLiteral("Zoom separate"));
    EXPECT_FALSE(bar.syncToggle()->isChecked());

    // The bar takes the ink under the left pane's top chrome.
    compare->leftChromeInk()->setTop(ChromeInk::onLight);
    EXPECT_EQ(ChromeEnvironment::ink(bar.exitChip()), ChromeInk::onLight);

    QTest::mouseClick(bar.exitChip(), Qt::LeftButton);
    EXPECT_FALSE(s.state->compare().has_value());
}

} // namespace
} // namespace tarvo

namespace tarvo {
namespace {

TEST_F(CompareViewTest, TheWindowsCompareBarFollowsTheLeftPanesInk)
{
    // Does not use start(): the window creates its own compare view and bar as layers once a
    // comparison is set.
    s.state->showPhotos(test::viewerAssets(4), QStringLiteral("/shoot"));
    RootView root(*s.state, SettingsController::shared(), ShortcutHelpController::shared(),
                  ExportController::shared(), nullptr);
    root.resize(1280, 860);
    root.show();
    s.state->setCompare(
        CompareState{s.state->assets()[0].id, s.state->assets()[1].id, Pane::left, ViewMode::grid});
    // The layers are fetched right after setCompare() with no events processed, so the switch must
    // be complete when that call returns. A cast gives null if a layer still holds a widget of
    // another mode.
    auto* view = qobject_cast<CompareView*>(root.layer(RootView::Layer::compare));
    auto* bar = qobject_cast<CompareTopBar*>(root.layer(RootView::Layer::topBar));
    ASSERT_TRUE(view && bar);
    EXPECT_EQ(ChromeEnvironment::ink(bar->exitChip()), ChromeInk::onDark);
    view->leftChromeInk()->setTop(ChromeInk::onLight); // a bright sky under the left pane's top
    EXPECT_EQ(ChromeEnvironment::ink(bar->exitChip()), ChromeInk::onLight);
    // The left monitor still says onLight, so a write to the right one must leave the bar as it
    // is.
    view->rightChromeInk()->setTop(ChromeInk::onDark);
    EXPECT_EQ(ChromeEnvironment::ink(bar->exitChip()), ChromeInk::onLight);
}

} // namespace
} // namespace tarvo

namespace tarvo {
namespace {

TEST_F(CompareViewTest, TheCaptionNeverCoversTheHistogram)
{
    QList<Asset> assets = test::viewerAssets(2);
    for (Asset& asset : assets) {
        asset.rating = 4;
        asset.focusScore = 87; // the long caption, with its sharpness text
    }
    s.state->showPhotos(assets, QStringLiteral("/shoot"));
    s.state->setCompare(CompareState{assets[0].id, assets[1].id, Pane::left, ViewMode::grid});
    compare = std::make_unique<CompareView>(*s.state);
    compare->show();
    ComparePaneView* pane = compare->leftPane();
    // One pixel of slack for integer rounding: in a 499 wide pane a 200 wide caption starts at 149
    // and its centre comes out as 248, while half the pane is 249.
    const auto centred = [&] {
        return std::abs(pane->captionGeometry().center().x() - pane->width() / 2) <= 1;
    };
    // Two rules hold at every width: the caption stays inside the pane, and it does not overlap a
    // visible histogram. Events are processed after the resize so that both geometries are
    // current, and the trace names the width in a failure.
    const auto check = [&](int width) {
        compare->resize(width, 700);
        QCoreApplication::processEvents();
        SCOPED_TRACE(width);
        EXPECT_TRUE(pane->rect().contains(pane->captionGeometry()));
        if (pane->histogramPanel()->isVisible()) {
            EXPECT_FALSE(pane->captionGeometry().intersects(pane->histogramPanel()->geometry()));
        }
    };
    check(1000);
    EXPECT_TRUE(centred()); // nothing to clear while the histogram is off

    LoupeCommand::of(LoupeCommand::Kind::toggleHistogram).post();
    // Must stop the test on failure, because check() skips the overlap rule while the panel is
    // hidden and would then pass without testing it.
    ASSERT_TRUE(pane->histogramPanel()->isVisible());
    // Too narrow for both side by side: above the panel; a little wider: beside it; wide: centred.
    check(1000);
    EXPECT_LT(pane->captionGeometry().bottom(), pane->histogramPanel()->geometry().top());
    check(1500);
    EXPECT_GT(pane->captionGeometry().left(), pane->histogramPanel()->geometry().right());
    // QRect::bottom() is the last row inside the rectangle, so in a pane 700 high the caption ends
    // on row 683 and leaves 16 rows free below. Beside the panel it keeps to the bottom edge and
    // moves only sideways.
    EXPECT_EQ(pane->captionGeometry().bottom(), pane->height() - 17);
    // Each pane is now 1299 wide, enough for a centred caption to clear the panel without being
    // shifted.
    check(2600);
    EXPECT_TRUE(centred());
}

} // namespace
} // namespace tarvo
