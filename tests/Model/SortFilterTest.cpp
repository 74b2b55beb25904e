/*
 * Checks how photos are sorted and filtered: the default sort directions, the raw strings for
 * keys, modes and buckets, the JSON forms of SortSpec and Filter, and which assets a Filter lets
 * through. Assets come from photo() or a local lambda and expected JSON from parse(), and the
 * results are mostly compared as whole values. Encoding and decoding have tests of their own
 * because decoding accepts more than encoding writes, such as absent or null members.
 */
#include "Model/Filter.h"
#include "Model/SortSpec.h"
#include "Model/ViewMode.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

// Text that does not parse comes back as an empty object without an error, and for Filter an empty
// object is a valid neutral filter. A typo in a literal can therefore change what a test means.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// Sets only what the star, pick and label rules look at; the focus score and blurry flag keep
// Asset's defaults. The tests use rating 0 for unrated and -1 for rejected.
Asset photo(std::int64_t rating, Pick pick = Pick::none, std::optional<LabelColor> label = std::nullopt)
{
    Asset a;
    a.rating = rating;
    a.pick = pick;
    a.label = label;
    return a;
}

} // namespace

TEST(SortSpec, DefaultDirectionAndStoredValues)
{
    // The second member is the ascending flag: capture and filename start ascending, while rating
    // and sharpness start with the highest value.
    EXPECT_EQ(SortSpec::defaultFor(SortKey::capture), (SortSpec{SortKey::capture, true}));
    EXPECT_EQ(SortSpec::defaultFor(SortKey::filename), (SortSpec{SortKey::filename, true}));
    EXPECT_EQ(SortSpec::defaultFor(SortKey::rating), (SortSpec{SortKey::rating, false}));
    EXPECT_EQ(SortSpec::defaultFor(SortKey::sharpness), (SortSpec{SortKey::sharpness, false}));
    // Going through the whole list means that a key added to allSortKeys but not understood by
    // sortKeyFromRaw fails here.
    for (SortKey key : allSortKeys)
        EXPECT_EQ(sortKeyFromRaw(rawValue(key)), key);
    for (ViewMode mode : allViewModes)
        EXPECT_EQ(viewModeFromRaw(rawValue(mode)), mode);
    // Matching is case-sensitive, and an unknown string gives nullopt instead of falling back to a
    // default.
    EXPECT_EQ(sortKeyFromRaw(QStringLiteral("Capture")), std::nullopt);
    EXPECT_EQ(viewModeFromRaw(QStringLiteral("Grid")), std::nullopt);
    EXPECT_EQ(filterBucketFromRaw(QStringLiteral("Picks")), std::nullopt);
}

