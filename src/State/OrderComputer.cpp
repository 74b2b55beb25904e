#include "State/OrderComputer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

bool NaturalRanks::fits(const QList<Asset>& assets) const
{
    if (urls.size() != assets.size() || rank.size() != static_cast<size_t>(assets.size()))
        return false;
    for (qsizetype i = 0; i < assets.size(); ++i) {
        const QString& made = urls.at(i);
        const QString& now = assets.at(i).url;
        if (made.constData() != now.constData() || made.size() != now.size())
            return false;
    }
    return true;
}

namespace OrderComputer {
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

// One kept photo as the sort sees it.
struct Entry {
    double key;        // the value, negated for a descending sort, so that smaller comes first
    std::uint64_t tie; // the rank (photos with equivalent paths share one) above the slot
};

// Raises Stopped every few thousand comparisons once a stop is requested.
class Ticker {
public:
    explicit Ticker(const std::stop_token& stop) : stop_(stop) {}

    void tick()
    {
        // An atomic read per comparison would be cheap too, but every few thousand is plenty
        // for a sort that takes milliseconds.
        if ((++comparisons & 0xFFF) == 0 && stop_.stop_requested())
            throw Stopped{};
    }

    std::int64_t comparisons = 0;

private:
    const std::stop_token& stop_;
};

// Every photo's place in the natural order of the list's full paths. Every path becomes a byte
// string once, all in one buffer, and the sort of those compares bytes.
std::shared_ptr<const NaturalRanks> makeRanks(const OrderComputeSnapshot& snapshot, Ticker& ticker,
                                              std::int64_t& keysCut)
{
    const QList<Asset>& assets = snapshot.assets;
    const size_t n = static_cast<size_t>(assets.size());
    auto made = std::make_shared<NaturalRanks>();
    made->urls.reserve(assets.size());
    made->rank.resize(n);
    std::string bytes;
    std::vector<std::uint32_t> ends(n);
    const bool cached = !snapshot.keys.isEmpty();
    for (size_t i = 0; i < n; ++i) {
        const Asset& asset = assets.at(static_cast<qsizetype>(i));
        made->urls.append(asset.url);
        const auto found = cached ? snapshot.keys.constFind(asset.id) : snapshot.keys.cend();
        if (found != snapshot.keys.cend()) {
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
        ticker.tick();
        if (const int c = keyOf(a).compare(keyOf(b)); c != 0)
            return c < 0;
        return a < b;
    });
    std::uint32_t rank = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && keyOf(byName[i]) != keyOf(byName[i - 1]))
            ++rank;
        made->rank[byName[i]] = rank;
    }
    return made;
}

// The kept photos (positions into the snapshot, with their sort values), in display order. Each
// becomes its value, its place in the natural order of the paths and its slot among the kept
// photos: (value, rank, slot) is a total order, so any sort gives the one result the stable
// comparator sort gives, and a comparison reads three numbers. With the photos in natural order
// their positions are that order.
std::vector<int> sortedPositions(const SortSpec& spec, const std::vector<int>& kept,
                                 const std::vector<SortValue>& values, const NaturalRanks* ranks,
                                 Ticker& ticker)
{
    // A missing value becomes an infinity on the far side of the direction (values are finite),
    // which puts it last with its natural order kept. A file-name sort is by rank alone, so its
    // descending order is the exact reverse up to equivalent paths, which keep their stored order.
    // Negating keeps equal values equal (0 and -0 included), so every direction sorts upwards.
    const bool ascending = spec.ascending;
    constexpr double missing = std::numeric_limits<double>::infinity();
    std::vector<Entry> entries(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        const int position = kept[i];
        const std::uint32_t rank =
            ranks ? ranks->rank[static_cast<size_t>(position)] : static_cast<std::uint32_t>(position);
        double value = static_cast<double>(rank);
        if (spec.key != SortKey::filename) {
            if (!values[i].present) {
                entries[i] = Entry{missing, (std::uint64_t{rank} << 32) | i};
                continue;
            }
            value = values[i].value;
        }
        entries[i] = Entry{ascending ? value : -value, (std::uint64_t{rank} << 32) | i};
    }
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        ticker.tick();
        if (a.key != b.key)
            return a.key < b.key;
        return a.tie < b.tie;
    });
    std::vector<int> order(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        order[i] = kept[static_cast<std::uint32_t>(entries[i].tie)];
    return order;
}

