/*
 * Times single culling edits on in-memory states, every sample on a state built for it alone.
 * measure crosses three edits with four situations; a situation's function prepares the state,
 * runs the edit or its undo through timed, and reduces its samples with median. The order within a
 * sample matters: view set-up and selection come first, the buffers are unshared after them, and
 * only then does the clock start. runCullingEdit supplies synthetic photos, has measure run
 * through onMainActor and prints the rows.
 */
#include "Probe/CullingEditProbe.h"

#include "Indexer/InteractionMonitor.h"
#include "Platform/PerfSignpost.h"
#include "Probe/PerfProbeMetrics.h"
#include "Probe/PerfProbeRunner.h"
#include "Probe/PerfProbeSupport.h"
#include "State/AppState.h"
#include "State/PreparedCullingEdits.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tarvo {
namespace CullingEditProbe {
namespace {

using Apply = std::function<void(AppState&, const QString&)>;

// A state of its own for one repetition: no catalogue, empty throw-away settings, its own copy
// of the photos, the first one selected, and no auto-advance.
std::unique_ptr<AppState> freshState(const QList<Asset>& seed)
{
    auto state = std::make_unique<AppState>(nullptr, PerfProbe::probeDefaults(), std::nullopt,
                                            InteractionMonitor::shared());
    // Filled one by one because assigning a QList would only share the storage with the seed until
    // the first write.
    QList<Asset> copy;
    copy.reserve(seed.size());
    for (const Asset& asset : seed)
        copy.append(asset);
    state->showPhotos(std::move(copy), std::nullopt);
    state->unshareCullingBuffers();
    state->setAutoAdvance(false);
    return state;
}

// The edit of one photo as the keyboard makes it, without moving the cursor.
Apply applying(const CullingEditService::Edit& edit)
{
    // The edit is captured by value, since the returned function outlives the parameter.
    return [edit](AppState& state, const QString& id) {
        state.culling().publishPreparedCullingEdits(state.culling().prepareCullingEdits(edit, {id}), true,
                                                    false);
    };
}

// Milliseconds for one call of the action. The clock is read outside the signpost calls, so their
// cost is part of the figure.
double timed(const std::function<void()>& action)
{
    const double start = PerfProbe::now();
    PerfSignpost::Interval interval = PerfSignpost::begin("culling.edit-apply");
    action();
    PerfSignpost::end("culling.edit-apply", interval);
    return (PerfProbe::now() - start) * 1000.0;
}

double median(QList<double> samples)
{
    if (samples.isEmpty())
        return -1;
    std::sort(samples.begin(), samples.end());
    // With five samples this is the third smallest; with an even number it is the upper of the two
    // middle ones, index 2 of four.
    return samples.at(samples.size() / 2);
}

qsizetype countOf(AppState& state)
{
    return state.applied().items.size();
}

QString idAt(AppState& state, qsizetype position)
{
    // The position must lie inside the list, which the callers ensure by checking the count first.
    // The id is returned as a copy, so it stays valid when the edit changes the items.
    return state.applied().items.at(position).id;
}

// A new state with the cursor on the target of repetition `r` in the plain order (steps of 97),
// its buffers held alone; none when the shoot is empty.
std::optional<std::pair<std::unique_ptr<AppState>, QString>> spreadTarget(const QList<Asset>& seed, int r)
{
    auto state = freshState(seed);
    const qsizetype count = countOf(*state);
    if (count == 0)
        return std::nullopt;
    // Repetition 3 aims at index 291; in a shoot of 200 photos it is held at the last one, 199.
    QString target = idAt(*state, std::min<qsizetype>(97 * r, count - 1));
    state->navigation().select(target);
    state->unshareCullingBuffers();
    return std::pair(std::move(state), std::move(target));
}

// Each situation answers -1 as soon as it cannot be set up, an empty shoot included.
double medianDefault(const QList<Asset>& seed, int reps, const Apply& apply)
{
    QList<double> samples;
    for (int r = 0; r < reps; ++r) {
        // The state is built outside the clock and replaced for each repetition, so no edit meets
        // the effects of an earlier one.
        auto set = spreadTarget(seed, r);
        if (!set)
            return -1;
        auto& [state, target] = *set;
        samples << timed([&] { apply(*state, target); });
    }
    return median(samples);
}

double medianFilter(const QList<Asset>& seed, int reps, const Apply& apply)
{
    QList<double> samples;
    for (int r = 0; r < reps; ++r) {
        auto state = freshState(seed);
        state->setFilter(Filter(0, false, {}, std::nullopt, FilterBucket::unrated));
        state->setExpandedBurstIDs({});
        state->applyRequestedOrder(true);
        state->setSort(SortKey::rating);
        // Counted after the filter and the sort, because the target is a position in the filtered
        // list; -1 comes back when nothing passes the filter.
        const qsizetype count = countOf(*state);
        if (count == 0)
            return -1;
        const QString target = idAt(*state, std::min<qsizetype>(r, count - 1));
        state->navigation().select(target);
        state->unshareCullingBuffers();
        samples << timed([&] { apply(*state, target); });
    }
    return median(samples);
}

double medianCompare(const QList<Asset>& seed, int reps, const Apply& apply)
{
    QList<double> samples;
    for (int r = 0; r < reps; ++r) {
        auto state = freshState(seed);
        const qsizetype count = countOf(*state);
        if (count < 2)
            return -1;
        const qsizetype position = std::min<qsizetype>(3 * r, count - 1);
        const QString target = idAt(*state, position);
        // The partner is the first photo, or the second when the target is the first itself, so
        // the two panes never show the same one.
        const QString partner = idAt(*state, position == 0 ? 1 : 0);
        state->navigation().select(target);
        state->setCompare(CompareState{target, partner, CompareState::Pane::left, ViewMode::grid});
        state->unshareCullingBuffers();
        samples << timed([&] { apply(*state, target); });
    }
    return median(samples);
}

double medianUndo(const QList<Asset>& seed, int reps, const Apply& apply)
{
    QList<double> samples;
    for (int r = 0; r < reps; ++r) {
        auto set = spreadTarget(seed, r);
        if (!set)
            return -1;
        auto& [state, target] = *set;
        // Applied outside the clock to give undo something to take back. The buffers are unshared
        // again afterwards, as the edit may have left them shared.
        apply(*state, target);
        state->unshareCullingBuffers();
        samples << timed([&] { state->culling().undo(); });
    }
    return median(samples);
}

} // namespace

QList<Row> measure(const QList<Asset>& seed, std::int64_t n, int reps)
{
    const std::pair<QString, Apply> edits[] = {
        {QStringLiteral("pick"), applying(CullingEditService::Edit::forPick(Pick::pick))},
        {QStringLiteral("reject"), applying(CullingEditService::Edit::forPick(Pick::reject))},
        {QStringLiteral("rating"), applying(CullingEditService::Edit::forRating(3))},
    };
    using Situation = double (*)(const QList<Asset>&, int, const Apply&);
    const std::pair<QString, Situation> situations[] = {
        {QStringLiteral("default"), medianDefault},
        {QStringLiteral("filter"), medianFilter},
        {QStringLiteral("compare"), medianCompare},
        {QStringLiteral("undo"), medianUndo},
    };
    QList<Row> rows;
    // Situations run in the outer loop, so the rows come as pick.default, reject.default,
    // rating.default, pick.filter and so on: twelve figures, then the photo count.
    for (const auto& [situation, run] : situations)
        for (const auto& [edit, apply] : edits)
            rows.append({edit + u'.' + situation, run(seed, reps, apply)});
    rows.append({QStringLiteral("asset-count"), static_cast<double>(n)});
    return rows;
}

} // namespace CullingEditProbe

void PerfProbe::runCullingEdit()
{
    const std::int64_t n = photoCountFromEnvironment();
    const QList<Asset> seed = makeSyntheticAssets(n);
    const QList<CullingEditProbe::Row> rows =
        onMainActor([&] { return CullingEditProbe::measure(seed, n, 5); });
    for (const CullingEditProbe::Row& row : rows)
        emit(QStringLiteral("culling-edit"), row.label, row.ms);
}

} // namespace tarvo
