/*
 * Drives the cache menu's clear and orphan dialogues against real files under a fresh store root,
 * with a recorder standing in for the message boxes. Each dialogue returns a future: a test queues
 * the answers, starts the dialogue, waits for it to finish, then compares the recorded alerts with
 * the expected texts and looks at what is left on disk. The alert builders, the size formatting
 * and the menu's entries are checked directly, without running a dialogue.
 */
#include "Views/CacheMenu.h"
#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/CacheTestSupport.h"
#include "Store/Database.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <deque>

namespace tarvo {
namespace {

using test::waitUntil;

struct Shown {
    QString kind; // "info" or "confirm"
    QString title;
    QString message;
    QString confirmTitle;
    // Compares all four fields, so a whole run of alerts can be checked in one assertion, order
    // and button text included.
    bool operator==(const Shown&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Shown.
void PrintTo(const Shown& shown, std::ostream* out)
{
    *out << shown.kind.toStdString() << " \"" << shown.title.toStdString() << "\" \""
         << shown.message.toStdString() << "\"";
}

class RecordingAlerts final : public CacheAlerts {
public:
    void info(const QString& title, const QString& message) override
    {
        shown.push_back({"info", title, message, {}});
    }
    bool confirm(const QString& title, const QString& message, const QString& confirmTitle) override
    {
        shown.push_back({"confirm", title, message, confirmTitle});
        // With no answer queued the confirmation is declined, so a dialogue a test did not script
        // for deletes nothing.
        const bool answer = answers.empty() ? false : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return answer;
    }
    std::vector<Shown> shown;
    std::deque<bool> answers;
};

class CacheMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        root = test::freshStoreRoot();
    }
    // The accounting's database is static and would otherwise carry over from one test to the
    // next.
    void TearDown() override { CacheSizeAccounting::setDatabase(nullptr); }

    // Three asset folders of 500,000 bytes each, recorded in a valid manifest.
    std::unique_ptr<AppState> stateWithCache()
    {
        std::shared_ptr<Database> db = test::memoryCatalogue();
        auto state = test::AppStateHarness::make(monitor, {.database = db});
        // The same epoch is adopted by the accounting and passed to each recordDirectory call
        // below, so both refer to one manifest generation.
        const std::uint64_t epoch = db->resetCacheManifestAndBumpEpoch().value();
        CacheSizeAccounting::adoptEpoch(epoch);
        const CacheMaintenance maintenance(root, db);
        // Three folders of 500,000 bytes make 1,500,000, the "1.5 MB" and "3 photos" the clear
        // confirmation is expected to quote.
        for (const char* id : {"a1", "b2", "c3"}) {
            test::writeAssetFile(root, QString::fromLatin1(id), QStringLiteral("preview.jpg"), 500'000);
            maintenance.recordDirectory(QString::fromLatin1(id), epoch);
        }
        return state;
    }
    // The assertion returns from this helper only: after a timeout the failure is recorded and the
    // calling test carries on.
    static void finish(QFuture<void> dialogue)
    {
        ASSERT_TRUE(waitUntil([&] { return dialogue.isFinished(); }, 20000));
    }

    QString root;
    // Every state is made with this monitor; as a fixture member it outlives the states the test
    // bodies hold.
    InteractionMonitor monitor;
};

TEST_F(CacheMenuTest, AlertsCarryTheirTextsAndButtons)
{
    std::unique_ptr<QMessageBox> info = makeCacheInfoAlert("Cache cleared", "Freed 1.5 MB.", nullptr);
    EXPECT_EQ(info->icon(), QMessageBox::Information);
    EXPECT_EQ(info->text(), "Cache cleared");
    EXPECT_EQ(info->informativeText(), "Freed 1.5 MB.");
    ASSERT_EQ(info->buttons().size(), 1);
    EXPECT_EQ(info->buttons().front()->text(), "OK");

    std::unique_ptr<QMessageBox> confirm =
        makeCacheConfirmAlert("Clear the entire derivative cache?", "Deletes", "Clear", nullptr);
    EXPECT_EQ(confirm->icon(), QMessageBox::Warning);
    const QList<QAbstractButton*> buttons = confirm->buttons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), "Clear");
    EXPECT_EQ(buttons[1]->text(), "Cancel");

