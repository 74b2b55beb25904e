// A photo whose file is gone from a volume where it may not be made inactive (a camera card) stays
// on the list with its decisions, and the grid and the loupe show it as a photo that cannot be
// loaded, as they show a damaged file, never as one still loading: after the shoot is opened again,
// and when the file is renamed while the shoot is open.

#include "Identity/IdentityTestSupport.h"
#include "Views/GridView.h"
#include "Views/Loupe/ZoomableImageView.h"
#include "Views/RootView.h"
#include "Views/Window/IdentityEndToEndSupport.h"
#include "Views/Window/WindowTestSupport.h"
#include "support/TestSupport.h"

#include "Platform/CanonicalPath.h"
#include "support/AppStateHarness.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::waitUntil;

constexpr int settleMs = 60'000; // scans and reconciles under sanitizers on a loaded machine
constexpr int showMs = 1'000;    // what the user waits at most to see that a photo cannot load

bool isOrangeish(const QColor& c)
{
    return c.red() > 150 && c.green() > 70 && c.green() < 200 && c.blue() < 90;
}

class MissingPhoto : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = canonicalPath(dir.path());
        card = root + QStringLiteral("/card");
        folder = card + QStringLiteral("/DCIM");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/elsewhere")));
        int n = 0;
        for (const char* sample : {"Nikon.jpg", "Canon.jpg", "Olympus.jpg"})
            ASSERT_TRUE(QFile::copy(test::cameraSample(QString::fromLatin1(sample)), path(++n)));
        database = test::autoCatalogueIn(root);
        ASSERT_TRUE(database);
        // A camera card: photos missing from it are never made inactive.
        options.mounts = test::fakeLayerWith(
            {card, QStringLiteral("exfat"), QStringLiteral("/dev/sdb1"), QStringLiteral("EBA4-BD99")});
        services = test::identityEndToEndServices(options);
    }

    QString path(int n) const
    {
        return folder + QStringLiteral("/DSC_%1.JPG").arg(n, 4, 10, QLatin1Char('0'));
    }

    std::unique_ptr<AppState> launch()
    {
        return test::AppStateHarness::make(monitor, {.database = database, .services = services});
    }
    std::unique_ptr<RootView> show(AppState& state) { return test::shownRootView(state); }
    static GridView& grid(RootView& window)
    {
        return *qobject_cast<GridView*>(window.layer(RootView::Layer::grid));
    }
    static ZoomableImageCoordinator& loupe(RootView& window)
    {
        return window.layer(RootView::Layer::loupe)->findChild<ZoomableImageView*>()->coordinator();
    }
    static std::optional<QString> idOf(const AppState& state, const QString& filename)
    {
        for (const Asset& asset : state.assets())
            if (asset.filename == filename)
                return asset.id;
        return std::nullopt;
    }

    // The tile gave up loading and draws the warning of a damaged file in its frame, no spinner.
    static bool showsCannotLoad(GridView& view, const QString& id)
    {
        const std::optional<ImageLoad> load = view.tileLoad(id);
        const std::optional<QRectF> tile = view.tileRectInViewport(id);
        if (!load || !load->isFailed() || view.tileThumbnail(id) || !tile)
            return false;
        const QImage shown = view.viewport()->grab().toImage();
        const qreal dpr = shown.devicePixelRatio();
        const QPointF centre = QRectF(tile->topLeft(), QSizeF(tile->width(), tile->width() / 1.5)).center();
        int orange = 0;
        for (int dy = -8; dy <= 8; ++dy)
            for (int dx = -8; dx <= 8; ++dx)
                orange += isOrangeish(shown.pixelColor(((centre + QPointF(dx, dy)) * dpr).toPoint()));
        return orange > 10;
    }
    static bool showsPicture(GridView& view, const QString& id) { return view.tileThumbnail(id) != nullptr; }

    // The loupe on the photo: it shows that it cannot show it, or its picture.
    static void openLoupeOn(AppState& state, const QString& id)
    {
        state.navigation().select(id);
        state.setView(ViewMode::loupe);
    }
    static bool loupeCannotShow(RootView& window)
    {
        const ZoomableImageCoordinator& c = loupe(window);
        return c.loadState() == ImageLoadState::failed && c.displayedImage().isNull();
    }

    std::int64_t storedRating(const QString& id)
    {
        const auto entries = database->loadIdentityCatalogEntriesInScope(folder);
        for (const IdentityCatalogEntry& entry : entries.value_or(QList<IdentityCatalogEntry>()))
            if (entry.location.assetID == id)
                return entry.location.state == IdentityLocationState::active ? entry.asset.rating : -2;
        return -3;
    }

    QTemporaryDir dir;
    QString root, card, folder;
    std::shared_ptr<Database> database;
    IdentityLocatorProvider::Options options;
    FolderSession::Services services;
    InteractionMonitor monitor;
};

