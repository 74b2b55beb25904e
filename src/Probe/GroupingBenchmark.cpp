// The "grouping" metric: burst grouping over a large synthetic shoot in capture order and in a
// fixed shuffled order, then the GUI-thread cost of publishing the prepared groups into a state.

#include "Indexer/Grouping.h"
#include "Indexer/InteractionMonitor.h"
#include "Platform/PerfSignpost.h"
#include "Probe/PerfProbeMetrics.h"
#include "Probe/PerfProbeRunner.h"
#include "Probe/PerfProbeSupport.h"
#include "State/AppState.h"
#include "State/BurstGrouping.h"
#include "State/PreparedGroups.h"

#include <cstdint>
#include <utility>

namespace tarvo::PerfProbe {
namespace {

// SplitMix64: the same photo count always gives the same shuffled order.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

double timedGrouping(const QList<Asset>& photos)
{
    const double start = now();
    PerfSignpost::Interval interval = PerfSignpost::begin("grouping.compute");
    const QList<BurstGroup> groups =
        Grouping::groupBursts(photos, Grouping::burstGapSeconds, Grouping::burstHammingThresh);
    PerfSignpost::end("grouping.compute", interval);
    return (now() - start) * 1000.0;
}

} // namespace

// For i from the last position down to 1, one generator step picks j = z mod (i + 1); the pair
// is swapped when j differs from i.
QList<Asset> shuffledForGrouping(QList<Asset> photos)
{
    SplitMix64 generator(0xC0FFEE);
    for (qsizetype i = photos.size() - 1; i >= 1; --i) {
        const auto j = static_cast<qsizetype>(generator.next() % static_cast<std::uint64_t>(i + 1));
        if (j != i)
            photos.swapItemsAt(i, j);
    }
    return photos;
}

void runGrouping()
{
    const std::int64_t n = photoCountFromEnvironment();
    const QList<Asset> photos = makeSyntheticAssets(n);

    const double typical = timedGrouping(photos);
    const double shuffled = timedGrouping(shuffledForGrouping(photos));

    const PreparedGroups prepared = BurstGrouping::prepareGroups(BurstGrouping::groupingProjection(photos));
    const double publish = onMainActor([&] {
        AppState state(nullptr, probeDefaults(), std::nullopt, InteractionMonitor::shared());
        state.showPhotos(photos, std::nullopt);
        const std::uint64_t generation = state.folderGeneration();
        const std::optional<QString> folder = state.folder();
        const double start = now();
        state.bursts().publishPreparedGroups(prepared, generation, folder);
        return (now() - start) * 1000.0;
    });

    const QString name = QStringLiteral("grouping");
    emit(name, QStringLiteral("typical"), typical);
    emit(name, QStringLiteral("shuffled"), shuffled);
    emit(name, QStringLiteral("mainactor-loadGroups"), publish);
    emit(name, QStringLiteral("asset-count"), static_cast<double>(n));
}

} // namespace tarvo::PerfProbe
