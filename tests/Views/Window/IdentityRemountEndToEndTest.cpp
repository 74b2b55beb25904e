// A card put back in under another mount path, end to end from the window in mode auto: the shoot
// was rated on a volume mounted at one path; the program quits, the volume is unmounted and
// mounted again elsewhere, and the shoot is opened there. The user gets the relink offer, its
// confirmation brings every rating to the new paths, and no conflict is journalled. Over a real
// ext4 image without any udev link (once through the same loop device, once through another, so
// the device number changes), and over the fake mount layer's exFAT card whose device number
// changed.

#include "Identity/IdentityTestSupport.h"
#include "Identity/LoopImage.h"
#include "Views/RootView.h"
#include "Views/Window/IdentityEndToEndSupport.h"
#include "Views/Window/WindowTestSupport.h"
#include "support/TestSupport.h"

#include "Platform/CanonicalPath.h"
#include "support/AppStateHarness.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::waitUntil;

constexpr int waitMs = 60'000; // scans, second looks and reconciles under sanitizers on a loaded machine

enum class Card { ext4SameDevice, ext4NewDevice, fakeExfat };

std::string cardName(const ::testing::TestParamInfo<Card>& info)
{
    switch (info.param) {
    case Card::ext4SameDevice:
        return "Ext4ThroughTheSameLoopDevice";
    case Card::ext4NewDevice:
        return "Ext4ThroughAnotherLoopDevice";
    case Card::fakeExfat:
        return "FakeExfatWithANewDeviceNumber";
    }
    return "Unknown";
}

// (path or last known path, location state, rating) of every catalogue row, by identifier.
struct Row {
    QString path;
    QString state;
    std::int64_t rating = 0;
};

QHash<QString, Row> catalogueRows(Database& database)
{
    QHash<QString, Row> rows;
    auto statement = database.prepare("SELECT id, last_known_path, location_state, rating FROM assets;");
    EXPECT_TRUE(statement.has_value());
    while (statement && statement->step() == SQLITE_ROW)
        rows.insert(Database::columnText(*statement, 0).value_or(QString()),
                    {Database::columnText(*statement, 1).value_or(QString()),
                     Database::columnText(*statement, 2).value_or(QString()),
                     Database::columnInt(*statement, 3).value_or(-1)});
    return rows;
}

QStringList journalKinds(Database& database)
{
    QStringList kinds;
    for (const IdentityRelinkJournalRecord& record :
         database.identityRelinkJournal().value_or(QList<IdentityRelinkJournalRecord>()))
        kinds.append(record.kind);
    return kinds;
}

class IdentityRemountEndToEnd : public ::testing::TestWithParam<Card> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = canonicalPath(dir.path());
        auto opened = Database::open(root + QStringLiteral("/cull.sqlite"));
        ASSERT_TRUE(opened.has_value());
        database = *opened;
        ASSERT_TRUE(database->setIdentityMode(IdentityMode::automatic));
        mountA = root + QStringLiteral("/media/A");
        mountB = root + QStringLiteral("/media/B");
        ASSERT_TRUE(QDir().mkpath(mountA));
        if (GetParam() == Card::fakeExfat) {
            fake = std::make_shared<test::FakeMountLayer>();
            fake->add(exfatCard(mountA));
            options.mounts = fake;
        } else {
            image = std::make_unique<test::LoopImage>(root);
            if (image->unavailable())
                GTEST_SKIP() << "no loop-mounted ext4 here: " << qPrintable(*image->unavailable());
            if (auto refused = image->mount(mountA, false))
                GTEST_SKIP() << "the machine refuses the loop mount: " << qPrintable(*refused);
            options.mounts = MountLayer::system(); // no udev link: the kernel gives the UUID
        }
        services = test::identityEndToEndServices(options);
    }

    void TearDown() override
    {
        // The workers of the closed window still reading the volume end before it is unmounted.
        QThreadPool::globalInstance()->waitForDone();
    }

    static test::FakeMountLayer::Volume exfatCard(const QString& mountPoint)
    {
        return {mountPoint,
                QStringLiteral("exfat"),
                QStringLiteral("/dev/sdb1"),
                QStringLiteral("EBA4-BD99"),
                QStringLiteral("NIKON"),
                true};
    }

    // The volume leaves A and comes back at B.
    void remount()
    {
        if (GetParam() != Card::fakeExfat) {
            QThreadPool::globalInstance()->waitForDone(); // the closed window's workers let go of it
            ASSERT_EQ(image->unmount(), std::nullopt);
            ASSERT_EQ(image->mount(mountB, GetParam() == Card::ext4NewDevice), std::nullopt);
            return;
        }
        // The same files (the same inodes) now show at B, and the card got another device number:
        // the evidence stored in the first session carries the old one.
        ASSERT_TRUE(QDir().rename(mountA, mountB));
        ASSERT_TRUE(QDir().mkpath(mountA)); // the old mount point stays behind, empty
        fake->remove(mountA);
        fake->add(exfatCard(mountB));
        ASSERT_TRUE(database->exec("UPDATE asset_locators SET payload = CAST(x'0700000001000000' || "
                                   "substr(payload, 9) AS BLOB) WHERE kind = 'stat.target.v1';"));
    }

    std::unique_ptr<AppState> launch()
    {
        return test::AppStateHarness::make(monitor, {.database = database, .services = services});
    }
    static bool settled(const AppState& state, qsizetype count)
    {
        return test::identitySettled(state, count);
    }

    QTemporaryDir dir;
    QString root, mountA, mountB;
    std::unique_ptr<test::LoopImage> image;
    std::shared_ptr<test::FakeMountLayer> fake;
    std::shared_ptr<Database> database;
    IdentityLocatorProvider::Options options;
    FolderSession::Services services;
    InteractionMonitor monitor;
};

