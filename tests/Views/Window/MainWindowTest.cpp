// The window and its menus: size and title, the items with their keys, and when they are enabled.

#include "Views/MainWindow.h"
#include "State/ExportController.h"
#include "State/RelinkMissingController.h"
#include "State/SettingsController.h"
#include "State/ShortcutHelpController.h"
#include "Views/RootView.h"
#include "Views/Window/WindowTestSupport.h"
#include "Views/WindowPlacement.h"
#include "Views/WindowStyling.h"
#include "support/AppStateHarness.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Checks the main window by building a real one over a test app state and reading back its
// geometry, its menu actions and the controllers those actions open. The placement arithmetic is
// tested first as plain functions, then in child processes that each start on a simulated screen.
// The menu tests trigger actions through the window's commands and look for the effect in the app
// state or in a shared controller. Those controllers belong to the whole process, so the fixture
// closes them after each test.
class MainWindowTest : public ::testing::Test {
protected:
    // The open flags outlive the window and the state of a test body; left set, they would make
    // the next test's isOpen() checks pass without its action having run.
    void TearDown() override
    {
        ShortcutHelpController::shared().setIsOpen(false);
        ExportController::shared().setIsOpen(false);
        RelinkMissingController::shared().setIsOpen(false);
    }
    std::unique_ptr<MainWindow> makeWindow(AppState& state, bool* checked = nullptr)
    {
        // The first callback answers that no check is possible, which is what leaves the update
        // item disabled in the menu test. The second only writes through the pointer, so a caller
        // that passes a flag must keep it alive as long as the window.
        UpdateCommand update{QStringLiteral("Check for Updates\u2026"), [] { return false; },
                             [checked] {
                                 if (checked)
                                     *checked = true;
                             }};
        return std::make_unique<MainWindow>(state, SettingsController::shared(),
                                            ShortcutHelpController::shared(), ExportController::shared(),
                                            nullptr, std::move(update));
    }
    // A fixture member, so it is destroyed after the state and window that a test body holds as
    // locals.
    InteractionMonitor monitor;
};

// Where the window goes for a screen's free area, with and without a frame drawn around it.
TEST(WindowPlacementTest, TheWindowFitsTheScreenItOpensOn)
{
    const QRect wide(0, 0, 1920, 1050);  // 1920 × 1080 with a panel
    const QRect laptop(0, 0, 1366, 736); // 1366 × 768 with a panel
    const QRect retina(0, 0, 1280, 800); // 2560 × 1600 at 2×
    const QRect small(0, 0, 800, 600);
    // Left, top, right, bottom: this frame takes 2 from the width and 31 from the height that the
    // window's content can use.
    const QMargins frame(1, 30, 1, 1);
    struct Case {
        const char* what;
        QRect available;
        QMargins frame;
        QRect first;
        int minimum;
    };
    // With room to spare the 1280 × 860 default is centred: (1920 − 1280) / 2 = 320 and (1050 −
    // 860) / 2 = 95. The framed laptop leaves 1364 × 705 inside the margins, so the height is cut
    // to 705, y is the top margin 30, and x is 1 + (1364 − 1280) / 2 = 43. The minimum width is
    // 1000 until the screen itself is narrower, as with 800.
    const Case cases[] = {
        {"room for the default", wide, {}, QRect(320, 95, 1280, 860), 1000},
        {"a laptop", laptop, {}, QRect(43, 0, 1280, 736), 1000},
        {"a laptop, framed", laptop, frame, QRect(43, 30, 1280, 705), 1000},
        {"2x", retina, {}, QRect(0, 0, 1280, 800), 1000},
        {"narrower than the minimum", small, {}, QRect(0, 0, 800, 600), 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WindowPlacement::first(c.available, c.frame), c.first);
        EXPECT_EQ(WindowPlacement::minimumWidthOn(c.available, c.frame), c.minimum);
        // The expected rectangles leave the frame out, so it is added back before the check: the
        // framed laptop case becomes 736 high, exactly the free height.
        EXPECT_TRUE(c.available.contains(WindowPlacement::first(c.available, c.frame).marginsAdded(c.frame)));
    }
    // A place from before: kept where it fits, else made smaller and moved inside.
    EXPECT_EQ(WindowPlacement::restored(QRect(40, 30, 1100, 650), laptop), QRect(40, 30, 1100, 650));
    // The size fits, so only the position changes: the right edge allows x up to 1366 − 1100 = 266
    // and the bottom edge y up to 736 − 650 = 86.
    EXPECT_EQ(WindowPlacement::restored(QRect(600, 400, 1100, 650), laptop), QRect(266, 86, 1100, 650));
    // Too large both ways and far off to the left, so it is cut to the full free area, which
    // leaves 0,0 as the only position.
    EXPECT_EQ(WindowPlacement::restored(QRect(-3000, 0, 1900, 1040), laptop), QRect(0, 0, 1366, 736));
    // Only the width has a lower bound here: 400 grows to 1000 while the height of 300 is kept.
    EXPECT_EQ(WindowPlacement::restored(QRect(10, 10, 400, 300), laptop), QRect(10, 10, 1000, 300))
        << "never narrower than the minimum";
    // The size fits within 1364 × 705, but at 0,0 the frame would lie outside the screen, so the
    // content moves in by the left and top margins.
    EXPECT_EQ(WindowPlacement::restored(QRect(0, 0, 1100, 650), laptop, frame), QRect(1, 30, 1100, 650));
}

