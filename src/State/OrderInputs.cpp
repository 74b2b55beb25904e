/*
 * Works on an already sorted order so that a narrower search or a single edited photo need not
 * cause a full computation. One part filters the photos it holds; the others compare one photo
 * with its neighbours or find its place by binary search. The tests rely on the list being sorted
 * by inputs.sort already, and take natural keys from the caller.
 */
#include "State/OrderInputs.h"

#include "State/SortComparator.h"

namespace tarvo {

std::optional<AppliedOrder> AppliedOrder::narrowed(const SearchQuery& query) const
{
    if (query.isEmpty() || !query.isMonotoneNarrowing(inputs.searchQuery))
        return std::nullopt;
    AppliedOrder result;
    result.inputs = inputs;
    result.inputs.searchQuery = query;
    const SearchFilter::Matcher matcher(query);
    for (const Asset& asset : items)
        if (matcher.matches(asset))
            result.items.append(asset);
    return result;
}

bool AppliedOrder::keepsSortPosition(const Asset& asset, qsizetype index, const Scanner::NaturalKey& key,
                                     const KeyFor& keyFor) const
{
    if (inputs.sort.key == SortKey::filename)
        return true;
    // The photo stored at index is not read, so an edited copy can be tested before it is stored.
    // A missing neighbour at either end passes, while one that compares equal fails.
    if (index > 0) {
        const Asset& before = items.at(index - 1);
        if (!SortComparator::isOrderedBefore(before, asset, inputs.sort, keyFor(before), key))
            return false;
    }
    if (index + 1 < items.size()) {
        const Asset& after = items.at(index + 1);
        if (!SortComparator::isOrderedBefore(asset, after, inputs.sort, key, keyFor(after)))
            return false;
    }
    return true;
}

qsizetype AppliedOrder::insertionIndex(const Asset& asset, const QList<Asset>& list,
                                       const Scanner::NaturalKey& key, const KeyFor& keyFor) const
{
    return insertionIndex(asset, list, -1, key, keyFor);
}

qsizetype AppliedOrder::insertionIndex(const Asset& asset, const QList<Asset>& list, qsizetype skipping,
                                       const Scanner::NaturalKey& key, const KeyFor& keyFor) const
{
    const bool skips = skipping >= 0 && skipping < list.size();
    qsizetype low = 0;
    qsizetype high = list.size() - (skips ? 1 : 0);
    while (low < high) {
        const qsizetype mid = (low + high) / 2;
        // The search runs over places with the skipped one closed up: for five photos skipping 2,
        // places 0 to 3 read elements 0, 1, 3 and 4. The result therefore counts as if that photo
        // were already gone.
        const Asset& probe = list.at(skips && mid >= skipping ? mid + 1 : mid);
        if (SortComparator::isOrderedBefore(probe, asset, inputs.sort, keyFor(probe), key))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

} // namespace tarvo
