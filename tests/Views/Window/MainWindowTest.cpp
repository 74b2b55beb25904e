// The window and its menus: size and title, the items with their keys, and when they are enabled.

#include "Views/MainWindow.h"
#include "State/ExportController.h"
#include "State/RelinkMissingController.h"
#include "State/SettingsController.h"
#include "State/ShortcutHelpController.h"
#include "Views/RootView.h"
#include "Views/Window/WindowTestSupport.h"
#include "Views/WindowStyling.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QStyleFactory>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

class MainWindowTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ShortcutHelpController::shared().setIsOpen(false);
        ExportController::shared().setIsOpen(false);
        RelinkMissingController::shared().setIsOpen(false);
    }
    std::unique_ptr<MainWindow> makeWindow(AppState& state, bool* checked = nullptr)
    {
        UpdateCommand update{QStringLiteral("Check for Updates\u2026"), [] { return false; },
                             [checked] {
                                 if (checked)
                                     *checked = true;
                             }};
        return std::make_unique<MainWindow>(state, SettingsController::shared(),
                                            ShortcutHelpController::shared(), ExportController::shared(),
                                            nullptr, std::move(update));
    }
    InteractionMonitor monitor;
};

TEST_F(MainWindowTest, OneWindowOf1280By860NeverNarrowerThan1000)
{
    auto state = test::makeAppState(nullptr, monitor);
    auto window = makeWindow(*state);
    window->show();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quaro Select"));
    EXPECT_EQ(window->size(), QSize(1280, 860));
    EXPECT_EQ(window->minimumWidth(), 1000);
    window->resize(600, 860);
    EXPECT_EQ(window->width(), 1000);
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
    state->loadForTesting(photos, folder);
    auto window = makeWindow(*state);
    const TarvoCommands& commands = window->commands();
    EXPECT_FALSE(commands.undo->isEnabled()) << "an empty history";

    state->setRating(3, photos[0].id, false);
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
    const QString styleBefore = QApplication::style()->name();
    const QPalette paletteBefore = QApplication::palette();
    WindowStyling::styleApplication(*qApp); // as the window shows its menus
    QMenu menu;
    QAction* enabled = menu.addAction(QStringLiteral("Redo Quaro Select"));
    QAction* disabled = menu.addAction(QStringLiteral("Undo Quaro Select"));
    disabled->setEnabled(false);
    menu.ensurePolished();
    menu.adjustSize();
    const QImage image = menu.grab().toImage();
    // The brightest pixel of an item's text.
    auto brightest = [&](QAction* action) {
        const QRect area = menu.actionGeometry(action) & image.rect();
        int best = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                best = std::max(best, qGray(image.pixel(x, y)));
        return best;
    };
    EXPECT_LT(brightest(disabled), brightest(enabled) - 40);
    QApplication::setStyle(QStyleFactory::create(styleBefore));
    QApplication::setPalette(paletteBefore);
}

} // namespace
} // namespace tarvo
