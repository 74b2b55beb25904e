// The keyboard in the running application: every binding acting on the open folder, the moves
// the grid on screen decides, and the focus the window's controls leave to the culling keys.

#include "KeyboardInTheAppSupport.h"

#include "Views/CompareView.h"
#include "Views/Loupe/ZoomableImageView.h"
#include "Views/LoupeView.h"
#include "Views/SearchOverlay.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace tarvo {
namespace {

using test::KeyboardInTheApp;
using test::waitUntil;

TEST_F(KeyboardInTheApp, EveryBindingActsAndEachDecisionReachesTheCatalogue)
{
    // Ratings, flags and labels on the cursor photo; moves between photos.
    press('3');
    press('p');
    press(Qt::Key_Right);
    press('x');
    press(Qt::Key_Right);
    press('7');
    press('5', Qt::ShiftModifier); // a digit with Shift on a layout typing it
    press(Qt::Key_Right);
    press('2');
    press(Qt::Key_9);
    press(Qt::Key_0, Qt::ShiftModifier); // clears rating, flag and label
    EXPECT_EQ(cursor(), id(3));
    EXPECT_EQ(live(id(3)).rating, 0);
    EXPECT_EQ(live(id(3)).label, std::nullopt);

    // Undo and redo are the Edit menu's.
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(live(id(3)).rating, 2);
    EXPECT_EQ(live(id(3)).label, LabelColor::blue);
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(live(id(3)).label, std::nullopt);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(live(id(3)).rating, 2);

    // The loupe in and out.
    press(Qt::Key_Return);
    EXPECT_EQ(state().view(), ViewMode::loupe);
    EXPECT_TRUE(root().layer(RootView::Layer::loupe));
    press(Qt::Key_Right);
    EXPECT_EQ(cursor(), id(4));
    // The rest of the digit table, and the flag keys, from the loupe.
    press('6');
    EXPECT_EQ(live(id(4)).label, LabelColor::red);
    press('1');
    EXPECT_EQ(live(id(4)).rating, 1);
    press('0'); // no stars, the label stays
    EXPECT_EQ(live(id(4)).rating, 0);
    EXPECT_EQ(live(id(4)).label, LabelColor::red);
    press('x');
    EXPECT_EQ(live(id(4)).pick, Pick::reject);
    press('u'); // the flag goes, and with it the reject's rating
    EXPECT_EQ(live(id(4)).pick, Pick::none);
    EXPECT_EQ(live(id(4)).rating, 0);
    press('8');
    EXPECT_EQ(live(id(4)).label, LabelColor::green);
    press(Qt::Key_Escape);
    EXPECT_EQ(state().view(), ViewMode::grid);
    press('e');
    EXPECT_EQ(state().view(), ViewMode::loupe);
    press('g');
    EXPECT_EQ(state().view(), ViewMode::grid);

    // Compare the cursor photo and the next, rate the right pane's.
    press(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(state().selectedIDs().size(), 2);
    press('c');
    ASSERT_TRUE(state().compare());
    EXPECT_TRUE(root().layer(RootView::Layer::compare));
    press(Qt::Key_Tab);
    press('4');
    press('p');
    EXPECT_EQ(live(id(5)).rating, 4);
    EXPECT_EQ(live(id(5)).pick, Pick::pick);
    EXPECT_EQ(live(id(4)).pick, Pick::none) << "only the active pane's photo";
    press(Qt::Key_Escape);
    EXPECT_FALSE(state().compare());

    // Select all and back.
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(state().selectedIDs().size(), 6);
    press(Qt::Key_Escape);
    EXPECT_EQ(state().selectedIDs().size(), 1);

    // Search: typing goes into the field, not to the culling keys.
    press(Qt::Key_F, Qt::ControlModifier);
    auto* search = qobject_cast<SearchOverlay*>(root().layer(RootView::Layer::search));
    ASSERT_TRUE(search);
    ASSERT_TRUE(waitUntil([&] { return search->filenameField()->hasFocus(); }));
    for (QChar c : QStringLiteral("0005"))
        press(c.toLatin1());
    EXPECT_EQ(state().searchQuery().filename, QStringLiteral("0005"));
    EXPECT_EQ(state().order().applied().items.size(), 1);
    if (const QString grabs = qEnvironmentVariable("TARVO_GRAB_DIR"); !grabs.isEmpty())
        scene->window().grab().save(QDir(grabs).filePath(QStringLiteral("app-search.png")));
    press(Qt::Key_Escape);
    EXPECT_FALSE(state().isSearchPresented());
    EXPECT_EQ(state().searchQuery().filename, QStringLiteral("0005")) << "the search stays in force";
    EXPECT_EQ(live(id(0)).rating, 4) << "the digits went to the field";
    const bool info = state().showInfo();
    press('i');
    EXPECT_NE(state().showInfo(), info) << "the closed field leaves the keys to the culling again";

    const QHash<QString, Asset> rows = stored();
    const QStringList names{"DSC_0000.jpg", "DSC_0001.jpg", "DSC_0002.jpg",
                            "DSC_0003.jpg", "DSC_0004.jpg", "DSC_0005.jpg"};
    struct Decision {
        std::int64_t rating;
        Pick pick;
        std::optional<LabelColor> label;
    };
    const Decision expected[] = {
        {3, Pick::pick, std::nullopt},       {-1, Pick::reject, std::nullopt},
        {5, Pick::none, LabelColor::yellow}, {2, Pick::none, LabelColor::blue},
        {0, Pick::none, LabelColor::green},  {4, Pick::pick, std::nullopt},
    };
    ASSERT_EQ(rows.size(), 6);
    for (int i = 0; i < 6; ++i) {
        const auto row = std::find_if(rows.cbegin(), rows.cend(),
                                      [&](const Asset& asset) { return asset.filename == names[i]; });
        ASSERT_NE(row, rows.cend()) << names[i].toStdString();
        EXPECT_EQ(row->rating, expected[i].rating) << names[i].toStdString();
        EXPECT_EQ(row->pick, expected[i].pick) << names[i].toStdString();
        EXPECT_EQ(row->label, expected[i].label) << names[i].toStdString();
    }
}

TEST_F(KeyboardInTheApp, MovesFollowTheGridOnScreenAndTheLoupeComparesItsPhoto)
{
    ASSERT_TRUE(narrowWindow()) << "columns: " << state().gridColumnCount();
    const int columns = state().gridColumnCount();
    press(Qt::Key_Down);
    EXPECT_EQ(cursor(), id(columns));
    press(Qt::Key_Up);
    EXPECT_EQ(cursor(), id(0));
    press(Qt::Key_End);
    EXPECT_EQ(cursor(), id(5));
    press(Qt::Key_Left);
    EXPECT_EQ(cursor(), id(4));
    press(Qt::Key_Home);
    EXPECT_EQ(cursor(), id(0));

    // Tab goes to the next photo without a decision, Shift-Tab back.
    press('1');
    press(Qt::Key_Right);
    press('x');
    press(Qt::Key_Home);
    press(Qt::Key_Tab);
    EXPECT_EQ(cursor(), id(2));
    press(Qt::Key_End);
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(cursor(), id(4));

    // The loupe moves by one photo on every arrow; "c" there compares its photo with the next.
    press(Qt::Key_Return);
    ASSERT_EQ(state().view(), ViewMode::loupe);
    press(Qt::Key_Up);
    EXPECT_EQ(cursor(), id(3));
    press('c');
    ASSERT_TRUE(state().compare());
    EXPECT_TRUE(root().layer(RootView::Layer::compare));
    press('8'); // the active pane's photo
    press('c');
    EXPECT_FALSE(state().compare());

    const QHash<QString, Asset> rows = stored();
    EXPECT_EQ(rows.value(id(0)).rating, 1);
    EXPECT_EQ(rows.value(id(1)).pick, Pick::reject);
    EXPECT_EQ(rows.value(id(3)).label, LabelColor::green);
}

TEST_F(KeyboardInTheApp, TheLoupeFitsItsPhotoToTheWindowAlsoWhenItsPreviewIsAlreadyInMemory)
{
    // Shown again, or after compare decoded it, the photo's preview is in memory at once, before
    // the loupe has its size.
    auto loupe = [&] { return qobject_cast<LoupeView*>(root().layer(RootView::Layer::loupe)); };
    auto atFit = [&] {
        return waitUntil([&] {
            if (!loupe())
                return false;
            const ZoomableImageCoordinator& c = loupe()->canvas()->coordinator();
            const QSizeF viewport = c.document().viewportSize();
            return viewport.width() > 640 && c.fitMagnification() &&
                   std::abs(c.document().magnification() - *c.fitMagnification()) < 1e-6;
        });
    };
    press(Qt::Key_Return);
    EXPECT_TRUE(atFit()) << "opened for the first time";
    press('g');
    press('e');
    EXPECT_TRUE(atFit()) << "opened again on the same photo";
    press('g');
    press(Qt::Key_Right, Qt::ShiftModifier);
    press('c');
    ASSERT_TRUE(state().compare());
    ASSERT_TRUE(waitUntil([&] {
        auto* compare = qobject_cast<CompareView*>(root().layer(RootView::Layer::compare));
        return compare && !compare->leftPane()->canvas()->coordinator().displayedImage().isNull();
    }));
    press('e');
    EXPECT_TRUE(atFit()) << "after compare showed the photo";
}

TEST_F(KeyboardInTheApp, CommaOpensTheSettingsSheetAndTheSheetKeepsTheCullingKeys)
{
    press(',');
    ASSERT_TRUE(SettingsController::shared().isOpen());
    ASSERT_TRUE(waitUntil([&] { return root().sheet(RootView::Sheet::settings) != nullptr; }));
    press('p');
    EXPECT_EQ(live(id(0)).pick, Pick::none);
}

TEST_F(KeyboardInTheApp, NoWorkspaceControlTakesTheKeyboardOnAClick)
{
    // A widget that took the focus on a click would keep every culling key afterwards.
    press(Qt::Key_F, Qt::ControlModifier); // the search panel too: only its text fields may
    for (const char* mode : {"grid", "loupe", "compare"}) {
        state().setView(mode == std::string_view("grid") ? ViewMode::grid : ViewMode::loupe);
        if (mode == std::string_view("compare")) {
            state().setSelectedIDs({id(0), id(1)});
            state().compareController().enterCompare();
            ASSERT_TRUE(state().compare());
        }
        QCoreApplication::processEvents();
        for (QWidget* widget : root().findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(&root()) || !(widget->focusPolicy() & Qt::ClickFocus))
                continue;
            const bool typing = widget->inherits("QLineEdit") || widget->inherits("QAbstractSpinBox");
            EXPECT_TRUE(typing) << widget->metaObject()->className() << " "
                                << widget->objectName().toStdString() << " in " << mode;
        }
    }
}

TEST_F(KeyboardInTheApp, TheViewInFrontHoldsTheKeyboardAndTheSearchBarKeepsItWhileShown)
{
    const auto holder = [&] { return QApplication::focusWidget(); };
    QWidget* grid = root().layer(RootView::Layer::grid);
    ASSERT_TRUE(grid);
    EXPECT_TRUE(waitUntil([&] { return holder() == grid; })) << "the grid does not hold the keyboard";

    // The search bar takes it; Tab goes round its own fields, Escape gives it back to the grid.
    press(Qt::Key_F, Qt::ControlModifier);
    auto* search = qobject_cast<SearchOverlay*>(root().layer(RootView::Layer::search));
    ASSERT_TRUE(search);
    ASSERT_TRUE(waitUntil([&] { return holder() == search->filenameField(); }));
    for (int i = 0; i < 4; ++i) {
        press(Qt::Key_Tab);
        QCoreApplication::processEvents();
        EXPECT_TRUE(search->isAncestorOf(holder()))
            << "Tab left the search bar for " << (holder() ? holder()->metaObject()->className() : "nothing");
    }
    press(Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return holder() == grid; })) << "the grid did not take the keyboard back";

    // The loupe's photo, then the active compare pane, which Tab moves to the other pane.
    press(Qt::Key_Return);
    auto* loupe = qobject_cast<LoupeView*>(root().layer(RootView::Layer::loupe));
    ASSERT_TRUE(loupe);
    EXPECT_TRUE(waitUntil([&] { return holder() == loupe->canvas(); }));
    press('c');
    auto* compare = qobject_cast<CompareView*>(root().layer(RootView::Layer::compare));
    ASSERT_TRUE(compare);
    const auto activePane = [&] {
        return compare->rightPane()->isActive() ? compare->rightPane() : compare->leftPane();
    };
    EXPECT_TRUE(waitUntil([&] { return holder() == activePane(); }));
    QWidget* first = activePane();
    press(Qt::Key_Tab);
    EXPECT_TRUE(waitUntil([&] { return holder() == activePane() && activePane() != first; }));
    press(Qt::Key_Escape);
    press('g');
    EXPECT_TRUE(waitUntil([&] { return holder() == grid; }));
}

TEST_F(KeyboardInTheApp, EveryMenuCommandsKeyNeedsCtrlOrAlt)
{
    // A command on a key of its own would fire instead of the culling key once the keyboard passed
    // it (while a text field has the focus, say).
    int commands = 0;
    for (const QAction* action : scene->window().findChildren<QAction*>())
        for (const QKeySequence& keys : action->shortcuts()) {
            ++commands;
            for (int i = 0; i < keys.count(); ++i)
                EXPECT_TRUE(keys[i].keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier))
                    << action->text().toStdString() << ": " << keys.toString().toStdString();
        }
    EXPECT_GT(commands, 0) << "the menus' commands were found";
}

} // namespace
} // namespace tarvo
