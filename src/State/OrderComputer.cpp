#include "State/OrderComputer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// One path's sort key as the sort of the paths sees it: eight of its bytes, from where the keys
// around it start to differ, read as one number, and the slot whose key it is.
struct KeyHead {
    std::uint64_t bytes = 0;
    std::uint32_t slot = 0;
};

// Eight bytes of `key` from `at` as a number whose order is theirs; missing bytes count as zero,
// below every byte there is, as the end of a shorter key sorts.
std::uint64_t headAt(std::string_view key, size_t at)
{
    unsigned char eight[8] = {};
    if (at < key.size())
        std::memcpy(eight, key.data() + at, std::min<size_t>(8, key.size() - at));
    std::uint64_t value = 0;
    for (const unsigned char byte : eight)
        value = (value << 8) | byte;
    return value;
}

// Sorts `heads` by their keys, bringing equal keys together in no particular order. The paths of
// a shoot share long beginnings (the folder, the camera's prefix), so rather than compare whole
// byte strings again and again, each range is sorted by eight bytes at a time read as one
// number, starting past the beginning all its keys share; a run of equal numbers is sorted again
// eight bytes further on.
template <class KeyOf> void sortByKey(std::vector<KeyHead>& heads, const KeyOf& keyOf, Ticker& ticker)
{
    struct Range {
        size_t begin, end, offset; // every key of the range has the same bytes before `offset`
    };
    std::vector<Range> todo;
    if (heads.size() > 1)
        todo.push_back({0, heads.size(), 0});
    while (!todo.empty()) {
        const Range range = todo.back();
        todo.pop_back();
        const std::string_view first = keyOf(heads[range.begin].slot);
        size_t shared = first.size() > range.offset ? first.size() - range.offset : 0;
        for (size_t i = range.begin + 1; i < range.end && shared > 0; ++i) {
            const std::string_view key = keyOf(heads[i].slot);
            const size_t limit = std::min(shared, key.size() > range.offset ? key.size() - range.offset : 0);
            const auto* a = first.data() + range.offset;
            shared = static_cast<size_t>(std::mismatch(a, a + limit, key.data() + range.offset).first - a);
        }
        const size_t at = range.offset + shared;
        for (size_t i = range.begin; i < range.end; ++i)
            heads[i].bytes = headAt(keyOf(heads[i].slot), at);
        const auto begin = heads.begin() + static_cast<std::ptrdiff_t>(range.begin);
        const auto end = heads.begin() + static_cast<std::ptrdiff_t>(range.end);
        std::sort(begin, end, [&](const KeyHead& a, const KeyHead& b) {
            ticker.tick();
            return a.bytes < b.bytes;
        });
        for (size_t i = range.begin; i < range.end;) {
            size_t j = i + 1;
            bool longer = keyOf(heads[i].slot).size() > at + 8;
            for (; j < range.end && heads[j].bytes == heads[i].bytes; ++j)
                longer = longer || keyOf(heads[j].slot).size() > at + 8;
            if (j - i > 1) {
                if (longer) {
                    todo.push_back({i, j, at + 8});
                } else {
                    // Every key ends within these eight bytes, and they agree on all of them but
                    // the zeros a longer one may end with: the shorter key comes first.
                    std::sort(heads.begin() + static_cast<std::ptrdiff_t>(i),
                              heads.begin() + static_cast<std::ptrdiff_t>(j),
                              [&](const KeyHead& a, const KeyHead& b) {
                                  ticker.tick();
                                  return keyOf(a.slot).size() < keyOf(b.slot).size();
                              });
                }
            }
            i = j;
        }
    }
}

// Every photo's place in the natural order of the list's full paths. Every path becomes a byte
// string once, all in one buffer, and the sort of those compares bytes. An ASCII path, the usual
// one, is encoded straight from its text, which costs less than finding its key in the snapshot;
// the snapshot's keys serve the other paths, whose keys are costly to cut. Whether the snapshot
// knew an ASCII path's key is asked only when the keys cut are counted (`keysCut` given).
std::shared_ptr<const NaturalRanks> makeRanks(const OrderComputeSnapshot& snapshot, Ticker& ticker,
                                              std::int64_t* keysCut)
{
    const QList<Asset>& assets = snapshot.assets;
    const size_t n = static_cast<size_t>(assets.size());
    auto made = std::make_shared<NaturalRanks>();
    made->urls.reserve(assets.size());
    made->rank.resize(n);
    // An ASCII path's key takes about two bytes a character; a buffer sized by the first path
    // seldom grows.
    std::string bytes;
    if (n > 0)
        bytes.reserve(n * (2 * static_cast<size_t>(assets.first().url.size()) + 16));
    std::vector<std::uint32_t> ends(n);
    const NaturalKeyCache::Map& keys = snapshot.keys;
    constexpr size_t pathAhead = 8; // each path lies apart from its record: fetched early
    for (size_t i = 0; i < n; ++i) {
        if (i + pathAhead < n)
            prefetchForCopy(assets.at(static_cast<qsizetype>(i + pathAhead)).url);
        const Asset& asset = assets.at(static_cast<qsizetype>(i));
        made->urls.append(asset.url);
        if (Scanner::appendAsciiNaturalSortKey(asset.url, bytes)) {
            if (keysCut && !keys.contains(asset.id))
                ++*keysCut;
        } else if (const auto found = keys.isEmpty() ? keys.cend() : keys.constFind(asset.id);
                   found != keys.cend()) {
            found.value().appendSortKey(bytes);
        } else {
            Scanner::appendNaturalSortKey(asset.url, bytes);
            if (keysCut)
                ++*keysCut;
        }
        ends[i] = static_cast<std::uint32_t>(bytes.size());
    }
    const auto keyOf = [&](std::uint32_t slot) {
        const std::uint32_t begin = slot == 0 ? 0 : ends[slot - 1];
        return std::string_view(bytes.data() + begin, ends[slot] - begin);
    };
    std::vector<KeyHead> byName(n);
    for (size_t i = 0; i < n; ++i)
        byName[i].slot = static_cast<std::uint32_t>(i);
    sortByKey(byName, keyOf, ticker);
    std::uint32_t rank = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && keyOf(byName[i].slot) != keyOf(byName[i - 1].slot))
            ++rank;
        made->rank[byName[i].slot] = rank;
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
        if (position + textAhead < n)
            prefetchTextsForCopy(records[order[position + textAhead]]);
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
    constexpr qsizetype nameAhead = 8; // the search reads each name, which lies apart from its record
    for (qsizetype i = 0; i < assets.size(); ++i) {
        if (search && i + nameAhead < assets.size())
            __builtin_prefetch(assets.at(i + nameAhead).filename.constData());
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
                    ranks = makeRanks(snapshot, ticker, stats ? &counted.keysCut : nullptr);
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
