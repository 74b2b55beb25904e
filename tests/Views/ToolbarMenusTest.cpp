/*
 * Drives the toolbar's filter, flag and sort menus as a user would and checks the texts, symbols,
 * tints and badges drawn from the state. A menu test builds rows from the current state, runs the
 * action of the row with a given text, then reads the filter or sort spec back from the state.
 * Rows are built anew for every choice and every check of the marks, since an action changes the
 * state and not the list it came from. One test paints the sort menu and measures its pixels. The
 * progress tests need no menu: they pass counts straight to the percentage, readout and copy
 * functions.
 */
#include "Views/ToolbarMenus.h"
#include "State/CullingProgressCopy.h"
#include "State/CullingTestSupport.h"
#include "Views/ContrastMeasure.h"
#include "Views/DesignSystem.h"
#include "Views/LabelColors.h"
#include "Views/StandardColors.h"
#include "Views/ToolbarProgress.h"
#include "Views/ViewTestSupport.h"
#include "Views/WindowStyling.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarvo;
using tarvo::test::CullingFixture;

namespace {

// Each test gets its own state, held by the fixture. Spies on it are locals of the test body, so
// they are gone before the state is destroyed.
class ToolbarMenusTest : public ::testing::Test, protected CullingFixture {
protected:
    void SetUp() override
    {
        // The expected counts, such as "1,234 / 12,345", use US English grouping, so the locale is
        // fixed here instead of taken from the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        state = make(shoot(3), nullptr, QStringLiteral("/shoot"));
    }
    // The default locale belongs to the whole process, so tests that run later start from the C
    // locale.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // Chooses the row with this text.
    static void choose(const QList<ToolbarMenus::Row>& rows, const QString& text)
    {
        for (const ToolbarMenus::Row& row : rows)
            if (!row.isSeparator && row.text == text) {
                // The caller's temporary list lives until this call returns, so the action can
                // change the state while its row still exists.
                row.action();
                return;
            }
        // FAIL returns from this helper only. The calling test runs on with an unchanged state, so
        // its later expectations may fail as well.
        FAIL() << "no row " << text.toStdString();
    }
    static QStringList marked(const QList<ToolbarMenus::Row>& rows)
    {
        // The texts keep the order of the rows, so a comparison checks the menu's order along with
        // its marks.
        QStringList texts;
        for (const ToolbarMenus::Row& row : rows)
            if (row.marked)
                texts.append(row.text);
        return texts;
    }

    std::unique_ptr<AppState> state;
};

} // namespace

TEST_F(ToolbarMenusTest, StarsRowsAssignUnratedFirstThenTheMinimum)
{
    // Every field starts with something to lose: the minimum of 3 must go when "Unrated" is
    // chosen, while label, pick and bucket must survive all three choices below.
    state->setFilter(Filter(3, false, {LabelColor::red}, Pick::pick, FilterBucket::picks));
    // The spy is attached after the setup, so it counts only what the chosen row publishes.
    QSignalSpy published(state.get(), &AppState::filterChanged);
    choose(ToolbarMenus::starsFilterRows(*state), "Unrated");
    // One signal for unratedOnly becoming true, one for the minimum going from 3 to 0. The count
    // does not show which came first.
    EXPECT_EQ(published.count(), 2);
    Filter f = state->filter();
    EXPECT_TRUE(f.unratedOnly);
    EXPECT_EQ(f.minStars, 0);
    EXPECT_EQ(ToolbarMenus::starsFilterTitle(f), "Unrated");
    EXPECT_EQ(ToolbarMenus::starsFilterSymbol(f), "star.slash.fill");
    EXPECT_EQ(ToolbarMenus::starsFilterColor(f), StandardColor::yellow());
    EXPECT_EQ(ToolbarMenus::starsFilterBadge(f), std::nullopt);
    EXPECT_EQ(marked(ToolbarMenus::starsFilterRows(*state)), QStringList{"Unrated"});

    // The minimum is already 0 here, so this row has to clear unratedOnly as well as raise the
    // minimum to 4.
    choose(ToolbarMenus::starsFilterRows(*state), "4+ stars");
    f = state->filter();
    EXPECT_FALSE(f.unratedOnly);
    EXPECT_EQ(f.minStars, 4);
    EXPECT_EQ(ToolbarMenus::starsFilterTitle(f), "4+ \u2605");
    EXPECT_EQ(ToolbarMenus::starsFilterBadge(f), "4+");

    choose(ToolbarMenus::starsFilterRows(*state), "Any rating");
    f = state->filter();
    EXPECT_EQ(marked(ToolbarMenus::starsFilterRows(*state)), QStringList{"Any rating"});
    EXPECT_EQ(f.labels, QList<LabelColor>{LabelColor::red}); // the other fields stay
    EXPECT_EQ(f.pick, Pick::pick);
    EXPECT_EQ(f.bucket, FilterBucket::picks);
    EXPECT_EQ(ToolbarMenus::starsFilterTitle(f), "Stars");
    EXPECT_EQ(ToolbarMenus::starsFilterColor(f), StandardColor::white());
}