    // Sizes use decimal units: 21,474,836,480 bytes is 20 times 1024 cubed, yet reads 21.5 GB
    // because it is divided by 1000 cubed.
    EXPECT_EQ(formattedCacheBytes(1'500'000), "1.5 MB");
    EXPECT_EQ(formattedCacheBytes(21'474'836'480), "21.5 GB");
}

TEST_F(CacheMenuTest, TheMenuOffersItsTwoCommands)
{
    auto state = test::AppStateHarness::make(monitor, {.withCatalogue = false});
    // The menu gets no parent, so the unique_ptr is its owner.
    std::unique_ptr<QMenu> menu(cacheMenu(*state, nullptr, std::make_shared<RecordingAlerts>()));
    EXPECT_EQ(menu->title(), "Cache");
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Remove Orphaned Derivatives\u2026"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Clear Derivative Cache\u2026"));
}

TEST_F(CacheMenuTest, ClearingConfirmsWithDecimalSizesAndCancellingTouchesNothing)
{
    auto state = stateWithCache();
    auto alerts = std::make_shared<RecordingAlerts>();
    const Shown confirmation{
        "confirm", "Clear the entire derivative cache?",
        QStringLiteral("Deletes 1.5 MB of thumbnails and previews for 3 photos. They rebuild "
                       "from the RAW on demand \u2014 your ratings and picks are not affected."),
        "Clear"};

    alerts->answers = {false};
    finish(runClearDialogue(*state, alerts));
    // Comparing the whole list also proves that no result alert follows a cancelled confirmation.
    EXPECT_EQ(alerts->shown, std::vector<Shown>{confirmation});
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/a1/preview.jpg")));

    alerts->shown.clear();
    alerts->answers = {true};
    finish(runClearDialogue(*state, alerts));
    EXPECT_EQ(alerts->shown,
              (std::vector<Shown>{confirmation, {"info", "Cache cleared", "Freed 1.5 MB.", {}}}));
    // The asset's folder itself has to go, not just the preview inside it.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/a1")));

    // Right after a clear the figures may still be settling: the dialogue then says so first,
    // and when the rebuild it waited for still leaves them unknown it ends quietly, so that the
    // next choice of the command shows the exact figures.
    const Shown settling = Shown{"info",
                                 "Cache size is being calculated",
                                 "The cache index is being rebuilt in the background. The clear "
                                 "dialog will open with exact sizes as soon as it finishes.",
                                 {}};
    // The queue is empty by now, so an unexpected confirmation would be declined and fail the
    // check after the loop. A run that shows the settling notice alone is repeated, up to five
    // times; one that shows anything more, or something else, ends the loop.
    for (int attempt = 0; attempt < 5; ++attempt) {
        alerts->shown.clear();
        finish(runClearDialogue(*state, alerts));
        ASSERT_FALSE(alerts->shown.empty());
        if (alerts->shown != std::vector<Shown>{settling})
            break;
    }
    EXPECT_EQ(alerts->shown.back(),
              (Shown{"info", "Cache is empty", "There are no cached derivatives to clear.", {}}));
    // Two alerts are accepted only as the settling notice followed by the empty-cache one.
    if (alerts->shown.size() == 2) {
        EXPECT_EQ(alerts->shown.front(), settling);
    }
}

TEST_F(CacheMenuTest, OrphanDialogue)
{
    auto withoutCatalogue = test::AppStateHarness::make(monitor, {.withCatalogue = false});
    auto alerts = std::make_shared<RecordingAlerts>();
    finish(runOrphanDialogue(*withoutCatalogue, alerts));
    EXPECT_EQ(alerts->shown,
              (std::vector<Shown>{{"info",
                                   "No orphaned derivatives",
                                   "Every cached photo still has its RAW. Photos on drives that are "
                                   "currently unplugged were skipped.",
                                   {}}}));

    // One catalogue photo whose file is gone: its folder is offered, and cancelling keeps it.
    std::shared_ptr<Database> db = test::memoryCatalogue();
    Asset gone;
    gone.url = QStringLiteral("/nonexistent/shoot/gone.nef");
    // The id is derived from the path, so url must be set first. The same id names the cache
    // folder written below, which ties that folder to this photo.
    gone.id = IdentityCatalogID::pathIdentifier(gone.url);
    gone.filename = QStringLiteral("gone.nef");
    gone.ext = QStringLiteral(".nef");
    ASSERT_TRUE(db->upsert({gone}));
    test::writeAssetFile(root, gone.id, QStringLiteral("thumb.jpg"), 2'000);
    auto state = test::AppStateHarness::make(monitor, {.database = db});
    alerts->shown.clear();
    // One answer for each of the two runs: the first takes false and cancels, the second takes the
    // remaining true.
    alerts->answers = {false, true};
    finish(runOrphanDialogue(*state, alerts));
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].title, "Remove 1 orphaned derivative?");
    // Either rendering of 2,000 bytes is accepted, with or without the decimal.
    EXPECT_TRUE(alerts->shown[0].message.startsWith("Frees 2 kB.") ||
                alerts->shown[0].message.startsWith("Frees 2.0 kB."))
        << alerts->shown[0].message.toStdString();
    EXPECT_TRUE(QFileInfo::exists(root + u'/' + gone.id));

    alerts->shown.clear();
    finish(runOrphanDialogue(*state, alerts));
    // The confirmation comes first and the result second, hence index 1 below.
    ASSERT_EQ(alerts->shown.size(), 2u);
    EXPECT_EQ(alerts->shown[1].title, "Removed 1 derivative");
    EXPECT_FALSE(QFileInfo::exists(root + u'/' + gone.id));
}

} // namespace
} // namespace tarvo
