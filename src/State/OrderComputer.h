#pragma once
// The visible order as a pure function of a snapshot: bucket and filter, keepers only, search,
// then a stable sort. It touches nothing but its argument, so the same code runs on the GUI
// thread for small shoots and on a worker for large ones.

#include "State/OrderInputs.h"
#include "State/SortComparator.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <stop_token>

namespace tarvo {

// Identifier to position in an order.
using OrderIndex = QHash<QString, int>;

// Everything one computation reads, copied by value (the containers share their storage until
// one side writes, so taking it costs no element copies).
struct OrderComputeSnapshot {
    QList<Asset> assets; // every photo of the folder, in stored order
    OrderInputs inputs;
    NaturalKeyCache::Map keys; // natural keys of full paths known so far
    QSet<QString> keeperIDs;   // the keeper of every burst
    QSet<QString> groupedIDs;  // every photo that belongs to a burst
    bool assetsKnownNaturalOrdered = false;
};

struct OrderComputeResult {
    OrderInputs inputs;
    QList<Asset> items;
    OrderIndex idToIndex;

    bool operator==(const OrderComputeResult&) const = default;
};

namespace OrderComputer {

// What one computation cost, for tests and benchmarks.
struct Stats {
    std::int64_t comparisons = 0;
    std::int64_t keysCut = 0; // natural keys made because the snapshot lacked them
};

// The whole pipeline; any thread.
OrderComputeResult compute(const OrderComputeSnapshot& snapshot, Stats* stats = nullptr);

// As above, but gives up as soon as `stop` is requested (also in the middle of the sort) and then
// answers nothing: a newer request has overtaken this one.
std::optional<OrderComputeResult> compute(const OrderComputeSnapshot& snapshot, std::stop_token stop,
                                          Stats* stats = nullptr);

} // namespace OrderComputer

} // namespace tarvo