TEST_P(IdentityRemountEndToEnd, ACardMountedAgainElsewhereIsOfferedAndItsRatingsFollow)
{
    const QString before = mountA + QStringLiteral("/DCIM");
    const QString after = mountB + QStringLiteral("/DCIM");
    ASSERT_TRUE(QDir().mkpath(before));
    for (int i = 1; i <= 6; ++i)
        ASSERT_TRUE(test::writePattern(before + QStringLiteral("/DSC_%1.NEF").arg(i, 4, 10, QLatin1Char('0')),
                                       8192, char('a' + i)));

    // Rate every photo, then quit.
    {
        auto state = launch();
        state->open(before);
        ASSERT_TRUE(waitUntil([&] { return settled(*state, 6); }, waitMs));
        ASSERT_TRUE(test::rateEveryPhoto(*state, *database, 6, waitMs));
    }
    const QHash<QString, Row> rated = catalogueRows(*database);
    remount();

    auto state = launch();
    RootView window(*state, SettingsController::shared(), ShortcutHelpController::shared(),
                    ExportController::shared(), nullptr);
    window.resize(1280, 860);
    window.show();
    state->open(after);
    ASSERT_TRUE(waitUntil([&] { return settled(*state, 6); }, waitMs));
    ASSERT_TRUE(state->relinkOffer()) << qPrintable(journalKinds(*database).join(u' ')) << " / "
                                      << qPrintable(state->openError().value_or(QString()));
    EXPECT_EQ(state->relinkOffer()->sourceRoot, before);
    EXPECT_EQ(state->relinkOffer()->destinationRoot, after);
    EXPECT_EQ(state->relinkOffer()->moves.size(), 6);
    EXPECT_FALSE(*database->identityCircuitBreakerOpen());

    // Confirmed through the banner: every rating follows its file to the new path.
    ASSERT_EQ(window.banner().kind, RootBannerChoice::Kind::relinkOffer);
    QPushButton* relink = test::bannerButton(window, QStringLiteral("Relink"));
    ASSERT_TRUE(relink);
    relink->click();
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!settled(*state, 6) || state->relinkOffer() || state->ratingsMergeFailed())
                return false;
            return std::ranges::all_of(state->assets(), [&](const Asset& asset) {
                return rated.contains(asset.id) && asset.rating == rated.value(asset.id).rating;
            });
        },
        waitMs))
        << qPrintable(journalKinds(*database).join(u' '));

    const QHash<QString, Row> now = catalogueRows(*database);
    ASSERT_EQ(now.size(), 6);
    for (auto row = now.cbegin(); row != now.cend(); ++row) {
        SCOPED_TRACE(row->path.toStdString());
        ASSERT_TRUE(rated.contains(row.key()));
        EXPECT_EQ(row->rating, rated.value(row.key()).rating);
        EXPECT_EQ(row->state, QStringLiteral("active"));
        EXPECT_EQ(row->path, after + rated.value(row.key()).path.mid(before.size()));
    }
    EXPECT_FALSE(journalKinds(*database).contains(QStringLiteral("conflict")))
        << qPrintable(journalKinds(*database).join(u' '));
    EXPECT_FALSE(*database->identityCircuitBreakerOpen());
}

INSTANTIATE_TEST_SUITE_P(Cards, IdentityRemountEndToEnd,
                         ::testing::Values(Card::ext4SameDevice, Card::ext4NewDevice, Card::fakeExfat),
                         cardName);

} // namespace
} // namespace tarvo
