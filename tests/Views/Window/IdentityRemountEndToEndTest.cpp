// A card put back in under another mount path, end to end from the window in mode auto: the shoot
// was rated on a volume mounted at one path; the program quits, the volume is unmounted and
// mounted again elsewhere, and the shoot is opened there. The user gets the relink offer, its
// confirmation brings every rating to the new paths, and no conflict is journalled. Over a real
// ext4 image without any udev link (once through the same loop device, once through another, so
// the device number changes), and over the fake mount layer's exFAT card whose device number
// changed. A real exFAT card, whose file system keeps no file's identity across a remount, is
// offered nothing: with the by-uuid link udev makes on a desktop its saved ratings stay hidden
// behind the conflict banner and relinking pauses; without one it opens as a new shoot. Put back
// where it was, it keeps its ratings and takes new decisions.

#include "Identity/IdentityTestSupport.h"
#include "Identity/LoopImage.h"
#include "Input/KeyboardMonitor.h"
#include "Views/RootView.h"
#include "Views/TarvoFeedbackOverlay.h"
#include "Views/Window/IdentityEndToEndSupport.h"
#include "Views/Window/WindowTestSupport.h"
#include "support/TestSupport.h"

#include "Folder/OpenErrorCopy.h"
#include "Platform/CanonicalPath.h"
#include "Platform/MountLayer.h"
#include "support/AppStateHarness.h"
#include "support/CatalogueReads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>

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
        database = test::autoCatalogueIn(root);
        ASSERT_TRUE(database);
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

// The system's mount layer, answering for the card's mounts as udev does on a desktop: a by-uuid
// link naming the UUID the card's file system holds, and the file system its device database
// records. Every other answer is the system's.
class UdevLinkedCard final : public MountLayer {
public:
    UdevLinkedCard(QStringList mountPoints, QString uuid)
        : mountPoints_(std::move(mountPoints)), uuid_(std::move(uuid))
    {
    }
    std::expected<QList<VolumeRoots::MountInfoRow>, int> mounts() const override { return system_->mounts(); }
    std::optional<int> mountID(const QByteArray& path) const override { return system_->mountID(path); }
    std::optional<QString> volumeUUID(const VolumeRoots::MountInfoRow& mount) const override
    {
        return isCard(mount) ? std::optional(uuid_) : system_->volumeUUID(mount);
    }
    std::optional<QString> volumeLabel(const VolumeRoots::MountInfoRow& mount) const override
    {
        return system_->volumeLabel(mount);
    }
    std::optional<bool> isRemovable(const VolumeRoots::MountInfoRow& mount) const override
    {
        return isCard(mount) ? std::optional(true) : system_->isRemovable(mount);
    }
    std::optional<QString> deviceFilesystemType(const VolumeRoots::MountInfoRow& mount) const override
    {
        return isCard(mount) ? std::optional(QStringLiteral("exfat")) : system_->deviceFilesystemType(mount);
    }

private:
    bool isCard(const VolumeRoots::MountInfoRow& mount) const
    {
        return mountPoints_.contains(mount.mountPoint);
    }

    std::shared_ptr<const MountLayer> system_ = MountLayer::system();
    QStringList mountPoints_;
    QString uuid_;
};

// A real exFAT card, mounted at one of `mountPoints` (those udev links when `udevLink`), its
// shoot's six photos rated in a first session that has ended. `unavailable` says why the machine
// cannot make one.
class RatedExfatCard {
public:
    void make(const QStringList& mountPoints, bool udevLink, IdentityMode mode, const QString& shootInside)
    {
        ASSERT_TRUE(dir.isValid());
        root = canonicalPath(dir.path());
        image = std::make_unique<test::LoopImage>(root, QStringList{}, test::LoopImage::Filesystem::exfat);
        if (image->unavailable()) {
            unavailable = QStringLiteral("no loop-mounted exFAT here: ") + *image->unavailable();
            return;
        }
        QStringList points;
        for (const QString& point : mountPoints)
            points.append(root + point);
        if (auto refused = image->mount(points.front(), false)) {
            unavailable = QStringLiteral("the machine refuses the loop mount: ") + *refused;
            return;
        }
        catalogue = root + QStringLiteral("/cull.sqlite");
        auto opened = Database::open(catalogue);
        ASSERT_TRUE(opened.has_value());
        database = *opened;
        ASSERT_TRUE(database->setIdentityMode(mode));
        IdentityLocatorProvider::Options options;
        if (udevLink)
            options.mounts = std::make_shared<UdevLinkedCard>(points, image->blkidUUID());
        else
            options.mounts = MountLayer::system();
        services = test::identityEndToEndServices(options);

        shoot = points.front() + shootInside;
        ASSERT_TRUE(QDir().mkpath(shoot));
        for (int i = 1; i <= 6; ++i)
            ASSERT_TRUE(test::writePattern(photo(shoot, i), 8192, char('a' + i)));
        {
            auto state = launch();
            state->open(shoot);
            ASSERT_TRUE(waitUntil([&] { return test::identitySettled(*state, 6); }, waitMs));
            ASSERT_TRUE(test::rateEveryPhoto(*state, *database, 6, waitMs));
        }
        QThreadPool::globalInstance()->waitForDone(); // the closed window's workers let go of the card
    }