TEST_F(ToolbarMenusTest, LabelRowsSwitchLabelsInAndOut)
{
    // A label row toggles its label. With two chosen, no single name or color fits, so the title
    // and badge give the count and the tint is the accent.
    choose(ToolbarMenus::labelFilterRows(*state), "Red");
    choose(ToolbarMenus::labelFilterRows(*state), "Blue");
    Filter f = state->filter();
    EXPECT_EQ(f.labels, (QList<LabelColor>{LabelColor::red, LabelColor::blue}));
    EXPECT_EQ(ToolbarMenus::labelFilterTitle(f), "2 labels");
    EXPECT_EQ(ToolbarMenus::labelFilterTint(f), Theme::accent());
    EXPECT_EQ(ToolbarMenus::labelFilterBadge(f), "2");
    EXPECT_EQ(marked(ToolbarMenus::labelFilterRows(*state)), (QStringList{"Red", "Blue"}));

    // Back to one label: the title and tint are now that label's own, and the badge disappears
    // because a count of 1 adds nothing.
    choose(ToolbarMenus::labelFilterRows(*state), "Red");
    f = state->filter();
    EXPECT_EQ(f.labels, QList<LabelColor>{LabelColor::blue});
    EXPECT_EQ(ToolbarMenus::labelFilterTitle(f), "Blue");
    EXPECT_EQ(ToolbarMenus::labelFilterTint(f), labelDisplayColor(LabelColor::blue));
    EXPECT_EQ(ToolbarMenus::labelFilterBadge(f), std::nullopt);

    // Removing the last label leaves an empty list, which counts as no filter and moves the mark
    // to "Any label".
    choose(ToolbarMenus::labelFilterRows(*state), "Blue");
    f = state->filter();
    EXPECT_EQ(ToolbarMenus::labelFilterTitle(f), "Label");
    EXPECT_EQ(ToolbarMenus::labelFilterSymbol(f), "tag");
    EXPECT_EQ(ToolbarMenus::labelFilterTint(f), StandardColor::white());
    EXPECT_EQ(marked(ToolbarMenus::labelFilterRows(*state)), QStringList{"Any label"});
}

TEST_F(ToolbarMenusTest, FlagRowsChooseAndUnchoose)
{
    choose(ToolbarMenus::flagFilterRows(*state), "Picks");
    EXPECT_EQ(ToolbarMenus::pickFilterTitle(state->filter()), "Picks");
    EXPECT_EQ(ToolbarMenus::flagFilterSymbol(state->filter()), "flag.fill");
    EXPECT_EQ(ToolbarMenus::flagFilterTint(state->filter()), QColor::fromRgbF(0.25f, 0.75f, 0.3f));
    // Choosing the marked row again clears the pick, the same result as "Any flag".
    choose(ToolbarMenus::flagFilterRows(*state), "Picks");
    EXPECT_FALSE(state->filter().pick.has_value());
    EXPECT_EQ(marked(ToolbarMenus::flagFilterRows(*state)), QStringList{"Any flag"});

    // Pick::none is a filter value that asks for unflagged photos. It differs from an unset pick,
    // which filters nothing.
    choose(ToolbarMenus::flagFilterRows(*state), "Unflagged");
    EXPECT_EQ(state->filter().pick, Pick::none);
    EXPECT_EQ(ToolbarMenus::pickFilterTitle(state->filter()), "Unflagged");
    EXPECT_EQ(ToolbarMenus::flagFilterSymbol(state->filter()), "minus");
    EXPECT_EQ(ToolbarMenus::flagFilterTint(state->filter()), StandardColor::white());
    choose(ToolbarMenus::flagFilterRows(*state), "Rejects");
    EXPECT_EQ(ToolbarMenus::flagFilterSymbol(state->filter()), "xmark");
    EXPECT_EQ(ToolbarMenus::flagFilterTint(state->filter()), QColor::fromRgbF(0.9f, 0.25f, 0.22f));
}

