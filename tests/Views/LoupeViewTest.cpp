/*
 * Exercises the loupe screen as a user meets it: empty state, canvas, info panel, control bar, top
 * bar and overlay switches. A fixture fills a viewer state with photos and builds the loupe on it;
 * clicks and selections change that state, and the widgets catch up when events are processed.
 * Tests therefore act, process events, and then compare the widgets with the record in the state.
 * Texts and digit grouping depend on the default locale, which the fixture sets and puts back.
 */
#include "Views/LoupeView.h"

#include "State/LoupeCommand.h"
#include "Views/ChromeChip.h"
#include "Views/ChromeInkMonitor.h"
#include "Views/InfoOverlay.h"
#include "Views/Loupe/ZoomableImageView.h"
#include "Views/LoupeControlBar.h"
#include "Views/LoupeOverlayModel.h"
#include "Views/LoupeTopBar.h"
#include "Views/ViewerTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QLocale>
#include <QTest>

namespace tarvo {
namespace {

using Row = std::pair<QString, QString>;

// Overlay passes that finish at once on the calling thread's pool.
OverlayComputations instantComputations()
{
    OverlayComputations computations;
    // Returning the input image unchanged is enough for an overlay to be present.
    computations.peaking = [](const QImage& image, double) { return std::optional<QImage>(image); };
    computations.histogram = [](const QImage&) { return HistogramData::empty(); };
    computations.clipping = [](const QImage& image) { return std::optional<QImage>(image); };
    return computations;
}

class LoupeViewTest : public ::testing::Test {
protected:
    // Fixed to US English because the expected texts contain grouped digits such as 1,234.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override
    {
        // The widgets refer to the state and the overlay model, so they go first, while everything
        // they use is still alive.
        loupe.reset();
        topBar.reset();
        QLocale::setDefault(QLocale::c());
    }
    // Fills the state before the loupe is built and shown, so the first photo is in place when the
    // view appears. The view is shown because several tests ask for isVisible(), which is false
    // for the children of a hidden window.
    LoupeView& make(QList<Asset> assets)
    {
        s.state->showPhotos(std::move(assets), QStringLiteral("/shoot"));
        loupe = std::make_unique<LoupeView>(*s.state, &overlays, &ink);
        loupe->resize(1000, 700);
        loupe->show();
        QCoreApplication::processEvents();
        return *loupe;
    }
    LoupeControlBar& bar() { return *loupe->controlBar(); }
    // Reads the record in the state for the photo the bar shows, not the bar's own copy, so a test
    // sees what an edit stored. The photo has to be in the list: an unknown id would look up index
    // 0.
    const Asset& current() { return s.state->assets()[s.state->assetIndexByID().value(bar().asset().id)]; }

