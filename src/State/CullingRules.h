#pragma once
// What a photo's culling values count as: decided or not, a select, a reject. The progress
// counts, the export counts and the undecided-tile navigation all judge by these.

#include "Model/Asset.h"

namespace tarvo::CullingRules {

// Undecided: rating 0, no flag, no label.
inline bool isDecided(const Asset& asset)
{
    return asset.rating != 0 || asset.pick != Pick::none || asset.label.has_value();
}
inline bool countsAsSelect(const Asset& asset)
{
    return asset.rating >= 1 || asset.pick == Pick::pick;
}
inline bool countsAsReject(const Asset& asset)
{
    return asset.pick == Pick::reject;
}

} // namespace tarvo::CullingRules
