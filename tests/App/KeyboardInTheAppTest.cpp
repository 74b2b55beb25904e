// The keyboard in the running application: the application object and its window over a folder
// of real photos, driven with key presses through the window system, each decision read back from
// the catalogue afterwards.

#include "App/TarvoApp.h"
#include "App/TarvoScene.h"
#include "Input/KeyboardMonitor.h"
#include "MCP/TarvoMCPAdapter.h"
#include "Platform/CanonicalPath.h"
#include "Platform/SystemLog.h"
#include "State/AppState.h"
#include "State/CompareZoomState.h"
#include "State/LoupeCommand.h"
#include "State/LoupeZoomState.h"
#include "State/NotificationCenter.h"
#include "State/SettingsController.h"
#include "Store/Database.h"
#include "Views/CompareView.h"
#include "Views/Loupe/ZoomableImageView.h"
#include "Views/LoupeOverlayModel.h"
#include "Views/LoupeView.h"
#include "Views/MainWindow.h"
#include "Views/RootView.h"
#include "Views/SearchOverlay.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>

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
        // Larger than the window, so the loupe fits them below actual size; two scenes of three
        // frames a minute apart (no bursts), four hours between the scenes.
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int i = 0; i < 6; ++i) {
            QImage image(2400, 1800, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i * 50, 160, 200));
            const QString path = folder + QStringLiteral("/DSC_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
            ASSERT_TRUE(image.save(path, "JPEG"));
            auto file = Exiv2::ImageFactory::open(path.toStdString());
            file->readMetadata();
            file->exifData()["Exif.Photo.DateTimeOriginal"] =
                QStringLiteral("2024:06:01 %1:0%2:00").arg(i < 3 ? 10 : 14).arg(i % 3).toStdString();
            file->writeMetadata();
        }
        app = std::make_unique<TarvoApp>(TarvoApp::resolveStateFolder(), QList<QUrl>{});
        ASSERT_TRUE(app->hasCatalogue());
        scene = std::make_unique<TarvoScene>(*app);
        scene->show();
        ASSERT_TRUE(app->keyboard().isInstalled());
        state().setAutoAdvance(false);
        state().open(folder);
        ASSERT_TRUE(waitUntil(
            [&] { return !state().isScanning() && state().order().applied().items.size() == 6; }, waitMs));
        scene->window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&scene->window()));
        state().select(id(0));
    }
    void TearDown() override
    {
        SettingsController::shared().setIsOpen(false);
        scene.reset();
        app.reset();
        CompareZoomState& zoom = CompareZoomState::shared();
        if (!zoom.synced())
            zoom.toggleSync(ComparePane::left);
        zoom.resetToFit();
    }

    AppState& state() { return app->appState(); }
    RootView& root() { return *scene->window().findChild<RootView*>(); }
    QString id(int index) { return state().order().applied().items[index].id; }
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
    // A window whose grid lays out fewer columns than the six photos, so that Up and Down step
    // by a row.
    bool narrowWindow()
    {
        scene->window().resize(700, 700);
        return waitUntil([&] {
            const int columns = state().gridColumnCount();
            return columns >= 2 && columns < 6;
        });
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

    // Decisions from the keyboard and from an assistant's tool while another program holds the
    // catalogue locked for `hold`: the window answers all along, the assistant's answer waits for
    // the disk, and afterwards every decision is in the catalogue, the last of each photo.
    void decideWhileTheCatalogueIsLocked(std::chrono::milliseconds hold)
    {
        test::CatalogueLock lock(app->stateFolder().production->databaseURL());
        if (lock.unavailable())
            GTEST_SKIP() << lock.unavailable()->toStdString();
        QElapsedTimer held;
        held.start();
        // The longest the GUI thread went without serving its timers.
        qint64 longestGapMs = 0;
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout,
                         [&] { longestGapMs = std::max(longestGapMs, sinceTick.restart()); });
        ticks.start(50);

        press('3');
        press(Qt::Key_Right);
        press('p');
        press(Qt::Key_Left);
        press('1'); // the first photo's last word
        TarvoMCPAdapter assistant(state());
        const quaro::MCPObject arguments{{"id", {id(2).toStdString()}}, {"rating", 4}};
        std::future<quaro::MCPToolCallOutcome> answer = std::async(std::launch::async, [&] {
            return assistant.executePreparedToolCall("rate", assistant.prepareToolCall("rate", arguments));
        });
        state().select(id(3));
        // More decisions keep coming while the lock lasts; each shows at once.
        int rating = 0;
        while (held.elapsed() < hold.count()) {
            rating = rating % 5 + 1;
            press(static_cast<char>('0' + rating));
            EXPECT_EQ(live(id(3)).rating, rating);
            QTest::qWait(250);
        }
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the assistant heard back before its decision was on disk";
        EXPECT_TRUE(state().persistenceWriteFailed());
        EXPECT_EQ(root().banner().kind, RootBannerChoice::Kind::writeFailed);
        lock.release();

        ASSERT_TRUE(waitUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, waitMs));
        const quaro::MCPToolCallOutcome outcome = answer.get();
        EXPECT_EQ(outcome.status, quaro::MCPToolCallOutcome::Status::success);
        const QHash<QString, Asset> rows = stored();
        EXPECT_EQ(rows.value(id(0)).rating, 1);
        EXPECT_EQ(rows.value(id(1)).pick, Pick::pick);
        EXPECT_EQ(rows.value(id(2)).rating, 4);
        EXPECT_EQ(rows.value(id(3)).rating, rating);
        EXPECT_EQ(live(id(2)).rating, 4);
        EXPECT_LT(longestGapMs, 2000) << "the window stopped answering while the catalogue was locked";
        EXPECT_EQ(root().banner().kind, RootBannerChoice::Kind::writeFailed) << "the banner stays up";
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

