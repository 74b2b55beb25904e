// The grid at the size of a big shoot: building its model (the tiles of the display projection and
// their layout) for 20,000 photos (target under 50 ms), painting a screen of 60 tiles whose
// thumbnails are in the thumbnail cache (under 8 ms) again, after the tiles left and came back, and
// on a screen never shown before, and one scroll step of a 10,000-photo grid.

#include "Imaging/ThumbnailCache.h"
#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "Views/GridView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>

namespace tarvo {
namespace {

QList<Asset> photos(int count)
{
    QList<Asset> assets;
    assets.reserve(count);
    for (int i = 0; i < count; ++i) {
        Asset asset;
        asset.filename = QStringLiteral("DSC_%1.NEF").arg(i, 5, 10, QChar(u'0'));
        asset.url = QStringLiteral("/shoot/") + asset.filename;
        asset.id = QStringLiteral("%1").arg(i, 40, 16, QChar(u'0'));
        asset.ext = QStringLiteral(".nef");
        asset.size = 25'000'000 + i;
        asset.mtimeMs = 1'700'000'000'000.0 + i;
        asset.status = AssetStatus::ready;
        asset.captureTime = 1'700'000'000.0 + i * 1.5;
        asset.rating = i % 6;
        asset.pick = i % 7 == 0 ? Pick::pick : Pick::none;
        asset.label = i % 5 == 0 ? std::optional(LabelColor::green) : std::nullopt;
        asset.focusScore = double(i % 100);
        assets.append(asset);
    }
    return assets;
}

// A 480 × 320 thumbnail with some texture, as the cache holds them.
QImage thumbnail(int seed)
{
    QImage image(480, 320, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 480, 320);
    gradient.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 160, 220));
    gradient.setColorAt(1, QColor::fromHsv((seed * 91) % 360, 200, 60));
    painter.fillRect(image.rect(), gradient);
    QRandomGenerator random{quint32(seed)};
    for (int i = 0; i < 300; ++i)
        painter.fillRect(int(random.bounded(480)), int(random.bounded(320)), 6, 6,
                         QColor::fromRgb(random.generate()));
    return image;
}

struct Shoot {
    explicit Shoot(int count)
        : settings(
              std::make_shared<QSettings>(dir.filePath(QStringLiteral("Tarvo.conf")), QSettings::IniFormat)),
          state(nullptr, settings, std::nullopt, monitor),
          thumbnails(
              [](const Asset& asset, int, std::stop_token) -> ThumbnailCache::Result {
                  return ImageLoad::loaded(thumbnail(int(qHash(asset.id) % 97)));
              },
              dir.filePath(QStringLiteral("none")))
    {
        state.showPhotos(photos(count), QStringLiteral("/shoot"));
    }
    QTemporaryDir dir;
    InteractionMonitor monitor;
    std::shared_ptr<QSettings> settings;
    AppState state;
    ThumbnailCache thumbnails;
};

// Waits until every tile on screen shows its thumbnail.
void settle(GridView& grid)
{
    for (int i = 0; i < 20'000; ++i) {
        QCoreApplication::processEvents();
        bool done = true;
        for (const QString& id : grid.liveTileIDs())
            done = done && grid.tileThumbnail(id) != nullptr;
        if (done)
            return;
        QThread::msleep(1);
    }
}

void BM_BuildGridModel(benchmark::State& run)
{
    const int count = int(run.range(0));
    const bool stacked = run.range(1) != 0;
    Shoot shoot(count);
    if (stacked) {
        // Bursts of five, every one folded.
        QList<BurstGroup> groups;
        const QList<Asset>& assets = shoot.state.assets();
        for (int i = 0; i + 5 <= count; i += 50) {
            BurstGroup group{QStringLiteral("g_") + assets[i].id, {}, assets[i].id};
            for (int k = 0; k < 5; ++k)
                group.assetIDs << assets[i + k].id;
            groups << group;
        }
        shoot.state.setGroups(groups);
        shoot.state.setStackBursts(true);
    }
    GridView grid(shoot.state, GridView::Services{&shoot.thumbnails});
    grid.resize(1440, 900);
    grid.show();
    grid.refreshNow();
    for (auto _ : run) {
        // The projection is rebuilt from the visible order, then the grid lays it out.
        shoot.state.invalidateDisplayItems();
        Q_EMIT shoot.state.appliedChanged();
        grid.refreshNow();
        benchmark::DoNotOptimize(grid.gridLayout().contentHeight());
    }
    run.counters["tiles"] = grid.gridLayout().tileCount();
}
BENCHMARK(BM_BuildGridModel)->Args({20'000, 0})->Args({20'000, 1})->Unit(benchmark::kMillisecond);

