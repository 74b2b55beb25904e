// A folder the test makes, opened with the real scan and merge, catalogue, indexer and folder
// watcher: every photo ends indexed with its derivatives, and the folder keeps itself up to date
// when files come and go, without losing a decision.

#include "OpenTestSupport.h"

#include "Indexer/Indexer.h"
#include "Indexer/InteractionMonitor.h"
#include "Platform/CanonicalPath.h"
#include "State/AppState.h"
#include "Store/Database.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tarvo {
namespace {

using test::waitUntil;

constexpr int waitMs = 120'000; // 50 photos indexed under sanitizers on a loaded machine

// Taken a second apart by seed.
bool writePhoto(const QString& path, int seed)
{
    // Seconds wrap at 60, so seeds 0 to 49 give distinct times within one minute, while seed 100
    // gives 10:20:40, the same as seed 40. Padding to two digits keeps seed 3 a valid time,
    // 10:20:03.
    return test::writePhoto(path, seed,
                            QStringLiteral("2024:05:17 10:20:%1").arg(seed % 60, 2, 10, QLatin1Char('0')));
}

// The count must match exactly and no scan, opening index pass or refresh may be running, since a
// list that is right for a moment could still change under the checks that follow. One photo
// lacking a preview, thumbnail, grid image or phash makes the whole folder unfinished.
bool allReadyWithDerivatives(const AppState& state, int count)
{
    if (state.assets().size() != count || state.isScanning() || state.session().openIndexInFlight() ||
        state.session().refreshInFlight())
        return false;
    for (const Asset& asset : state.assets()) {
        if (asset.status != AssetStatus::ready || asset.hasPreview != true || asset.hasThumb != true ||
            asset.hasGrid != true || !asset.phash)
            return false;
    }
    return true;
}

// The result points into the list's own storage, so it holds only until that list is changed or
// destroyed. An absent file name gives null.
const Asset* find(const QList<Asset>& list, const QString& filename)
{
    for (const Asset& asset : list)
        if (asset.filename == filename)
            return &asset;
    return nullptr;
}

TEST(AppStateOpenEndToEnd, AFolderOfFiftyPhotosIndexesAndFollowsChangesKeepingEveryDecision)
{
    test::derivativeRoot();
    QTemporaryDir dir;
    // The recent-folder check and the catalogue lookup below use this exact string, so it is built
    // from a canonical path; a temporary directory may lie behind a symbolic link.
    const QString folder = canonicalPath(dir.path()) + QStringLiteral("/Wedding");
    for (int i = 0; i < 50; ++i) {
        // Every tenth file is a DNG, at i = 9, 19, 29, 39 and 49, which is why DSC_0019 has that
        // suffix among the decisions below.
        const QString name = i % 10 == 9 ? QStringLiteral("DSC_%1.dng") : QStringLiteral("DSC_%1.jpg");
        ASSERT_TRUE(writePhoto(folder + u'/' + name.arg(i, 4, 10, QLatin1Char('0')), i));
    }
    // The catalogue file lies beside the Wedding folder, not in it, so writing to it changes
    // nothing inside the opened folder.
    auto opened = Database::open(canonicalPath(dir.path()) + QStringLiteral("/cull.sqlite"));
    ASSERT_TRUE(opened.has_value());
    const std::shared_ptr<Database> database = *opened;
    InteractionMonitor monitor;
    const auto made = test::AppStateHarness::make(monitor, {.database = database});
    AppState& state = *made;

    state.open(folder);
    ASSERT_TRUE(waitUntil([&] { return allReadyWithDerivatives(state, 50); }, waitMs));
    for (const Asset& asset : state.assets()) {
        EXPECT_TRUE(QFile::exists(Indexer::previewURL(asset.id))) << asset.filename.toStdString();
        EXPECT_TRUE(QFile::exists(Indexer::gridURL(asset.id)));
        EXPECT_TRUE(QFile::exists(Indexer::thumbURL(asset.id)));
    }
    EXPECT_EQ(state.applied().items.size(), 50);
    ASSERT_EQ(state.recentFolders().size(), 1);
    EXPECT_EQ(state.recentFolders().at(0).url, folder);

    // Decisions on three photos, one of which will be deleted.
    const QStringList decided{QStringLiteral("DSC_0003.jpg"), QStringLiteral("DSC_0019.dng"),
                              QStringLiteral("DSC_0040.jpg")};
    for (int k = 0; k < decided.size(); ++k) {
        const Asset* shown = find(state.assets(), decided.at(k));
        ASSERT_NE(shown, nullptr);
        // The pointer difference is the photo's index only while shown points into the storage of
        // state.assets(), so it is taken before the mutation.
        const int position = static_cast<int>(shown - state.assets().constData());
        const Asset updated = state.mutateAssetForCulling(position, [k](Asset& asset) {
            // The three photos get 3, 4 and 5 stars in turn, so a decision that landed on the
            // wrong photo would show in the checks below.
            asset.rating = k + 3;
            asset.pick = Pick::pick;
        });
        state.persist(updated);
    }

    // Another program adds two photos and deletes one; the watcher reports it.
    ASSERT_TRUE(writePhoto(folder + QStringLiteral("/DSC_0100.jpg"), 100));
    ASSERT_TRUE(writePhoto(folder + QStringLiteral("/Second/DSC_0101.jpg"), 101));
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/DSC_0040.jpg")));
    // 51 is 50 plus two added minus one removed, but the list could also pass through 51 after a
    // single addition, so the wait also demands that no refresh is pending.
    ASSERT_TRUE(waitUntil(
        [&] { return allReadyWithDerivatives(state, 51) && !state.session().refreshPending(); }, waitMs));

    EXPECT_NE(find(state.assets(), QStringLiteral("DSC_0100.jpg")), nullptr);
    EXPECT_NE(find(state.assets(), QStringLiteral("DSC_0101.jpg")), nullptr);
    EXPECT_EQ(find(state.assets(), QStringLiteral("DSC_0040.jpg")), nullptr);
    EXPECT_EQ(find(state.assets(), QStringLiteral("DSC_0003.jpg"))->rating, 3);
    EXPECT_EQ(find(state.assets(), QStringLiteral("DSC_0019.dng"))->rating, 4);
    EXPECT_EQ(find(state.assets(), QStringLiteral("DSC_0019.dng"))->pick, Pick::pick);
    EXPECT_EQ(state.applied().items.size(), 51);

    // The decisions are in the catalogue too, the deleted photo's included: its row stays.
    state.flushResumeWrite();
    const auto stored = database->assetsForFolder(folder);
    ASSERT_TRUE(stored.has_value());
    // 50 original rows plus two added make 52, one more than the 51 photos on screen.
    EXPECT_EQ(stored->size(), 52);
    EXPECT_EQ(find(*stored, QStringLiteral("DSC_0003.jpg"))->rating, 3);
    EXPECT_EQ(find(*stored, QStringLiteral("DSC_0019.dng"))->rating, 4);
    EXPECT_EQ(find(*stored, QStringLiteral("DSC_0040.jpg"))->rating, 5);
}

TEST(AppStateOpenEndToEnd, AFolderThatIsNotThereOffersARetry)
{
    QTemporaryDir dir;
    InteractionMonitor monitor;
    const auto made = test::AppStateHarness::make(monitor, {.withCatalogue = false});
    AppState& state = *made;
    const QString missing = canonicalPath(dir.path()) + QStringLiteral("/Card");
    state.open(missing);
    ASSERT_TRUE(waitUntil([&] { return !state.isScanning(); }, waitMs));
    EXPECT_EQ(state.folder(), std::nullopt);
    // The message names only the last path component, while the URL checked next keeps the full
    // path.
    EXPECT_EQ(state.openError(),
              QStringLiteral("Couldn\u2019t read \u201CCard\u201D. Is the folder available and readable?"));
    EXPECT_EQ(state.openErrorURL(), missing);
}

} // namespace
} // namespace tarvo
