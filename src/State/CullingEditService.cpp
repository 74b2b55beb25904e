/*
 * Compares two culling edits and applies one to a copy of a photo, changing rating and pick flag
 * together so that neither contradicts the other.
 */
#include "State/CullingEditService.h"

#include <algorithm>

namespace tarvo {

bool CullingEditService::Edit::operator==(const Edit& other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::rating:
        return rating == other.rating;
    case Kind::label:
        return label == other.label;
    case Kind::pick:
        return pick == other.pick;
    case Kind::clear:
        return true;
    }
    return false;
}

Asset CullingEditService::applying(const Edit& edit, Asset asset)
{
    switch (edit.kind) {
    case Edit::Kind::rating:
        asset.rating = std::clamp<std::int64_t>(edit.rating, -1, 5);
        // Stars from 0 up lift a rejection but leave any other flag alone; -3 is stored as -1 and
        // rejects.
        if (edit.rating < 0)
            asset.pick = Pick::reject;
        else if (asset.pick == Pick::reject)
            asset.pick = Pick::none;
        break;
    case Edit::Kind::label:
        asset.label = edit.label;
        break;
    case Edit::Kind::pick:
        asset.pick = edit.pick;
        // Only a rating of -1 is reset: a photo with 3 stars keeps them when its flag changes to
        // anything but reject.
        if (edit.pick == Pick::reject)
            asset.rating = -1;
        else if (asset.rating == -1)
            // Rejecting forgets the stars, so lifting the flag leaves the photo unrated.
            asset.rating = 0;
        break;
    case Edit::Kind::clear:
        asset.rating = 0;
        asset.label.reset();
        asset.pick = Pick::none;
        break;
    }
    return asset;
}

} // namespace tarvo
