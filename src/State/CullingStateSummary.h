#pragma once
// The phrase a screen reader speaks for one photo's culling state: its flag or stars, its label,
// whether it is a burst's keeper or soft, and its place in a burst; and a decision written out.

#include "Model/Asset.h"

#include <QString>

#include <optional>

namespace tarvo::CullingStateSummary {

// "3 stars, pick, red label"; "unrated" when there is nothing else to say. `stackCount` and
// `expandedCount` are absent for a photo outside a burst.
QString spoken(Pick pick, std::int64_t rating, std::optional<LabelColor> label, bool isKeeper, bool isSoft,
               std::optional<int> stackCount, std::optional<int> expandedCount);

// A decision written out for a message: "★★★★★, picked, red label"; empty when
// there is none.
QString written(Pick pick, std::int64_t rating, std::optional<LabelColor> label);

} // namespace tarvo::CullingStateSummary
