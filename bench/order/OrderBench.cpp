// The visible order over a large synthetic shoot, on the default heap users have.
//   full:  filter + search + sort + burst stacks over 50,000 photos (target under 30 ms): photos
//          known to be in file-name order; in an unknown order with their natural ranks kept from
//          the previous computation, as the state keeps them; and the first computation over a
//          new photo list, which makes those ranks, with the natural keys already known and with
//          every key still to be cut;
//   patch: the order update after one rating edit over 20,000 photos with the grid's read of its
//          tiles (target under 0.5 ms), for a photo that keeps its place (file-name order) and
//          for one that moves (rating order).
// Reports the median and the worst of the runs, wall time and this thread's CPU time, next to a
// floor measured in the same run: copying the shown photos out in stored order with their index.
#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "State/DisplayItem.h"
#include "State/OrderComputer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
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

struct Timing {
    std::vector<double> wall, cpu;
    void add(double wallMs, double cpuMs)
    {
        wall.push_back(wallMs);
        cpu.push_back(cpuMs);
    }
    static double median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    void print(const char* name, double targetMs) const
    {
        const double worst = wall.empty() ? 0 : *std::max_element(wall.begin(), wall.end());
        std::printf("%-44s median %8.3f ms  worst %8.3f ms  cpu median %8.3f ms  (target < %g ms)\n", name,
                    median(wall), worst, median(cpu), targetMs);
    }
};

template <class F> void measure(Timing& timing, F&& work)
{
    QElapsedTimer wall;
    const double cpu0 = threadCpuMs();
    wall.start();
    work();
    timing.add(static_cast<double>(wall.nsecsElapsed()) / 1e6, threadCpuMs() - cpu0);
}

// A shoot as a camera leaves it: folders of 500 frames, bursts of 3 to 6 frames, ratings on a
// third of them, most photos scored, a few rejects.
QList<Asset> syntheticShoot(int count, QList<BurstGroup>* groups)
{
    std::mt19937 random(2024);
    QList<Asset> assets;
    assets.reserve(count);
    for (int i = 0; i < count; ++i) {
        Asset asset;
        asset.url = QStringLiteral("/media/card/DCIM/%1CANON/IMG_%2.CR3")
                        .arg(100 + i / 500)
                        .arg(i % 10000, 4, 10, QLatin1Char('0'));
        asset.id = QStringLiteral("id%1").arg(i);
        asset.filename = asset.url.section(u'/', -1);
        asset.ext = QStringLiteral(".cr3");
        asset.status = AssetStatus::ready;
        asset.captureTime = 1.7e9 + i * 1.5;
        asset.rating = random() % 3 == 0 ? static_cast<std::int64_t>(random() % 5) + 1 : 0;
        if (random() % 20 == 0) {
            asset.rating = -1;
            asset.pick = Pick::reject;
        }
        if (random() % 10 != 0)
            asset.focusScore = static_cast<double>(random() % 1000) / 10.0;
        if (random() % 2 == 0)
            asset.regionScore = static_cast<double>(random() % 1000) / 10.0;
        asset.phash = QStringLiteral("0123456789abcdef");
        assets.append(asset);
    }
    if (groups) {
        groups->clear();
        for (int i = 0; i + 6 < count;) {
            const int size = 3 + static_cast<int>(random() % 4);
            BurstGroup group;
            group.id = QStringLiteral("g_") + assets.at(i).id;
            for (int k = 0; k < size; ++k)
                group.assetIDs.append(assets.at(i + k).id);
            group.keeperID = group.assetIDs.at(static_cast<qsizetype>(random() % size));
            groups->append(group);
            i += size + static_cast<int>(random() % 10);
        }
    }
    return assets;
}

