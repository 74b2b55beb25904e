// The viewers' and the toolbar's toggles as a screen reader works them: through the accessible
// action the AT-SPI bridge calls, and the checked state it reads back.

#include "State/CompareZoomState.h"
#include "State/ExportController.h"
#include "State/LoupeCommand.h"
#include "State/SettingsController.h"
#include "Views/ChromeChip.h"
#include "Views/ChromeInkMonitor.h"
#include "Views/CompareTopBar.h"
#include "Views/LoupeControlBar.h"
#include "Views/LoupeOverlayModel.h"
#include "Views/LoupeTopBar.h"
#include "Views/LoupeView.h"
#include "Views/TarvoToolbar.h"
#include "Views/ToolbarControls.h"
#include "Views/ToolbarMenus.h"
#include "Views/ViewerTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QLocale>

namespace tarvo {
namespace {

using ToolbarLayoutPlan::ItemID;
using ToolbarLayoutPlan::Variant;

QAccessibleInterface* element(QAbstractButton* button)
{
    return QAccessible::queryAccessibleInterface(button);
}

// What a screen reader's Toggle or Press does: the control's first accessible action.
void act(QAbstractButton* button)
{
    QAccessibleActionInterface* actions = element(button)->actionInterface();
    ASSERT_TRUE(actions);
    const QStringList names = actions->actionNames();
    ASSERT_FALSE(names.isEmpty());
    const QString& name = names.first();
    ASSERT_TRUE(name == QAccessibleActionInterface::toggleAction() ||
                name == QAccessibleActionInterface::pressAction())
        << name.toStdString();
    actions->doAction(name);
    QCoreApplication::processEvents();
}

bool reportedChecked(QAbstractButton* button)
{
    return element(button)->state().checked;
}

class AccessibleTogglesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ExportController::shared().setIsOpen(false);
        SettingsController::shared().setIsOpen(false);
        QList<Asset> assets = test::viewerAssets(4);
        assets[0].rating = 3;
        ASSERT_TRUE(harness.database->upsert(assets).has_value());
        harness->showPhotos(assets, folder, true);
        harness->setAutoAdvance(false);
        loupe = std::make_unique<LoupeView>(*harness, &overlays, &ink);
        loupe->resize(1000, 700);
        loupe->show();
        QCoreApplication::processEvents();
        id = assets[0].id;
        ASSERT_EQ(loupe->controlBar()->asset().id, id);
    }
    void TearDown() override
    {
        loupe.reset();
        QLocale::setDefault(QLocale::c());
    }

    const Asset& shown() const { return harness->assets()[harness->assetIndexByID().value(id)]; }
    // The photo as the catalogue holds it once the queued write has landed.
    bool catalogueHolds(const std::function<bool(const Asset&)>& expected)
    {
        return test::waitUntil([&] {
            const auto rows = harness.database->assetsForFolder(folder);
            if (!rows)
                return false;
            for (const Asset& row : *rows)
                if (row.id == id)
                    return expected(row);
            return false;
        });
    }

    const QString folder = QStringLiteral("/shoot");
    test::AppStateHarness harness;
    LoupeOverlayModel overlays;
    ChromeInkMonitor ink;
    std::unique_ptr<LoupeView> loupe;
    QString id;
};

// Every control of the loupe bar, through its accessible action: the photo's decision changes in
// the state, on the bar and in the catalogue, a second action clears it, and after each action
// every control of the bar reports the photo's own state.
TEST_F(AccessibleTogglesTest, TheLoupeBarDecidesThroughItsAccessibleActions)
{
    LoupeControlBar& bar = *loupe->controlBar();
    using Test = std::function<bool(const Asset&)>;
    struct Control {
        QString name;
        QAbstractButton* button;
        Test sets;     // the photo has the value this control sets
        Test selected; // the control is shown selected for the photo
    };
    QList<Control> controls;
    for (int n = 1; n <= 5; ++n)
        controls.append({QStringLiteral("%1 stars").arg(n), bar.starButton(n),
                         [n](const Asset& a) { return a.rating == n; },
                         [n](const Asset& a) { return a.rating >= n; }});
    const Test rejected = [](const Asset& a) { return a.pick == Pick::reject; };
    const Test picked = [](const Asset& a) { return a.pick == Pick::pick; };
    controls.append({"Reject", bar.rejectButton(), rejected, rejected});
    controls.append({"Pick", bar.pickButton(), picked, picked});
    for (LabelColor label : allLabelColors) {
        const Test labelled = [label](const Asset& a) { return a.label == label; };
        controls.append(
            {QStringLiteral("label %1").arg(int(label)), bar.labelButton(label), labelled, labelled});
    }

    const auto allReportThePhoto = [&] {
        for (const Control& other : controls)
            EXPECT_EQ(reportedChecked(other.button), other.selected(shown())) << other.name.toStdString();
    };
    allReportThePhoto();
    for (const Control& control : controls) {
        SCOPED_TRACE(control.name.toStdString());
        EXPECT_EQ(element(control.button)->role(), QAccessible::CheckBox);
        const bool before = control.sets(shown());
        for (const bool expected : {!before, before}) {
            act(control.button);
            EXPECT_EQ(control.sets(shown()), expected);
            EXPECT_EQ(control.sets(bar.asset()), expected); // the bar shows the edited photo
            EXPECT_TRUE(catalogueHolds([&](const Asset& row) { return control.sets(row) == expected; }));
            allReportThePhoto();
        }
    }
    // Third star on a photo rated 3 cleared it; the stars draw what the photo holds.
    EXPECT_EQ(shown().rating, 0);
    EXPECT_FALSE(bar.isStarFilled(1));
    act(bar.starButton(4));
    EXPECT_TRUE(bar.isStarFilled(4));
    EXPECT_FALSE(bar.isStarFilled(5));
    EXPECT_EQ(harness->selected()->id, id); // the cursor stayed on the photo
}