// The real window on laptop screens, each a process of its own on an offscreen screen of that size:
// the first window lies wholly inside the screen, and the size and place the user then gives it
// come back at the next launch.
TEST(MainWindowOnAScreen, FitsAndComesBackAsTheUserLeftIt)
{
    const char* role = "TARVO_TEST_WINDOW_STEP";
    // The same test body plays two parts. Without the variable it is the parent that launches
    // children; with it, it is a child that opens one window. The child must return before the
    // launching loop, or it would start children of its own.
    if (const QString step = qEnvironmentVariable(role); !step.isEmpty()) {
        // Both steps of a screen open the same INI file; it is how the second process learns what
        // the first one left.
        auto settings = std::make_shared<QSettings>(qEnvironmentVariable("TARVO_TEST_WINDOW_SETTINGS"),
                                                    QSettings::IniFormat);
        InteractionMonitor monitor;
        const auto made =
            test::AppStateHarness::make(monitor, {.withCatalogue = false, .defaults = settings});
        AppState& state = *made;
        UpdateCommand update{QStringLiteral("Check for Updates\u2026"), [] { return false; }, [] {}};
        MainWindow window(state, SettingsController::shared(), ShortcutHelpController::shared(),
                          ExportController::shared(), nullptr, std::move(update));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        const QRect available = window.screen()->availableGeometry();
        EXPECT_TRUE(available.contains(window.frameGeometry()))
            << "frame " << window.frameGeometry().x() << ',' << window.frameGeometry().y() << ' '
            << window.frameGeometry().width() << 'x' << window.frameGeometry().height() << " on "
            << available.width() << 'x' << available.height();
        // Fits both screens (it ends at 1140 across and 680 down) and is wider than the minimum of
        // 1000, so restoring has no reason to alter it.
        const QRect chosen(40, 30, 1100, 650);
        if (step == u"first") {
            const QRect framed = window.frameGeometry();
            // The frame is measured instead of assumed, since it depends on the platform. Both
            // rectangles use QRect's inclusive right and bottom, so the differences are the exact
            // margins.
            const QMargins frame(window.geometry().x() - framed.x(), window.geometry().y() - framed.y(),
                                 framed.right() - window.geometry().right(),
                                 framed.bottom() - window.geometry().bottom());
            EXPECT_EQ(window.size(),
                      WindowPlacement::defaultSize.boundedTo(available.marginsRemoved(frame).size()));
            EXPECT_GE(window.width(), 1000);
            // setGeometry() places the content without its frame, so the next launch is compared
            // by geometry() and not by frameGeometry().
            window.setGeometry(chosen); // as the user leaves it
            QCoreApplication::processEvents();
            window.close();
        } else {
            EXPECT_EQ(window.geometry(), chosen);
        }
        return;
    }

    // Width and height are in logical pixels: 2560 × 1600 at 2× is given as 1280 × 800 with a dpr
    // of 2.
    struct Screen {
        const char* what;
        int width, height;
        double dpr;
    };
    for (const Screen& screen : {Screen{"1366x768", 1366, 768, 1}, Screen{"2560x1600 at 2x", 1280, 800, 2}}) {
        SCOPED_TRACE(screen.what);
        // A new directory for each screen, so the place saved on one is not restored on the other.
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("screens.json"));
        {
            // The enclosing block ends the file's life, which flushes and closes it before a child
            // reads it.
            QFile file(config);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(
                QStringLiteral("{\"screens\": [{\"name\": \"laptop\", \"x\": 0, \"y\": 0, \"width\": %1, "
                               "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": %3}]}")
                    .arg(screen.width)
                    .arg(screen.height)
                    .arg(screen.dpr)
                    .toUtf8());
        }
        // The order matters: "again" expects the geometry that "first" saved.
        for (const char* step : {"first", "again"}) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                               QStringLiteral("offscreen:configfile=") + config);
            environment.insert(QString::fromLatin1(role), QString::fromLatin1(step));
            environment.insert(QStringLiteral("TARVO_TEST_WINDOW_SETTINGS"),
                               dir.filePath(QStringLiteral("Tarvo.conf")));
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::MergedChannels);
            // The filter repeats this test's suite and name as text, so renaming the test means
            // changing it here too.
            child.start(
                QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MainWindowOnAScreen.FitsAndComesBackAsTheUserLeftIt")});
            ASSERT_TRUE(child.waitForFinished(120'000));
            const QByteArray output = child.readAll();
            EXPECT_EQ(child.exitCode(), 0) << step << ":\n" << output.toStdString();
            // A filter that matches no test can also end with exit code 0, so the output has to
            // report one passed test as well.
            EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << step << ":\n" << output.toStdString();
        }
    }
}

