// The settings sheet: its frame and section order, the Status rows, the measurement of the
// derivative cache and the limit menu, and the preferences written through the central state.

#include "Views/SettingsView.h"
#include "Input/KeyboardMonitor.h"
#include "State/ExportController.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/CacheTestSupport.h"
#include "Views/RootView.h"
#include "Views/Settings/SettingsTestSupport.h"
#include "Views/SettingsViewStyle.h"
#include "Views/Symbols.h"
#include "Views/ViewTestSupport.h"

#include <QAccessible>
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace tarvo {
namespace {

using test::waitUntil;

// The tests build a SettingsView over an AppState and compare the places where a setting lives:
// the state, the widgets and the settings file. Both directions are covered: controls are worked
// and the state read, or the state is set and the widgets read. Cache figures are measured in the
// background over a catalogue and a fresh store root; a new limit empties them until the next
// answer, so tests wait with measured() before reading them. The last two tests present the sheet
// inside a RootView, where the shared SettingsController opens and closes it.
class SettingsViewTest : public test::SettingsSheetFixture {
protected:
    void SetUp() override
    {
        SettingsSheetFixture::SetUp();
        // A fresh root keeps photo folders of an earlier test out of the cache figures.
        root = test::freshStoreRoot();
    }
    void TearDown() override
    {
        // The accounting's database is set through a static call and would outlast the test, so it
        // is cleared before the next one.
        CacheSizeAccounting::setDatabase(nullptr);
        SettingsSheetFixture::TearDown();
    }

    // A catalogue whose valid manifest records three photo folders of 500,000 bytes each.
    std::shared_ptr<Database> catalogueWithCache()
    {
        std::shared_ptr<Database> db = test::memoryCatalogue();
        // Resetting the manifest returns the new epoch, and that same number goes to the
        // accounting and to each record below, so that they all speak of one manifest.
        const std::uint64_t epoch = db->resetCacheManifestAndBumpEpoch().value();
        CacheSizeAccounting::adoptEpoch(epoch);
        const CacheMaintenance maintenance(root, db);
        for (const char* id : {"a1", "b2", "c3"}) {
            // The file is written before its folder is recorded: recordDirectory is given no size,
            // only the id and the epoch. Three files of 500,000 bytes make the 1,500,000 that the
            // tests expect.
            test::writeAssetFile(root, QString::fromLatin1(id), QStringLiteral("preview.jpg"), 500'000);
            maintenance.recordDirectory(QString::fromLatin1(id), epoch);
        }
        return db;
    }

    // Passes no service, which leaves the agent section empty. The view refers to the state, so
    // tests declare the state first and it is destroyed last.
    std::unique_ptr<SettingsView> sheet(AppState& state)
    {
        return std::make_unique<SettingsView>(state, SettingsController::shared(), nullptr);
    }
    // Waits until there are figures, and returns at once if old ones are still in place. It
    // therefore tells of a new measurement only when the figures were cleared before the call.
    static bool measured(const SettingsView& view)
    {
        return waitUntil([&] { return view.cacheStats().has_value(); }, test::backgroundDeadlineMs);
    }
    static QStringList menuTexts(const QMenu& menu)
    {
        QStringList texts;
        for (QAction* action : menu.actions())
            texts.append(action->text());
        return texts;
    }
    // Empty when no entry is checked, which is the expected answer for a limit that the menu does
    // not offer.
    static QString checkedChoice(const QMenu& menu)
    {
        for (QAction* action : menu.actions())
            if (action->isChecked())
                return action->text();
        return {};
    }
    // Compares the whole text and gives null when no entry matches.
    static QAction* choice(const QMenu& menu, const QString& text)
    {
        for (QAction* action : menu.actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    // The presented sheet's window is the one the keyboard types into.
    static bool sheetHasTheKeyboard(QDialog& dialog)
    {
        // The window system hands over the focus some time after the dialog is shown, so it has to
        // be awaited.
        return waitUntil([&] { return QGuiApplication::focusWindow() == dialog.windowHandle(); });
    }

    QString root;
};

TEST_F(SettingsViewTest, FixedSizeAndTheSectionsInOrderWithTheAgentPlaceEmpty)
{
    auto state = makeState(test::memoryCatalogue());
    auto view = sheet(*state);
    EXPECT_EQ(view->size(), QSize(440, 620));
    // Equal minimum and maximum sizes are what keep the user from resizing the sheet.
    EXPECT_EQ(view->minimumSize(), view->maximumSize());

    auto* content = view->findChild<QWidget*>(QStringLiteral("settingsContent"));
    ASSERT_TRUE(content);
    QStringList order;
    // Walks the layout because its order is the order on screen; items without a widget, such as
    // spacing, are skipped.
    for (int i = 0; i < content->layout()->count(); ++i)
        if (QWidget* widget = content->layout()->itemAt(i)->widget())
            order.append(widget->objectName());
    EXPECT_EQ(order, (QStringList{"statusSection", "blurSection", "peakingSection", "keepersSection",
                                  "overlaysSection", "cacheSection", "agentSection"}));
    // Nothing the user could press stands in for the assistant section.
    EXPECT_TRUE(view->agentSection()->isHidden());
    // Without a service the section keeps its place in the order but is hidden and has no
    // children.
    EXPECT_TRUE(view->agentSection()->findChildren<QWidget*>().isEmpty());

    // Five titles for seven sections: the keepers section is named by its switch, and the agent
    // section is empty.
    QStringList titles;
    for (QLabel* title : content->findChildren<QLabel*>(QStringLiteral("sectionTitle")))
        titles.append(title->text());
    EXPECT_EQ(titles, (QStringList{"Status", "Blur sensitivity", "Focus-peaking sensitivity",
                                   "Default loupe overlays", "Derivative cache"}));
    EXPECT_EQ(view->keepersToggle()->text(), "Keepers only"); // its title is the switch's label

    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("settingsTitle"))->text(), "Settings");
    EXPECT_EQ(view->closeButton()->toolTip(), "Close (Esc)");
}

TEST_F(SettingsViewTest, StatusRowsForTheCatalogueAndTheStudioApplication)
{
    struct Case {
        const char* name;
        bool database;
        QString value;
        // Three states: true is good, false is a warning, and no value is neutral.
        std::optional<bool> ok;
        QString detail;
    };
    const QList<Case> cases{
        {"catalogue open", true, "Persistent", true, {}},
        {"no catalogue", false, "In-memory only", false,
         QStringLiteral("The on-disk store couldn\u2019t be opened \u2014 ratings will be lost on quit.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null database is how the state comes to run without a store on disk.
        auto state = makeState(c.database ? test::memoryCatalogue() : nullptr);
        auto view = sheet(*state);
        EXPECT_EQ(view->databaseRow()->title(), "Database");
        EXPECT_EQ(view->databaseRow()->value(), c.value);
        EXPECT_EQ(view->databaseRow()->ok(), c.ok);
        EXPECT_EQ(view->databaseRow()->detail(), c.detail);
        EXPECT_EQ(view->databaseRow()->stateIcon()->symbolName(),
                  c.database ? "checkmark.circle.fill" : "exclamationmark.triangle.fill");

        // The studio application is not on this machine: neutral, named twice in the detail.
        EXPECT_EQ(view->studioRow()->title(), "Quaro Photo");
        EXPECT_EQ(view->studioRow()->value(), "Not installed");
        // Neutral and not false, so a missing optional application does not look like a fault.
        EXPECT_EQ(view->studioRow()->ok(), std::nullopt);
        EXPECT_EQ(view->studioRow()->stateIcon()->symbolName(), "circle.fill");
        EXPECT_EQ(view->studioRow()->detail(),
                  QStringLiteral(
                      "Optional \u2014 not installed, so \u201cEdit in Quaro Photo\u201d opens the Quaro "
                      "Photo product page instead."));
    }
}

TEST_F(SettingsViewTest, TheCacheIsMeasuredAfterOneEnforcementRunWithTheAutoLimitOfAFreshInstall)
{
    auto state = makeState(catalogueWithCache());
    // Nothing has been stored yet, so 20 is the default.
    EXPECT_EQ(state->cacheLimitGB(), 20);
    auto view = sheet(*state);
    // Read before the event loop has run again, so the measurement cannot have been shown yet.
    EXPECT_FALSE(view->cacheStats());
    EXPECT_EQ(view->cacheRow()->title(), "Derivative cache");
    EXPECT_EQ(view->cacheRow()->value(), "Calculating\u2026");
    EXPECT_EQ(view->cacheSizeShown(), "Calculating\u2026");
    EXPECT_EQ(view->cacheRow()->detail(), "Auto-limit 20 GB.");
    EXPECT_EQ(view->cacheRow()->ok(), std::nullopt);

    ASSERT_TRUE(measured(*view));
    // 3 x 500,000 bytes, shown as 1.5 MB because a megabyte counts 1,000,000 bytes here.
    EXPECT_EQ(view->cacheStats()->totalBytes, 1'500'000);
    EXPECT_EQ(view->cacheRow()->value(), "1.5 MB \u00b7 3 photos");
    EXPECT_EQ(view->cacheSizeShown(), "1.5 MB \u00b7 3 photos");
    // The content widget is grabbed, not the sheet, so the picture also holds what is scrolled out
    // of view.
    view->show();
    if (auto* content = view->findChild<QWidget*>(QStringLiteral("settingsContent")))
        test::grabWidget(*content, QStringLiteral("settings-content")); // every section, for a look
}

TEST_F(SettingsViewTest, TheLimitMenuWritesAtOnceAndEveryLimitMeasuresAgain)
{
    auto state = makeState(catalogueWithCache());
    auto view = sheet(*state);
    QMenu& menu = *view->cacheLimitMenu();
    EXPECT_EQ(menuTexts(menu), (QStringList{"Off", "2 GB", "5 GB", "10 GB", "20 GB", "50 GB"}));
    EXPECT_EQ(checkedChoice(menu), "20 GB");
    EXPECT_EQ(view->cacheLimitButton()->text(), "20 GB");
    EXPECT_EQ(view->cacheFooter()->text(), "When the cache exceeds 20 GB, the oldest derivatives are removed "
                                           "automatically (after indexing and at launch).");
    // The first figures must be there before the loop; otherwise finding none after a new limit
    // would prove nothing.
    ASSERT_TRUE(measured(*view));

    struct Step {
        const char* choice;
        std::int64_t stored;
        QString statusDetail;
        QString footer;
    };
    // "Off" is stored as 0, the other choices as their number of gigabytes.
    const QList<Step> steps{
        {"Off", 0, "No automatic limit (see below).",
         "No automatic cleanup. Pick a limit to evict the least-recently-used derivatives."},
        {"5 GB", 5, "Auto-limit 5 GB.",
         "When the cache exceeds 5 GB, the oldest derivatives are removed automatically (after indexing "
         "and at launch)."},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.choice);
        QAction* action = choice(menu, QString::fromUtf8(step.choice));
        ASSERT_TRUE(action);
        action->trigger();
        EXPECT_EQ(state->cacheLimitGB(), step.stored);
        // Measured again from scratch: nothing to show until the new run answers.
        EXPECT_FALSE(view->cacheStats());
        EXPECT_EQ(view->cacheSizeShown(), "Calculating\u2026");
        EXPECT_EQ(view->cacheRow()->detail(), step.statusDetail);
        EXPECT_EQ(view->cacheFooter()->text(), step.footer);
        EXPECT_EQ(checkedChoice(menu), QString::fromUtf8(step.choice));
        EXPECT_EQ(view->cacheLimitButton()->text(), QString::fromUtf8(step.choice));
        // This runs the event loop, which may already deliver the new figures, so the checks for
        // "Calculating" have to stand above it.
        EXPECT_TRUE(onDiskAtOnce(QStringLiteral("cacheLimitGB"), QString::number(step.stored)));
        ASSERT_TRUE(measured(*view));
        EXPECT_EQ(view->cacheSizeShown(), "1.5 MB \u00b7 3 photos");
    }
}

TEST_F(SettingsViewTest, ALimitBelowTheSizeShowsWhatTheEvictionLeft)
{
    // Three photo folders of 1.2 GB each, last used long ago; the files are sparse, so the cache
    // is that large by its accounting without taking the disk.
    std::shared_ptr<Database> db = test::memoryCatalogue();
    const std::uint64_t epoch = db->resetCacheManifestAndBumpEpoch().value();
    CacheSizeAccounting::adoptEpoch(epoch);
    const CacheMaintenance maintenance(root, db);
    const QDateTime longAgo(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC);
    // Counts down so that each photo is younger than the one before: a1 is dated three days before
    // longAgo, b2 two and c3 one. Eviction by age must therefore take a1 first and leave c3 for
    // last.
    int age = 3;
    for (const char* id : {"a1", "b2", "c3"}) {
        ASSERT_TRUE(QDir().mkpath(root + u'/' + QString::fromLatin1(id)));
        QFile file(root + u'/' + QString::fromLatin1(id) + QStringLiteral("/preview.jpg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(1'200'000'000));
        // Set after the resize, because changing the file's length would renew its modification
        // time.
        ASSERT_TRUE(file.setFileTime(longAgo.addDays(-age--), QFileDevice::FileModificationTime));
        file.close();
        // Recorded last, when the folder has its final size and time.
        maintenance.recordDirectory(QString::fromLatin1(id), epoch);
    }
    auto state = makeState(db);
    auto view = sheet(*state);
    ASSERT_TRUE(measured(*view));
    // 3 x 1.2 GB is 3.6 GB, well under the default limit.
    EXPECT_EQ(view->cacheSizeShown(), "3.6 GB \u00b7 3 photos") << "20 GB leaves everything";

    // 2 GB: the oldest folders go until the cache is below the limit, and the sheet shows what is left.
    choice(*view->cacheLimitMenu(), QStringLiteral("2 GB"))->trigger();
    EXPECT_EQ(view->cacheSizeShown(), "Calculating\u2026");
    ASSERT_TRUE(measured(*view));
    // From 3.6 GB, removing a1 leaves 2.4, still over 2 GB; removing b2 leaves 1.2, and the
    // eviction stops there.
    EXPECT_EQ(view->cacheSizeShown(), "1.2 GB \u00b7 1 photo");
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/c3"))) << "the most recently used stays";

    choice(*view->cacheLimitMenu(), QStringLiteral("50 GB"))->trigger();
    EXPECT_EQ(view->cacheSizeShown(), "Calculating\u2026");
    ASSERT_TRUE(measured(*view));
    EXPECT_EQ(view->cacheSizeShown(), "1.2 GB \u00b7 1 photo") << "a higher limit removes nothing";
}

// The menu can write only its own choices, but the state accepts other numbers, and the sheet has
// to show them without correcting them.
TEST_F(SettingsViewTest, ANegativeStoredLimitShowsAsOffAndAnUnknownOneAsStored)
{
    auto state = makeState();
    auto view = sheet(*state);
    struct Case {
        std::int64_t stored;
        QString button, checked, statusDetail;
    };
    // Zero and below read as "Off", though -5 stays stored as -5. The menu has no entry for 7, so
    // nothing is checked there while the button still names the stored limit.
    const QList<Case> cases{
        {-5, "Off", "Off", "No automatic limit (see below)."},
        {7, "7 GB", {}, "Auto-limit 7 GB."},
        {50, "50 GB", "50 GB", "Auto-limit 50 GB."},
        {0, "Off", "Off", "No automatic limit (see below)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        state->setCacheLimitGB(c.stored);
        EXPECT_EQ(state->cacheLimitGB(), c.stored) << "the sheet rewrites nothing";
        EXPECT_EQ(view->cacheLimitButton()->text(), c.button);
        EXPECT_EQ(checkedChoice(*view->cacheLimitMenu()), c.checked);
        EXPECT_EQ(view->cacheRow()->detail(), c.statusDetail);
        // One comparison covers both directions: the text must be there for limits of zero or less
        // and must be missing for the others.
        EXPECT_EQ(view->cacheFooter()->text().startsWith("No automatic cleanup."), c.stored <= 0);
    }
}

TEST_F(SettingsViewTest, ANewerLimitsMeasurementReplacesAnOlderOne)
{
    auto state = makeState(catalogueWithCache());
    auto view = sheet(*state);
    // Counts how often the sheet announces new figures, starting before the limits change.
    int shown = 0;
    QObject::connect(view.get(), &SettingsView::cacheStatsChanged, view.get(), [&] { ++shown; });
    // Three limits before any measurement can answer: only the last one's figures are shown.
    state->setCacheLimitGB(2);
    state->setCacheLimitGB(10);
    state->setCacheLimitGB(0);
    ASSERT_TRUE(measured(*view));
    // Three new limits, one announcement: clearing figures that are already empty raises no
    // signal, and neither do the runs that a later limit has overtaken.
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(view->cacheRow()->value(), "1.5 MB \u00b7 3 photos");
    EXPECT_EQ(view->cacheRow()->detail(), "No automatic limit (see below).");
}

TEST_F(SettingsViewTest, BytesInTheFileSizeConventionBetweenKilobytesAndGigabytes)
{
    // Units go by thousands. Kilobytes are whole, and a single byte still counts as 1 KB. Rounding
    // can lift a value into the next unit: 999,499 stays 999 KB, but 999,600 would round to 1,000
    // KB and so reads 1 MB; likewise 999,960,000 reads 1 GB. Megabytes have at most one decimal
    // and gigabytes at most two, without trailing zeros. Gigabytes are the largest unit, so
    // 5,000,000,000,000 becomes "5,000 GB".
    const QList<std::pair<std::int64_t, QString>> cases{
        {0, "0 KB"},
        {1, "1 KB"},
        {1'499, "1 KB"},
        {999'499, "999 KB"},
        {999'600, "1 MB"},
        {1'500'000, "1.5 MB"},
        {20'000'000, "20 MB"},
        {999'960'000, "1 GB"},
        {2'250'000'000, "2.25 GB"},
        {5'000'000'000'000, "5,000 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(SettingsView::formatBytes(bytes), text) << bytes;
}

TEST_F(SettingsViewTest, TheBlurSliderAndTheSoftCount)
{
    // Sets score and flag independently, because the count uses the flag only for photos without a
    // score.
    auto scored = [](const char* name, std::optional<double> score, bool blurry) {
        Asset asset = test::photo(QString::fromLatin1(name));
        asset.focusScore = score;
        asset.blurry = blurry;
        return asset;
    };
    const QList<Asset> assets{scored("a", 10, false), scored("b", 50, true), scored("c", std::nullopt, true),
                              scored("d", std::nullopt, false), scored("e", 100, false)};
    // A photo is soft when its score is below the threshold or, without a score, when its flag
    // says so. At 0 only c counts; b has the flag too, but its score decides. At 50, a (10) joins,
    // while b (50) is not below. At 51, b joins, making 3. At 100, e stays out because 100 is not
    // below 100.
    const QList<std::pair<double, int>> thresholds{{0, 1}, {50, 2}, {51, 3}, {100, 3}};
    for (const auto& [threshold, soft] : thresholds)
        EXPECT_EQ(SettingsView::softCount(assets, threshold), soft) << threshold;

    auto state = makeState(nullptr, assets);
    auto view = sheet(*state);
    // First from the state to the widgets; the slider's position is the threshold itself.
    state->setBlurThreshold(50);
    EXPECT_EQ(view->blurSlider()->value(), 50);
    EXPECT_EQ(view->blurReadout()->text(), "50");
    EXPECT_EQ(view->softCountLabel()->text(), "2 of 5 photos currently soft");

    // Now the other way, from the slider to the state, the readout and the count.
    view->blurSlider()->setValue(51); // a drag step
    EXPECT_EQ(state->blurThreshold(), 51);
    EXPECT_EQ(view->blurReadout()->text(), "51");
    EXPECT_EQ(view->softCountLabel()->text(), "3 of 5 photos currently soft");
    EXPECT_TRUE(onDiskAtOnce(QStringLiteral("blurThreshold"), QStringLiteral("51")));
    QTest::keyClick(view->blurSlider(), Qt::Key_Right);
    EXPECT_EQ(state->blurThreshold(), 52) << "steps of one";

    // Uses the same settings file but has no photos, so the count is 0 of 0 whatever the
    // threshold.
    auto empty = makeState();
    auto emptyView = sheet(*empty);
    EXPECT_EQ(emptyView->softCountLabel()->text(), "0 of 0 photos currently soft");
}

TEST_F(SettingsViewTest, TheWheelOverASliderChangesNoSetting)
{
    auto state = makeState();
    auto view = sheet(*state);
    view->show();
    // Both values are remembered instead of written out, so the test does not depend on the
    // defaults.
    const double threshold = state->blurThreshold();
    const double sensitivity = state->peakingSensitivity();
    for (QSlider* slider : {view->blurSlider(), view->peakingSlider()}) {
        const QPointF centre = QRectF(slider->rect()).center();
        // One notch of an ordinary wheel, towards the user: Qt counts eighths of a degree, so 120
        // is 15 degrees.
        QWheelEvent wheel(centre, slider->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider, &wheel);
        // Left to the widgets around it: the desktop's wheel goes on to the sheet's scroll area.
        EXPECT_FALSE(wheel.isAccepted());
    }
    EXPECT_EQ(state->blurThreshold(), threshold);
    EXPECT_EQ(state->peakingSensitivity(), sensitivity);
}

TEST_F(SettingsViewTest, ThePeakingSliderReadsAWholePercentage)
{
    auto state = makeState();
    auto view = sheet(*state);
    // The percentage is rounded to a whole number: 0.333 reads 33%.
    const QList<std::pair<double, QString>> cases{{0.5, "50%"}, {0, "0%"}, {1, "100%"}, {0.333, "33%"}};
    for (const auto& [sensitivity, text] : cases) {
        state->setPeakingSensitivity(sensitivity);
        EXPECT_EQ(view->peakingReadout()->text(), text) << sensitivity;
    }
    // The slider counts in thousandths, so position 250 is a sensitivity of 0.25.
    view->peakingSlider()->setValue(250);
    EXPECT_DOUBLE_EQ(state->peakingSensitivity(), 0.25);
    EXPECT_EQ(view->peakingReadout()->text(), "25%");
    EXPECT_TRUE(onDiskAtOnce(QStringLiteral("peakingSensitivity"), QStringLiteral("0.25")));

    // A screen reader reads and sets the percentage on screen, not the slider's position.
    QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(view->peakingSlider());
    ASSERT_TRUE(slider->valueInterface());
    EXPECT_EQ(slider->role(), QAccessible::Slider);
    EXPECT_EQ(slider->text(QAccessible::Name), "Focus-peaking sensitivity");
    EXPECT_EQ(slider->text(QAccessible::Value), "25%");
    // The slider stands at 250, yet the accessible value is 25 on a scale from 0 to 100, matching
    // the readout.
    EXPECT_DOUBLE_EQ(slider->valueInterface()->currentValue().toDouble(), 25);
    EXPECT_DOUBLE_EQ(slider->valueInterface()->maximumValue().toDouble(), 100);
    EXPECT_DOUBLE_EQ(slider->valueInterface()->minimumValue().toDouble(), 0);
    // Setting goes through the same scale: 50 means 50 percent, a sensitivity of 0.5, not position
    // 50, which would be 0.05.
    slider->valueInterface()->setCurrentValue(50);
    EXPECT_DOUBLE_EQ(state->peakingSensitivity(), 0.5);
    EXPECT_EQ(slider->text(QAccessible::Value), "50%");
    // The blur slider's positions are its readout's figures already.
    QAccessibleInterface* blur = QAccessible::queryAccessibleInterface(view->blurSlider());
    // No conversion is needed here, as one slider step is one unit of the threshold.
    state->setBlurThreshold(42);
    EXPECT_EQ(blur->text(QAccessible::Value), "42");
    EXPECT_DOUBLE_EQ(blur->valueInterface()->currentValue().toDouble(), 42);
}

TEST_F(SettingsViewTest, TheSwitchesWriteTheirSettingsAndKeepersOnlyCollapsesStacks)
{
    auto state = makeState(nullptr, {test::photo(QStringLiteral("a")), test::photo(QStringLiteral("b"))});
    // Two stacks are open beforehand, so that switching keepers only on has something to collapse.
    state->setExpandedBurstIDs({QStringLiteral("burst-1"), QStringLiteral("burst-2")});
    auto view = sheet(*state);
    view->resize(view->size());
    // The sheet is shown so that the switches have their real sizes for the clicks below.
    view->show();
    struct Case {
        SettingsToggle* toggle;
        std::function<bool()> value;
        const char* key;
    };
    const QList<Case> cases{
        {view->keepersToggle(), [&] { return state->keepersOnly(); }, "keepersOnly"},
        {view->peakingToggle(), [&] { return state->peakingDefaultOn(); }, "peakingDefaultOn"},
        {view->histogramToggle(), [&] { return state->histogramDefaultOn(); }, "histogramDefaultOn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_FALSE(c.toggle->isChecked());
        // Four pixels from the left edge, so the label must react to the mouse just as the switch
        // itself does.
        QTest::mouseClick(c.toggle, Qt::LeftButton, {}, QPoint(4, c.toggle->height() / 2)); // on the label
        EXPECT_TRUE(c.value());
        EXPECT_TRUE(c.toggle->isChecked());
        EXPECT_TRUE(onDiskAtOnce(QString::fromLatin1(c.key), QStringLiteral("true")));
    }
    // Emptied by the keepers switch in the first round of the loop.
    EXPECT_TRUE(state->expandedBurstIDs().isEmpty());

    // Changed elsewhere: the switches follow.
    state->setKeepersOnly(false);
    state->setHistogramDefaultOn(false);
    EXPECT_FALSE(view->keepersToggle()->isChecked());
    EXPECT_FALSE(view->histogramToggle()->isChecked());
    // Not changed above, so it must keep its state while the other two follow theirs.
    EXPECT_TRUE(view->peakingToggle()->isChecked());
}

TEST_F(SettingsViewTest, EscapeAndTheCloseButtonCloseThePresentedSheet)
{
    auto state = makeState(test::memoryCatalogue());
    // The root view is given the same shared controller that the test toggles, which is how the
    // toggle brings up the sheet.
    RootView root(*state, SettingsController::shared(), ShortcutHelpController::shared(),
                  ExportController::shared(), nullptr);
    root.resize(1280, 860);
    root.show();

    SettingsController::shared().toggle();
    ASSERT_TRUE(SettingsController::shared().isOpen());
    // Gives the dialog while the sheet is presented and null once it has gone.
    QDialog* dialog = root.sheet(RootView::Sheet::settings);
    ASSERT_TRUE(dialog);
    auto* view = dialog->findChild<SettingsView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(dialog->size(), QSize(440, 620));
    test::grabWidget(*dialog, QStringLiteral("settings-sheet"));
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(SettingsController::shared().isOpen());
    // With Escape the dialog is gone by the time the key event returns, so there is no wait.
    EXPECT_FALSE(root.sheet(RootView::Sheet::settings));

    SettingsController::shared().toggle();
    // Fetched again, because the earlier pointer belongs to the sheet that was closed.
    dialog = root.sheet(RootView::Sheet::settings);
    ASSERT_TRUE(dialog);
    dialog->findChild<SettingsView*>()->closeButton()->click();
    EXPECT_FALSE(SettingsController::shared().isOpen());
    // The button sits inside the dialog it closes, so here the flag is checked at once but the
    // dialog is given time to go.
    EXPECT_TRUE(waitUntil([&] { return !root.sheet(RootView::Sheet::settings); }));

    // Toggling twice returns the flag to where it was.
    SettingsController::shared().toggle();
    SettingsController::shared().toggle();
    EXPECT_FALSE(SettingsController::shared().isOpen());
}

// Opens and closes the sheet with the same key from three places: the workspace, the sheet's first
// control, and the sheet after a click on a slider.
TEST_F(SettingsViewTest, CommaReachesTheToggleWhileTheSheetHasTheKeyboard)
{
    auto state = makeState(test::memoryCatalogue(),
                           {test::photo(QStringLiteral("a")), test::photo(QStringLiteral("b"))});
    RootView root(*state, SettingsController::shared(), ShortcutHelpController::shared(),
                  ExportController::shared(), nullptr);
    root.resize(1280, 860);
    root.show();
    root.activateWindow();
    // Focus checks mean nothing until the window system has made the window active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
    // Declared after the state and the root view, so it is destroyed before both.
    KeyboardMonitor keyboard(*state);
    keyboard.install();

    // From the workspace, "," opens the sheet, named as its title reads; inside it, its first
    // control has the keyboard (so a screen reader names it), and "," closes it again, also after
    // a click on one of its controls.
    root.setFocus(); // the workspace has the keyboard, no control of it
    QTest::keyClick(&root, Qt::Key_Comma);
    ASSERT_TRUE(SettingsController::shared().isOpen());
    QDialog* dialog = root.sheet(RootView::Sheet::settings);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(sheetHasTheKeyboard(*dialog));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog)->text(QAccessible::Name), "Settings");
    auto* view = dialog->findChild<SettingsView*>();
    ASSERT_TRUE(view);
    // The close button comes first in the sheet and so receives the focus when it opens.
    EXPECT_EQ(QApplication::focusWidget(), view->closeButton());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(QApplication::focusWidget())->text(QAccessible::Name),
              "Close (Esc)");
    // Sent to the widget that has the focus, as a real key press would be, so that a control which
    // swallowed the comma would be noticed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Comma);
    EXPECT_FALSE(SettingsController::shared().isOpen());
    EXPECT_FALSE(root.sheet(RootView::Sheet::settings));

    root.activateWindow(); // what the window manager does when the sheet goes
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
    // The key goes where the window system sends it: the view in front holds the keyboard again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() != nullptr; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Comma);
    dialog = root.sheet(RootView::Sheet::settings);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(sheetHasTheKeyboard(*dialog));
    // View and dialog are looked up anew; the pointers from the first opening are no longer valid
    // here.
    view = dialog->findChild<SettingsView*>();
    QSlider* slider = view->blurSlider();
    // Clicks close to the right end, where the threshold must come out above 0.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 2, slider->height() / 2));
    // Shows that the click reached the slider; without it the focus check that follows could pass
    // for the wrong reason.
    EXPECT_GT(state->blurThreshold(), 0);
    // A click must not move the keyboard to the slider, so the comma goes to the same kind of
    // target as before.
    EXPECT_NE(QApplication::focusWidget(), slider);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Comma);
    EXPECT_FALSE(SettingsController::shared().isOpen());
}

} // namespace
} // namespace tarvo
