// The photo actions menu over a small shoot: which items it holds and when they are enabled, and
// that each item acts on the photo named when it is chosen.

#include "Views/PhotoActionsMenu.h"
#include "State/CullingTestSupport.h"
#include "State/StudioLocator.h"
#include "Views/GridView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::CullingFixture;

// Drives the photo menu through its QActions over a state of eight photos, p0 to p7, and reads the
// outcome back from that state, the clipboard or the list of opened URLs. The items get a callback
// that returns `target`, so a test can change the named photo after the menu exists, and a second
// callback that records a URL instead of opening it. Which items exist and are enabled is settled
// while the menu is built, so a test arranges the state first and then calls build(). The last two
// tests take other ways in: the menu bar's menu, which follows the cursor, and a right click in
// the grid.
class PhotoActionsMenuTest : public ::testing::Test, protected CullingFixture {
public:
    void SetUp() override
    {
        // The folder given here is what Copy Full Path puts before the name: photo p5 is expected
        // as /shoot/p5.
        state = make(shoot(8), nullptr, QStringLiteral("/shoot"));
        state->setAutoAdvance(false);
    }

    // Builds the items for whatever `target` names when asked.
    void build()
    {
        // The new menu destroys the one before it, so an action taken from find() must not be kept
        // across a second build().
        menu = std::make_unique<QMenu>();
        // The lambda reads `target` through `this` at each call rather than copying it now, which
        // is what lets a test move it between building and choosing.
        PhotoActionsMenu::addItems(
            *menu, [this] { return target; }, *state, nullptr, [this](const QUrl& url) { opened << url; });
    }
    // A separator becomes "|", so one comparison checks the texts, their order and their grouping
    // together.
    QStringList titles(const QMenu& of) const
    {
        QStringList list;
        for (const QAction* action : of.actions())
            list << (action->isSeparator() ? QStringLiteral("|") : action->text());
        return list;
    }
    // Searches the top level only, by exact text including the key in brackets, and gives nullptr
    // when there is no such item. Items of a submenu are reached through the found action's
    // menu().
    QAction* find(const QString& title) const
    {
        for (QAction* action : menu->actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }
    // Looks the photo up anew on each call, so an expectation sees it as the action just triggered
    // left it.
    const Asset& photo(const QString& id) { return state->assets()[state->assetIndexByID().value(id)]; }

    std::unique_ptr<AppState> state;
    std::unique_ptr<QMenu> menu;
    // An empty value stands for no photo at all; an id the state does not hold is a different
    // case, tried with "gone" further down.
    std::optional<QString> target = QStringLiteral("p2");
    QList<QUrl> opened;
};

TEST_F(PhotoActionsMenuTest, HoldsTheItemsInOrderWithTheirSubmenus)
{
    build();
    EXPECT_EQ(titles(*menu),
              (QStringList{"Pick (P)", "Reject (X)", "Remove Flag (U)", "|", "Rating", "Color Label", "|",
                           "Open in Loupe (E)", "Compare Selected (C)", "Discover Quaro Photo\u2026", "|",
                           "Show in File Manager", "Copy File Name", "Copy Full Path"}));
    // The submenu is asserted before it is read, as titles() takes a reference and could not be
    // given a null menu.
    ASSERT_TRUE(find("Rating")->menu());
    EXPECT_EQ(titles(*find("Rating")->menu()),
              (QStringList{"No Stars (0)", "\u2605   1", "\u2605\u2605   2", "\u2605\u2605\u2605   3",
                           "\u2605\u2605\u2605\u2605   4", "\u2605\u2605\u2605\u2605\u2605   5"}));
    ASSERT_TRUE(find("Color Label")->menu());
    EXPECT_EQ(titles(*find("Color Label")->menu()),
              (QStringList{"None", "Red (6)", "Yellow (7)", "Green (8)", "Blue (9)", "Purple"}));
    for (QAction* action : menu->actions())
        EXPECT_FALSE(action->isCheckable()) << "no item marks the photo's current decision";
    // Nothing has been selected here, and Compare needs exactly two visible photos; the tooltip
    // then gives the reason.
    EXPECT_FALSE(find("Compare Selected (C)")->isEnabled());
    EXPECT_EQ(find("Compare Selected (C)")->toolTip(),
              QStringLiteral("Select exactly two visible photos to compare"));
    // As long as the state has not been told that the studio is available, this single item stands
    // where the Edit items stand in the tests below. Choosing it only hands a URL to the callback,
    // so nothing leaves the test.
    EXPECT_TRUE(find("Discover Quaro Photo\u2026")->isEnabled());
    find("Discover Quaro Photo\u2026")->trigger();
    EXPECT_EQ(opened, QList{QUrl(StudioLocator::veskProductURL())});
}

TEST_F(PhotoActionsMenuTest, WithoutAPhotoThePhotoItemsAreDisabled)
{
    // Each case breaks one condition on an otherwise usable fixture, and all three must give the
    // same disabled items.
    struct Case {
        const char* name;
        std::function<void(PhotoActionsMenuTest&)> arrange;
    };
    const Case cases[] = {
        {"no photo", [](PhotoActionsMenuTest& t) { t.target = std::nullopt; }},
        {"ratings merge failed", [](PhotoActionsMenuTest& t) { t.state->setRatingsMergeFailed(true); }},
        {"a quarantined photo",
         [](PhotoActionsMenuTest& t) { t.target = QStringLiteral("tarvo-quarantine-v1:p2"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the state for every case; otherwise the failed merge set by the second case
        // would still hold in the third and hide what the quarantined id does by itself.
        SetUp();
        // SetUp() does not touch `target`, so the empty value left by the first case has to be put
        // back here.
        target = QStringLiteral("p2");
        c.arrange(*this);
        // Two visible photos other than the target are selected, so Compare and the counted Edit
        // items have something to act on although the photo items have nothing.
        state->setSelectedIDs({QStringLiteral("p0"), QStringLiteral("p1")});
        state->setVeskAvailableCached(true);
        build();
        for (const char* title :
             {"Pick (P)", "Reject (X)", "Remove Flag (U)", "Rating", "Color Label", "Open in Loupe (E)",
              "Edit in Quaro Photo", "Show in File Manager", "Copy File Name", "Copy Full Path"}) {
            ASSERT_TRUE(find(title)) << title;
            EXPECT_FALSE(find(title)->isEnabled()) << title;
        }
        // The item keeps its place in the menu, but with no photo to rate it is given no submenu.
        EXPECT_FALSE(find("Rating")->menu()) << "a plain item without submenu";
        EXPECT_TRUE(find("Compare Selected (C)")->isEnabled()) << "follows the selection, not the photo";
        EXPECT_EQ(find("Compare Selected (C)")->toolTip(),
                  QStringLiteral("Compare the two selected visible photos (C)"));
        EXPECT_TRUE(find("Edit Selected in Quaro Photo (2)")->isEnabled());
        EXPECT_TRUE(find("Edit Shown in Quaro Photo (8)")->isEnabled());
    }
}

TEST_F(PhotoActionsMenuTest, TheStudioItemsCountTheSelectionAndTheTiles)
{
    // Folds p3 to p7 into one stack with p3 as its cover, leaving four tiles: p0, p1, p2 and the
    // stack.
    stack(*state, {BurstGroup{QStringLiteral("g"),
                              {QStringLiteral("p3"), QStringLiteral("p4"), QStringLiteral("p5"),
                               QStringLiteral("p6"), QStringLiteral("p7")},
                              QStringLiteral("p3")}});
    state->setVeskAvailableCached(true);
    // Of these three ids p5 is hidden inside the stack, so the selection counts as two, p1 and p2.
    state->setSelectedIDs({QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p5")});
    build();
    // Position 8 is Compare Selected, counting separators too: three flags, a separator, Rating,
    // Color Label, a separator and Open in Loupe come before it.
    EXPECT_EQ(titles(*menu).mid(8, 4),
              (QStringList{"Compare Selected (C)", "Edit in Quaro Photo", "Edit Selected in Quaro Photo (2)",
                           "Edit Shown in Quaro Photo (4)"}))
        << "a frame folded into a stack has no tile; the stack counts once";
    EXPECT_TRUE(find("Compare Selected (C)")->isEnabled()) << "three selected, exactly two of them shown";
}

TEST_F(PhotoActionsMenuTest, EachItemActsOnThePhotoNamedWhenItIsChosen)
{
    build();
    target = QStringLiteral("p5"); // the cursor moved after the menu was built
    find("Pick (P)")->trigger();
    EXPECT_EQ(photo("p5").pick, Pick::pick);
    EXPECT_EQ(photo("p2").pick, Pick::none);

    // Index 0 is No Stars, so the index equals the number of stars.
    find("Rating")->menu()->actions()[3]->trigger();
    EXPECT_EQ(photo("p5").rating, 3);
    // Index 5 is Purple and index 0 is None, which takes the label away altogether rather than
    // storing a colour for it.
    find("Color Label")->menu()->actions()[5]->trigger();
    EXPECT_EQ(photo("p5").label, LabelColor::purple);
    find("Color Label")->menu()->actions()[0]->trigger();
    EXPECT_EQ(photo("p5").label, std::nullopt);

    // A rating of -1 is how a reject is given here, so taking the flag away has to bring the
    // rating back to 0 as well.
    state->culling().setRating(-1, QStringLiteral("p5"), false);
    ASSERT_EQ(photo("p5").pick, Pick::reject);
    find("Remove Flag (U)")->trigger();
    EXPECT_EQ(photo("p5").pick, Pick::none);
    EXPECT_EQ(photo("p5").rating, 0) << "removing a reject flag leaves no negative rating";

    find("Copy File Name")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("p5"));
    find("Copy Full Path")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/shoot/p5"));

    find("Open in Loupe (E)")->trigger();
    EXPECT_EQ(CullingFixture::cursorID(*state), QStringLiteral("p5"));
    EXPECT_EQ(state->view(), ViewMode::loupe);
    // The menu was built while `target` named p2, so its items are still enabled and the trigger
    // reaches the handler. The handler itself must notice that the id is unknown and leave the
    // view alone.
    target = QStringLiteral("gone");
    state->setView(ViewMode::grid);
    find("Open in Loupe (E)")->trigger();
    EXPECT_EQ(state->view(), ViewMode::grid) << "a photo no longer in the folder";
}

TEST_F(PhotoActionsMenuTest, APickInsideTheSelectionFlagsTheWholeSelection)
{
    state->navigation().select(QStringLiteral("p1"));
    state->navigation().extendSelection(2); // p1 ... p3
    target = QStringLiteral("p2");
    build();
    find("Pick (P)")->trigger();
    for (const char* id : {"p1", "p2", "p3"})
        EXPECT_EQ(photo(id).pick, Pick::pick) << id;
    // The same menu now names a photo outside p1 to p3, so only p6 is rejected and the three picks
    // stay.
    target = QStringLiteral("p6");
    find("Reject (X)")->trigger();
    EXPECT_EQ(photo("p6").pick, Pick::reject);
    EXPECT_EQ(photo("p1").pick, Pick::pick) << "outside the selection only that photo";

    state->setSelectedIDs({QStringLiteral("p0"), QStringLiteral("p7")});
    // Built again because the earlier menu was made with three photos selected, which left Compare
    // disabled, and triggering a disabled action does nothing.
    build();
    find("Compare Selected (C)")->trigger();
    ASSERT_TRUE(state->compare());
    EXPECT_EQ(state->compare()->leftID, QStringLiteral("p0"));
}

TEST_F(PhotoActionsMenuTest, TheMenuBarMenuFollowsTheCursorEachTimeItOpens)
{
    QMenu photoMenu;
    // The items are installed before the menu gets its own entries, so each refresh has to replace
    // just its own items at the front and leave what was added later at the end.
    PhotoActionsMenu::installCursorPhotoItems(photoMenu, *state);
    photoMenu.addSeparator();
    photoMenu.addAction(QStringLiteral("Auto-Advance after rating (A)"));
    const int count = int(photoMenu.actions().size());
    EXPECT_EQ(photoMenu.actions().first()->text(), QStringLiteral("Pick (P)"));

    state->navigation().select(QStringLiteral("p4"));
    // Emitting the signal by hand does what opening the menu would do, without putting a popup on
    // the screen.
    Q_EMIT photoMenu.aboutToShow();
    EXPECT_EQ(photoMenu.actions().size(), count) << "the previous items are replaced";
    EXPECT_EQ(photoMenu.actions().last()->text(), QStringLiteral("Auto-Advance after rating (A)"));
    photoMenu.actions().first()->trigger();
    EXPECT_EQ(photo("p4").pick, Pick::pick);

    // With no cursor the items are still there, so the first action can be read, but it is
    // disabled.
    state->setSelectionIndex(std::nullopt);
    Q_EMIT photoMenu.aboutToShow();
    EXPECT_FALSE(photoMenu.actions().first()->isEnabled()) << "nothing selected";
}

TEST_F(PhotoActionsMenuTest, TheGridOffersATilesActionsOnARightClick)
{
    GridView grid(*state);
    grid.resize(620, 500);
    grid.show();
    // Lays the tiles out at once, so that the rectangle asked for next exists.
    grid.refreshNow();
    const std::optional<QRectF> tile = grid.tileRectInViewport(QStringLiteral("p2"));
    ASSERT_TRUE(tile);
    const QPoint at = tile->center().toPoint();
    // The event carries the point twice, in viewport coordinates to find the tile and in global
    // ones to place the popup.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, grid.viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(grid.viewport(), &click);
    // The popup can be looked up here because sendEvent() has returned while the menu is still
    // open.
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(popup);
    ASSERT_EQ(popup->actions().value(0)->text(), QStringLiteral("Pick (P)"));
    popup->actions()[0]->trigger();
    // Triggering an action from code does not close the popup, so it is closed by hand.
    popup->close();
    EXPECT_EQ(photo("p2").pick, Pick::pick) << "the clicked tile's photo, not the cursor's";
    EXPECT_EQ(photo("p0").pick, Pick::none);
}

} // namespace
} // namespace tarvo