void benchFullOrder()
{
    constexpr int photos = 50'000;
    constexpr int runs = 11;
    QList<BurstGroup> groups;
    const QList<Asset> assets = syntheticShoot(photos, &groups);

    OrderComputeSnapshot snapshot;
    snapshot.assets = assets;
    snapshot.assetsKnownNaturalOrdered = true;
    // Everything but the rejects, names with "IMG_" (all of them), best rated first.
    snapshot.inputs.filter.minStars = 0;
    snapshot.inputs.filter.pick = std::nullopt;
    snapshot.inputs.searchQuery.filename = QStringLiteral("img_");
    for (const BurstGroup& group : groups) {
        for (const QString& id : group.assetIDs)
            snapshot.groupedIDs.insert(id);
        snapshot.keeperIDs.insert(*group.keeperID);
    }
    NaturalKeyCache::Map warmKeys;
    for (const Asset& asset : assets)
        NaturalKeyCache::key(asset, warmKeys);

    {
        // The floor: the shown photos copied out as they are stored, each with its place by id.
        Timing floor;
        for (int run = 0; run < runs; ++run) {
            measure(floor, [&] {
                QList<Asset> shown;
                QHash<QString, int> index;
                shown.reserve(assets.size());
                index.reserve(assets.size());
                for (const Asset& asset : assets) {
                    if (!snapshot.inputs.filter.passes(asset, snapshot.inputs.blurThreshold))
                        continue;
                    index.insert(asset.id, static_cast<int>(shown.size()));
                    shown.append(asset);
                }
            });
        }
        floor.print("floor: copy of the shown photos", 30);
    }

    enum class Ranks { none, kept, made };
    struct Variant {
        const char* name;
        SortSpec sort;
        bool natural; // the photos are known to be in natural order of their paths
        bool warm;    // their natural keys are already known
        Ranks ranks;  // kept from a previous computation, or made by each one
    };
    const Variant variants[] = {
        {"full 50k, rating desc", {SortKey::rating, false}, true, false, Ranks::none},
        {"full 50k, sharpness desc", {SortKey::sharpness, false}, true, false, Ranks::none},
        {"full 50k, capture asc", {SortKey::capture, true}, true, false, Ranks::none},
        {"full 50k, rating desc, order unknown", {SortKey::rating, false}, false, true, Ranks::kept},
        {"full 50k, file name desc, order unknown", {SortKey::filename, false}, false, true, Ranks::kept},
        {"first over new photos, rating, keys known", {SortKey::rating, false}, false, true, Ranks::made},
        {"first over new photos, rating, keys cut", {SortKey::rating, false}, false, false, Ranks::made},
        {"first over new photos, file name, keys known",
         {SortKey::filename, false},
         false,
         true,
         Ranks::made},
    };
    for (const Variant& variant : variants) {
        OrderComputeSnapshot s = snapshot;
        s.inputs.sort = variant.sort;
        s.keys = variant.warm ? warmKeys : NaturalKeyCache::Map{};
        s.assetsKnownNaturalOrdered = variant.natural;
        if (variant.ranks == Ranks::kept)
            s.ranks = OrderComputer::compute(s).ranks; // as the state keeps them from its last order
        Timing timing;
        std::size_t tiles = 0;
        for (int run = 0; run < runs; ++run) {
            measure(timing, [&] {
                // As the state installs an order: the computation's own index feeds the stacking.
                const OrderComputeResult result = OrderComputer::compute(s);
                const std::optional<DisplayProjection::Projection> projection =
                    DisplayProjection::stackedProjection(result.items, result.idToIndex, groups, {});
                tiles = projection ? static_cast<std::size_t>(projection->tiles.size()) : 0;
            });
        }
        timing.print(variant.name, 30);
        (void)tiles;
    }
}

void benchPatch()
{
    constexpr int photos = 20'000;
    constexpr int runs = 201;
    QTemporaryDir dir;
    InteractionMonitor monitor;
    struct Variant {
        const char* name;
        SortSpec sort;
    };
    const Variant variants[] = {
        {"patch 20k, file-name order (in place)", {SortKey::filename, true}},
        {"patch 20k, rating order (moves)", {SortKey::rating, false}},
    };
    for (const Variant& variant : variants) {
        auto defaults =
            std::make_shared<QSettings>(dir.filePath(QStringLiteral("Tarvo.conf")), QSettings::IniFormat);
        AppState state(nullptr, defaults, std::nullopt, monitor);
        state.setSortSpec(variant.sort);
        state.showPhotos(syntheticShoot(photos, nullptr), std::nullopt, true);
        state.recomputeOrder();
        (void)state.displayItems(); // the grid has read its tiles
        state.setSelectionIndex(photos / 2);
        std::mt19937 random(5);
        Timing timing;
        for (int run = 0; run < runs; ++run) {
            // Store the edit as the edit paths do (not measured), then time the order update.
            QList<Asset> assets = state.assets();
            const int index = static_cast<int>(random() % photos);
            assets[index].rating = (assets[index].rating + 2) % 6;
            assets[index].pick = Pick::none;
            const QString id = assets[index].id;
            state.setAssets(std::move(assets));
            // The update and the grid's read of its tiles, which it takes where the state keeps
            // them: tiles the update could not patch are made again for that read.
            measure(timing, [&] {
                state.updateOrderForSingleTarvoEdit(id);
                (void)state.displayItems();
            });
        }
        timing.print(variant.name, 0.5);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // "full" or "patch" runs one half alone.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (only.isEmpty() || only == QStringLiteral("full"))
        benchFullOrder();
    if (only.isEmpty() || only == QStringLiteral("patch"))
        benchPatch();
    return 0;
}