    // Out of the reader and in again at `mountPoint`, through another loop device with `newDevice`.
    void putIn(const QString& mountPoint, bool newDevice)
    {
        ASSERT_EQ(image->unmount(), std::nullopt);
        ASSERT_EQ(image->mount(root + mountPoint, newDevice), std::nullopt);
    }

    // The kernel's exFAT driver numbers the files afresh at each mount; exfat-fuse numbers them in
    // the order they are first looked at, so here they are looked at in the reverse of the order
    // they were written in, and no photo gets back the number it had.
    static void lookAtInReverse(const QString& folder)
    {
        for (int i = 6; i >= 1; --i)
            ASSERT_TRUE(QFileInfo::exists(photo(folder, i)));
    }

    std::unique_ptr<AppState> launch()
    {
        return test::AppStateHarness::make(monitor, {.database = database, .services = services});
    }

    static QString photo(const QString& folder, int i)
    {
        return folder + QStringLiteral("/DSC_%1.NEF").arg(i, 4, 10, QLatin1Char('0'));
    }

    // How many photos on screen show the rating the first session gave them.
    static qsizetype ratingsShown(const AppState& state)
    {
        return std::ranges::count_if(state.assets(), [](const Asset& asset) {
            return asset.rating != 0 && asset.rating == asset.filename.mid(4, 4).toInt() % 5 + 1;
        });
    }

    QTemporaryDir dir;
    QString root, catalogue, shoot;
    std::unique_ptr<test::LoopImage> image;
    std::shared_ptr<Database> database;
    FolderSession::Services services;
    InteractionMonitor monitor;
    std::optional<QString> unavailable;
};

// A real exFAT card rated in one folder, then, while the program is closed, mounted again at
// another path, or its folder moved, or put back where it was: its file system keeps no file's
// identity across a remount, so the decisions never follow and nothing is offered. With udev's
// by-uuid link, as on a desktop, the folder moved or mounted elsewhere opens under the conflict
// banner, its saved ratings hidden and relinking paused until the identity checks are reset;
// without a link it opens as a new shoot without decisions. Put back at its path it shows them,
// with no conflict.
TEST(IdentityRemountOfAnExfatCard, TheDecisionsStayWithThePathTheyWereMadeAt)
{
    enum class Change { mountedElsewhere, folderMoved, putBack };
    enum class Outcome { conflictHidingTheRatings, newShoot, withTheRatings };
    struct Case {
        const char* name;
        Change change;
        bool udevLink;
        bool newDevice;
        Outcome outcome;
    };
    for (const Case& c :
         {Case{"mounted elsewhere, with a by-uuid link", Change::mountedElsewhere, true, true,
               Outcome::conflictHidingTheRatings},
          Case{"mounted elsewhere, without a udev link", Change::mountedElsewhere, false, true,
               Outcome::newShoot},
          Case{"folder moved, with a by-uuid link", Change::folderMoved, true, false,
               Outcome::conflictHidingTheRatings},
          Case{"folder moved, without a udev link", Change::folderMoved, false, false, Outcome::newShoot},
          Case{"put back", Change::putBack, true, false, Outcome::withTheRatings}}) {
        SCOPED_TRACE(c.name);
        RatedExfatCard card;
        card.make({QStringLiteral("/media/A"), QStringLiteral("/media/B")}, c.udevLink,
                  IdentityMode::automatic, QStringLiteral("/DCIM"));
        if (card.unavailable)
            GTEST_SKIP() << qPrintable(*card.unavailable);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const QString before = card.shoot;
        const QString after = c.change == Change::mountedElsewhere
                                  ? card.root + QStringLiteral("/media/B/DCIM")
                              : c.change == Change::folderMoved ? before + QStringLiteral(" 2")
                                                                : before;
        card.putIn(c.change == Change::mountedElsewhere ? QStringLiteral("/media/B")
                                                        : QStringLiteral("/media/A"),
                   c.newDevice);
        if (c.change == Change::folderMoved) {
            ASSERT_TRUE(QDir().rename(before, after));
        }
        RatedExfatCard::lookAtInReverse(after);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());

        auto state = card.launch();
        auto shown = test::shownRootView(*state);
        RootView& window = *shown;
        state->open(after);
        ASSERT_TRUE(waitUntil([&] { return test::identitySettled(*state, 6); }, waitMs));
        EXPECT_FALSE(state->relinkOffer());
        const bool withRatings = c.outcome == Outcome::withTheRatings;
        EXPECT_EQ(RatedExfatCard::ratingsShown(*state), withRatings ? 6 : 0);
        const bool conflict = c.outcome == Outcome::conflictHidingTheRatings;
        EXPECT_EQ(window.banner().kind,
                  conflict ? RootBannerChoice::Kind::openError : RootBannerChoice::Kind::none)
            << qPrintable(window.banner().text);
        if (conflict) {
            EXPECT_EQ(state->openError(), OpenErrorCopy::identityConflict(QFileInfo(after).fileName()));
        }
        EXPECT_EQ(state->ratingsMergeFailed(), conflict) << "whether decisions are paused";
        EXPECT_EQ(card.database->identityCircuitBreakerOpen(), conflict) << "whether relinking is paused";
        shown.reset();
        state.reset();
        QThreadPool::globalInstance()->waitForDone(); // before the card is unmounted
    }
}