TEST_F(ToolbarMenusTest, SortRowsKeepOrResetTheDirection)
{
    // Starts ascending, so the false after choosing "Rating" proves that a new key resets the
    // direction.
    state->setSortSpec({SortKey::filename, true});
    QSignalSpy published(state.get(), &AppState::sortSpecChanged);
    choose(ToolbarMenus::sortRows(*state), "Rating");
    EXPECT_EQ(state->sortSpec(), (SortSpec{SortKey::rating, false}));
    // Choosing the current key again keeps the spec as it is, so the spy still stands at the one
    // signal from the first "Rating".
    choose(ToolbarMenus::sortRows(*state), "Rating");
    choose(ToolbarMenus::sortRows(*state), "Descending"); // already: no assignment
    EXPECT_EQ(published.count(), 1);
    choose(ToolbarMenus::sortRows(*state), "Ascending");
    EXPECT_EQ(state->sortSpec(), (SortSpec{SortKey::rating, true}));
    EXPECT_EQ(marked(ToolbarMenus::sortRows(*state)), (QStringList{"Rating", "Ascending"}));

    choose(ToolbarMenus::sortRows(*state), "Sharpness suggestion (limited confidence)");
    EXPECT_EQ(ToolbarMenus::sortMenuTitle(state->sortSpec()),
              "Sort: Sharpness suggestion (limited confidence)");
    state->setSortSpec({SortKey::capture, true});
    EXPECT_EQ(ToolbarMenus::sortTitle(state->sortSpec()), "Capture");
}

// In the application's dark style, a sort row that is not chosen still shows its box, outlined
// against the menu, and a chosen one its mark.
TEST_F(ToolbarMenusTest, UnchosenRowsShowTheirBox)
{
    // The style goes on the whole application and must be in place before the menu is built and
    // painted.
    WindowStyling::styleApplication(*qApp);
    state->setSortSpec({SortKey::filename, true});
    QMenu menu;
    ToolbarMenus::fill(&menu, ToolbarMenus::sortRows(*state));
    // popup returns at once, where exec would block the test until the menu closed.
    menu.popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const QImage image = test::grabWidget(menu, QStringLiteral("sort-menu"));
    int unchosen = 0;
    for (QAction* action : menu.actions()) {
        // Separators and rows that cannot be checked have no indicator to measure.
        if (action->isSeparator() || !action->isCheckable())
            continue;
        SCOPED_TRACE(action->text().toStdString());
        // The geometry is in menu coordinates and is used directly as image pixels, which holds at
        // a device pixel ratio of 1.
        const QRect item = menu.actionGeometry(action);
        // Sampled one pixel in from the row's left edge at mid-height, so it must hit the row's
        // background and not the indicator.
        const QRgb ground = image.pixel(item.left() + 1, item.center().y());
        // The indicator lies in the item's leading square.
        const test::Contrast indicator =
            test::contrastAgainst(image, QRect(item.topLeft(), QSize(item.height(), item.height())), ground);
        EXPECT_GE(indicator.ratio, 3.0) << indicator.describe().toStdString();
        unchosen += action->isChecked() ? 0 : 1;
    }
    // Keeps the loop from passing without measuring anything: at least four unchecked rows must
    // have been seen.
    EXPECT_GT(unchosen, 3);
    menu.close();
}

TEST(ToolbarProgressText, PercentagesAreWholeNumbersTruncated)
{
    struct Case {
        int done;
        int total;
        const char* text;
    };
    // A total of 0 gives 0% whatever was done. 2 of 3 is 66.67 and 999 of 1000 is 99.9, both cut
    // off, so 100% appears only when all is done. 29 and 57 catch floating point, where 0.29 * 100
    // falls just below 29 and would truncate to 28. The last case overflows if done * 100 is
    // computed in 32 bits.
    for (const Case& c : {Case{0, 0, "0%"}, Case{5, 0, "0%"}, Case{2, 3, "66%"}, Case{3, 3, "100%"},
                          Case{29, 100, "29%"}, Case{57, 100, "57%"}, Case{999, 1000, "99%"},
                          Case{37, 100, "37%"}, Case{2147483647, 2147483647, "100%"}})
        EXPECT_EQ(ToolbarProgress::percentText(c.done, c.total), c.text) << c.done << "/" << c.total;
}

