/*
 * Checks the photo record: when a file on disk still matches its recorded revision, when cached
 * derivatives may be used, how raw values are read, what equality covers and how the record
 * travels through JSON. The revision test works on a real file in a temporary folder. The others
 * mostly start from one small sample record and change a field at a time, so each failure points
 * at one rule.
 */
#include "Model/Asset.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace tarvo;

namespace {

Asset makeAsset(const QString& path)
{
    Asset a;
    a.id = QStringLiteral("abc");
    a.url = path;
    a.filename = QStringLiteral("x.jpg");
    a.ext = QStringLiteral(".jpg");
    return a;
}

} // namespace

TEST(AssetRevision, MatchesWithinOneMillisecondStrictly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.jpg"));
    ASSERT_TRUE(test::writeFile(path, "12345"));
    ASSERT_TRUE(test::setMtime(path, 1'700'000'000, 500'000'000));
    // The same instant that was set on the file, in milliseconds, so the cases below can shift it
    // by fractions of one.
    const double mtime = mtimeMsFrom(1'700'000'000, 500'000'000);

    // The size must be equal and the times less than 1 ms apart, so 0.999 passes on either side
    // and 1.0 does not. NaN never matches, because comparisons with it are false.
    struct Case {
        std::int64_t size;
        double mtimeMs;
        bool matches;
    } cases[] = {
        {5, mtime, true},        {5, mtime + 0.999, true}, {5, mtime - 0.999, true}, {5, mtime + 1.0, false},
        {5, mtime - 1.0, false}, {6, mtime, false},        {5, std::nan(""), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Asset::diskRevisionMatches(path, {QStringLiteral("ignored"), c.size, c.mtimeMs}), c.matches)
            << c.size << " " << c.mtimeMs - mtime;

    // A link to the matching file follows the file; a folder never matches.
    const QString link = dir.filePath(QStringLiteral("link.jpg"));
    ASSERT_TRUE(QFile::link(path, link));
    EXPECT_TRUE(Asset::diskRevisionMatches(link, {QString(), 5, mtime}));
    EXPECT_FALSE(Asset::diskRevisionMatches(dir.path(), {QString(), 0, 0}));
    EXPECT_FALSE(Asset::diskRevisionMatches(dir.filePath(QStringLiteral("missing")), {QString(), 5, mtime}));
}

TEST(AssetRevision, TrustsDerivativesOnlyWhenReadyAndConfirmed)
{
    Asset a = makeAsset(QStringLiteral("/nonexistent/x.jpg"));
    a.status = AssetStatus::ready;
    EXPECT_TRUE(a.trustsCachedDerivatives()); // not provisional: never touches the disk
    // The same missing path now gives false, since a provisional record has to be confirmed first.
    a.isProvisional = true;
    EXPECT_FALSE(a.trustsCachedDerivatives());
    a.isProvisional = false;
    for (AssetStatus s : {AssetStatus::pending, AssetStatus::indexing, AssetStatus::error}) {
        a.status = s;
        EXPECT_FALSE(a.trustsCachedDerivatives());
    }
}

TEST(AssetValues, RatingRuleAndStoredValues)
{
    // Ratings are clamped to -1 through 5, so -7 becomes -1 and 9 becomes 5. The 64-bit limits
    // show that no narrowing happens before the clamp.
    const std::pair<std::int64_t, std::int64_t> ratings[] = {
        {-7, -1}, {std::numeric_limits<std::int64_t>::min(), -1},
        {9, 5},   {std::numeric_limits<std::int64_t>::max(), 5},
        {-1, -1}, {0, 0},
        {5, 5}};
    for (auto [in, out] : ratings)
        EXPECT_EQ(Asset::normalizeRating(in), out) << in;

    // Unlike ratings, unknown raw values are not moved to the nearest valid one but give no value.
    // Names must match in case too.
    EXPECT_FALSE(pickFromRaw(2));
    EXPECT_FALSE(pickFromRaw(-2));
    EXPECT_EQ(pickFromRaw(-1), Pick::reject);
    EXPECT_FALSE(labelColorFromRaw(QStringLiteral("red")));
    EXPECT_FALSE(labelColorFromRaw(QString()));
    EXPECT_EQ(labelColorFromRaw(QStringLiteral("Purple")), LabelColor::purple);
    EXPECT_FALSE(assetStatusFromRaw(QStringLiteral("Ready")));
    EXPECT_EQ(assetStatusFromRaw(QStringLiteral("ready")), AssetStatus::ready);
}

TEST(AssetValues, EqualityCoversEveryField)
{
    Asset a = makeAsset(QStringLiteral("/p/x.jpg"));
    Asset b = a;
    b.isProvisional = true;
    EXPECT_NE(a, b);
    // The provisional flag makes records unequal without being part of the file revision.
    EXPECT_EQ(a.fileRevision(), b.fileRevision());

    // A focus score alone is not enough; the record counts as analysed once the hash is there too.
    a.focusScore = 12;
    EXPECT_FALSE(a.isAnalysed());
    a.phash = QStringLiteral("0123456789abcdef");
    EXPECT_TRUE(a.isAnalysed());

    // Fields compare by value, so a record holding NaN is not even equal to itself.
    Asset n = a;
    n.fNumber = std::nan("");
    EXPECT_NE(n, n);
}

TEST(AssetCoding, RoundTripAndRequiredKeys)
{
    Asset a = makeAsset(QStringLiteral("/p/x.jpg"));
    a.make = QStringLiteral("Nikon");
    // A quarter has an exact binary form, so the round trip can be compared for strict equality.
    a.captureTime = 1'700'000'000.25;
    a.label = LabelColor::green;
    a.pick = Pick::reject;
    a.rating = -1;
    a.hasGrid = false;
    const QJsonObject coded = a.toJson();
    EXPECT_FALSE(coded.contains(QStringLiteral("model")));
    EXPECT_EQ(Asset::fromJson(coded), a);

    // This key is required, whereas a missing optional such as make simply decodes as unset.
    QJsonObject noProvisional = coded;
    noProvisional.remove(QStringLiteral("isProvisional"));
    EXPECT_FALSE(Asset::fromJson(noProvisional).has_value());

    QJsonObject noMake = coded;
    noMake.remove(QStringLiteral("make"));
    const auto decoded = Asset::fromJson(noMake);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_FALSE(decoded->make.has_value());

    // A key that is present but invalid rejects the whole record; it is not treated as absent, and
    // a number given as text is not converted.
    QJsonObject badLabel = coded;
    badLabel.insert(QStringLiteral("label"), QStringLiteral("green"));
    EXPECT_FALSE(Asset::fromJson(badLabel).has_value());
    QJsonObject badType = coded;
    badType.insert(QStringLiteral("size"), QStringLiteral("12"));
    EXPECT_FALSE(Asset::fromJson(badType).has_value());
}
