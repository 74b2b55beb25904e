#pragma once
// The visible order as a pure function of a snapshot: bucket and filter, keepers only, search,
// then a stable sort. It touches nothing but its argument, so the same code runs on the GUI
// thread for small shoots and on a worker for large ones.

#include "State/OrderIndex.h"
#include "State/OrderInputs.h"
#include "State/SortComparator.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace tarvo {

// Each photo's place in the natural order of the full paths of a photo list, kept beside that list
// so that a computation over it neither cuts nor sorts paths: a sort reads these plain numbers.
// Photos with equivalent paths share a place. Made once for a list's paths and reused while they
// stay the same strings; a culling edit never changes a path.
struct NaturalRanks {
    QList<QString> urls;             // the paths it was made for, held so they stay these strings
    std::vector<std::uint32_t> rank; // by position in the list

    // True when made for exactly these photos' paths, in this order: each path is still the very
    // string it was made from (held here, so it cannot have changed), which a scan of the list
    // tells without comparing any text.
    bool fits(const QList<Asset>& assets) const;
};

// Everything one computation reads, copied by value (the containers share their storage until
// one side writes, so taking it costs no element copies).
struct OrderComputeSnapshot {
    QList<Asset> assets; // every photo of the folder, in stored order
    OrderInputs inputs;
    NaturalKeyCache::Map keys; // natural keys of full paths known so far
    QSet<QString> keeperIDs;   // the keeper of every burst
    QSet<QString> groupedIDs;  // every photo that belongs to a burst; read only for keepers only
    bool assetsKnownNaturalOrdered = false;
    // The ranks last made for the photo list; used only while they fit `assets`.
    std::shared_ptr<const NaturalRanks> ranks;
};

struct OrderComputeResult {
    OrderInputs inputs;
    QList<Asset> items;
    OrderIndex idToIndex;
    // The ranks this computation sorted by, given or made, for the next one over the same photos;
    // none when it needed none.
    std::shared_ptr<const NaturalRanks> ranks;

    bool operator==(const OrderComputeResult& other) const
    {
        return inputs == other.inputs && items == other.items && idToIndex == other.idToIndex;
    }
};

namespace OrderComputer {

// What one computation cost, for tests and benchmarks.
struct Stats {
    std::int64_t comparisons = 0;
    std::int64_t keysCut = 0; // natural keys made because the snapshot lacked them
    bool ranksMade = false;   // the snapshot's ranks did not fit its photos
};

// The whole pipeline; any thread.
OrderComputeResult compute(const OrderComputeSnapshot& snapshot, Stats* stats = nullptr);

// As above, but gives up as soon as `stop` is requested (also in the middle of the sort) and then
// answers nothing: a newer request has overtaken this one.
std::optional<OrderComputeResult> compute(const OrderComputeSnapshot& snapshot, std::stop_token stop,
                                          Stats* stats = nullptr);

} // namespace OrderComputer

} // namespace tarvo
