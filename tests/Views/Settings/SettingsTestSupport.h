#pragma once
// A central state for the settings and help sheet tests: its settings in an INI file of a
// temporary folder (so a test can read what reached the disk), with or without a catalogue.

#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "State/OrderTestSupport.h"
#include "State/SettingsController.h"
#include "State/ShortcutHelpController.h"
#include "Store/Database.h"
#include "Views/WindowStyling.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace tarvo::test {

class SettingsSheetFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        WindowStyling::styleApplication(*qApp); // the sheets as the application shows them
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SettingsController::shared().setIsOpen(false);
        ShortcutHelpController::shared().setIsOpen(false);
    }
    void TearDown() override
    {
        SettingsController::shared().setIsOpen(false);
        ShortcutHelpController::shared().setIsOpen(false);
        QLocale::setDefault(QLocale::c());
    }

    QString settingsPath() const { return dir.filePath(QStringLiteral("Tarvo.conf")); }

    std::unique_ptr<AppState> makeState(std::shared_ptr<Database> database = nullptr,
                                        const QList<Asset>& assets = {})
    {
        auto defaults = std::make_shared<QSettings>(settingsPath(), QSettings::IniFormat);
        auto state =
            test::AppStateHarness::make(monitor, {.database = std::move(database), .defaults = defaults});
        if (!assets.isEmpty())
            state->showPhotos(assets, QStringLiteral("/shoot"));
        return state;
    }

    // Whether the settings file on disk holds the line "<key>=<value>".
    bool fileHolds(const QString& key, const QString& value) const
    {
        QFile file(settingsPath());
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = (QStringLiteral("cull.settings.") + key + u'=' + value).toUtf8();
        return file.readAll().split('\n').contains(line);
    }
    // Written at once: the store writes its file on the event loop's next turn, not at some later
    // moment, so a change is on disk before the user could do anything else.
    bool onDiskAtOnce(const QString& key, const QString& value) const
    {
        QCoreApplication::processEvents();
        return fileHolds(key, value);
    }

    QTemporaryDir dir;
    InteractionMonitor monitor;
};

} // namespace tarvo::test
