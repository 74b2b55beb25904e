#pragma once
// The keyboard in the running application: the application object and its window over a folder
// of real photos, driven with key presses through the window system, each decision read back from
// the catalogue afterwards.

#include "App/TarvoApp.h"
#include "App/TarvoScene.h"
#include "Input/KeyboardMonitor.h"
#include "Platform/CanonicalPath.h"
#include "State/AppState.h"
#include "State/CompareZoomState.h"
#include "State/SettingsController.h"
#include "Store/Database.h"
#include "Views/MainWindow.h"
#include "Views/RootView.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QHash>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tarvo::test {

constexpr int keyboardWaitMs = 60'000; // a scan and an open under sanitizers on a loaded machine

class KeyboardInTheApp : public ::testing::Test {
public:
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
        ASSERT_TRUE(test::waitUntil(
            [&] { return !state().isScanning() && state().order().applied().items.size() == 6; },
            keyboardWaitMs));
        scene->window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&scene->window()));
        state().navigation().select(id(0));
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
        return test::waitUntil([&] {
            const int columns = state().gridColumnCount();
            return columns >= 2 && columns < 6;
        });
    }
    // The catalogue's rows once every queued write has landed.
    QHash<QString, Asset> stored()
    {
        EXPECT_TRUE(state().drainPersistenceBeforeQuit(std::chrono::milliseconds(keyboardWaitMs)));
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

} // namespace tarvo::test