TEST(SortSpec, CodedForm)
{
    const SortSpec spec{SortKey::sharpness, false};
    EXPECT_EQ(SortSpec::fromJson(spec.toJson()), spec);
    EXPECT_EQ(spec.toJson(), parse(R"({"key":"sharpness","ascending":false})"));
    // Both members are required and strictly typed. The entries break one rule each: no key, no
    // direction, a capitalised key, a number for the bool, a number for the key.
    for (const char* bad :
         {R"({"ascending":true})", R"({"key":"capture"})", R"({"key":"Capture","ascending":true})",
          R"({"key":"capture","ascending":1})", R"({"key":3,"ascending":true})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SortSpec::fromJson(parse(bad)).has_value());
    }
}

TEST(Filter, ConstructorDropsStarBoundForUnratedOnly)
{
    // unratedOnly wins over a star bound: asked for both 4 stars and unrated, the constructor
    // keeps 0.
    EXPECT_EQ(Filter(4, true).minStars, 0);
    EXPECT_EQ(Filter(4, false).minStars, 4);
    Filter f;
    f.unratedOnly = true;
    f.minStars = 3; // assigning later enforces nothing
    EXPECT_EQ(f.minStars, 3);
    EXPECT_EQ(Filter(), Filter(0, false, {}, std::nullopt, FilterBucket::all));
}

TEST(Filter, LabelOrderMakesAnotherFilterButPassesTheSamePhotos)
{
    const Filter redBlue(0, false, {LabelColor::red, LabelColor::blue});
    const Filter blueRed(0, false, {LabelColor::blue, LabelColor::red});
    EXPECT_NE(redBlue, blueRed);
    // Unequal values may in general share a hash, so this pins down that the order of the labels
    // goes into it.
    EXPECT_NE(qHash(redBlue), qHash(blueRed));
    // One photo without a label, one with a listed label and one with an unlisted label.
    for (auto label :
         {std::optional<LabelColor>{}, std::optional{LabelColor::red}, std::optional{LabelColor::green}})
        EXPECT_EQ(redBlue.passes(photo(0, Pick::none, label)), blueRed.passes(photo(0, Pick::none, label)));
}

TEST(Filter, Passes)
{
    auto scored = [](std::optional<double> score, bool blurry) {
        Asset a;
        a.focusScore = score;
        a.blurry = blurry;
        return a;
    };
    const Filter blurryBucket(0, false, {}, std::nullopt, FilterBucket::blurry);
    const Filter unratedBucket(0, false, {}, std::nullopt, FilterBucket::unrated);
    const Filter threeStars(3, false);
    // A bound of 0 means no bound, so a rating of -1 passes although it is below 0.
    const Filter anyStars(0, false);
    struct Case {
        const char* what;
        Filter filter;
        Asset asset;
        bool passes;
    };
    // In the blurry bucket a score decides whenever there is one, and it must lie strictly below
    // the threshold: 12 passes, 30 does not even with the flag set. The flag counts only when
    // there is no score. The unrated bucket wants a photo with neither stars, label nor pick.
    const Case cases[] = {
        {"neutral filter lets a reject through", Filter(), photo(-1, Pick::reject), true},
        {"focus 12 is blurry under 30", blurryBucket, scored(12, false), true},
        {"focus 30 is not blurry under 30", blurryBucket, scored(30, true), false},
        {"no score, flag set", blurryBucket, scored(std::nullopt, true), true},
        {"no score, flag clear", blurryBucket, scored(std::nullopt, false), false},
        {"unrated with green label", unratedBucket, photo(0, Pick::none, LabelColor::green), false},
        {"unrated but picked", unratedBucket, photo(0, Pick::pick), false},
        {"truly unrated", unratedBucket, photo(0), true},
        {"rejected (-1) under 3 stars", threeStars, photo(-1), false},
        {"2 under 3 stars", threeStars, photo(2), false},
        {"3 under 3 stars", threeStars, photo(3), true},
        {"-1 under no bound", anyStars, photo(-1), true},
        {"unratedOnly hides rated", Filter(0, true), photo(2), false},
        {"unratedOnly ignores a later minStars",
         [] {
             // Assigned after construction, so the constructor cannot reset it. A photo rated 0
             // would fail a bound of 5, hence passes() itself has to ignore the bound.
             Filter f(0, true);
             f.minStars = 5;
             return f;
         }(),
         photo(0), true},
        {"label required, none set", Filter(0, false, {LabelColor::red}), photo(5), false},
        {"pick required", Filter(0, false, {}, Pick::pick), photo(5, Pick::reject), false},
        {"picks bucket", Filter(0, false, {}, std::nullopt, FilterBucket::picks), photo(0, Pick::pick), true},
        {"rejects bucket", Filter(0, false, {}, std::nullopt, FilterBucket::rejects), photo(0, Pick::pick),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.filter.passes(c.asset), c.passes);
    }
    // A score of 35 would not count as blurry under 30, but it does under 40.
    EXPECT_TRUE(blurryBucket.passes(scored(35, false), 40)); // the threshold in force is used
}

TEST(Filter, Encoding)
{
    // An unset pick leaves its member out, while the other four are written even at their
    // defaults.
    EXPECT_EQ(Filter().toJson(), parse(R"({"minStars":0,"unratedOnly":false,"labels":[],"bucket":"all"})"));
    const Filter f(2, false, {LabelColor::purple, LabelColor::red}, Pick::reject, FilterBucket::blurry);
    EXPECT_EQ(
        f.toJson(),
        parse(R"({"minStars":2,"unratedOnly":false,"labels":["Purple","Red"],"pick":-1,"bucket":"blurry"})"));
    EXPECT_EQ(Filter::fromJson(f.toJson()), f);
    // Requiring Pick::none is not the same as having no pick requirement: it is written as 0. The
    // fallback of -99 tells a missing member from a real 0.
    const Filter none(0, false, {}, Pick::none);
    EXPECT_EQ(none.toJson().value(QLatin1String("pick")).toInteger(-99), 0);
    EXPECT_EQ(Filter::fromJson(none.toJson()), none);
}

TEST(Filter, Decoding)
{
    EXPECT_EQ(Filter::fromJson(QJsonObject()), Filter());
    EXPECT_EQ(Filter::fromJson(
                  parse(R"({"minStars":null,"labels":null,"pick":null,"bucket":null,"unratedOnly":null})")),
              Filter());
    // With unratedOnly the star bound is not read at all, whatever its type.
    EXPECT_EQ(Filter::fromJson(parse(R"({"unratedOnly":true,"minStars":"four"})")), Filter(0, true));
    EXPECT_EQ(Filter::fromJson(parse(R"({"unratedOnly":true,"minStars":4})")), Filter(0, true));
    EXPECT_EQ(Filter::fromJson(parse(R"({"pick":1,"labels":["Blue"]})")),
              Filter(0, false, {LabelColor::blue}, Pick::pick));
    // One bad member refuses the whole filter; it is not replaced by a default. A single wrong
    // label in a list is enough, and pick takes only -1, 0 and 1.
    for (const char* bad : {
             R"({"minStars":"four"})",
             R"({"minStars":2.5})",
             R"({"unratedOnly":"yes"})",
             R"({"bucket":"Picks"})",
             R"({"bucket":3})",
             R"({"labels":["red"]})",
             R"({"labels":"Red"})",
             R"({"labels":["Red",1]})",
             R"({"pick":2})",
             R"({"pick":"pick"})",
         }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Filter::fromJson(parse(bad)).has_value());
    }
}
