// The relink sheet's refusals and the ways out they name, end to end in mode auto from the window.
// A file whose new photo has a decision of its own is refused with the decision that waits for it
// and the way back, and going that way brings the decision back. On a volume where a scan cannot
// prove a file gone (the system gives no UUID for it), a photo renamed or sorted into another
// folder keeps its decision on its missing tile, nothing counts it, and the sheet says why it finds
// nothing and what to do; putting the file back is such a way, and a photo moved out of the shoot
// and put back at its own path has its decision all along.

#include "Identity/IdentityTestSupport.h"
#include "Platform/CanonicalPath.h"
#include "State/RelinkMissingController.h"
#include "Views/RelinkMissingView.h"
#include "Views/RootView.h"
#include "Views/Window/IdentityEndToEndSupport.h"
#include "Views/Window/WindowTestSupport.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::waitUntil;

constexpr int waitMs = 60'000; // scans and reconciles under sanitizers on a loaded machine

class IdentityRelinkRefusals : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = canonicalPath(dir.path());
        database = test::autoCatalogueIn(root);
        ASSERT_TRUE(database);
        useMounts(layer); // the fake layer's root volume: ext4 with a UUID
        shoot = root + QStringLiteral("/Shoot");
        ASSERT_TRUE(QDir().mkpath(shoot + QStringLiteral("/100")));
        ASSERT_TRUE(QDir().mkpath(shoot + QStringLiteral("/keepers")));
    }
    void TearDown() override
    {
        RelinkMissingController::shared().setIsOpen(false);
        QThreadPool::globalInstance()->waitForDone();
    }

    void useMounts(std::shared_ptr<const MountLayer> mounts)
    {
        options.mounts = std::move(mounts);
        services = test::identityEndToEndServices(options);
    }
    std::unique_ptr<AppState> launch()
    {
        return test::AppStateHarness::make(monitor, {.database = database, .services = services});
    }
    QString at(const char* relative) const { return shoot + u'/' + QString::fromUtf8(relative); }

    // The photo the window shows for `path`.
    static std::optional<Asset> shown(const AppState& state, const QString& path)
    {
        for (const Asset& asset : state.assets())
            if (asset.url == path)
                return asset;
        return std::nullopt;
    }
    // The catalogue's active photo at `path`.
    std::optional<Asset> catalogued(const QString& path) const
    {
        const auto found = database->loadByPaths({path});
        if (!found || !found->contains(path))
            return std::nullopt;
        return found->value(path);
    }
    bool cataloguedWith(const QString& path, std::int64_t rating, Pick pick) const
    {
        const std::optional<Asset> photo = catalogued(path);
        return photo && photo->rating == rating && photo->pick == pick;
    }

    QTemporaryDir dir;
    QString root;
    QString shoot;
    std::shared_ptr<Database> database;
    std::shared_ptr<test::FakeMountLayer> layer = std::make_shared<test::FakeMountLayer>();
    IdentityLocatorProvider::Options options;
    FolderSession::Services services;
    InteractionMonitor monitor;
};

