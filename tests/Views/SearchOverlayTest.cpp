// The search panel over a small shoot: what it stores in the central state as the user types and
// picks days, how it closes, what it counts; and the day bounds it stores.

#include "Views/SearchOverlay.h"
#include "State/CullingTestSupport.h"
#include "ViewTestSupport.h"
#include "Views/WindowStyling.h"

#include <QApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::CullingFixture;

// Types and picks days in the search panel and checks that each change lands in the state's search
// query, from which the shown photos and the count label follow. Times are seconds since the epoch
// as doubles, made from local calendar time, with milliseconds as the fraction. The fixture
// spreads six photos over three days and lays the overlay in an active host window, since the
// tests send real key presses. The static day helpers are tested directly and then through the
// date fields, which must store the same bounds.
double local(int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    return double(QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms)).toMSecsSinceEpoch()) /
           1000.0;
}

class SearchOverlayTest : public ::testing::Test, protected CullingFixture {
protected:
    void SetUp() override
    {
        QList<Asset> photos = shoot(6);
        for (int i = 0; i < photos.size(); ++i)
            photos[i].captureTime = local(2024, 3, 4 + i / 2, 12, 0, i);
        state = make(photos, nullptr, QStringLiteral("/shoot"));
        state->setIsSearchPresented(true);
        host.resize(1200, 400);
        // The host owns the overlay as its Qt parent, so the fixture never deletes it.
        overlay = new SearchOverlay(*state, &host);
        overlay->setGeometry(0, 0, 1200, overlay->maximumHeight());
        host.show();
        host.activateWindow();
        // Only a widget in the active window has keyboard focus, which the typing test checks
        // first.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    }

    // Declared before the host so that it is destroyed after it: the overlay holds a reference to
    // the state and dies with the host.
    std::unique_ptr<AppState> state;
    QWidget host;
    SearchOverlay* overlay = nullptr;
};

TEST_F(SearchOverlayTest, TypingGoesStraightIntoTheFieldAndEscapeClosesKeepingTheQuery)
{
    EXPECT_TRUE(overlay->filenameField()->hasFocus());
    QTest::keyClicks(overlay->filenameField(), QStringLiteral(" p1"));
    EXPECT_EQ(state->searchQuery().filename, QStringLiteral(" p1")) << "stored as typed";
    // The leading blank is kept in the query but does not count in the matching, which still finds
    // p1.
    EXPECT_EQ(state->order().shownCount(), 1);
    EXPECT_EQ(overlay->countLabel()->text(), QStringLiteral("1 photo"));

    QTest::keyClick(overlay->filenameField(), Qt::Key_Escape);
    EXPECT_FALSE(state->isSearchPresented());
    EXPECT_EQ(state->searchQuery().filename, QStringLiteral(" p1")) << "the search stays in force";

    // Shown again, the panel shows the query still in force; the close button closes it too.
    state->setIsSearchPresented(true);
    // A second panel on the same state can know the text only from the stored query, as nothing is
    // typed into it.
    SearchOverlay again(*state, &host);
    EXPECT_EQ(again.filenameField()->text(), QStringLiteral(" p1"));
    again.closeButton()->click();
    EXPECT_FALSE(state->isSearchPresented());
    EXPECT_EQ(again.closeButton()->accessibleName(), QStringLiteral("Close search"));
    EXPECT_EQ(again.closeButton()->toolTip(), QStringLiteral("Close search"));
}

TEST_F(SearchOverlayTest, TheToDayHoldsEveryCaptureOfItsLastSecond)
{
    const QDate fifth(2024, 3, 5);
    // The bound must lie after 23:59:59.999 on the 5th and before midnight of the 6th. A bound on
    // the whole second 23:59:59 would lose the captures at .500 and .999.
    const double to = SearchOverlay::dayEndBound(fifth, 0);
    EXPECT_TRUE(SearchFilter::captureTimeMatches(local(2024, 3, 5, 23, 59, 59, 500), std::nullopt, to));
    EXPECT_TRUE(SearchFilter::captureTimeMatches(local(2024, 3, 5, 23, 59, 59, 999), std::nullopt, to));
    EXPECT_FALSE(SearchFilter::captureTimeMatches(local(2024, 3, 6, 0, 0, 0), std::nullopt, to));
    EXPECT_EQ(SearchOverlay::dayOf(to), fifth) << "the bound still shows as the fifth";

    // The lower bound is midnight itself, so a capture one millisecond earlier belongs to the 4th
    // and is left out.
    const double from = SearchOverlay::dayStart(fifth, 0);
    EXPECT_EQ(from, local(2024, 3, 5, 0, 0, 0));
    EXPECT_FALSE(SearchFilter::captureTimeMatches(local(2024, 3, 4, 23, 59, 59, 999), from, std::nullopt));
    // The second argument is the value given back when the date is invalid.
    EXPECT_EQ(SearchOverlay::dayStart(QDate(), 42), 42) << "a day the calendar cannot compute";
    EXPECT_EQ(SearchOverlay::dayEndBound(QDate(), 42), 42);

    // Picking the day in the To field stores that bound.
    overlay->toBound()->unsetButton()->click();
    overlay->toBound()->dateField()->setDate(fifth);
    EXPECT_EQ(state->searchQuery().captureTo, to);
    // With no lower bound, p0 to p3 remain and the two photos of the 6th drop out.
    EXPECT_EQ(state->order().shownCount(), 4) << "the 4th and the 5th";
}

TEST_F(SearchOverlayTest, TheUnsetButtonsChooseTodayAndClearingRemovesOneBound)
{
    SearchDateBound* fromBound = overlay->fromBound();
    SearchDateBound* toBound = overlay->toBound();
    EXPECT_EQ(fromBound->unsetButton()->text(), QStringLiteral("From\u2026"));
    EXPECT_EQ(fromBound->unsetButton()->toolTip(), QStringLiteral("Any date"));
    // The button and the date field take turns: one shows while the bound is unset, the other
    // while it is set.
    EXPECT_TRUE(fromBound->unsetButton()->isVisibleTo(overlay));
    EXPECT_FALSE(fromBound->dateField()->isVisibleTo(overlay));

    fromBound->unsetButton()->click();
    toBound->unsetButton()->click();
    const QDate today = QDate::currentDate();
    EXPECT_EQ(state->searchQuery().captureFrom, SearchOverlay::dayStart(today, 0));
    EXPECT_EQ(state->searchQuery().captureTo, SearchOverlay::dayEndBound(today, 0));
    EXPECT_TRUE(fromBound->dateField()->isVisibleTo(overlay));
    EXPECT_EQ(fromBound->dateField()->date(), today);
    EXPECT_EQ(fromBound->clearButton()->accessibleName(), QStringLiteral("Clear date"));
    EXPECT_EQ(fromBound->dateField()->accessibleName(), QStringLiteral("From"));

    // Both bounds are set at this point, so the check shows that clearing one leaves the other in
    // the query.
    fromBound->clearButton()->click();
    EXPECT_EQ(state->searchQuery().captureFrom, std::nullopt);
    EXPECT_TRUE(state->searchQuery().captureTo) << "only that bound goes";
    EXPECT_TRUE(fromBound->unsetButton()->isVisibleTo(overlay));

    // Picking the day the bound already holds stores an equal query: no new order.
    QSignalSpy applied(state.get(), &AppState::appliedChanged);
    toBound->dateField()->setDate(today.addDays(-1));
    // The spy was made after the clicks above, so it counts from zero and one new day means one
    // new order.
    EXPECT_EQ(applied.count(), 1);
    toBound->dateField()->setDate(today.addDays(-2));
    toBound->dateField()->setDate(today.addDays(-1));
    // The count is taken when the bound already holds yesterday. The signal is then emitted
    // directly, because setting the field to the date it already shows would report no change and
    // test nothing.
    const int afterChanges = int(applied.count());
    Q_EMIT toBound->dayChosen(today.addDays(-1));
    EXPECT_EQ(applied.count(), afterChanges);
}

TEST_F(SearchOverlayTest, TheCountCountsPhotosNotTiles)
{
    // Folds p0 to p4 into one tile, so only two tiles are left, the stack and p5, while all six
    // names match "p".
    stack(*state, {BurstGroup{QStringLiteral("g"),
                              {QStringLiteral("p0"), QStringLiteral("p1"), QStringLiteral("p2"),
                               QStringLiteral("p3"), QStringLiteral("p4")},
                              QStringLiteral("p0")}});
    state->setSearchQuery(SearchQuery{QStringLiteral("p"), std::nullopt, std::nullopt});
    ASSERT_EQ(state->displayItems().size(), 2);
    EXPECT_EQ(overlay->countLabel()->text(), QStringLiteral("6 photos"));
}

TEST_F(SearchOverlayTest, ThePanelLiesBelowTheToolbarAndTakesOnlyItsOwnClicks)
{
    WindowStyling::styleApplication(*qApp); // as the window shows it
    const QRect panel = overlay->panel()->geometry();
    EXPECT_EQ(panel.top(), SearchOverlay::topPadding);
    EXPECT_EQ(panel.left(), SearchOverlay::sidePadding);
    // QRect::right() is the last column inside the rectangle, left plus width minus one, hence the
    // extra 1.
    EXPECT_EQ(panel.right(), 1200 - SearchOverlay::sidePadding - 1);
    EXPECT_TRUE(overlay->mask().contains(panel.center()));
    // The mask leaves out the area around the panel, so clicks there go to whatever lies beneath
    // the overlay.
    EXPECT_FALSE(overlay->mask().contains(QPoint(10, 10)));
    EXPECT_EQ(overlay->panel()->accessibleName(), QStringLiteral("Search by filename or capture date"));
    test::grabWidget(host, QStringLiteral("search-overlay"));
    overlay->fromBound()->unsetButton()->click();
    overlay->toBound()->unsetButton()->click();
    // Showing the date fields only posts a layout request; without handling it the width below
    // would still be the old one.
    QCoreApplication::processEvents(); // the row lays itself out again
    test::grabWidget(host, QStringLiteral("search-overlay-dates"));
    EXPECT_EQ(overlay->fromBound()->width(), overlay->fromBound()->sizeHint().width())
        << "no gap beside a bound";
}

} // namespace
} // namespace tarvo
