#include "State/OrderComputer.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace tarvo::OrderComputer {
namespace {

struct Stopped {};

// The sort value of one kept photo, read once rather than on every comparison. Ratings are
// small integers, so a double holds them exactly.
struct SortValue {
    double value = 0;
    bool present = false;
};

SortValue sortValue(const Asset& asset, SortKey key)
{
    switch (key) {
    case SortKey::capture:
        if (const auto v = SortComparator::captureValue(asset))
            return {*v, true};
        return {};
    case SortKey::rating:
        if (asset.rating != 0) // a rejected photo (-1) counts as rated
            return {static_cast<double>(asset.rating), true};
        return {};
    case SortKey::sharpness:
        if (const auto v = SortComparator::sharpnessValue(asset))
            return {*v, true};
        return {};
    case SortKey::filename:
        return {};
    }
    return {};
}

class Sorter {
public:
    Sorter(const OrderComputeSnapshot& snapshot, const std::vector<int>& kept, const std::stop_token& stop)
        : snapshot_(snapshot), kept_(kept), stop_(stop), keys_(kept.size())
    {
    }

    // Sorts indices into `kept`; the stable sort is a merge sort, so equal photos keep their
    // stored order (which the natural tie-break makes irrelevant anyway).
    std::vector<int> sortedSlots(const SortSpec& spec)
    {
        std::vector<int> slots(kept_.size());
        for (size_t i = 0; i < slots.size(); ++i)
            slots[i] = static_cast<int>(i);
        if (spec.key == SortKey::filename) {
            std::stable_sort(slots.begin(), slots.end(), [&](int a, int b) {
                tick();
                return spec.ascending ? naturallyBefore(a, b) : naturallyBefore(b, a);
            });
            return slots;
        }
        const bool ascending = spec.ascending;
        if (snapshot_.assetsKnownNaturalOrdered)
            return sortedByPlace(spec);
        values_.resize(kept_.size());
        for (size_t i = 0; i < kept_.size(); ++i)
            values_[i] = sortValue(snapshot_.assets.at(kept_[i]), spec.key);
        std::stable_sort(slots.begin(), slots.end(), [&](int a, int b) {
            tick();
            const SortValue& va = values_[a];
            const SortValue& vb = values_[b];
            if (va.present && vb.present) {
                if (va.value != vb.value)
                    return ascending ? va.value < vb.value : va.value > vb.value;
                return naturallyBefore(a, b);
            }
            if (va.present != vb.present)
                return va.present; // photos lacking the value go last either way
            return naturallyBefore(a, b);
        });
        return slots;
    }

    std::int64_t comparisons = 0;
    std::int64_t keysCut = 0;

private:
    // With the photos in natural order, a photo's place is its tie-break, so (value, place) is a
    // total order: any sort gives the one result a stable merge sort would, and the comparison
    // reads two adjacent numbers. A missing value becomes an infinity on the far side of the
    // direction (values are finite), which puts it last with its natural order kept.
    std::vector<int> sortedByPlace(const SortSpec& spec)
    {
        struct Entry {
            double value;
            int slot;
        };
        const bool ascending = spec.ascending;
        const double missing =
            ascending ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
        std::vector<Entry> entries(kept_.size());
        for (size_t i = 0; i < kept_.size(); ++i) {
            const SortValue v = sortValue(snapshot_.assets.at(kept_[i]), spec.key);
            entries[i] = Entry{v.present ? v.value : missing, static_cast<int>(i)};
        }
        std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            tick();
            if (a.value != b.value)
                return ascending ? a.value < b.value : a.value > b.value;
            return a.slot < b.slot;
        });
        std::vector<int> slots(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            slots[i] = entries[i].slot;
        return slots;
    }

    void tick()
    {
        // An atomic read per comparison would be cheap too, but every few thousand is plenty
        // for a sort that takes milliseconds.
        if ((++comparisons & 0xFFF) == 0 && stop_.stop_requested())
            throw Stopped{};
    }