    // Declared before the two widgets, which are built with references to it.
    test::ViewerState s;
    LoupeOverlayModel overlays{instantComputations()};
    ChromeInkMonitor ink;
    std::unique_ptr<LoupeView> loupe;
    std::unique_ptr<LoupeTopBar> topBar;
};

TEST_F(LoupeViewTest, WithNothingSelectedItSaysSo)
{
    LoupeView& view = make({});
    EXPECT_TRUE(view.emptyLabel()->isVisible());
    EXPECT_EQ(view.emptyLabel()->text(), QStringLiteral("No image selected"));
    EXPECT_FALSE(view.canvas()->isVisible());
    EXPECT_FALSE(view.controlBar()->isVisible());
    EXPECT_FALSE(view.infoOverlay()->isVisible());
}

TEST_F(LoupeViewTest, TheCanvasShowsTheSelectedPhotoAndSpeaksItsState)
{
    QList<Asset> assets = test::viewerAssets(120);
    assets[2].rating = 2;
    assets[2].focusScore = 25; // below the default threshold of 30
    // Exactly on the threshold, which does not count as soft.
    assets[3].focusScore = 30;
    // The flag alone is enough to read as soft focus, without a score below the threshold.
    assets[4].blurry = true;
    LoupeView& view = make(assets);
    s.state->navigation().select(assets[2].id);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.canvas()->inputs().asset.id, assets[2].id);
    QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(view.canvas());
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->text(QAccessible::Name), assets[2].filename);
    EXPECT_EQ(canvas->text(QAccessible::Value), QStringLiteral("2 stars, soft focus, 3 of 120"));
    // The description too: the Linux bridge carries it for an image, where it drops the value.
    EXPECT_EQ(canvas->text(QAccessible::Description), QStringLiteral("2 stars, soft focus, 3 of 120"));
    // Assistive tools meet the canvas as a single image with nothing inside it.
    EXPECT_EQ(canvas->childCount(), 0);
    // The position comes from the selection and not from the photo passed in, so both calls still
    // say 3 of 120. The word unrated appears when there is nothing else to say: the soft photo
    // below has no stars either but does without it.
    EXPECT_EQ(view.accessibilityValue(assets[3]), QStringLiteral("unrated, 3 of 120"));
    EXPECT_EQ(view.accessibilityValue(assets[4]), QStringLiteral("soft focus, 3 of 120"));
    EXPECT_FALSE(view.canvas()->inputs().neighbors.isEmpty());
    // A decision and a move reach it.
    s.state->culling().setPick(Pick::pick, assets[2].id, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(canvas->text(QAccessible::Description),
              QStringLiteral("2 stars, pick, keeper, soft focus, 3 of 120"));
    s.state->navigation().select(assets[3].id);
    QCoreApplication::processEvents();
    EXPECT_EQ(canvas->text(QAccessible::Name), assets[3].filename);
    // The position has followed the selection from the third photo to the fourth.
    EXPECT_EQ(canvas->text(QAccessible::Description), QStringLiteral("unrated, 4 of 120"));
}

TEST_F(LoupeViewTest, TheInfoPanelFollowsTheWindowSwitch)
{
    LoupeView& view = make(test::viewerAssets(3));
    EXPECT_FALSE(view.infoOverlay()->isVisible());
    s.state->setShowInfo(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.infoOverlay()->isVisible());
    s.state->navigation().select(s.state->assets()[1].id); // stepping keeps the switch
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.infoOverlay()->isVisible());
    EXPECT_EQ(view.infoOverlay()->filenameLabel()->text(), s.state->assets()[1].filename);
}

TEST(InfoOverlayTest, RowsAppearOnlyWithTheirValues)
{
    Asset bare = test::viewerAsset(1);
    // Cleared so that the bare photo has no value for any row; each case below then adds just what
    // it tests.
    bare.captureTime.reset();
    EXPECT_TRUE(InfoOverlay::rows(bare).isEmpty());

    Asset canon = bare;
    canon.make = QStringLiteral("Canon");
    EXPECT_EQ(InfoOverlay::rows(canon), (QList<Row>{{QStringLiteral("Camera"), QStringLiteral("Canon")}}));
    // A make that is present but empty counts as no value.
    Asset emptyMake = bare;
    emptyMake.make = QString();
    EXPECT_TRUE(InfoOverlay::rows(emptyMake).isEmpty());

    Asset full = bare;
    full.make = QStringLiteral("Nikon");
    full.model = QStringLiteral("Z 8");
    full.lens = QStringLiteral("24-70mm f/2.8");
    full.iso = 400;
    full.fNumber = 2.8;
    full.exposureTime = QStringLiteral("1/250");
    full.focalLength = QStringLiteral("50 mm");
    // Shown as a whole number, so 61.4 reads as 61.
    full.focusScore = 61.4;
    full.pixelWidth = 6000;
    full.pixelHeight = 4000;
    // Built from local time and expected as local time, so the text holds in whatever time zone
    // the test runs.
    full.captureTime = QDateTime(QDate(2024, 3, 5), QTime(10, 4, 5)).toSecsSinceEpoch();
    EXPECT_EQ(InfoOverlay::rows(full),
              (QList<Row>{
                  {QStringLiteral("Camera"), QStringLiteral("Nikon Z 8")},
                  {QStringLiteral("Lens"), QStringLiteral("24-70mm f/2.8")},
                  {QStringLiteral("ISO"), QStringLiteral("400")},
                  {QStringLiteral("Aperture"), QStringLiteral("f/2.8")},
                  {QStringLiteral("Shutter"), QStringLiteral("1/250")},
                  {QStringLiteral("Focal"), QStringLiteral("50 mm")},
                  {QStringLiteral("Sharpness"), QStringLiteral("61 · limited confidence")},
                  {QStringLiteral("Size"), QStringLiteral("6000 × 4000")},
                  {QStringLiteral("Captured"), QStringLiteral("2024-03-05 10:04:05")},
              }));
    Asset eight = bare;
    // One decimal is kept even for a whole number, hence f/8.0.
    eight.fNumber = 8;
    EXPECT_EQ(InfoOverlay::rows(eight), (QList<Row>{{QStringLiteral("Aperture"), QStringLiteral("f/8.0")}}));
    Asset halfSize = bare;
    // The size needs both sides; a width alone gives no row.
    halfSize.pixelWidth = 6000;
    EXPECT_TRUE(InfoOverlay::rows(halfSize).isEmpty());

    // The aperture keeps its decimal point in every language.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Row 3 is the aperture; German number formatting would have written 2,8.
    EXPECT_EQ(InfoOverlay::rows(full)[3].second, QStringLiteral("f/2.8"));
    EXPECT_EQ(InfoOverlay::rows(full)[2].first, QStringLiteral("ISO"));
    // This test runs outside the fixture, so it has to put the locale back itself.
    QLocale::setDefault(QLocale::c());
}