// A picked five-star photo sorted into "keepers" while the program was closed comes in there as a
// new photo, which the photographer rates before relinking. The sheet refuses the file, names the
// decision that waits and the way back; cleared, reopened and relinked, the photo has it again.
TEST_F(IdentityRelinkRefusals, ARefusedFileNamesTheDecisionThatWaitsAndTheWayBackBringsItBack)
{
    ASSERT_TRUE(test::writePattern(at("100/DSC_0001.NEF"), 8192, 'a'));
    ASSERT_TRUE(test::writePattern(at("100/DSC_0002.NEF"), 8192, 'b'));
    {
        auto state = launch();
        state->open(shoot);
        ASSERT_TRUE(waitUntil([&] { return test::identitySettled(*state, 2); }, waitMs));
        const QString id = shown(*state, at("100/DSC_0001.NEF")).value_or(Asset{}).id;
        state->culling().setRating(5, id, false);
        state->culling().setPick(Pick::pick, id, false);
        ASSERT_TRUE(waitUntil([&] { return cataloguedWith(at("100/DSC_0001.NEF"), 5, Pick::pick); }, waitMs));
    }
    const QString sorted = at("keepers/DSC_0001.NEF");
    ASSERT_TRUE(QFile::rename(at("100/DSC_0001.NEF"), sorted));

    auto state = launch();
    const auto window = test::shownRootView(*state);
    state->open(shoot);
    ASSERT_TRUE(waitUntil(
        [&] { return test::identitySettled(*state, 2) && state->missingPhotoDecisions() == 1; }, waitMs));
    const QString newPhoto = shown(*state, sorted).value_or(Asset{}).id;
    ASSERT_FALSE(newPhoto.isEmpty());
    state->culling().setRating(1, newPhoto, false);
    ASSERT_TRUE(waitUntil([&] { return cataloguedWith(sorted, 1, Pick::none); }, waitMs));

    RelinkMissingView* view = test::relinkSheet(*window, sorted);
    ASSERT_TRUE(view);
    ASSERT_TRUE(test::inspectInSheet(*state, *view, waitMs));
    EXPECT_FALSE(view->relinkButton()->isEnabled());
    ASSERT_TRUE(view->errorBlock()->isVisible());
    EXPECT_EQ(view->errorLabel()->text(),
              QStringLiteral("This file is already in the library as a photo with a rating, flag or label "
                             "of its own. A relink would replace them, so it is not offered. The missing "
                             "photo\u2019s decision (\u2605\u2605\u2605\u2605\u2605, picked) waits for this "
                             "file. To bring it back, clear this photo\u2019s rating, flag and label "
                             "(Shift+0), open the folder again, then relink this file."));

    // The way back as the sheet tells it. Cleared only, the photo's edits could still be undone.
    state->culling().clearCulling(newPhoto);
    ASSERT_TRUE(waitUntil([&] { return cataloguedWith(sorted, 0, Pick::none); }, waitMs));
    ASSERT_TRUE(test::inspectInSheet(*state, *view, waitMs));
    EXPECT_TRUE(
        state->inactiveRelinkError().value_or(QString()).contains(u"Open the folder again, then relink."))
        << qPrintable(state->inactiveRelinkError().value_or(QString()));
    view->cancelButton()->click();
    state->open(shoot);
    ASSERT_TRUE(waitUntil(
        [&] { return test::identitySettled(*state, 2) && state->missingPhotoDecisions() == 1; }, waitMs));
    view = test::relinkSheet(*window, sorted);
    ASSERT_TRUE(view);
    ASSERT_TRUE(test::inspectInSheet(*state, *view, waitMs));
    EXPECT_EQ(state->inactiveRelinkError(), std::nullopt);
    ASSERT_TRUE(test::relinkInSheet(*state, *view, waitMs));
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::optional<Asset> back = shown(*state, sorted);
            return test::identitySettled(*state, 2) && back && back->rating == 5 && back->pick == Pick::pick;
        },
        waitMs));
    EXPECT_TRUE(cataloguedWith(sorted, 5, Pick::pick));
    EXPECT_EQ(state->missingPhotoDecisions(), 0);
}

// Three rated photos, then, while the program is closed, one renamed where it stands and one
// sorted into "keepers", on a volume whose UUID the system does not give.
class OnAVolumeWithoutIdentity : public IdentityRelinkRefusals {
protected:
    void renameAndSortWhileClosed()
    {
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(
                test::writePattern(at("100/") + QStringLiteral("DSC_%1.NEF").arg(i, 4, 10, QLatin1Char('0')),
                                   8192, char('a' + i)));
        {
            auto state = launch();
            state->open(shoot);
            ASSERT_TRUE(waitUntil([&] { return test::identitySettled(*state, 3); }, waitMs));
            ASSERT_TRUE(test::rateEveryPhoto(*state, *database, 3, waitMs)); // DSC_0001 two stars, 0002 three
        }
        ASSERT_TRUE(QFile::rename(at("100/DSC_0001.NEF"), at("keepers/DSC_0001.NEF")));
        ASSERT_TRUE(QFile::rename(at("100/DSC_0002.NEF"), at("100/Ceremony.NEF")));
    }