// One row of the binding tables: the state it starts from, the key, and what must hold after it.
struct BindingRow {
    const char* row;
    std::function<void()> arrange;
    std::function<void()> press;
    std::function<void()> holds;
};

TEST_F(KeyboardInTheApp, EveryRowOfTheNamedKeyCompareAndGlyphTablesInTheRunningApplication)
{
    ASSERT_TRUE(narrowWindow()) << "columns: " << state().gridColumnCount();
    // The scenes come from the capture times the indexer reads.
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(state().assets().cbegin(), state().assets().cend(),
                               [](const Asset& asset) { return asset.captureTime.has_value(); });
        },
        waitMs));
    QList<LoupeCommand> posted;
    QObject observer;
    NotificationCenter::shared().observe(LoupeCommand::notificationName(), &observer,
                                         [&](const QVariantMap& info) {
                                             if (auto command = LoupeCommand::from(info))
                                                 posted << *command;
                                         });
    using K = LoupeCommand::Kind;
    auto lastPosted = [&](const LoupeCommand& command) {
        EXPECT_FALSE(posted.isEmpty());
        if (!posted.isEmpty()) {
            EXPECT_EQ(posted.last(), command);
        }
    };
    auto nothingPosted = [&] { EXPECT_TRUE(posted.isEmpty()); };

    // The starting points: the grid, the loupe with its photo on screen, compare of two photos.
    auto grid = [&](int cursorIndex) {
        state().exitCompare();
        state().setIsSearchPresented(false);
        state().setSearchQuery(SearchQuery::empty());
        state().setView(ViewMode::grid);
        state().select(id(cursorIndex));
        // The views left behind go now, as the running event loop would have them go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        posted.clear();
    };
    auto loupeView = [&] { return qobject_cast<LoupeView*>(root().layer(RootView::Layer::loupe)); };
    auto magnification = [&] { return loupeView()->canvas()->coordinator().document().magnification(); };
    auto fit = [&] { return loupeView()->canvas()->coordinator().fitMagnification().value_or(0); };
    auto loupe = [&](int cursorIndex) {
        grid(cursorIndex);
        state().setView(ViewMode::loupe);
        ASSERT_TRUE(waitUntil(
            [&] { return loupeView() && fit() > 0 && std::abs(magnification() - fit()) < 1e-6; }, waitMs))
            << "the loupe shows its photo at fit";
        ASSERT_LT(fit(), 1) << "the photo is larger than the window";
        posted.clear();
    };
    // How far the loupe is zoomed, as a multiple of its fit: the full image that replaces the
    // preview keeps the photo's size on screen, so this stays what the keys made it. Zoom
    // animations end before the next key, which starts from where the last one ended.
    auto ratio = [&] { return magnification() / fit(); };
    auto settlesAt = [&](double target) {
        EXPECT_TRUE(waitUntil([&] { return std::abs(ratio() - target) < 1e-6; }))
            << ratio() << " times the fit instead of " << target;
    };
    // Actual pixels: of the preview shown when the key was pressed, or of the full image.
    auto settlesZoomedIn = [&] {
        EXPECT_TRUE(waitUntil([&] {
            return loupeView()->canvas()->coordinator().showsFullImage() && ratio() > 1.5;
        })) << ratio()
            << " times the fit";
    };
    auto compare = [&](int left, int right) {
        grid(left);
        state().setSelectedIDs({id(left), id(right)});
        state().enterCompare();
        ASSERT_TRUE(state().compare());
        ASSERT_TRUE(root().layer(RootView::Layer::compare));
        posted.clear();
    };
    auto compareView = [&] { return qobject_cast<CompareView*>(root().layer(RootView::Layer::compare)); };
    auto activeFactor = [&] {
        const bool right = state().compare() && state().compare()->active == CompareState::Pane::right;
        return CompareZoomState::shared().zoom(right ? ComparePane::right : ComparePane::left).factor;
    };
    auto pane = [&](const char* side, int index) {
        ASSERT_TRUE(state().compare());
        EXPECT_EQ(std::string_view(side) == "left" ? state().compare()->leftID : state().compare()->rightID,
                  id(index));
    };
    auto isActive = [&](CompareState::Pane active) {
        ASSERT_TRUE(state().compare());
        EXPECT_EQ(state().compare()->active, active);
    };
    auto inView = [&](ViewMode view) {
        EXPECT_FALSE(state().compare());
        EXPECT_EQ(state().view(), view);
    };
    auto key = [&](auto k, Qt::KeyboardModifiers modifiers = {}) {
        return std::function<void()>([this, k, modifiers] { press(k, modifiers); });
    };
    const auto left = CompareState::Pane::left;
    const auto right = CompareState::Pane::right;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    bool info = false;
    bool advance = false;
    auto remember = [&] {
        info = state().showInfo();
        advance = state().autoAdvance();
    };

    auto twice = [this](char first, char second) {
        return std::function<void()>([this, first, second] {
            press(first);
            press(second);
        });
    };
    auto compareAtActualPixels = [&] {
        compare(0, 5);
        press('z');
    };
    auto histogramThenClipping = [&] {
        press('h');
        press('h', shift);
    };
    auto histogramAndClippingPosted = [&] {
        EXPECT_EQ(posted, (QList{LoupeCommand::of(K::toggleHistogram), LoupeCommand::of(K::toggleClipping)}));
    };
    auto compareWithARelinkOffer = [&] {
        compare(0, 5);
        state().setRelinkOffer(IdentityRelinkOffer{QStringLiteral("/old"), folder, {}, {}});
    };

    const QList<BindingRow> rows{
        // An actionable relink offer takes Escape and Return, even in compare.
        {"relink offer, escape (in compare)", compareWithARelinkOffer, key(Qt::Key_Escape),
         [&] {
             EXPECT_FALSE(state().relinkOffer());
             EXPECT_TRUE(state().compare()) << "the offer took Escape";
         }},

        // Compare table.
        {"compare, escape", [&] { compare(0, 5); }, key(Qt::Key_Escape), [&] { inView(ViewMode::grid); }},
        {"compare, tab", [&] { compare(0, 5); }, key(Qt::Key_Tab), [&] { isActive(right); }},
        {"compare, shift-tab", [&] { compare(0, 5); }, key(Qt::Key_Tab, shift), [&] { isActive(right); }},
        {"compare, right", [&] { compare(0, 5); }, key(Qt::Key_Right), [&] { pane("left", 1); }},
        {"compare, down", [&] { compare(1, 5); }, key(Qt::Key_Down), [&] { pane("left", 2); }},
        {"compare, left", [&] { compare(2, 5); }, key(Qt::Key_Left), [&] { pane("left", 1); }},
        {"compare, up", [&] { compare(1, 5); }, key(Qt::Key_Up), [&] { pane("left", 0); }},
        {"compare, return, home, end: nothing", [&] { compare(2, 4); },
         [&] {
             press(Qt::Key_Return);
             press(Qt::Key_Home);
             press(Qt::Key_End);
         },
         [&] {
             pane("left", 2);
             pane("right", 4);
             isActive(left);
             EXPECT_EQ(cursor(), id(2)) << "the cursor stays";
         }},

        // Named-key table, outside compare; Escape's conditions top-down.
        {"escape, search shown",
         [&] {
             grid(0);
             state().setIsSearchPresented(true);
             scene->window().setFocus(); // the search field does not have the keys
         },
         key(Qt::Key_Escape), [&] { EXPECT_FALSE(state().isSearchPresented()); }},
        {"escape, loupe zoomed",
         [&] {
             loupe(1);
             press('z');
             ASSERT_TRUE(LoupeZoomState::shared().isZoomed());
             posted.clear();
         },
         key(Qt::Key_Escape),
         [&] {
             lastPosted(LoupeCommand::of(K::resetFit));
             EXPECT_FALSE(LoupeZoomState::shared().isZoomed());
             settlesAt(1);
             EXPECT_EQ(state().view(), ViewMode::loupe);
         }},
        {"escape, loupe at fit", [&] { loupe(1); }, key(Qt::Key_Escape), [&] { inView(ViewMode::grid); }},
        {"escape, grid, two selected",
         [&] {
             grid(1);
             press(Qt::Key_Right, shift);
             ASSERT_EQ(state().selectedIDs().size(), 2);
         },
         key(Qt::Key_Escape), [&] { EXPECT_EQ(state().selectedIDs(), QSet<QString>{id(2)}); }},
        {"escape, grid, one selected: nothing", [&] { grid(1); }, key(Qt::Key_Escape),
         [&] {
             inView(ViewMode::grid);
             EXPECT_EQ(state().selectedIDs(), QSet<QString>{id(1)});
         }},
        {"return, no photo to act on: passed",
         [&] {
             grid(0);
             state().setSearchQuery(
                 SearchQuery{QStringLiteral("nothing-matches"), std::nullopt, std::nullopt});
             ASSERT_FALSE(state().selected());
         },
         key(Qt::Key_Return), [&] { inView(ViewMode::grid); }},
        {"return, loupe: nothing", [&] { loupe(2); }, key(Qt::Key_Return),
         [&] {
             inView(ViewMode::loupe);
             EXPECT_EQ(cursor(), id(2));
         }},
        {"return, grid", [&] { grid(2); }, key(Qt::Key_Return),
         [&] {
             inView(ViewMode::loupe);
             EXPECT_EQ(cursor(), id(2));
         }},
        {"tab",
         [&] {
             grid(1);
             press('1');
             state().select(id(0));
         },
         key(Qt::Key_Tab), [&] { EXPECT_EQ(cursor(), id(2)) << "past the rated photo"; }},
        {"shift-tab", [&] { grid(2); }, key(Qt::Key_Tab, shift), [&] { EXPECT_EQ(cursor(), id(0)); }},
        {"home", [&] { grid(3); }, key(Qt::Key_Home), [&] { EXPECT_EQ(cursor(), id(0)); }},
        {"end", [&] { grid(3); }, key(Qt::Key_End), [&] { EXPECT_EQ(cursor(), id(5)); }},
        {"left, shift, grid", [&] { grid(3); }, key(Qt::Key_Left, shift),
         [&] {
             EXPECT_EQ(state().selectedIDs(), (QSet<QString>{id(2), id(3)}));
         }},
        {"left, loupe with shift", [&] { loupe(3); }, key(Qt::Key_Left, shift),
         [&] {
             EXPECT_EQ(cursor(), id(2));
             EXPECT_EQ(state().selectedIDs().size(), 1);
         }},
        {"left, grid", [&] { grid(3); }, key(Qt::Key_Left), [&] { EXPECT_EQ(cursor(), id(2)); }},
        {"right, shift, grid", [&] { grid(3); }, key(Qt::Key_Right, shift),
         [&] {
             EXPECT_EQ(state().selectedIDs(), (QSet<QString>{id(3), id(4)}));
         }},
        {"right, loupe", [&] { loupe(3); }, key(Qt::Key_Right), [&] { EXPECT_EQ(cursor(), id(4)); }},
        {"up, grid, shift", [&] { grid(5); }, key(Qt::Key_Up, shift),
         [&] {
             EXPECT_EQ(state().selectedIDs().size(), state().gridColumnCount() + 1);
             EXPECT_EQ(cursor(), id(5 - state().gridColumnCount()));
         }},
        {"up, loupe", [&] { loupe(3); }, key(Qt::Key_Up), [&] { EXPECT_EQ(cursor(), id(2)); }},
        {"down, grid, shift", [&] { grid(0); }, key(Qt::Key_Down, shift),
         [&] {
             EXPECT_EQ(state().selectedIDs().size(), state().gridColumnCount() + 1);
             EXPECT_EQ(cursor(), id(state().gridColumnCount()));
         }},
        {"down, loupe", [&] { loupe(3); }, key(Qt::Key_Down), [&] { EXPECT_EQ(cursor(), id(4)); }},

        // Glyph table, in its order.
        {"c, compare", [&] { compare(0, 5); }, key('c'), [&] { inView(ViewMode::grid); }},
        {"c, loupe", [&] { loupe(2); }, key('c'),
         [&] {
             pane("left", 2);
             pane("right", 3);
         }},
        {"c, grid (two selected)",
         [&] {
             grid(3);
             press(Qt::Key_Right, shift);
         },
         key('c'),
         [&] {
             pane("left", 3);
             pane("right", 4);
         }},
        {"e, no photo to act on: passed",
         [&] {
             grid(0);
             state().setSearchQuery(
                 SearchQuery{QStringLiteral("nothing-matches"), std::nullopt, std::nullopt});
         },
         key('e'), [&] { inView(ViewMode::grid); }},
        {"e, compare", [&] { compare(0, 5); }, key('e'), [&] { inView(ViewMode::loupe); }},
        {"e, grid", [&] { grid(1); }, key('e'), [&] { inView(ViewMode::loupe); }},
        {"g, compare", [&] { compare(0, 5); }, key('g'), [&] { inView(ViewMode::grid); }},
        {"g, loupe", [&] { loupe(1); }, key('g'), [&] { inView(ViewMode::grid); }},
        {"z, compare: actual pixels", [&] { compare(0, 5); }, key('z'),
         [&] { EXPECT_EQ(activeFactor(), CompareZoomState::actualSize); }},
        {"space, compare: back to fit", compareAtActualPixels, key(' '),
         [&] { EXPECT_EQ(activeFactor(), 1); }},
        {"z, loupe: actual pixels", [&] { loupe(1); }, key('z'),
         [&] {
             lastPosted(LoupeCommand::of(K::toggleZoom));
             EXPECT_TRUE(LoupeZoomState::shared().isZoomed());
             settlesZoomedIn();
         }},
        {"space, loupe: back to fit",
         [&] {
             loupe(1);
             press('z');
             settlesZoomedIn();
         },
         key(' '),
         [&] {
             EXPECT_FALSE(LoupeZoomState::shared().isZoomed());
             settlesAt(1);
         }},
        {"z and space, grid: passed", [&] { grid(1); }, twice('z', ' '),
         [&] {
             nothingPosted();
             inView(ViewMode::grid);
         }},
        {"+, compare: 1.5 from actual pixels", compareAtActualPixels, key('+'),
         [&] { EXPECT_EQ(activeFactor(), 1.5); }},
        {"=, compare", [&] { compare(0, 5); }, key('='), [&] { EXPECT_EQ(activeFactor(), 1.5); }},
        {"+ and =, loupe", [&] { loupe(1); },
         [&] {
             press('+');
             settlesAt(1.5);
             press('=');
         },
         [&] {
             EXPECT_EQ(posted, (QList{LoupeCommand::magnify(1.5), LoupeCommand::magnify(1.5)}));
             EXPECT_TRUE(LoupeZoomState::shared().isZoomed());
             settlesAt(2.25);
         }},
        {"+ and =, grid: passed", [&] { grid(1); }, twice('+', '='), nothingPosted},
        {"-, compare: fit from actual pixels", compareAtActualPixels, key('-'),
         [&] { EXPECT_EQ(activeFactor(), 1); }},
        {"_, compare",
         [&] {
             compare(0, 5);
             press('+');
             press('+');
         },
         key('_'), [&] { EXPECT_DOUBLE_EQ(activeFactor(), 1.5); }},
        {"- and _, loupe",
         [&] {
             loupe(1);
             press('+');
             settlesAt(1.5);
             press('+');
             settlesAt(2.25);
             posted.clear();
         },
         [&] {
             press('-');
             settlesAt(1.5);
             press('_');
         },
         [&] {
             EXPECT_EQ(posted, (QList{LoupeCommand::magnify(2.0 / 3.0), LoupeCommand::magnify(2.0 / 3.0)}));
             settlesAt(1);
         }},
        {"- and _, grid: passed", [&] { grid(1); }, twice('-', '_'), nothingPosted},
        {"s, compare", [&] { compare(0, 5); }, key('s'),
         [&] { EXPECT_FALSE(CompareZoomState::shared().synced()); }},
        {"s, otherwise: passed", [&] { loupe(1); }, key('s'),
         [&] {
             EXPECT_FALSE(CompareZoomState::shared().synced()) << "unchanged";
             CompareZoomState::shared().toggleSync(ComparePane::left);
         }},
        {"o, compare", [&] { compare(0, 5); }, key('o'),
         [&] {
             lastPosted(LoupeCommand::of(K::toggleFocusPeaking));
             EXPECT_TRUE(compareView()->overlaySession().toggles.peakingOn);
         }},
        {"o, loupe", [&] { loupe(1); }, key('o'),
         [&] {
             lastPosted(LoupeCommand::of(K::toggleFocusPeaking));
             EXPECT_TRUE(root().loupeOverlays().peakingOn());
         }},
        {"o, grid: passed", [&] { grid(1); }, key('o'), nothingPosted},
        {"h and shift-h, compare", [&] { compare(0, 5); }, histogramThenClipping,
         [&] {
             histogramAndClippingPosted();
             EXPECT_TRUE(compareView()->overlaySession().toggles.histogramOn);
             EXPECT_TRUE(compareView()->overlaySession().toggles.clippingOn);
         }},
        {"h and shift-h, loupe", [&] { loupe(1); }, histogramThenClipping,
         [&] {
             histogramAndClippingPosted();
             EXPECT_TRUE(root().loupeOverlays().histogramOn());
             EXPECT_TRUE(root().loupeOverlays().clippingOn());
         }},
        {"h, grid: passed", [&] { grid(1); }, key('h'), nothingPosted},
        {"i, a, ], [ in compare: nothing",
         [&] {
             compare(0, 5);
             remember();
         },
         [&] {
             for (char glyph : {'i', 'a', ']', '['})
                 press(glyph);
         },
         [&] {
             EXPECT_EQ(state().showInfo(), info);
             EXPECT_EQ(state().autoAdvance(), advance);
             pane("left", 0);
             pane("right", 5);
             EXPECT_EQ(cursor(), id(0));
         }},
        {"i, otherwise",
         [&] {
             loupe(1);
             remember();
         },
         key('i'), [&] { EXPECT_NE(state().showInfo(), info); }},
        {"a, otherwise",
         [&] {
             grid(1);
             remember();
         },
         key('a'),
         [&] {
             EXPECT_NE(state().autoAdvance(), advance);
             state().setAutoAdvance(false);
         }},
        {"], otherwise: the next scene", [&] { grid(1); }, key(']'), [&] { EXPECT_EQ(cursor(), id(3)); }},
        {"[, otherwise: this scene's start, then the one before", [&] { loupe(4); },
         [&] {
             press('[');
             EXPECT_EQ(cursor(), id(3));
             press('[');
         },
         [&] { EXPECT_EQ(cursor(), id(0)); }},

        // The command intercepts and the strokes left to the menus.
        {"ctrl-a, loupe: passed", [&] { loupe(1); }, key(Qt::Key_A, Qt::ControlModifier),
         [&] { EXPECT_EQ(state().selectedIDs().size(), 1); }},
        {"ctrl-a, compare: passed", [&] { compare(0, 5); }, key(Qt::Key_A, Qt::ControlModifier),
         [&] { EXPECT_EQ(state().selectedIDs().size(), 2); }},
        {"ctrl and meta strokes go to the menus", [&] { grid(3); },
         [&] {
             press('3', Qt::ControlModifier);
             press('p', Qt::MetaModifier);
         },
         [&] {
             EXPECT_EQ(live(id(3)).rating, 0);
             EXPECT_EQ(live(id(3)).pick, Pick::none);
         }},
        {"alt strokes are matched by what they type", [&] { grid(3); }, key('p', Qt::AltModifier),
         [&] { EXPECT_EQ(live(id(3)).pick, Pick::pick); }},

        // Last, as it opens the folder again.
        {"relink offer, return (in compare)", compareWithARelinkOffer, key(Qt::Key_Return),
         [&] {
             EXPECT_TRUE(state().isScanning())
                 << "confirming opens the folder again, which applies the offer";
             EXPECT_TRUE(waitUntil(
                 [&] { return !state().isScanning() && state().order().applied().items.size() == 6; },
                 waitMs));
         }},
    };
    for (const BindingRow& row : rows) {
        SCOPED_TRACE(row.row);
        row.arrange();
        if (::testing::Test::HasFatalFailure())
            return;
        row.press();
        row.holds();
    }

    // The decisions these keys made are in the catalogue: Return, Home and End in compare, the
    // menus' strokes and the keys passed changed nothing.
    const QHash<QString, Asset> catalogue = stored();
    EXPECT_EQ(catalogue.value(id(1)).rating, 1);
    EXPECT_EQ(catalogue.value(id(3)).pick, Pick::pick);
    for (int i : {0, 2, 4, 5}) {
        EXPECT_EQ(catalogue.value(id(i)).rating, 0) << i;
        EXPECT_EQ(catalogue.value(id(i)).pick, Pick::none) << i;
    }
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