TEST_F(ToolbarMenusTest, ProgressReadoutsAndOverflowLines)
{
    using Readout = ToolbarProgressReadout;
    Readout full(Readout::Form::full);
    Readout compact(Readout::Form::compact);
    // Both forms get the same kind, so each step compares the wide and the narrow rendering of one
    // state.
    const auto show = [&](const ProgressKind& kind) {
        full.setKind(kind);
        compact.setKind(kind);
    };

    show({ProgressKind::Scanning{}});
    EXPECT_EQ(full.visibleTexts(), QStringList{"Scanning\u2026"});
    EXPECT_TRUE(compact.visibleTexts().isEmpty());
    // The readouts are not shown in a window, so isVisible() could not tell; isHidden() reports
    // whether the spinner itself was hidden.
    EXPECT_FALSE(compact.spinner()->isHidden());
    EXPECT_EQ(ToolbarProgress::progressInfoLine({ProgressKind::Scanning{}}), "Scanning\u2026");

    // An indexing total of 0: the bar's maximum is 1, the percentages read 0%.
    show({ProgressKind::Indexing{{0, 0}}});
    EXPECT_EQ(full.visibleTexts(), QStringList{"Indexing 0 / 0"});
    EXPECT_DOUBLE_EQ(full.bar()->fraction(), 0);
    EXPECT_EQ(compact.visibleTexts(), QStringList{"0%"});
    EXPECT_EQ(ToolbarProgress::progressInfoLine({ProgressKind::Indexing{{0, 0}}}), "Indexing 0%");

    // Everything decided: green, done, 100%.
    show({ProgressKind::IdleCull{{4, 4, 1, 2}}});
    EXPECT_EQ(full.visibleTexts(), (QStringList{"4 / 4", "\u00B7 1 Select", "\u00B7 done"}));
    EXPECT_EQ(full.bar()->tint(), StandardColor::green());
    EXPECT_EQ(compact.bar()->tint(), StandardColor::green());
    EXPECT_EQ(compact.visibleTexts(), QStringList{"100%"});
    EXPECT_EQ(full.toolTip(),
              "Culling progress: 4 of 4 frames triaged \u00B7 1 Select \u00B7 2 Rejects \u00B7 0 left");
    EXPECT_TRUE(compact.toolTip().isEmpty());

    // Large shoots: grouped counts, plain percentage; no selects text for none.
    show({ProgressKind::IdleCull{{12345, 1234, 0, 0}}});
    EXPECT_EQ(full.visibleTexts(), (QStringList{"1,234 / 12,345", "\u00B7 11,111 left"}));
    EXPECT_EQ(full.bar()->tint(), Theme::accent());
    EXPECT_EQ(compact.visibleTexts(), QStringList{"9%"});
    EXPECT_EQ(ToolbarProgress::progressInfoLine({ProgressKind::IdleCull{{12345, 1234, 0, 0}}}),
              "1,234 / 12,345 triaged");
    show({ProgressKind::IdleCull{{10, 3, 2, 0}}});
    EXPECT_EQ(full.visibleTexts()[1], "\u00B7 2 Selects");

    // A kind without a value takes no room in the bar and adds no line to the overflow menu.
    show({});
    EXPECT_EQ(full.sizeHint(), QSize(0, 0));
    EXPECT_EQ(ToolbarProgress::progressInfoLine({}), "");
}

TEST_F(ToolbarMenusTest, CullingProgressTexts)
{
    using CullingProgressCopy::accessibilityHelp;
    using CullingProgressCopy::visibleValue;
    // 1250 - 300 leaves 950. A part with a zero count is dropped here, and Rejects are not
    // mentioned at all.
    EXPECT_EQ(visibleValue({1250, 300, 1, 0}), "300 / 1,250 \u00B7 1 Select \u00B7 950 left");
    EXPECT_EQ(visibleValue({1250, 1250, 0, 3}), "1,250 / 1,250 \u00B7 done");
    EXPECT_EQ(visibleValue({0, 0, 0, 0}), "0 / 0 \u00B7 done");
    // More decided than the total counts as done: the remainder of 3 - 5 stops at 0, while the 5
    // is still printed as given.
    EXPECT_EQ(visibleValue({3, 5, 0, 0}), "5 / 3 \u00B7 done");
    // Unlike the visible text, the spoken one names every count, zeros included.
    EXPECT_EQ(accessibilityHelp({0, 0, 0, 0}),
              "Culling progress: 0 of 0 frames triaged \u00B7 0 Selects \u00B7 0 Rejects \u00B7 0 left");
    EXPECT_EQ(accessibilityHelp({3, 5, 1, 1}),
              "Culling progress: 5 of 3 frames triaged \u00B7 1 Select \u00B7 1 Reject \u00B7 0 left");
    EXPECT_EQ(CullingProgressCopy::accessibilitySemantics({2, 1, 1, 0}).label, "Culling progress");
}
