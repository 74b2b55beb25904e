#include "State/OrderComputer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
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

// One kept photo as the sort sees it: its value, its place in the natural order of the kept
// photos' paths and its slot among them. (value, rank, slot) is a total order, so any sort gives
// the one result the stable comparator sort gives, and a comparison reads three numbers.
struct Entry {
    double value;
    std::uint32_t rank; // photos with equivalent paths share a rank
    std::uint32_t slot;
};

class Sorter {
public:
    Sorter(const OrderComputeSnapshot& snapshot, const std::vector<int>& kept, const std::stop_token& stop)
        : snapshot_(snapshot), kept_(kept), stop_(stop)
    {
    }

    // Indices into `kept`, in display order.
    std::vector<int> sortedSlots(const SortSpec& spec)
    {
        const std::vector<std::uint32_t> ranks = naturalRanks();
        // A missing value becomes an infinity on the far side of the direction (values are
        // finite), which puts it last with its natural order kept. A file-name sort is by rank
        // alone, so its descending order is the exact reverse up to equivalent paths, which keep
        // their stored order.
        const bool ascending = spec.ascending;
        const double missing =
            ascending ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
        std::vector<Entry> entries(kept_.size());
        for (size_t i = 0; i < kept_.size(); ++i) {
            double value = static_cast<double>(ranks[i]);
            if (spec.key != SortKey::filename) {
                const SortValue v = sortValue(snapshot_.assets.at(kept_[i]), spec.key);
                value = v.present ? v.value : missing;
            }
            entries[i] = Entry{value, ranks[i], static_cast<std::uint32_t>(i)};
        }
        std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            tick();
            if (a.value != b.value)
                return ascending ? a.value < b.value : a.value > b.value;
            if (a.rank != b.rank)
                return a.rank < b.rank;
            return a.slot < b.slot;
        });
        std::vector<int> slots(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            slots[i] = static_cast<int>(entries[i].slot);
        return slots;
    }

    std::int64_t comparisons = 0;
    std::int64_t keysCut = 0;

private:
    // Each kept photo's place in the natural order of the kept photos' full paths. With the
    // photos in natural order their slots already are that order; otherwise every path becomes a
    // byte string once, all in one buffer, and the sort of those compares bytes.
    std::vector<std::uint32_t> naturalRanks()
    {
        const size_t n = kept_.size();
        std::vector<std::uint32_t> ranks(n);
        if (snapshot_.assetsKnownNaturalOrdered) {
            for (size_t i = 0; i < n; ++i)
                ranks[i] = static_cast<std::uint32_t>(i);
            return ranks;
        }
        std::string bytes;
        std::vector<std::uint32_t> ends(n);
        const bool cached = !snapshot_.keys.isEmpty();
        for (size_t i = 0; i < n; ++i) {
            const Asset& asset = snapshot_.assets.at(kept_[i]);
            const auto found = cached ? snapshot_.keys.constFind(asset.id) : snapshot_.keys.cend();
            if (found != snapshot_.keys.cend()) {
                found.value().appendSortKey(bytes);
            } else {
                Scanner::appendNaturalSortKey(asset.url, bytes);
                ++keysCut;
            }
            ends[i] = static_cast<std::uint32_t>(bytes.size());
        }
        const auto keyOf = [&](std::uint32_t slot) {
            const std::uint32_t begin = slot == 0 ? 0 : ends[slot - 1];
            return std::string_view(bytes.data() + begin, ends[slot] - begin);
        };
        std::vector<std::uint32_t> byName(n);
        for (size_t i = 0; i < n; ++i)
            byName[i] = static_cast<std::uint32_t>(i);
        std::sort(byName.begin(), byName.end(), [&](std::uint32_t a, std::uint32_t b) {
            tick();
            if (const int c = keyOf(a).compare(keyOf(b)); c != 0)
                return c < 0;
            return a < b;
        });
        std::uint32_t rank = 0;
        for (size_t i = 0; i < n; ++i) {
            if (i > 0 && keyOf(byName[i]) != keyOf(byName[i - 1]))
                ++rank;
            ranks[byName[i]] = rank;
        }
        return ranks;
    }

    void tick()
    {
        // An atomic read per comparison would be cheap too, but every few thousand is plenty
        // for a sort that takes milliseconds.
        if ((++comparisons & 0xFFF) == 0 && stop_.stop_requested())
            throw Stopped{};
    }

    const OrderComputeSnapshot& snapshot_;
    const std::vector<int>& kept_;
    const std::stop_token& stop_;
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
