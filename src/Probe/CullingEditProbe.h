#pragma once
// The "culling-edit" metric: how long the GUI thread takes to apply one culling decision (pick,
// reject, three stars) to one photo of a large shoot held in memory, in the plain order, in a
// filtered view the edit leaves, in two-up compare, and undone. Each of the twelve figures is the
// median of fresh states; the states have no catalogue, so nothing reaches the disk.

#include "Model/Asset.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace tarvo::CullingEditProbe {

struct Row {
    QString label;
    double ms = 0; // a median in milliseconds, -1 when the situation cannot be set up, or the count
    bool operator==(const Row&) const = default;
};

// GUI thread. `seed` is copied into every new state and never changed; `n` is only reported in
// the last row ("asset-count"); `reps` repetitions per figure.
QList<Row> measure(const QList<Asset>& seed, std::int64_t n, int reps);

} // namespace tarvo::CullingEditProbe