// Each iteration jumps to a screen the grid has not shown before, whose 60 thumbnails were put in
// the thumbnail cache while the clock was stopped: every tile is made and its picture fitted.
void paintUnseenScreens(benchmark::State& run)
{
    Shoot shoot(60'000);
    GridView grid(shoot.state, GridView::Services{&shoot.thumbnails});
    grid.resize(1932 + grid.verticalScrollBar()->sizeHint().width(), 1000);
    grid.show();
    grid.refreshNow();
    QImage target(grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar* bar = grid.verticalScrollBar();
    const QList<DisplayItem>& items = shoot.state.displayItems();
    int screen = 0;
    for (auto _ : run) {
        run.PauseTiming();
        // Six rows further down than any screen so far, one spare row around it.
        ++screen;
        const int firstRow = screen * 8;
        if (size_t(firstRow + 9) >= grid.gridLayout().rows().size()) {
            run.SkipWithError("no unseen screen left");
            break;
        }
        const double top = grid.gridLayout().rows()[size_t(firstRow)].top;
        for (int i = (firstRow - 1) * 10; i < (firstRow + 8) * 10 && i < items.size(); ++i)
            shoot.thumbnails.thumbnail(items[i].asset(), GridCell::thumbnailMaxPixel).waitForFinished();
        run.ResumeTiming();
        bar->setValue(int(top));
        target.fill(Qt::black);
        grid.viewport()->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    run.counters["tiles"] = double(grid.liveTileIDs().size());
}

// 10 columns of 180-point tiles, 6 rows: 60 tiles, all thumbnails in the cache. Argument 0: the
// same tiles painted again; 1: the tiles leave the screen and come back; 2: a screen the grid has
// never shown, its thumbnails put in the cache beforehand.
void BM_PaintScreen(benchmark::State& run)
{
    const int variant = int(run.range(0));
    if (variant == 2) {
        paintUnseenScreens(run);
        return;
    }
    const bool freshTiles = variant == 1;
    Shoot shoot(2'000);
    GridView grid(shoot.state, GridView::Services{&shoot.thumbnails});
    grid.resize(1932 + grid.verticalScrollBar()->sizeHint().width(), 1000);
    grid.show();
    grid.refreshNow();
    settle(grid);
    QImage target(grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    grid.viewport()->render(&target); // tiles scaled to their size once
    // The next screen's thumbnails are in the cache too, so leaving and coming back decodes
    // nothing.
    QScrollBar* bar = grid.verticalScrollBar();
    bar->setValue(1000);
    settle(grid);
    bar->setValue(0);
    settle(grid);
    for (auto _ : run) {
        if (freshTiles) {
            // The tiles leave the screen and come back: new tiles, pictures straight from the cache.
            run.PauseTiming();
            bar->setValue(1000);
            QCoreApplication::processEvents();
            run.ResumeTiming();
            bar->setValue(0);
        }
        target.fill(Qt::black);
        grid.viewport()->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    run.counters["tiles"] = double(grid.liveTileIDs().size());
}
BENCHMARK(BM_PaintScreen)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// One wheel step (40 points) of a 10,000-photo grid, painted: the frame time while scrolling.
void BM_ScrollStep(benchmark::State& run)
{
    Shoot shoot(10'000);
    GridView grid(shoot.state, GridView::Services{&shoot.thumbnails});
    grid.resize(1440, 900);
    grid.show();
    grid.refreshNow();
    QImage target(grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar* bar = grid.verticalScrollBar();
    int value = 0;
    for (auto _ : run) {
        value = value + 40 > bar->maximum() ? 0 : value + 40;
        bar->setValue(value);
        QCoreApplication::processEvents(); // thumbnails that arrived
        grid.viewport()->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    run.counters["live"] = double(grid.liveTileIDs().size());
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tarvo

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