    // Each file came in as a new photo without decisions, the photos it was keep theirs where
    // they were, and nothing counts them; the sheet finds nothing for either file and says why;
    // put back, a file is its photo again with its decision.
    void decisionsStayOnTheMissingPhotos()
    {
        ASSERT_NO_FATAL_FAILURE(renameAndSortWhileClosed());
        auto state = launch();
        const auto window = test::shownRootView(*state);
        state->open(shoot);
        ASSERT_TRUE(waitUntil([&] { return test::identitySettled(*state, 5); }, waitMs));
        // The old photos show as missing (their ⚠ tiles), with their ratings.
        for (const auto& [path, rating] :
             {std::pair{at("100/DSC_0001.NEF"), 2}, std::pair{at("100/DSC_0002.NEF"), 3},
              std::pair{at("keepers/DSC_0001.NEF"), 0}, std::pair{at("100/Ceremony.NEF"), 0}}) {
            SCOPED_TRACE(path.toStdString());
            ASSERT_TRUE(shown(*state, path));
            EXPECT_EQ(shown(*state, path)->rating, rating);
            EXPECT_EQ(shown(*state, path)->isProvisional, rating != 0);
        }
        EXPECT_EQ(state->missingPhotoDecisions(), 0);
        EXPECT_EQ(window->banner().kind, RootBannerChoice::Kind::none);

        for (const QString& file : {at("keepers/DSC_0001.NEF"), at("100/Ceremony.NEF")}) {
            SCOPED_TRACE(file.toStdString());
            RelinkMissingView* view = test::relinkSheet(*window, file);
            ASSERT_TRUE(view);
            ASSERT_TRUE(test::inspectInSheet(*state, *view, waitMs));
            EXPECT_FALSE(view->relinkButton()->isEnabled());
            EXPECT_EQ(state->inactiveRelinkError(),
                      QStringLiteral(
                          "No inactive photo has exact matching file identity and revision. On the disk or "
                          "card that holds this file, Quaro Select cannot prove that a photo\u2019s file is "
                          "gone: the system gives no identity (UUID) for it, or it is a camera card or a "
                          "network share. A photo renamed or moved there keeps its decisions on its \u26A0 "
                          "tile, and its file comes in as a new photo without them. Put the file back under "
                          "the name and in the folder it had, or give this photo the decisions by hand."));
        }
        RelinkMissingController::shared().setIsOpen(false);

        // Put back, the sorted file is its photo again; so is one moved out of the shoot, seen
        // missing by an open, and put back.
        const QString away = root + QStringLiteral("/Elsewhere/DSC_0003.NEF");
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Elsewhere")));
        ASSERT_TRUE(QFile::rename(at("keepers/DSC_0001.NEF"), at("100/DSC_0001.NEF")));
        ASSERT_TRUE(QFile::rename(at("100/DSC_0003.NEF"), away));
        state->open(shoot);
        ASSERT_TRUE(waitUntil([&] { return test::identitySettled(*state, 5); }, waitMs));
        ASSERT_TRUE(QFile::rename(away, at("100/DSC_0003.NEF")));
        state->open(shoot);
        const auto hasItsDecision = [&](const char* path, std::int64_t rating) {
            const std::optional<Asset> photo = shown(*state, at(path));
            return photo && !photo->isProvisional && photo->rating == rating;
        };
        EXPECT_TRUE(waitUntil(
            [&] {
                return test::identitySettled(*state, 5) && hasItsDecision("100/DSC_0001.NEF", 2) &&
                       hasItsDecision("100/DSC_0003.NEF", 4);
            },
            waitMs));
    }
};

TEST_F(OnAVolumeWithoutIdentity, AMovedPhotoKeepsItsDecisionWhereItWasAndTheSheetSaysWhyItFindsNothing)
{
    layer->add({root, QStringLiteral("ext4"), QStringLiteral("/dev/vdb"), std::nullopt});
    decisionsStayOnTheMissingPhotos();
}

// The same on this machine's own disk where the system gives no UUID for it (a container's root).
TEST_F(OnAVolumeWithoutIdentity, OnThisMachinesDiskWithoutAUUIDTheSheetSaysWhyItFindsNothing)
{
    useMounts(MountLayer::system());
    IdentityLocatorProvider provider(options);
    const auto volume = provider.volumeCapability(root);
    ASSERT_TRUE(volume.has_value());
    if (volume->volumeUUID)
        GTEST_SKIP() << "the system gives this machine's disk a UUID";
    decisionsStayOnTheMissingPhotos();
}

} // namespace
} // namespace tarvo
