#pragma once
// A shoot on disk opened in a real central state with its own catalogue and derivative cache, and
// the window's workspace to lay the viewers on: the ground of the tests that look at the viewers
// as the window paints them.

#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/Database.h"
#include "Store/DerivativeStore.h"
#include "Views/DesignSystem.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

namespace tarvo::test {

// The window's workspace: the panel colour behind whatever lies on it.
class Workspace final : public QWidget {
public:
    Workspace() { resize(1280, 860); }
    void fill(QWidget* child) { child->setGeometry(rect()); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::panelBG()); }
};

class OpenedShootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DerivativeStore::configureCacheRoot(qEnvironmentVariable("HOME") + QStringLiteral("/derivatives"));
        auto opened = Database::open(std::nullopt);
        ASSERT_TRUE(opened.has_value());
        database = *opened;
        CacheSizeAccounting::setDatabase(database);
        settings =
            std::make_shared<QSettings>(dir.filePath(QStringLiteral("Tarvo.conf")), QSettings::IniFormat);
        state = test::AppStateHarness::make(monitor, {.database = database, .defaults = settings});
    }
    void TearDown() override { state.reset(); }

    // Opens `shoot` and waits until its `count` photos are scanned and indexed.
    void openShoot(qsizetype count)
    {
        state->open(shoot.path());
        ASSERT_TRUE(waitUntil(
            [&] {
                if (state->isScanning() || state->assets().size() != count)
                    return false;
                for (const Asset& asset : state->assets())
                    if (asset.status != AssetStatus::ready)
                        return false;
                return true;
            },
            180'000));
    }

    QTemporaryDir dir;
    QTemporaryDir shoot;
    InteractionMonitor monitor;
    std::shared_ptr<Database> database;
    std::shared_ptr<QSettings> settings;
    std::unique_ptr<AppState> state;
};

} // namespace tarvo::test
