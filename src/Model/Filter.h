#pragma once
// Which photos stay visible: a star bound, labels, a pick flag and a quick bucket.

#include "Model/Asset.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

namespace tarvo {

// Quick filter, stored as text.
enum class FilterBucket { all, picks, rejects, blurry, unrated };
inline constexpr std::array allFilterBuckets{FilterBucket::all, FilterBucket::picks, FilterBucket::rejects,
                                             FilterBucket::blurry, FilterBucket::unrated};
QString rawValue(FilterBucket bucket);
std::optional<FilterBucket> filterBucketFromRaw(const QString& raw);

// Focus scores below this count as blurry unless the user chose another threshold.
inline constexpr double defaultBlurThreshold = 30.0;

// True when the photo belongs to the bucket under the given blur threshold. A photo without a
// focus score is blurry only when its `blurry` flag says so.
bool bucketContains(FilterBucket bucket, const Asset& asset, double blurThreshold = defaultBlurThreshold);

struct Filter {
    std::int64_t minStars = 0; // 0 or less sets no bound
    bool unratedOnly = false;  // rating 0 only; minStars is then ignored
    QList<LabelColor> labels;  // any of these; empty sets no condition. Order matters for equality.
    std::optional<Pick> pick;
    FilterBucket bucket = FilterBucket::all;

    Filter() = default;
    // Stores the arguments, except that minStars becomes 0 when unratedOnly is set.
    Filter(std::int64_t minStars, bool unratedOnly, QList<LabelColor> labels = {},
           std::optional<Pick> pick = std::nullopt, FilterBucket bucket = FilterBucket::all);

    bool operator==(const Filter&) const = default;

    // Bucket, then rating, then label, then pick flag.
    bool passes(const Asset& asset, double blurThreshold = defaultBlurThreshold) const;

    // Keyed coded form. "pick" is written only when a pick flag is set; every key is optional
    // when reading, and a present key of the wrong type or an unknown value fails the whole read.
    QJsonObject toJson() const;
    static std::expected<Filter, QString> fromJson(const QJsonObject& object);
};

size_t qHash(const Filter& filter, size_t seed = 0) noexcept;

} // namespace tarvo

template <> struct std::hash<tarvo::Filter> {
    size_t operator()(const tarvo::Filter& f) const noexcept { return tarvo::qHash(f); }
};
