/*
 * Computes the order in which a shoot's photos are shown and checks it against the comparator that
 * defines it. Each case packs photos, sort, filters and any kept keys or ranks into a snapshot,
 * runs the computation, and reads back the ordered photos. For the large sorts the expected order
 * comes from a separate stable sort under the same comparator. Counters of comparisons, cut keys
 * and made ranks show which road the computation took, since a shortcut and a full sort must end
 * in the same order. Random photos come from fixed seeds, so a failure can be repeated.
 */
#include "State/OrderComputer.h"

#include "OrderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace tarvo {
namespace {

// The natural flag is the caller's promise that the photos already stand in natural order, and
// nothing here checks it. It defaults to true, so a test with shuffled or reversed photos must
// pass false.
OrderComputeSnapshot snapshotOf(QList<Asset> assets, OrderInputs inputs = {}, bool natural = true)
{
    OrderComputeSnapshot snapshot;
    snapshot.assets = std::move(assets);
    snapshot.inputs = std::move(inputs);
    snapshot.assetsKnownNaturalOrdered = natural;
    return snapshot;
}

TEST(OrderComputer, EmptyShootGivesAnEmptyOrder)
{
    const OrderComputeResult result = OrderComputer::compute(snapshotOf({}));
    EXPECT_TRUE(result.items.isEmpty());
    EXPECT_TRUE(result.idToIndex.isEmpty());
}

// Ascending order is the list as it stands and descending order is the same list read backwards,
// so neither direction needs a comparison or a key, even with a filter on.
TEST(OrderComputer, FileNameOrderOverNaturallyOrderedPhotosMakesNoComparisons)
{
    const QList<Asset> assets = test::numbered(50);
    OrderComputer::Stats stats;
    const OrderComputeResult up = OrderComputer::compute(snapshotOf(assets), &stats);
    EXPECT_EQ(up.items, assets);
    EXPECT_EQ(stats.comparisons, 0);
    EXPECT_EQ(stats.keysCut, 0);
    // The default of -1 makes a missing identifier fail; a default of 0 would pass unnoticed for
    // the first photo.
    for (int i = 0; i < assets.size(); ++i)
        EXPECT_EQ(up.idToIndex.value(assets.at(i).id, -1), i);

    OrderInputs down;
    down.sort = {SortKey::filename, false};
    down.filter.bucket = FilterBucket::picks;
    QList<Asset> some = assets;
    // Marks positions 0, 3, 6 and so on up to 48, which makes 17 picks among the 50 photos.
    for (int i = 0; i < some.size(); i += 3)
        some[i].pick = Pick::pick;
    const OrderComputeResult reversed = OrderComputer::compute(snapshotOf(some, down), &stats);
    // Prepending each pick in turn builds the descending order, from position 48 down to 0,
    // without calling any sort.
    QList<Asset> expected;
    for (const Asset& asset : some)
        if (asset.pick == Pick::pick)
            expected.prepend(asset);
    EXPECT_EQ(reversed.items, expected);
    EXPECT_EQ(stats.comparisons, 0);
}

TEST(OrderComputer, SortsByTheComparatorAndIsRepeatable)
{
    QList<Asset> natural = test::numbered(300);
    std::mt19937 random(7);
    for (Asset& asset : natural) {
        // Gives ratings from -1 to 5. Spread over 300 photos they leave many ties, which something
        // other than the rating must decide.
        asset.rating = static_cast<int>(random() % 7) - 1;
        // About three photos in four keep no capture time, so the place of missing values is
        // tested as well.
        if (random() % 4 == 0)
            asset.captureTime = static_cast<double>(random() % 50);
        if (random() % 3 == 0)
            asset.regionScore = static_cast<double>(random() % 20);
        // Scores that are not numbers sort as missing instead of breaking the order.
        if (random() % 7 == 0)
            asset.regionScore = std::numeric_limits<double>::quiet_NaN();
        // Half the photos get a focus score, and about one in nine of those is infinite, which has
        // to sort without upsetting the rest.
        if (random() % 2 == 0)
            asset.focusScore = random() % 9 == 0 ? std::numeric_limits<double>::infinity()
                                                 : static_cast<double>(random() % 20);
    }
    QList<Asset> shuffled = natural;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    // Photos known to be in natural order take a faster road to the same result.
    for (const bool known : {false, true}) {
        const QList<Asset>& assets = known ? natural : shuffled;
        for (const SortSpec spec : {SortSpec{SortKey::rating, false}, SortSpec{SortKey::rating, true},
                                    SortSpec{SortKey::capture, true}, SortSpec{SortKey::capture, false},
                                    SortSpec{SortKey::filename, false}, SortSpec{SortKey::sharpness, true}}) {
            SCOPED_TRACE(rawValue(spec.key).toStdString() + (spec.ascending ? " up" : " down") +
                         (known ? ", natural order known" : ""));
            OrderInputs inputs;
            inputs.sort = spec;
            const OrderComputeSnapshot snapshot = snapshotOf(assets, inputs, known);
            const OrderComputeResult result = OrderComputer::compute(snapshot);
            ASSERT_EQ(result.items.size(), assets.size());
            // Checks each neighbouring pair under the comparator. As "before" is strict, this also
            // demands that no two neighbours tie.
            for (int i = 1; i < result.items.size(); ++i)
                ASSERT_TRUE(
                    SortComparator::isOrderedBefore(result.items.at(i - 1), result.items.at(i), spec));
            // By identifier: a photo with a score that is not a number never equals itself.
            EXPECT_EQ(test::idsOf(OrderComputer::compute(snapshot).items), test::idsOf(result.items));
        }
    }
}

// The order the comparator itself gives: a stable sort of the photos under isOrderedBefore.
QStringList comparatorOrder(const QList<Asset>& assets, const SortSpec& spec)
{
    // The keys are cut once for each photo rather than in every comparison. They are added in the
    // order of the photos, so keys[i] belongs to assets[i].
    std::vector<Scanner::NaturalKey> keys;
    keys.reserve(static_cast<size_t>(assets.size()));
    for (const Asset& asset : assets)
        keys.emplace_back(asset.url);
    // Positions are sorted instead of photos, so one number finds both the photo and its key, and
    // the photos are not moved.
    std::vector<int> positions(static_cast<size_t>(assets.size()));
    for (size_t i = 0; i < positions.size(); ++i)
        positions[i] = static_cast<int>(i);
    // Stability decides between photos that tie even on the path: if positions 4 and 9 compare
    // equal, 4 stays ahead. An ordinary sort could swap them and give a false expected order.
    std::stable_sort(positions.begin(), positions.end(), [&](int a, int b) {
        return SortComparator::isOrderedBefore(assets.at(a), assets.at(b), spec, keys[static_cast<size_t>(a)],
                                               keys[static_cast<size_t>(b)]);
    });
    QStringList ids;
    for (int position : positions)
        ids.append(assets.at(position).id);
    return ids;
}

// Few distinct values, so nearly every comparison is a tie that the paths decide; folders and
// numbers of every width, case differences, accented and canonically equivalent names (which tie
// on the path too and must keep their stored order), photos lacking each value.
QList<Asset> fiftyThousandPhotosWithTies()
{
    std::mt19937 random(38);
    // The two spellings of Café differ in their characters, one accented letter against a plain e
    // with a combining accent, yet they are canonically equivalent.
    const QString stems[] = {QStringLiteral("IMG_"),        QStringLiteral("img_"),
                             QStringLiteral("DSC"),         QStringLiteral("Caf\u00E9 "),
                             QStringLiteral("Cafe\u0301 "), QStringLiteral("\U0001F600_")};
    QList<Asset> shuffled;
    shuffled.reserve(50'000);
    for (int i = 0; i < 50'000; ++i) {
        const QString folder =
            QStringLiteral("/shoot/%1/")
                .arg(random() % 2 ? QString::number(random() % 120) : QStringLiteral("Day"));
        // Pads with zeros to a width from 0 to 4, so 7 may appear as 7, 07, 007 or 0007. A number
        // already longer than the width is left whole: 1234 at width 2 stays 1234.
        const QString number =
            QString::number(random() % 3000).rightJustified(static_cast<int>(random() % 5), u'0');
        Asset asset = test::photo(QStringLiteral("x"));
        // The identifier carries the stored position, which lets a test get from an identifier
        // back to its photo.
        asset.id = QStringLiteral("id%1").arg(i);
        asset.url = folder + stems[random() % std::size(stems)] + number + QStringLiteral(".NEF");
        asset.rating = static_cast<int>(random() % 7) - 1;
        if (random() % 3 != 0)
            asset.captureTime = static_cast<double>(random() % 40);
        if (random() % 3 == 0)
            asset.regionScore = static_cast<double>(random() % 15);
        if (random() % 2 == 0)
            asset.focusScore = static_cast<double>(random() % 15);
        shuffled.append(asset);
    }
    return shuffled;
}

TEST(OrderComputer, GivesTheComparatorsOrderOverFiftyThousandPhotosWithTies)
{
    const QList<Asset> shuffled = fiftyThousandPhotosWithTies();
    // The same photos in natural order of their paths, for the road that trusts that order.
    QList<Asset> natural;
    // Dropping the two letters of "id123" leaves 123, the photo's position in the shuffled list.
    for (const QString& id : comparatorOrder(shuffled, {SortKey::filename, true}))
        natural.append(shuffled.at(id.mid(2).toInt()));

    for (const bool known : {false, true}) {
        const QList<Asset>& assets = known ? natural : shuffled;
        for (const SortKey key : {SortKey::capture, SortKey::filename, SortKey::rating, SortKey::sharpness}) {
            for (const bool ascending : {true, false}) {
                if (known && key == SortKey::filename)
                    continue; // no sort at all on that road
                const SortSpec spec{key, ascending};
                SCOPED_TRACE(rawValue(key).toStdString() + (ascending ? " up" : " down") +
                             (known ? ", natural order known" : ""));
                OrderInputs inputs;
                inputs.sort = spec;
                EXPECT_EQ(test::idsOf(OrderComputer::compute(snapshotOf(assets, inputs, known)).items),
                          comparatorOrder(assets, spec));
            }
        }
    }
}

TEST(OrderComputer, RanksKeptFromAnEarlierComputationGiveTheComparatorsOrder)
{
    // The state keeps the ranks of its last computation beside the photos; each later sort over
    // the same paths reads them instead of cutting and sorting paths, and must still give the
    // comparator's order, in every direction.
    QList<Asset> assets = fiftyThousandPhotosWithTies();
    OrderComputeSnapshot snapshot = snapshotOf(assets, {}, false);
    OrderComputer::Stats stats;
    // The first run has no ranks to read, so it makes them; storing them in the snapshot hands
    // them to the sorts below.
    snapshot.ranks = OrderComputer::compute(snapshot, &stats).ranks;
    ASSERT_TRUE(snapshot.ranks);
    EXPECT_TRUE(stats.ranksMade);
    for (const SortKey key : {SortKey::capture, SortKey::filename, SortKey::rating, SortKey::sharpness}) {
        for (const bool ascending : {true, false}) {
            const SortSpec spec{key, ascending};
            SCOPED_TRACE(rawValue(key).toStdString() + (ascending ? " up" : " down"));
            snapshot.inputs.sort = spec;
            EXPECT_EQ(test::idsOf(OrderComputer::compute(snapshot, &stats).items),
                      comparatorOrder(assets, spec));
            // The same counters are passed to every run, so this also shows that a run writes the
            // flag afresh: it was true after the first.
            EXPECT_FALSE(stats.ranksMade);
            EXPECT_EQ(stats.keysCut, 0);
        }
    }

    // A photo renamed so that it sorts first: the kept ranks no longer fit and the computation
    // makes its own; so does a path that is the same text in a new string.
    assets[17].url = QStringLiteral("/shoot/0/AAA.NEF");
    // This constructor copies the characters into new storage, so the text is equal but no longer
    // shared with the string the ranks were made from.
    assets[4].url = QString(assets.at(4).url.constData(), assets.at(4).url.size());
    // Only the photos are replaced. The ranks in the snapshot still belong to the old paths, and
    // the computation has to notice that itself.
    snapshot.assets = assets;
    snapshot.inputs.sort = {SortKey::filename, true};
    const OrderComputeResult result = OrderComputer::compute(snapshot, &stats);
    EXPECT_TRUE(stats.ranksMade);
    EXPECT_EQ(result.items.first().id, QStringLiteral("id17"));
    EXPECT_EQ(test::idsOf(result.items), comparatorOrder(assets, snapshot.inputs.sort));
    ASSERT_TRUE(result.ranks);
    // The result brings ranks made for the new paths, while those in the snapshot stay as they
    // were and do not fit.
    EXPECT_TRUE(result.ranks->fits(assets));
    EXPECT_FALSE(snapshot.ranks->fits(assets));
}

TEST(OrderComputer, NaturalKeysComeFromTheSnapshotWhenKnown)
{
    QList<Asset> assets = test::numbered(20);
    std::reverse(assets.begin(), assets.end());
    OrderComputeSnapshot snapshot = snapshotOf(assets, {}, false);
    NaturalKeyCache::Map keys;
    for (int i = 0; i < 5; ++i)
        NaturalKeyCache::key(assets.at(i), keys);
    snapshot.keys = keys;
    OrderComputer::Stats stats;
    const OrderComputeResult result = OrderComputer::compute(snapshot, &stats);
    // Of the 20 photos 5 had their keys in the snapshot, so 15 were left to cut.
    EXPECT_EQ(stats.keysCut, 15);
    EXPECT_EQ(result.items.first().id, QStringLiteral("p00000.NEF"));

    // Paths beyond ASCII take the snapshot's key where it has one and are cut where it has none;
    // either way the order is the comparator's, canonically equivalent names included.
    const QList<Asset> accented{
        test::photo(QStringLiteral("Caf\u00E9 10.NEF")),  test::photo(QStringLiteral("\u00C4rger 1.NEF")),
        test::photo(QStringLiteral("Cafe\u0301 2.NEF")),  test::photo(QStringLiteral("caf\u00E9 3.NEF")),
        test::photo(QStringLiteral("\u00E4rger 01.NEF")), test::photo(QStringLiteral("Cafe 2.NEF"))};
    snapshot = snapshotOf(accented, {}, false);
    keys.clear();
    // Stores keys for positions 0, 2 and 4, which leaves 1, 3 and 5 to be cut.
    for (int i = 0; i < accented.size(); i += 2)
        NaturalKeyCache::key(accented.at(i), keys);
    snapshot.keys = keys;
    for (const bool ascending : {true, false}) {
        snapshot.inputs.sort = {SortKey::filename, ascending};
        EXPECT_EQ(test::idsOf(OrderComputer::compute(snapshot, &stats).items),
                  comparatorOrder(accented, snapshot.inputs.sort));
        // The count is 3 in both directions, because neither the keys nor the ranks of the first
        // run are put back into the snapshot.
        EXPECT_EQ(stats.keysCut, 3);
    }
}

TEST(OrderComputer, KeepersOnlyHidesBurstMembersButNotSinglePhotos)
{
    const QList<Asset> assets{test::photo("a"), test::photo("b"), test::photo("c"), test::photo("d")};
    OrderInputs inputs;
    inputs.keepersOnly = true;
    OrderComputeSnapshot snapshot = snapshotOf(assets, inputs);
    snapshot.groupedIDs = {"a", "b", "c"};
    // With no keeper chosen yet, all the burst members stay visible; otherwise the whole burst
    // would vanish.
    EXPECT_EQ(test::idsOf(OrderComputer::compute(snapshot).items), (QStringList{"a", "b", "c", "d"}));
    snapshot.keeperIDs = {"b"};
    // Once b is the keeper, a and c are hidden, while d belongs to no burst and stays.
    EXPECT_EQ(test::idsOf(OrderComputer::compute(snapshot).items), (QStringList{"b", "d"}));
}

// The limit is 30 and is itself not blurry: 30.0 stays out despite its flag, and 29.9 comes in
// although its flag says false. The flag counts only for photos without a score, and a photo with
// neither is left out.
TEST(OrderComputer, BlurryBucketUsesTheThresholdThenTheStoredFlag)
{
    Asset sharp = test::photo("sharp"), border = test::photo("border"), soft = test::photo("soft");
    Asset flagged = test::photo("flagged"), unflagged = test::photo("unflagged");
    sharp.focusScore = 31;
    border.focusScore = 30.0;
    soft.focusScore = 29.9;
    soft.blurry = false;
    border.blurry = true; // the score decides when there is one
    flagged.blurry = true;
    OrderInputs inputs;
    inputs.filter.bucket = FilterBucket::blurry;
    const OrderComputeResult result =
        OrderComputer::compute(snapshotOf({border, flagged, sharp, soft, unflagged}, inputs));
    EXPECT_EQ(test::idsOf(result.items), (QStringList{"flagged", "soft"}));
}

TEST(OrderComputer, SearchOfBlanksIsSkippedAndANeedleFilters)
{
    const QList<Asset> assets{test::photo("DSC_1.NEF"), test::photo("IMG_2.CR3")};
    OrderInputs inputs;
    inputs.searchQuery.filename = QStringLiteral("  \n");
    EXPECT_EQ(OrderComputer::compute(snapshotOf(assets, inputs)).items, assets);
    // The lower-case needle finds IMG_2.CR3, so the search ignores case.
    inputs.searchQuery.filename = QStringLiteral("img");
    EXPECT_EQ(test::idsOf(OrderComputer::compute(snapshotOf(assets, inputs)).items),
              QStringList{"IMG_2.CR3"});
}

TEST(OrderComputer, AStopRequestAbandonsTheComputationInsideTheSort)
{
    QList<Asset> assets = test::numbered(20000);
    // Reversed and passed as not naturally ordered, so the computation cannot skip the sort it is
    // meant to abandon.
    std::reverse(assets.begin(), assets.end());
    OrderInputs inputs;
    inputs.sort = {SortKey::rating, false};
    const OrderComputeSnapshot snapshot = snapshotOf(assets, inputs, false);
    std::stop_source source;
    // The stop is requested before the computation starts, so the result does not depend on the
    // timing of a second thread.
    source.request_stop();
    OrderComputer::Stats stats;
    EXPECT_FALSE(OrderComputer::compute(snapshot, source.get_token(), &stats).has_value());
    EXPECT_GT(stats.comparisons, 0); // it got as far as the sort and gave up there
    // A comparison sort of 20,000 photos needs at least 19,999 comparisons to finish, so a count
    // below 20,000 shows that it gave up early.
    EXPECT_LT(stats.comparisons, 20000);
    // Nothing requests a stop through this token, so the same snapshot is computed to the end.
    EXPECT_TRUE(OrderComputer::compute(snapshot, std::stop_source().get_token()).has_value());
}

} // namespace
} // namespace tarvo