void prefetchString(const QString& string)
{
    __builtin_prefetch(string.constData());
}

// The photos at `order` copied out in that order, with their positions by id. The records lie
// scattered over the photo list, so each is fetched a few steps ahead of its copy, and the text
// its copy shares a few steps after that.
void gather(const QList<Asset>& assets, const std::vector<int>& order, OrderComputeResult& result)
{
    constexpr size_t recordAhead = 16;
    constexpr size_t textAhead = 8;
    const Asset* records = assets.constData();
    const size_t n = order.size();
    result.items.reserve(static_cast<qsizetype>(n));
    result.idToIndex.reserve(static_cast<qsizetype>(n));
    for (size_t position = 0; position < n; ++position) {
        if (position + recordAhead < n) {
            const char* record = reinterpret_cast<const char*>(records + order[position + recordAhead]);
            for (size_t offset = 0; offset < sizeof(Asset); offset += 64)
                __builtin_prefetch(record + offset);
        }
        if (position + textAhead < n) {
            const Asset& soon = records[order[position + textAhead]];
            prefetchString(soon.id);
            prefetchString(soon.url);
            prefetchString(soon.filename);
        }
        const Asset& asset = records[order[position]];
        result.items.append(asset);
        result.idToIndex.append(asset.id); // a repeated id keeps its last place
    }
}

std::optional<OrderComputeResult> run(const OrderComputeSnapshot& snapshot, const std::stop_token& stop,
                                      Stats* stats)
{
    const OrderInputs& inputs = snapshot.inputs;
    const QList<Asset>& assets = snapshot.assets;

    // Filtering keeps positions into the snapshot, and the sort values while each record is at
    // hand; photo records are gathered once at the end.
    const bool byValue = inputs.sort.key != SortKey::filename;
    std::vector<int> kept;
    std::vector<SortValue> values;
    kept.reserve(static_cast<size_t>(assets.size()));
    if (byValue)
        values.reserve(static_cast<size_t>(assets.size()));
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
        if (byValue)
            values.push_back(sortValue(asset, inputs.sort.key));
    }

    Ticker ticker(stop);
    Stats counted;
    std::shared_ptr<const NaturalRanks> ranks;
    std::vector<int> order; // positions into the snapshot, in display order
    if (inputs.sort.key == SortKey::filename && snapshot.assetsKnownNaturalOrdered) {
        order = std::move(kept);
        if (!inputs.sort.ascending)
            std::reverse(order.begin(), order.end());
    } else if (kept.size() < 2) {
        order = std::move(kept);
    } else {
        try {
            if (!snapshot.assetsKnownNaturalOrdered) {
                ranks = snapshot.ranks;
                if (!ranks || !ranks->fits(assets)) {
                    ranks = makeRanks(snapshot, ticker, counted.keysCut);
                    counted.ranksMade = true;
                }
            }
            order = sortedPositions(inputs.sort, kept, values, ranks.get(), ticker);
        } catch (const Stopped&) {
            if (stats)
                *stats = Stats{ticker.comparisons, counted.keysCut, counted.ranksMade};
            return std::nullopt;
        }
    }
    if (stats)
        *stats = Stats{ticker.comparisons, counted.keysCut, counted.ranksMade};
    if (stop.stop_requested())
        return std::nullopt;

    OrderComputeResult result;
    result.inputs = inputs;
    result.ranks = std::move(ranks);
    gather(assets, order, result);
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

} // namespace OrderComputer
} // namespace tarvo