// A real exFAT card taken out and put back at the path it had, in the modes that look at identity:
// whether the reader enumerates anew (another device number) or not, with or without udev's
// by-uuid link, and whatever inode numbers the driver hands out this time, the folder opens with
// its saved ratings and no conflict, and a decision made there reaches the catalogue, as a second
// connection reads it.
TEST(IdentityRemountOfAnExfatCard, PutBackWhereItWasItKeepsItsRatingsAndTakesNewDecisions)
{
    struct Case {
        const char* name;
        IdentityMode mode;
        bool udevLink;
        bool newDevice;
    };
    for (const Case& c :
         {Case{"auto, by-uuid link, the same device", IdentityMode::automatic, true, false},
          Case{"auto, by-uuid link, another device", IdentityMode::automatic, true, true},
          Case{"auto, no udev link, another device", IdentityMode::automatic, false, true},
          Case{"shadow, by-uuid link, another device", IdentityMode::shadow, true, true},
          Case{"shadow, no udev link, the same device", IdentityMode::shadow, false, false}}) {
        SCOPED_TRACE(c.name);
        RatedExfatCard card;
        card.make({QStringLiteral("/media/CARD")}, c.udevLink, c.mode, QStringLiteral("/DCIM"));
        if (card.unavailable)
            GTEST_SKIP() << qPrintable(*card.unavailable);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        card.putIn(QStringLiteral("/media/CARD"), c.newDevice);
        RatedExfatCard::lookAtInReverse(card.shoot);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());

        auto state = card.launch();
        state->setAutoAdvance(false);
        auto shown = test::shownRootView(*state);
        RootView& window = *shown;
        KeyboardMonitor keys(*state);
        keys.install();
        state->open(card.shoot);
        ASSERT_TRUE(waitUntil([&] { return test::identitySettled(*state, 6); }, waitMs));
        EXPECT_EQ(window.banner().kind, RootBannerChoice::Kind::none)
            << qPrintable(window.banner().text) << "\n"
            << qPrintable(journalKinds(*card.database).join(u' '));
        EXPECT_FALSE(state->ratingsMergeFailed());
        EXPECT_FALSE(card.database->identityCircuitBreakerOpen().value_or(true));
        EXPECT_FALSE(state->relinkOffer());
        EXPECT_EQ(RatedExfatCard::ratingsShown(*state), 6);

        // The photo on screen gets another rating from the keyboard, and it is saved.
        ASSERT_TRUE(state->selected());
        const QString id = state->selected()->id;
        const int rating = state->selected()->rating % 5 + 1;
        const QByteArray read = "SELECT rating FROM assets WHERE id = '" + id.toUtf8() + "';";
        const QKeyEvent key(QEvent::KeyPress, Qt::Key_0 + rating, Qt::NoModifier, QString::number(rating));
        EXPECT_TRUE(keys.handle(key));
        auto* overlay = qobject_cast<TarvoFeedbackOverlay*>(window.layer(RootView::Layer::cullFeedback));
        ASSERT_TRUE(overlay);
        EXPECT_TRUE(waitUntil([&] { return test::catalogueNumber(card.catalogue, read) == rating; }, waitMs))
            << "refused: "
            << qPrintable(overlay->current() ? overlay->current()->refusal.value_or(QStringLiteral("(none)"))
                                             : QStringLiteral("(nothing said)"));
        shown.reset();
        state.reset();
        QThreadPool::globalInstance()->waitForDone(); // before the card is unmounted
    }
}

} // namespace
} // namespace tarvo