// ------------------------------------------------------------------------------- control bar

TEST(LoupeControlToggleTest, ClickingTheCurrentValueClearsIt)
{
    // The first argument is the current value and the second the one clicked. A rejected photo has
    // rating -1, which matches no star, so a click on a star sets that rating.
    EXPECT_EQ(LoupeControlToggle::rating(3, 3), 0);
    EXPECT_EQ(LoupeControlToggle::rating(2, 3), 3);
    EXPECT_EQ(LoupeControlToggle::rating(-1, 4), 4);
    EXPECT_EQ(LoupeControlToggle::pick(Pick::reject, Pick::reject), Pick::none);
    EXPECT_EQ(LoupeControlToggle::pick(Pick::reject, Pick::pick), Pick::pick);
    EXPECT_EQ(LoupeControlToggle::label(LabelColor::purple, LabelColor::purple), std::nullopt);
    EXPECT_EQ(LoupeControlToggle::label(LabelColor::red, LabelColor::purple), LabelColor::purple);
    EXPECT_EQ(LoupeControlToggle::label(std::nullopt, LabelColor::red), LabelColor::red);
}

TEST_F(LoupeViewTest, TheBarTogglesTheShownPhotoAndNeverAdvances)
{
    QList<Asset> assets = test::viewerAssets(5);
    assets[0].rating = 3;
    make(assets);
    // Switched on so that the last check means something: even then an edit made through the bar
    // must leave the selection where it is.
    s.state->setAutoAdvance(true);
    const QString id = assets[0].id;

    // The photo already has three stars, so the first click clears them and the second sets them
    // again.
    QTest::mouseClick(bar().starButton(3), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(current().rating, 0);
    QTest::mouseClick(bar().starButton(3), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(current().rating, 3);

    QTest::mouseClick(bar().rejectButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(current().pick, Pick::reject);
    // Rejecting is stored in the rating as well, as -1, and replaces the three stars.
    EXPECT_EQ(current().rating, -1);
    EXPECT_FALSE(bar().isStarFilled(1)); // a rejected photo shows no stars
    QTest::mouseClick(bar().rejectButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(current().pick, Pick::none);
    // Taking the rejection back gives 0; the earlier three stars do not return.
    EXPECT_EQ(current().rating, 0);

    QTest::mouseClick(bar().pickButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(current().pick, Pick::pick);
    EXPECT_TRUE(bar().pickButton()->isChecked());

    QTest::mouseClick(bar().labelButton(LabelColor::purple), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(current().label, LabelColor::purple);
    QTest::mouseClick(bar().labelButton(LabelColor::purple), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(current().label, std::nullopt);

    EXPECT_EQ(s.state->selected()->id, id); // the cursor never moved
}

TEST_F(LoupeViewTest, HoverPreviewsTheRatingButOnlyTheStoredOneIsSelected)
{
    QList<Asset> assets = test::viewerAssets(3);
    assets[0].rating = 1;
    make(assets);
    // The stored rating is 1, so four filled stars can only come from the preview.
    bar().setHoverStar(4);
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(bar().isStarFilled(n), n <= 4) << n;
    // The checked state follows the stored rating: star 2 is filled by the preview but not
    // checked.
    EXPECT_TRUE(bar().starButton(1)->isChecked());
    EXPECT_FALSE(bar().starButton(2)->isChecked());

    // Another photo forgets the preview until the pointer moves onto a star again.
    s.state->navigation().select(assets[1].id);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar().hoverStar(), std::nullopt);
    EXPECT_FALSE(bar().isStarFilled(1));
}

TEST_F(LoupeViewTest, ControlsAreDisabledWhereAnEditWouldBeRefused)
{
    QList<Asset> assets = test::viewerAssets(3);
    // An id with this prefix marks a photo whose edits are refused, although it is listed and can
    // be selected.
    assets[1].id = QStringLiteral("tarvo-quarantine-v1:abc");
    make(assets);
    EXPECT_TRUE(bar().controlRow()->isEnabled());
    s.state->navigation().select(assets[1].id);
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar().controlRow()->isEnabled());
    // The position line stays visible, so the user can still see where they are.
    EXPECT_TRUE(bar().positionLabel()->isVisible());

    s.state->navigation().select(assets[0].id);
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar().controlRow()->isEnabled());
    // This switch blocks edits for the first photo too, which was editable just before.
    s.state->setRatingsMergeFailed(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar().controlRow()->isEnabled());
    QTest::mouseClick(bar().starButton(2), Qt::LeftButton);
    QCoreApplication::processEvents();
    // The click on the disabled star reached nothing, so the stored rating is unchanged.
    EXPECT_EQ(current().rating, 0);
    // Lifted again, so that the next check depends on the unknown photo alone.
    s.state->setRatingsMergeFailed(false);
    QCoreApplication::processEvents();

    // A photo that is no longer in the catalogue.
    Asset stranger = test::viewerAsset(99);
    // Handed straight to the bar, since a photo outside the list cannot be reached by selecting
    // it.
    bar().setAsset(stranger);
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar().controlRow()->isEnabled());
}

TEST_F(LoupeViewTest, ThePositionLineGroupsDigitsInTheLocale)
{
    make(test::viewerAssets(5678));
    // Index 1233 is shown as 1,234 because positions count from one.
    s.state->navigation().select(s.state->assets()[1233].id);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar().positionLabel()->text(), QStringLiteral("1,234 / 5,678"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The text is built when the bar refreshes, so a changed locale shows only after this call.
    bar().refresh();
    EXPECT_EQ(bar().positionLabel()->text(), QStringLiteral("1.234 / 5.678"));
}

TEST_F(LoupeViewTest, TheBarSpeaksAndExplainsItsControls)
{
    make(test::viewerAssets(2));
    // One star is singular; the other counts take the plural.
    EXPECT_EQ(bar().starButton(1)->accessibleName(), QStringLiteral("1 star"));
    EXPECT_EQ(bar().starButton(4)->accessibleName(), QStringLiteral("4 stars"));
    EXPECT_EQ(bar().starButton(4)->toolTip(), QStringLiteral("4 stars (4) — click again to clear"));
    EXPECT_EQ(bar().labelButton(LabelColor::red)->accessibleName(), QStringLiteral("Red label"));
    // The dash stands where the Reject tip names its key, X.
    EXPECT_EQ(bar().labelButton(LabelColor::purple)->toolTip(),
              QStringLiteral("Purple (\u2014) — click again to clear"));
    EXPECT_EQ(bar().rejectButton()->toolTip(), QStringLiteral("Reject (X) — click again to clear"));
}

// ------------------------------------------------------------------------------- top bar and commands

TEST_F(LoupeViewTest, TheTopBarShowsClippingOnlyWithTheHistogram)
{
    make(test::viewerAssets(2));
    // Works on the same overlay model as the loupe, so a click here can be checked on the model
    // directly.
    topBar = std::make_unique<LoupeTopBar>(*s.state, &overlays);
    topBar->show();
    EXPECT_TRUE(topBar->focusToggle()->isVisible());
    EXPECT_TRUE(topBar->histogramToggle()->isVisible());
    // Hidden while the histogram is off, matching the model's rule that clipping cannot be on
    // without it.
    EXPECT_FALSE(topBar->clippingToggle()->isVisible());
    QTest::mouseClick(topBar->histogramToggle(), Qt::LeftButton);
    EXPECT_TRUE(overlays.histogramOn());
    EXPECT_TRUE(topBar->histogramToggle()->isChecked());
    EXPECT_TRUE(topBar->clippingToggle()->isVisible());
    // Once visible, clipping takes its place between the histogram and info switches.
    EXPECT_LT(topBar->histogramToggle()->x(), topBar->clippingToggle()->x());
    EXPECT_LT(topBar->clippingToggle()->x(), topBar->infoToggle()->x());

    QTest::mouseClick(topBar->infoToggle(), Qt::LeftButton);
    EXPECT_TRUE(s.state->showInfo());

    // Sets the loupe view first, so that the change to the grid can only come from the back chip.
    s.state->setView(ViewMode::loupe);
    QTest::mouseClick(topBar->backChip(), Qt::LeftButton);
    EXPECT_EQ(s.state->view(), ViewMode::grid);
}

TEST_F(LoupeViewTest, OverlayKeysReachTheLoupeOnlyOutsideCompare)
{
    make(test::viewerAssets(3));
    // Posted through the notification centre rather than given to the model, so the loupe's own
    // forwarding is what gets tested.
    LoupeCommand::of(LoupeCommand::Kind::toggleFocusPeaking).post();
    EXPECT_TRUE(overlays.peakingOn());
    s.state->setCompare(CompareState{s.state->assets()[0].id, s.state->assets()[1].id,
                                     CompareState::Pane::left, ViewMode::loupe});
    LoupeCommand::of(LoupeCommand::Kind::toggleFocusPeaking).post();
    // Had the command come through during compare, this second toggle would have turned peaking
    // off.
    EXPECT_TRUE(overlays.peakingOn());
    s.state->setCompare(std::nullopt);
    LoupeCommand::of(LoupeCommand::Kind::toggleFocusPeaking).post();
    // With compare ended the command arrives again and turns off what the first one turned on.
    EXPECT_FALSE(overlays.peakingOn());
}

TEST_F(LoupeViewTest, AppearingSeedsTheDefaultSwitchesUntilTheUserToggles)
{
    // Has to be set before make(), because the switches are seeded when the loupe appears.
    s.state->setHistogramDefaultOn(true);
    LoupeView& view = make(test::viewerAssets(3));
    EXPECT_TRUE(overlays.histogramOn());
    // Counts as a choice by the user, which from then on outranks the default.
    overlays.handle(LoupeCommand::of(LoupeCommand::Kind::toggleHistogram));
    view.hide();
    // Appearing again would turn the histogram back on if the default were applied each time.
    view.show();
    EXPECT_FALSE(overlays.histogramOn());
}

} // namespace
} // namespace tarvo

namespace tarvo {
namespace {

TEST_F(LoupeViewTest, TwoQuickClicksOnAStarToggleItTwice)
{
    make(test::viewerAssets(3));
    // No turn of the event loop between the clicks: the bar has not been handed the new record.
    QTest::mouseClick(bar().starButton(2), Qt::LeftButton);
    // The first click stores 2, and this one has to see that 2 in the state to clear it to 0.
    // Judged by the bar's older copy, still at 0, it would store 2 once more.
    QTest::mouseClick(bar().starButton(2), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(current().rating, 0);
}

} // namespace
} // namespace tarvo
