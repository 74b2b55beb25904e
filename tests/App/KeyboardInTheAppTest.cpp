// The keyboard in the running application: the application object and its window over a folder
// of real photos, driven with key presses through the window system, each decision read back from
// the catalogue afterwards.

#include "App/TarvoApp.h"
#include "App/TarvoScene.h"
#include "Input/KeyboardMonitor.h"
#include "Platform/CanonicalPath.h"
#include "State/AppState.h"
#include "State/SettingsController.h"
#include "Store/Database.h"
#include "Views/MainWindow.h"
#include "Views/RootView.h"
#include "Views/SearchOverlay.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::waitUntil;

constexpr int waitMs = 60'000; // a scan and an open under sanitizers on a loaded machine

class KeyboardInTheApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = canonicalPath(dir.path()) + QStringLiteral("/Shoot");
        for (int i = 0; i < 6; ++i) {
            QImage image(320, 240, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i * 50, 160, 200));
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(
                image.save(folder + QStringLiteral("/DSC_%1.jpg").arg(i, 4, 10, QLatin1Char('0')), "JPEG"));
        }
        app = std::make_unique<TarvoApp>(TarvoApp::resolveStateFolder(), QList<QUrl>{});
        ASSERT_TRUE(app->hasCatalogue());
        scene = std::make_unique<TarvoScene>(*app);
        scene->show();
        ASSERT_TRUE(app->keyboard().isInstalled());
        state().setAutoAdvance(false);
        state().open(folder);
        ASSERT_TRUE(
            waitUntil([&] { return !state().isScanning() && state().displayOrder().size() == 6; }, waitMs));
        scene->window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&scene->window()));
        state().select(id(0));
    }
    void TearDown() override
    {
        SettingsController::shared().setIsOpen(false);
        scene.reset();
        app.reset();
    }

    AppState& state() { return app->appState(); }
    RootView& root() { return *scene->window().findChild<RootView*>(); }
    QString id(int index) { return state().displayOrder()[index].id; }
    QString cursor() { return state().selected() ? state().selected()->id : QString(); }
    // A press through the window system, as the desktop delivers it.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(scene->window().windowHandle(), key, modifiers);
    }
    void press(char key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(scene->window().windowHandle(), key, modifiers);
    }
    const Asset& live(const QString& assetID)
    {
        return state().assets()[state().assetIndexByID().value(assetID)];
    }
    // The catalogue's rows once every queued write has landed.
    QHash<QString, Asset> stored()
    {
        EXPECT_TRUE(state().drainPersistenceBeforeQuit(std::chrono::milliseconds(waitMs)));
        QHash<QString, Asset> rows;
        const auto assets = state().database()->assetsForFolder(folder);
        EXPECT_TRUE(assets.has_value());
        if (assets)
            for (const Asset& asset : *assets)
                rows.insert(asset.id, asset);
        return rows;
    }

    QTemporaryDir dir;
    QString folder;
    std::unique_ptr<TarvoApp> app;
    std::unique_ptr<TarvoScene> scene;
};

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
    press('u'); // nothing to remove, nothing changes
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
    EXPECT_EQ(live(id(5)).rating, 4);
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
    EXPECT_EQ(state().displayOrder().size(), 1);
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
        {0, Pick::none, std::nullopt},       {4, Pick::none, std::nullopt},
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
    // Up and Down step by the columns the grid lays out in this window.
    scene->window().resize(700, 700);
    ASSERT_TRUE(waitUntil([&] {
        const int columns = state().gridColumnCount();
        return columns >= 2 && columns < 6;
    })) << "columns: " << state().gridColumnCount();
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
            state().enterCompare();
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

} // namespace
} // namespace tarvo