// A photo the edit would refuse: the bar offers no action, and nothing changes.
TEST_F(AccessibleTogglesTest, ARefusedPhotoOffersNoAction)
{
    harness->setRatingsMergeFailed(true);
    QCoreApplication::processEvents();
    QAbstractButton* star = loupe->controlBar()->starButton(5);
    EXPECT_FALSE(
        element(star)->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    element(star)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QCoreApplication::processEvents();
    EXPECT_EQ(shown().rating, 3);
    EXPECT_FALSE(reportedChecked(star));
}

// The chrome's toggles and the toolbar's: each runs its own action, and reports the state of the
// view it stands for afterwards, also after a second action.
TEST_F(AccessibleTogglesTest, TheChromeAndToolbarTogglesRunTheirActions)
{
    LoupeTopBar topBar(*harness, &overlays);
    CompareTopBar compareBar(*harness);
    TarvoToolbar toolbar(*harness, SettingsController::shared(), ExportController::shared());
    const auto button = [&](ItemID item, Variant variant = Variant::full) {
        return static_cast<QAbstractButton*>(toolbar.subview(item, variant));
    };
    auto* viewSwitch = static_cast<ToolbarViewSwitch*>(toolbar.subview(ItemID::viewSwitch));
    AppState& state = *harness;

    struct Toggle {
        QString name;
        QAbstractButton* button;
        std::function<bool()> on;
        bool radio = false; // a segment: a second action leaves it on
    };
    const QList<Toggle> toggles{
        {"Focus", topBar.focusToggle(), [&] { return overlays.peakingOn(); }},
        {"Histogram", topBar.histogramToggle(), [&] { return overlays.histogramOn(); }},
        {"Clipping", topBar.clippingToggle(), [&] { return overlays.clippingOn(); }},
        {"Info", topBar.infoToggle(), [&] { return state.showInfo(); }},
        {"Zoom synced", compareBar.syncToggle(), [] { return CompareZoomState::shared().synced(); }},
        {"Loupe", viewSwitch->segmentButton(ToolbarViewSwitch::Segment::loupe),
         [&] { return state.view() == ViewMode::loupe; }, true},
        {"Grid", viewSwitch->segmentButton(ToolbarViewSwitch::Segment::grid),
         [&] { return state.view() == ViewMode::grid; }, true},
        {"Blurry", button(ItemID::blurryFilter),
         [&] { return ToolbarMenus::blurryFilterOn(state.filter()); }},
        {"Blurry, icon only", button(ItemID::blurryFilter, Variant::iconOnly),
         [&] { return ToolbarMenus::blurryFilterOn(state.filter()); }},
        {"Stack bursts", button(ItemID::stackBursts), [&] { return state.stackBursts(); }},
        {"Scenes", button(ItemID::scenes), [&] { return state.showScenes(); }},
        {"Auto-advance", button(ItemID::autoAdvance), [&] { return state.autoAdvance(); }},
    };
    overlays.handle(LoupeCommand::of(LoupeCommand::Kind::toggleHistogram)); // clipping shows over it
    for (const Toggle& toggle : toggles) {
        SCOPED_TRACE(toggle.name.toStdString());
        EXPECT_EQ(element(toggle.button)->role(),
                  toggle.radio ? QAccessible::RadioButton : QAccessible::CheckBox);
        EXPECT_EQ(reportedChecked(toggle.button), toggle.on());
        const bool before = toggle.on();
        act(toggle.button);
        EXPECT_EQ(toggle.on(), toggle.radio || !before);
        EXPECT_EQ(reportedChecked(toggle.button), toggle.on());
        act(toggle.button);
        EXPECT_EQ(toggle.on(), toggle.radio || before);
        EXPECT_EQ(reportedChecked(toggle.button), toggle.on());
    }
    // The plain chips press: back to the grid from the loupe.
    state.setView(ViewMode::loupe);
    EXPECT_EQ(element(topBar.backChip())->role(), QAccessible::Button);
    act(topBar.backChip());
    EXPECT_EQ(state.view(), ViewMode::grid);
}

} // namespace
} // namespace tarvo
