// Whether one photo belongs to the visible set: the rules the order uses when an edit lets a
// photo in or out without a full recomputation. The rules themselves live with the filter.

#include "State/AppState.h"

namespace tarvo {

bool AppState::isBlurry(const Asset& asset, double blurThreshold)
{
    return bucketContains(FilterBucket::blurry, asset, blurThreshold);
}

bool AppState::passesBucket(const Asset& asset, FilterBucket bucket, double blurThreshold)
{
    return bucketContains(bucket, asset, blurThreshold);
}

bool AppState::passes(const Asset& asset, const Filter& filter, double blurThreshold)
{
    return filter.passes(asset, blurThreshold);
}

} // namespace tarvo
