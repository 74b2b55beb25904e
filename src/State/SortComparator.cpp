/*
 * Decides whether one photo sorts strictly before another. The overloads funnel into the one that
 * takes a SortSpec and ready keys; it picks the value to compare and hands it to byValue, which
 * falls back to natural path order.
 */
#include "State/SortComparator.h"

#include <cmath>

namespace tarvo {

Scanner::NaturalKey NaturalKeyCache::key(const Asset& asset, Map& cache)
{
    // Looked up by id alone, so an entry keeps its key even when the photo's url has changed
    // since.
    auto found = cache.find(asset.id);
    if (found == cache.end())
        found = cache.insert(asset.id, Scanner::NaturalKey(asset.url));
    return found.value();
}

namespace SortComparator {
namespace {

bool naturallyBefore(const Scanner::NaturalKey& a, const Scanner::NaturalKey& b)
{
    return (a <=> b) < 0;
}

// Present values first, in the direction asked; equal and missing values fall to the paths.
template <class T>
bool byValue(const std::optional<T>& va, const std::optional<T>& vb, bool ascending,
             const Scanner::NaturalKey& keyA, const Scanner::NaturalKey& keyB)
{
    // Direction matters only when both values exist and differ: ratings 5, -1 and 0 sort as 5, -1,
    // 0 descending and -1, 5, 0 ascending.
    if (va && vb) {
        if (*va != *vb)
            return ascending ? *va < *vb : *va > *vb;
        return naturallyBefore(keyA, keyB);
    }
    if (va)
        return true;
    if (vb)
        return false;
    return naturallyBefore(keyA, keyB);
}

std::optional<double> finite(const std::optional<double>& value)
{
    // NaN is unequal to every number yet neither smaller nor larger, so it would tie with all of
    // them and break the strict weak ordering that sorting needs.
    if (value && std::isfinite(*value))
        return value;
    return std::nullopt;
}

std::optional<std::int64_t> ratingValue(const Asset& asset)
{
    // A rejected photo (-1) counts as rated; only 0 is missing.
    if (asset.rating == 0)
        return std::nullopt;
    return asset.rating;
}

} // namespace

std::optional<double> captureValue(const Asset& asset)
{
    return finite(asset.captureTime);
}

std::optional<double> sharpnessValue(const Asset& asset)
{
    // A region score that is NaN or infinite also falls through to the focus score.
    if (const std::optional<double> region = finite(asset.regionScore))
        return region;
    return finite(asset.focusScore);
}

bool isOrderedBefore(const Asset& a, const Asset& b, const SortSpec& spec, const Scanner::NaturalKey& keyA,
                     const Scanner::NaturalKey& keyB)
{
    switch (spec.key) {
    case SortKey::filename:
        // Descending swaps the keys instead of negating the result, since negation would put equal
        // paths before each other.
        return spec.ascending ? naturallyBefore(keyA, keyB) : naturallyBefore(keyB, keyA);
    case SortKey::capture:
        return byValue(captureValue(a), captureValue(b), spec.ascending, keyA, keyB);
    case SortKey::rating:
        return byValue(ratingValue(a), ratingValue(b), spec.ascending, keyA, keyB);
    case SortKey::sharpness:
        return byValue(sharpnessValue(a), sharpnessValue(b), spec.ascending, keyA, keyB);
    }
    return false;
}

bool isOrderedBefore(const Asset& a, const Asset& b, SortKey key, const Scanner::NaturalKey& keyA,
                     const Scanner::NaturalKey& keyB)
{
    return isOrderedBefore(a, b, SortSpec::defaultFor(key), keyA, keyB);
}

bool isOrderedBefore(const Asset& a, const Asset& b, const SortSpec& spec)
{
    return isOrderedBefore(a, b, spec, Scanner::NaturalKey(a.url), Scanner::NaturalKey(b.url));
}

bool isOrderedBefore(const Asset& a, const Asset& b, SortKey key)
{
    return isOrderedBefore(a, b, SortSpec::defaultFor(key));
}

} // namespace SortComparator
} // namespace tarvo