    // Keys are looked up or cut at most once per photo, and only when a tie needs them.
    const Scanner::NaturalKey& keyOf(int slot)
    {
        std::optional<Scanner::NaturalKey>& key = keys_[slot];
        if (!key) {
            const Asset& asset = snapshot_.assets.at(kept_[slot]);
            const auto found = snapshot_.keys.constFind(asset.id);
            if (found != snapshot_.keys.cend()) {
                key = found.value();
            } else {
                key = Scanner::NaturalKey(asset.url);
                ++keysCut;
            }
        }
        return *key;
    }

    bool naturallyBefore(int a, int b)
    {
        // Kept photos are in stored order; when that is known to be the natural order of their
        // paths, their places already are the tie-break and no key is needed at all.
        if (snapshot_.assetsKnownNaturalOrdered)
            return a < b;
        return (keyOf(a) <=> keyOf(b)) < 0;
    }

    const OrderComputeSnapshot& snapshot_;
    const std::vector<int>& kept_;
    const std::stop_token& stop_;
    std::vector<std::optional<Scanner::NaturalKey>> keys_;
    std::vector<SortValue> values_;
};

std::optional<OrderComputeResult> run(const OrderComputeSnapshot& snapshot, const std::stop_token& stop,
                                      Stats* stats)
{
    const OrderInputs& inputs = snapshot.inputs;
    const QList<Asset>& assets = snapshot.assets;

    // Filtering keeps positions into the snapshot; photo records are gathered once at the end.
    std::vector<int> kept;
    kept.reserve(static_cast<size_t>(assets.size()));
    const bool keepers = inputs.keepersOnly && !snapshot.keeperIDs.isEmpty();
    const bool search = !inputs.searchQuery.isEmpty();
    const SearchFilter::Matcher matcher(inputs.searchQuery);
    for (qsizetype i = 0; i < assets.size(); ++i) {
        const Asset& asset = assets.at(i);
        if (!inputs.filter.passes(asset, inputs.blurThreshold))
            continue;
        // Photos outside every burst stay; a burst shows only its keeper.
        if (keepers && !snapshot.keeperIDs.contains(asset.id) && snapshot.groupedIDs.contains(asset.id))
            continue;
        if (search && !matcher.matches(asset))
            continue;
        kept.push_back(static_cast<int>(i));
    }

    Sorter sorter(snapshot, kept, stop);
    std::vector<int> order; // positions into the snapshot, in display order
    if (inputs.sort.key == SortKey::filename && snapshot.assetsKnownNaturalOrdered) {
        order = std::move(kept);
        if (!inputs.sort.ascending)
            std::reverse(order.begin(), order.end());
    } else if (kept.size() < 2) {
        order = std::move(kept);
    } else {
        try {
            const std::vector<int> slots = sorter.sortedSlots(inputs.sort);
            order.reserve(slots.size());
            for (int slot : slots)
                order.push_back(kept[static_cast<size_t>(slot)]);
        } catch (const Stopped&) {
            if (stats)
                *stats = Stats{sorter.comparisons, sorter.keysCut};
            return std::nullopt;
        }
    }
    if (stats)
        *stats = Stats{sorter.comparisons, sorter.keysCut};
    if (stop.stop_requested())
        return std::nullopt;

    OrderComputeResult result;
    result.inputs = inputs;
    result.items.reserve(static_cast<qsizetype>(order.size()));
    result.idToIndex.reserve(static_cast<qsizetype>(order.size()));
    for (size_t position = 0; position < order.size(); ++position) {
        const Asset& asset = assets.at(order[position]);
        result.items.append(asset);
        result.idToIndex.insert(asset.id, static_cast<int>(position)); // a repeated id keeps its last place
    }
    return result;
}

} // namespace

OrderComputeResult compute(const OrderComputeSnapshot& snapshot, Stats* stats)
{
    return *run(snapshot, std::stop_token{}, stats);
}

std::optional<OrderComputeResult> compute(const OrderComputeSnapshot& snapshot, std::stop_token stop,
                                          Stats* stats)
{
    return run(snapshot, stop, stats);
}

} // namespace tarvo::OrderComputer
