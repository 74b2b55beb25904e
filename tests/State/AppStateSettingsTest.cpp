/*
 * Checks how the state reads its settings from a QSettings file and writes them back. Values out
 * of range or stored as text are corrected while reading, and the file is left as it was. Any
 * single change then writes the whole set of eight keys. The tests work on an INI file in a
 * temporary folder, which several QSettings objects open in turn to stand for successive launches.
 */
#include "State/AppState.h"

#include "Indexer/InteractionMonitor.h"
#include "support/AppStateHarness.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <functional>

namespace tarvo {
namespace {

class AppStateSettings : public ::testing::Test {
protected:
    // Each call gives a new QSettings object on the same path, so values can be written through
    // one and read through another. The file lies in the temporary folder, away from the user's
    // own settings.
    std::shared_ptr<QSettings> file()
    {
        return std::make_shared<QSettings>(dir.filePath(QStringLiteral("Tarvo.conf")), QSettings::IniFormat);
    }
    std::unique_ptr<AppState> make(std::shared_ptr<QSettings> defaults)
    {
        return test::AppStateHarness::make(monitor,
                                           {.withCatalogue = false, .defaults = std::move(defaults)});
    }

    QTemporaryDir dir;
    InteractionMonitor monitor;
};

TEST_F(AppStateSettings, StoredValuesAreCorrectedOnReading)
{
    // `read` gives a double for every setting, so whole-number and fractional ones fit in one
    // table.
    struct Case {
        const char* name;
        const char* key;
        QVariant stored;
        std::function<double(const AppState&)> read;
        double expected;
    };
    const auto blur = [](const AppState& s) { return s.blurThreshold(); };
    const auto peaking = [](const AppState& s) { return s.peakingSensitivity(); };
    const auto limit = [](const AppState& s) { return static_cast<double>(s.cacheLimitGB()); };
    // Out-of-range values go to the nearest end, so 250 becomes 100 and -0.5 becomes 0. "nan" has
    // no nearest end and becomes 0. Numbers kept as text are accepted.
    const Case cases[] = {
        {"blur above range", "cull.settings.blurThreshold", 250.0, blur, 100},
        {"blur below range", "cull.settings.blurThreshold", -4.0, blur, 0},
        {"blur not a number", "cull.settings.blurThreshold", QStringLiteral("nan"), blur, 0},
        {"blur as text", "cull.settings.blurThreshold", QStringLiteral("42.5"), blur, 42.5},
        {"peaking above range", "cull.settings.peakingSensitivity", 3.0, peaking, 1},
        {"peaking below range", "cull.settings.peakingSensitivity", -0.5, peaking, 0},
        {"negative cache limit", "cull.settings.cacheLimitGB", -5, limit, 0},
        {"cache limit as text", "cull.settings.cacheLimitGB", QStringLiteral("64"), limit, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<QSettings> stored = file();
        // Leaves the case's key as the only one in the file, so a key written back during loading
        // would show in the last check.
        stored->clear();
        stored->setValue(QLatin1String(c.key), c.stored);
        stored->sync();
        auto state = make(file()); // read back from disk, as at the next launch
        EXPECT_EQ(c.read(*state), c.expected);
        EXPECT_EQ(state->defaults()->allKeys(), QStringList{QLatin1String(c.key)}) << "nothing written back";
    }
}

TEST_F(AppStateSettings, AnyChangeWritesAllEightKeys)
{
    // One setter for each of the eight keys. Each runs on an emptied file, so all the keys found
    // afterwards come from that one call.
    const std::function<void(AppState&)> changes[] = {
        [](AppState& s) { s.setBlurThreshold(12); },
        [](AppState& s) { s.setPeakingSensitivity(0.25); },
        [](AppState& s) { s.setKeepersOnly(true); },
        [](AppState& s) { s.setStackBursts(true); },
        [](AppState& s) { s.setShowScenes(true); },
        [](AppState& s) { s.setPeakingDefaultOn(true); },
        [](AppState& s) { s.setHistogramDefaultOn(true); },
        [](AppState& s) { s.setCacheLimitGB(0); },
    };
    for (const auto& change : changes) {
        std::shared_ptr<QSettings> stored = file();
        stored->clear();
        auto state = make(stored);
        // Building the state has written nothing yet, so the keys below are due to the change
        // alone.
        ASSERT_TRUE(stored->allKeys().isEmpty());
        change(*state);
        QStringList keys = stored->allKeys();
        // Sorted to match the alphabetical list, whatever order QSettings gives.
        keys.sort();
        EXPECT_EQ(keys, (QStringList{"cull.settings.blurThreshold", "cull.settings.cacheLimitGB",
                                     "cull.settings.histogramDefaultOn", "cull.settings.keepersOnly",
                                     "cull.settings.peakingDefaultOn", "cull.settings.peakingSensitivity",
                                     "cull.settings.showScenes", "cull.settings.stackBursts"}));
    }
    // Values round-trip through the file.
    std::shared_ptr<QSettings> stored = file();
    stored->clear();
    {
        auto state = make(stored);
        state->setBlurThreshold(17.5);
        state->setStackBursts(true);
        state->setCacheLimitGB(8);
        // Writes pending changes out to the file before another QSettings object reads it.
        stored->sync();
    }
    auto reread = make(file());
    EXPECT_EQ(reread->blurThreshold(), 17.5);
    EXPECT_TRUE(reread->stackBursts());
    EXPECT_EQ(reread->cacheLimitGB(), 8);
    // 8 shifted left by 30 is 8,589,934,592 bytes, which does not fit in 32 bits.
    EXPECT_EQ(reread->cacheLimitBytes(), std::int64_t{8} << 30);
}

} // namespace
} // namespace tarvo