TEST_F(MissingPhoto, AfterTheShootIsOpenedAgainItShowsThatItCannotBeLoaded)
{
    {
        auto state = launch();
        state->open(folder);
        ASSERT_TRUE(waitUntil([&] { return test::identitySettled(*state, 3); }, settleMs));
        ASSERT_TRUE(test::rateEveryPhoto(*state, *database, 3, settleMs));
    }
    ASSERT_TRUE(QFile::rename(path(2), root + QStringLiteral("/elsewhere/DSC_0002.JPG")));

    auto state = launch();
    auto window = show(*state);
    state->open(folder);
    ASSERT_TRUE(waitUntil([&] { return test::identitySettled(*state, 3); }, settleMs));
    const std::optional<QString> gone = idOf(*state, QStringLiteral("DSC_0002.JPG"));
    ASSERT_TRUE(gone);
    const std::optional<QString> kept = idOf(*state, QStringLiteral("DSC_0001.JPG"));
    ASSERT_TRUE(kept);

    EXPECT_TRUE(waitUntil([&] { return showsCannotLoad(grid(*window), *gone); }, showMs));
    EXPECT_TRUE(waitUntil([&] { return showsPicture(grid(*window), *kept); }, settleMs));
    EXPECT_EQ(state->assets().at(state->assetIndexByID().value(*gone)).rating, 3); // its stars stay
    EXPECT_EQ(storedRating(*gone), 3);

    openLoupeOn(*state, *gone);
    EXPECT_TRUE(waitUntil([&] { return loupeCannotShow(*window); }, showMs));
}

TEST_F(MissingPhoto, RenamedWhileTheShootIsOpenItsOldTileShowsThatItCannotBeLoaded)
{
    auto state = launch();
    auto window = show(*state);
    state->open(folder);
    ASSERT_TRUE(waitUntil([&] { return test::identitySettled(*state, 3); }, settleMs));
    ASSERT_TRUE(test::rateEveryPhoto(*state, *database, 3, settleMs));
    const QString renamed = *idOf(*state, QStringLiteral("DSC_0002.JPG"));
    const QString kept = *idOf(*state, QStringLiteral("DSC_0001.JPG"));
    openLoupeOn(*state, renamed);
    ASSERT_TRUE(waitUntil([&] { return loupe(*window).loadState() == ImageLoadState::loaded; }, settleMs));

    // Renamed where it stands: the folder watcher's scan keeps the old photo, with its rating, and
    // finds the new name as a photo of its own.
    ASSERT_TRUE(QFile::rename(path(2), folder + QStringLiteral("/Wedding_1.JPG")));
    ASSERT_TRUE(waitUntil([&] { return test::identitySettled(*state, 4); }, settleMs));
    EXPECT_TRUE(waitUntil([&] { return loupeCannotShow(*window); }, showMs));

    state->setView(ViewMode::grid);
    EXPECT_TRUE(waitUntil([&] { return showsCannotLoad(grid(*window), renamed); }, showMs));
    EXPECT_TRUE(waitUntil([&] { return showsPicture(grid(*window), kept); }, settleMs));
    const std::optional<QString> newName = idOf(*state, QStringLiteral("Wedding_1.JPG"));
    ASSERT_TRUE(newName);
    EXPECT_TRUE(waitUntil([&] { return showsPicture(grid(*window), *newName); }, settleMs));
    EXPECT_EQ(storedRating(renamed), 3);
}

} // namespace
} // namespace tarvo