TEST_F(MainWindowTest, TheMenusInOrderWithTheirKeys)
{
    auto state = test::makeAppState(test::openCatalogue(), monitor);
    auto window = makeWindow(*state);
    QStringList menus;
    for (QAction* action : window->menuBar()->actions())
        menus.append(action->text());
    EXPECT_EQ(menus, (QStringList{QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("Photo"),
                                  QStringLiteral("Cache"), QStringLiteral("Help")}));

    const TarvoCommands& commands = window->commands();
    struct Item {
        QAction* action;
        const char* title;
        QKeySequence keys;
    };
    const QList<Item> items{
        {commands.openFolder, "Open Folder\u2026", QKeySequence(QStringLiteral("Ctrl+O"))},
        {commands.relinkMissing, "Relink Missing Photo\u2026", QKeySequence(QStringLiteral("Ctrl+Shift+R"))},
        {commands.exportXMP, "Export to Lightroom (XMP)\u2026", QKeySequence(QStringLiteral("Ctrl+E"))},
        {commands.undo, "Undo Quaro Select", QKeySequence(QStringLiteral("Ctrl+Z"))},
        {commands.redo, "Redo Quaro Select", QKeySequence(QStringLiteral("Ctrl+Shift+Z"))},
        {commands.autoAdvance, "Auto-Advance after rating (A)", QKeySequence()},
        {commands.keyboardShortcuts, "Keyboard Shortcuts\u2026", QKeySequence(QStringLiteral("Ctrl+/"))},
        {commands.checkForUpdates, "Check for Updates\u2026", QKeySequence()},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.title);
        // Stops here on a missing action, before the next lines dereference it.
        ASSERT_TRUE(item.action);
        EXPECT_EQ(item.action->text(), QString::fromUtf8(item.title));
        EXPECT_EQ(item.action->shortcut(), item.keys);
    }
    EXPECT_TRUE(commands.relinkMissing->isEnabled()) << "with a catalogue";
    EXPECT_FALSE(commands.checkForUpdates->isEnabled()) << "the updater cannot check";

    commands.exportXMP->trigger();
    EXPECT_TRUE(ExportController::shared().isOpen());
    commands.keyboardShortcuts->trigger();
    EXPECT_TRUE(ShortcutHelpController::shared().isOpen());
    commands.relinkMissing->trigger();
    EXPECT_TRUE(RelinkMissingController::shared().isOpen());
}

