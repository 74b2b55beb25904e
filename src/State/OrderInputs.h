#pragma once
// The inputs of the visible order and the published order itself.

#include "Model/Asset.h"
#include "Model/Filter.h"
#include "Model/NaturalKey.h"
#include "Model/SortSpec.h"
#include "State/SearchQuery.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tarvo {

// The inputs without the search: two inputs with equal policies differ at most in their search.
struct CatalogPolicy {
    Filter filter;
    SortSpec sort{SortKey::filename, true};
    bool keepersOnly = false;
    double blurThreshold = defaultBlurThreshold;

    bool operator==(const CatalogPolicy&) const = default;
};

struct OrderInputs {
    Filter filter;
    SortSpec sort{SortKey::filename, true};
    SearchQuery searchQuery;
    bool keepersOnly = false;
    double blurThreshold = defaultBlurThreshold; // focus scores below it count as blurry

    // No filtering, file name ascending, no search, every photo, blur threshold 30.
    static OrderInputs defaultInputs() { return {}; }
    CatalogPolicy policy() const { return CatalogPolicy{filter, sort, keepersOnly, blurThreshold}; }

    // Labels compare as ordered lists, the blur threshold exactly.
    bool operator==(const OrderInputs&) const = default;
};

// The visible order: the photos shown, in display order, and the inputs they were computed from.
struct AppliedOrder {
    OrderInputs inputs;
    QList<Asset> items;

    // The natural key of any photo, for the position tests below.
    using KeyFor = std::function<Scanner::NaturalKey(const Asset&)>;

    static AppliedOrder empty() { return {}; }

    // This order with its search replaced by `query` and the photos that no longer match left
    // out, in their current order; none when `query` is empty or might admit photos this order
    // left out, since then only a full computation can be right.
    std::optional<AppliedOrder> narrowed(const SearchQuery& query) const;

    // Whether `asset` at `index` still sorts between its neighbours under this order's sort.
    // A file-name order always keeps its positions: an edit never changes a path.
    bool keepsSortPosition(const Asset& asset, qsizetype index, const Scanner::NaturalKey& key,
                           const KeyFor& keyFor) const;

    // The first position in `list` whose photo does not sort strictly before `asset` under this
    // order's sort: 0 for an empty list, the count when every photo sorts before it.
    qsizetype insertionIndex(const Asset& asset, const QList<Asset>& list, const Scanner::NaturalKey& key,
                             const KeyFor& keyFor) const;
    // The same over `list` as if its element at `skipping` were not there: where a photo that
    // moves goes, without taking it out first.
    qsizetype insertionIndex(const Asset& asset, const QList<Asset>& list, qsizetype skipping,
                             const Scanner::NaturalKey& key, const KeyFor& keyFor) const;

    bool operator==(const AppliedOrder&) const = default;
};

} // namespace tarvo
