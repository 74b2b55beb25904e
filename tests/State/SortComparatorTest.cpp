/*
 * Sorts small lists of hand-built assets through the comparator and compares the resulting ids
 * with an expected order, by file name, rating, sharpness and capture time in both directions. The
 * builders set just the fields a test is about, and the sorting helper works on its own copy, so
 * one list serves both directions. The last test calls the comparator with a key alone and then
 * checks the cache of natural keys.
 */
#include "State/SortComparator.h"

#include "OrderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvo {
namespace {

QStringList sorted(QList<Asset> assets, const SortSpec& spec)
{
    // A stable sort leaves assets the comparator calls equal in input order, so a lost tie-break
    // shows up wherever the input lists tied paths the wrong way round.
    std::stable_sort(assets.begin(), assets.end(), [&](const Asset& a, const Asset& b) {
        return SortComparator::isOrderedBefore(a, b, spec);
    });
    return test::idsOf(assets);
}

Asset scored(const QString& name, std::optional<double> region, std::optional<double> focus)
{
    Asset asset = test::photo(name);
    asset.regionScore = region;
    asset.focusScore = focus;
    return asset;
}

Asset dated(const QString& name, std::optional<double> time)
{
    Asset asset = test::photo(name);
    asset.captureTime = time;
    return asset;
}

TEST(SortComparator, FileNamesInNaturalOrderOfWholePaths)
{
    const QList<Asset> assets{test::photo("img_3.jpg"), test::photo("IMG_10.CR3"), test::photo("IMG_2.CR3")};
    // Digit runs compare as numbers, so 2 comes before 10. Case counts too: "IMG_10" precedes
    // "img_3" although 3 is less than 10.
    EXPECT_EQ(sorted(assets, {SortKey::filename, true}),
              (QStringList{"IMG_2.CR3", "IMG_10.CR3", "img_3.jpg"}));
    EXPECT_EQ(sorted(assets, {SortKey::filename, false}),
              (QStringList{"img_3.jpg", "IMG_10.CR3", "IMG_2.CR3"}));
    // The folder is part of the key: A/ sorts before IMG_ at the first letter.
    const QList<Asset> nested{test::photo("IMG_1.CR3"), test::photo("A/IMG_9.CR3")};
    EXPECT_EQ(sorted(nested, {SortKey::filename, true}), (QStringList{"A/IMG_9.CR3", "IMG_1.CR3"}));
}

TEST(SortComparator, RatingsKeepUnratedLastAndCountRejectsAsRated)
{
    const QList<Asset> assets{test::rated("a", 5), test::rated("b", 0), test::rated("c", -1),
                              test::rated("d", 3)};
    // Zero means unrated and stays behind the reject's -1, giving 5, 3, -1, 0. Ascending turns
    // round just the rated ones: -1, 3, 5, 0.
    EXPECT_EQ(sorted(assets, {SortKey::rating, false}), (QStringList{"a", "d", "c", "b"}));
    EXPECT_EQ(sorted(assets, {SortKey::rating, true}), (QStringList{"c", "d", "a", "b"}));
}

TEST(SortComparator, SharpnessPrefersTheRegionScore)
{
    const QList<Asset> assets{scored("none", {}, {}), scored("r40", 40, 95), scored("f90", {}, 90),
                              scored("r70", 70, {})};
    // The scores compared are 90, 70 and 40. Were the focus score preferred, r40 would lead with
    // its 95.
    EXPECT_EQ(sorted(assets, {SortKey::sharpness, false}), (QStringList{"f90", "r70", "r40", "none"}));
    EXPECT_EQ(sorted(assets, {SortKey::sharpness, true}), (QStringList{"r40", "r70", "f90", "none"}));
}

TEST(SortComparator, NonFiniteScoresAndTimesCountAsMissing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A non-finite region score falls back to the focus score; with neither finite the photo is
    // unscored and goes last.
    const QList<Asset> assets{scored("n1", nan, nan), scored("fallback50", nan, 50), scored("r60", 60, {}),
                              scored("n0", inf, {})};
    // Both n1 and n0 lack a usable score, so their paths decide, against the input order.
    EXPECT_EQ(sorted(assets, {SortKey::sharpness, false}), (QStringList{"r60", "fallback50", "n0", "n1"}));
    EXPECT_EQ(sorted(assets, {SortKey::sharpness, true}), (QStringList{"fallback50", "r60", "n0", "n1"}));
    const QList<Asset> times{dated("t_nan", nan), dated("t2", 2), dated("t1", 1)};
    EXPECT_EQ(sorted(times, {SortKey::capture, true}), (QStringList{"t1", "t2", "t_nan"}));
    // A strict order: nothing is before itself, whatever its values.
    for (const Asset& asset : assets)
        EXPECT_FALSE(SortComparator::isOrderedBefore(asset, asset, SortSpec{SortKey::sharpness, false}));
}

TEST(SortComparator, TiesAndMissingValuesFollowAscendingPathsInBothDirections)
{
    const QList<Asset> assets{dated("u10", {}), dated("e10", 5), dated("u2", {}), dated("e2", 5),
                              dated("x", 1)};
    EXPECT_EQ(sorted(assets, {SortKey::capture, true}), (QStringList{"x", "e2", "e10", "u2", "u10"}));
    // Only the comparison of times is reversed: 5 now precedes 1, while e2 still precedes e10 and
    // the undated photos stay last.
    EXPECT_EQ(sorted(assets, {SortKey::capture, false}), (QStringList{"e2", "e10", "x", "u2", "u10"}));
}

TEST(SortComparator, KeyFormUsesTheKeysOwnDirectionAndTheCacheCutsOnce)
{
    const Asset low = test::rated("low", 1), high = test::rated("high", 4);
    // Without a spec, ratings run from high to low and file names from low to high.
    EXPECT_TRUE(SortComparator::isOrderedBefore(high, low, SortKey::rating));
    EXPECT_TRUE(SortComparator::isOrderedBefore(test::photo("a"), test::photo("b"), SortKey::filename));

    NaturalKeyCache::Map cache;
    const Scanner::NaturalKey first = NaturalKeyCache::key(low, cache);
    // The copy keeps the id but gets another path, so a key computed afresh would differ from the
    // first.
    Asset moved = low;
    moved.url = QStringLiteral("/elsewhere/zzz");
    // Cached by id: the owner decides when a key is stale.
    EXPECT_EQ(NaturalKeyCache::key(moved, cache), first);
    EXPECT_EQ(cache.size(), 1);
}

} // namespace
} // namespace tarvo