TEST_F(KeyboardInTheApp, DecisionsMadeWhileAnotherProgramLocksTheCatalogueForFourSecondsAllLand)
{
    decideWhileTheCatalogueIsLocked(std::chrono::seconds(4));
}

TEST_F(KeyboardInTheApp, DecisionsMadeWhileAnotherProgramLocksTheCatalogueForTwentyFiveSecondsAllLand)
{
    decideWhileTheCatalogueIsLocked(std::chrono::seconds(25));
}

TEST_F(KeyboardInTheApp, AQuitWhileTheCatalogueStaysLockedNamesTheUnwrittenDecisionInTheSystemLog)
{
    std::mutex logLock;
    QStringList logged;
    SystemLog::setObserverForTesting([&](const QString& category, const QString& message) {
        std::lock_guard guard(logLock);
        logged << category + QStringLiteral(": ") + message;
    });
    {
        test::CatalogueLock lock(app->stateFolder().production->databaseURL());
        if (lock.unavailable()) {
            SystemLog::setObserverForTesting({});
            GTEST_SKIP() << lock.unavailable()->toStdString();
        }
        press('2');
        press('8');
        EXPECT_FALSE(app->drainBeforeQuit(std::chrono::seconds(2)));
    }
    SystemLog::setObserverForTesting({});
    const QString line = QStringLiteral("persistence: setCulling(") + id(0) +
                         QStringLiteral(") failed \u2014 the decision did not reach disk: ");
    const QString named = QStringLiteral("; still unsaved when the application ended: rating 2, label Green, "
                                         "flag none");
    const qsizetype unsaved = std::count_if(logged.cbegin(), logged.cend(), [&](const QString& entry) {
        return entry.startsWith(line) && entry.endsWith(named);
    });
    EXPECT_EQ(unsaved, 1) << logged.join(u'\n').toStdString();
    EXPECT_TRUE(logged.last().startsWith(QStringLiteral("persistence: quit failed \u2014 ")))
        << logged.join(u'\n').toStdString();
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
