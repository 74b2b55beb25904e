// One rating edit on a 20,000-photo shoot, from the key press to the published state, on the
// GUI thread: the edit rule, the in-place change of the photo list with its progress counts,
// the undo step and feedback, the patch of the visible order and the write queued on the
// persistence lane of a real catalogue (target under 2 ms). The lane's own work runs on its
// thread and is not counted; it is drained between rounds so the queue never grows.
// Reports the median, the 99th percentile and the worst of the runs, wall time and this thread's
// CPU time, for an order in which the photo keeps its place (file names) and one in which it moves
// (rating).

#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "Store/Database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

using namespace tarvo;

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values.empty()
               ? 0
               : values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

double median(std::vector<double> values)
{
    return percentile(std::move(values), 0.5);
}

QList<Asset> shoot(const QString& folder, int count)
{
    std::mt19937 random(2024);
    QList<Asset> assets;
    assets.reserve(count);
    for (int i = 0; i < count; ++i) {
        Asset asset;
        asset.filename = QStringLiteral("IMG_%1.CR3").arg(i, 5, 10, QLatin1Char('0'));
        asset.url = folder + u'/' + asset.filename;
        asset.id = QStringLiteral("%1").arg(i, 40, 16, QLatin1Char('0'));
        asset.ext = QStringLiteral(".cr3");
        asset.size = 30'000'000 + i;
        asset.mtimeMs = 1.7e12 + i;
        asset.status = AssetStatus::ready;
        asset.captureTime = 1.7e9 + i * 1.5;
        asset.rating = random() % 3 == 0 ? static_cast<std::int64_t>(random() % 5) + 1 : 0;
        asset.focusScore = static_cast<double>(random() % 1000) / 10.0;
        asset.phash = QStringLiteral("0123456789abcdef");
        assets.append(asset);
    }
    return assets;
}

// The steps of one edit, each timed on its own as well (wall milliseconds).
struct Steps {
    std::vector<double> change, order, history, lane;
};

double since(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The steps of the edit path one by one.
void rateCursorPhoto(AppState& state, std::int64_t stars, Steps& steps)
{
    using Edit = CullingEditService::Edit;
    QElapsedTimer timer;
    timer.start();
    const Edit edit = Edit::forRating(stars);
    const QString id = state.selected()->id;
    const int position = state.assetIndexByID().value(id);
    const Asset before = state.assets().at(position);
    const Asset after = state.mutateAssetForCulling(
        position, [&](Asset& asset) { asset = CullingEditService::applying(edit, std::move(asset)); });
    steps.change.push_back(since(timer));
    timer.restart();
    state.updateOrderForSingleTarvoEdit(id);
    steps.order.push_back(since(timer));
    timer.restart();
    state.culling().recordCullingEdit(edit, {{id, TarvoSnapshot::of(before), TarvoSnapshot::of(after)}}, 0,
                                      false);
    (void)state.currentCullProgress(); // the toolbar reads the counts
    steps.history.push_back(since(timer));
    timer.restart();
    state.persist(after);
    steps.lane.push_back(since(timer));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int photos = 20'000;
    constexpr int runs = 401;
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("shoot"));
    const QList<Asset> assets = shoot(folder, photos);
    InteractionMonitor monitor;

    struct Variant {
        const char* name;
        SortSpec sort;
    };
    const Variant variants[] = {
        {"rating edit 20k, file-name order (in place)", {SortKey::filename, true}},
        {"rating edit 20k, rating order (moves)", {SortKey::rating, false}},
    };
    for (const Variant& variant : variants) {
        auto opened =
            Database::open(dir.filePath(QStringLiteral("cull-%1.sqlite").arg(variant.sort.ascending)));
        if (!opened || !(*opened)->upsert(assets)) {
            std::fprintf(stderr, "catalogue could not be made\n");
            return 1;
        }
        AppState state(*opened, nullptr, std::nullopt, monitor);
        state.setSortSpec(variant.sort);
        state.showPhotos(assets, folder, true);
        (void)state.displayItems(); // the grid has read its tiles
        (void)state.currentCullProgress();
        state.unshareCullingBuffers();
        std::mt19937 random(5);
        // The key press as the keyboard delivers it: the whole edit path, cursor upkeep included.
        std::vector<double> wall, cpu;
        for (int run = 0; run < runs; ++run) {
            state.setSelectionIndex(static_cast<int>(random() % photos));
            const std::int64_t stars = static_cast<std::int64_t>(random() % 6);
            const QString cursor = state.selected()->id;
            QElapsedTimer timer;
            const double cpu0 = threadCpuMs();
            timer.start();
            state.culling().performInputCullingEdit(CullingEditService::Edit::forRating(stars), cursor);
            (void)state.currentCullProgress(); // the toolbar reads the counts
            wall.push_back(since(timer));
            cpu.push_back(threadCpuMs() - cpu0);
            if (run % 50 == 0)
                state.persistenceService().drain();
        }
        state.persistenceService().drain();
        std::printf("%-46s median %7.3f ms  p99 %7.3f ms  worst %7.3f ms  cpu median %7.3f ms  "
                    "(target < 2 ms)\n",
                    variant.name, median(wall), percentile(wall, 0.99),
                    *std::max_element(wall.begin(), wall.end()), median(cpu));

        // The same edit taken apart, to show where the time goes.
        Steps steps;
        for (int run = 0; run < runs; ++run) {
            state.setSelectionIndex(static_cast<int>(random() % photos));
            rateCursorPhoto(state, static_cast<std::int64_t>(random() % 6), steps);
            if (run % 50 == 0)
                state.persistenceService().drain();
        }
        state.persistenceService().drain();
        std::printf(
            "    step medians: change + progress %.3f ms, order patch %.3f ms, undo step + feedback %.3f ms, "
            "lane enqueue %.3f ms\n",
            median(steps.change), median(steps.order), median(steps.history), median(steps.lane));
    }
    return 0;
}