TEST_F(MainWindowTest, WithoutACatalogueRelinkIsDisabledAndAutoAdvanceToggles)
{
    auto state = test::makeAppState(nullptr, monitor);
    auto window = makeWindow(*state);
    const TarvoCommands& commands = window->commands();
    EXPECT_FALSE(commands.relinkMissing->isEnabled());
    EXPECT_TRUE(commands.exportXMP->isEnabled()) << "enabled also without a folder";
    EXPECT_FALSE(commands.undo->isEnabled()) << "nothing to undo";
    EXPECT_FALSE(commands.redo->isEnabled());

    // Read instead of assumed, so the test holds whichever way the setting starts.
    const bool before = state->autoAdvance();
    EXPECT_EQ(commands.autoAdvance->isChecked(), before);
    commands.autoAdvance->trigger();
    EXPECT_EQ(state->autoAdvance(), !before);
    EXPECT_EQ(commands.autoAdvance->isChecked(), !before);
    commands.autoAdvance->trigger();
    EXPECT_EQ(state->autoAdvance(), before);
    state->setAutoAdvance(!before); // the keyboard's "a" shows in the menu too
    EXPECT_EQ(commands.autoAdvance->isChecked(), !before);
}

TEST_F(MainWindowTest, UndoAndRedoFollowTheHistory)
{
    auto state = test::makeAppState(nullptr, monitor);
    const QString folder = QStringLiteral("/shoots/undo");
    const QList<Asset> photos = test::photosIn(folder, 2);
    state->showPhotos(photos, folder);
    auto window = makeWindow(*state);
    const TarvoCommands& commands = window->commands();
    EXPECT_FALSE(commands.undo->isEnabled()) << "an empty history";

    // The rating is made through the state and not the menu, so the undo item has to follow the
    // history by itself. The rating then goes 3, 0 on undo, and 3 again on redo.
    state->culling().setRating(3, photos[0].id, false);
    ASSERT_TRUE(commands.undo->isEnabled());
    EXPECT_FALSE(commands.redo->isEnabled());
    commands.undo->trigger();
    EXPECT_EQ(state->assets().at(0).rating, 0);
    EXPECT_FALSE(commands.undo->isEnabled());
    ASSERT_TRUE(commands.redo->isEnabled());
    commands.redo->trigger();
    EXPECT_EQ(state->assets().at(0).rating, 3);
}

TEST_F(MainWindowTest, ADisabledItemReadsDimmerThanAnEnabledOne)
{
    // The name is kept, not the pointer, because setting a new application style deletes the old
    // one.
    const QString styleBefore = QApplication::style()->name();
    const QPalette paletteBefore = QApplication::palette();
    WindowStyling::styleApplication(*qApp); // as the window shows its menus
    QMenu menu;
    QAction* enabled = menu.addAction(QStringLiteral("Redo Quaro Select"));
    QAction* disabled = menu.addAction(QStringLiteral("Undo Quaro Select"));
    disabled->setEnabled(false);
    // The menu is never shown, so it is polished and sized by hand; otherwise the item rectangles
    // and the grabbed image would not reflect the style.
    menu.ensurePolished();
    menu.adjustSize();
    const QImage image = menu.grab().toImage();
    // The brightest pixel of an item's text.
    auto brightest = [&](QAction* action) {
        // Clipped to the image so that pixel() stays in range. The maximum suits light text on a
        // dark menu and does not depend on how many pixels the words cover.
        const QRect area = menu.actionGeometry(action) & image.rect();
        int best = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                best = std::max(best, qGray(image.pixel(x, y)));
        return best;
    };
    // Grey runs from 0 to 255; if the enabled text peaks at 230, the disabled text must stay below
    // 190.
    EXPECT_LT(brightest(disabled), brightest(enabled) - 40);
    // Style and palette are application-wide, so they are put back for later tests. The check
    // above is an EXPECT, which lets this run even when it fails.
    QApplication::setStyle(QStyleFactory::create(styleBefore));
    QApplication::setPalette(paletteBefore);
}

} // namespace
} // namespace tarvo
