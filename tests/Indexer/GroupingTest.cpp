/*
 * Builds small lists of frames and photos around one base time and checks how Grouping splits them
 * into bursts and scenes, which frame it picks as keeper, and how it parses capture times. In the
 * burst tests frame() and hashWithBits() set the time gap and the number of differing bits
 * directly. Several inputs are given out of order, so the expected lists check the sorting as
 * well.
 */
#include "Indexer/Grouping.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace tarvo {
namespace {

constexpr double t0 = 1715940000.0; // 2024-05-17, a whole second

// Hashes `bits` apart from the zero hash.
QString hashWithBits(int bits)
{
    // Shifting a 64-bit value by 64 is undefined, so that case takes all ones directly. Below it
    // the lowest bits are set, 12 giving 0000000000000fff, so two of these hashes differ by the
    // difference of their arguments.
    const quint64 value = bits >= 64 ? ~quint64{0} : ((quint64{1} << bits) - 1);
    return QStringLiteral("%1").arg(value, 16, 16, QLatin1Char('0'));
}

GroupingFrame frame(const QString& id, std::optional<double> time, std::optional<QString> hash,
                    std::optional<double> focus = std::nullopt, std::optional<double> region = std::nullopt)
{
    return GroupingFrame(id, id + u".ARW", time, std::move(hash), focus, region);
}

QList<QStringList> members(const QList<BurstGroup>& groups)
{
    QList<QStringList> all;
    for (const auto& g : groups)
        all.append(g.assetIDs);
    return all;
}

TEST(GroupingTest, BurstThresholdsAreInclusive)
{
    struct Case {
        double gap;
        int bits;
        int groups;
    };
    // A pair at both limits is one burst; 2.501 s or 13 bits alone is enough to split it. t0 + 2.5
    // is exact in a double, so rounding cannot push the gap over the limit.
    for (const Case c : {Case{2.5, 12, 1}, {2.501, 12, 2}, {2.5, 13, 2}, {0, 0, 1}}) {
        const auto groups = Grouping::groupBursts(
            QList{frame(u"a"_qs, t0, hashWithBits(0)), frame(u"b"_qs, t0 + c.gap, hashWithBits(c.bits))},
            Grouping::burstGapSeconds, Grouping::burstHammingThresh);
        EXPECT_EQ(groups.size(), c.groups) << c.gap << " s, " << c.bits << " bits";
    }
}

TEST(GroupingTest, EmptyAndSingleFrame)
{
    EXPECT_TRUE(Grouping::groupBursts(QList<GroupingFrame>{}, 2.5, 12).isEmpty());
    EXPECT_TRUE(Grouping::groupScenes({}, 10).isEmpty());
    const auto groups = Grouping::groupBursts(QList{frame(u"x"_qs, std::nullopt, std::nullopt)}, 2.5, 12);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0], (BurstGroup{u"g_x"_qs, {u"x"_qs}, u"x"_qs}));
}

TEST(GroupingTest, ChainComparesWithThePreviousFrame)
{
    QList<GroupingFrame> chain;
    // Measured against the first frame, the chain would already break at f2, 14 bits and 4 s away.
    for (int i = 0; i < 10; ++i) // 7 bits from one frame to the next, 63 bits end to end
        chain.append(frame(u"f%1"_qs.arg(i), t0 + 2.0 * i, hashWithBits(i * 7 > 64 ? 64 : i * 7)));
    const auto groups = Grouping::groupBursts(chain, 2.5, 12);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].assetIDs.size(), 10);
}

TEST(GroupingTest, MissingHashOrTimeSplitsAndUndatedComeLastByName)
{
    // b has no hash and so joins neither neighbour, though each is only 1 s away. The undated
    // frames stay apart despite equal hashes, and natural order puts 2 before 10.
    const QList frames{
        frame(u"IMG_10"_qs, std::nullopt, hashWithBits(0)),
        frame(u"IMG_2"_qs, std::nullopt, hashWithBits(0)),
        frame(u"c"_qs, t0 + 2, hashWithBits(0)),
        frame(u"b"_qs, t0 + 1, std::nullopt),
        frame(u"a"_qs, t0, hashWithBits(0)),
    };
    const auto groups = Grouping::groupBursts(frames, 2.5, 12);
    EXPECT_EQ(members(groups),
              (QList<QStringList>{{u"a"_qs}, {u"b"_qs}, {u"c"_qs}, {u"IMG_2"_qs}, {u"IMG_10"_qs}}));
}

TEST(GroupingTest, EqualTimesOrderByNaturalNameAndNameTheGroup)
{
    const auto groups = Grouping::groupBursts(
        QList{frame(u"IMG_10"_qs, t0, hashWithBits(0)), frame(u"IMG_9"_qs, t0, hashWithBits(1))}, 2.5, 12);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].id, u"g_IMG_9"_qs);
    EXPECT_EQ(groups[0].assetIDs, (QStringList{u"IMG_9"_qs, u"IMG_10"_qs}));
}

TEST(GroupingTest, KeeperPrefersRegionThenFocusAndTiesGoEarlier)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        QList<GroupingFrame> frames;
        QString keeper;
    };
    // Scores follow the hash as focus, then region. A frame counts with its region score if that
    // is finite, else with its focus: b's NaN region leaves 50, which beats a's region of 30,
    // while b's infinite region leaves 20, which loses to it.
    const Case cases[] = {
        {"region beats focus",
         {frame(u"a"_qs, t0, hashWithBits(0), 90, 30), frame(u"b"_qs, t0 + 1, hashWithBits(0), 10, 40)},
         u"b"_qs},
        {"NaN region falls back to focus",
         {frame(u"a"_qs, t0, hashWithBits(0), std::nullopt, 30),
          frame(u"b"_qs, t0 + 1, hashWithBits(0), 50, nan)},
         u"b"_qs},
        {"infinite region counts as absent",
         {frame(u"a"_qs, t0, hashWithBits(0), std::nullopt, 30),
          frame(u"b"_qs, t0 + 1, hashWithBits(0), 20, inf)},
         u"a"_qs},
        {"tie goes to the earlier frame",
         {frame(u"a"_qs, t0, hashWithBits(0), 50), frame(u"b"_qs, t0 + 1, hashWithBits(0), 50)},
         u"a"_qs},
        {"no scores keep the first frame",
         {frame(u"a"_qs, t0, hashWithBits(0)), frame(u"b"_qs, t0 + 1, hashWithBits(0))},
         u"a"_qs},
    };
    for (const Case& c : cases) {
        const auto groups = Grouping::groupBursts(c.frames, 2.5, 12);
        ASSERT_EQ(groups.size(), 1) << c.name;
        EXPECT_EQ(groups[0].keeperID, c.keeper) << c.name;
    }
}

Asset photo(const QString& id, std::optional<double> time)
{
    Asset a;
    a.id = id;
    a.filename = id + u".NEF";
    a.captureTime = time;
    return a;
}

TEST(GroupingTest, ScenesSplitOnlyAfterStrictlyLongerPauses)
{
    // b follows a by exactly 600 s and stays in the scene; c follows b by 600.001 s and opens a
    // new one. Photos without a time gather in a last scene with a fixed id and no start or end.
    const QList assets{photo(u"u10"_qs, std::nullopt), photo(u"c"_qs, t0 + 600 + 600.001),
                       photo(u"b"_qs, t0 + 600), photo(u"a"_qs, t0), photo(u"u9"_qs, std::nullopt)};
    const auto scenes = Grouping::groupScenes(assets, Grouping::sceneGapMinutes);
    ASSERT_EQ(scenes.size(), 3);
    EXPECT_EQ(scenes[0], (Scene{u"sc_a"_qs, {u"a"_qs, u"b"_qs}, t0, t0 + 600}));
    EXPECT_EQ(scenes[1], (Scene{u"sc_c"_qs, {u"c"_qs}, t0 + 1200.001, t0 + 1200.001}));
    EXPECT_EQ(scenes[2], (Scene{u"sc_undated"_qs, {u"u9"_qs, u"u10"_qs}, std::nullopt, std::nullopt}));

    const auto onlyUndated = Grouping::groupScenes({photo(u"x"_qs, std::nullopt)}, 10);
    ASSERT_EQ(onlyUndated.size(), 1);
    EXPECT_EQ(onlyUndated[0].id, u"sc_undated"_qs);
}

TEST(GroupingTest, ParseCaptureTimes)
{
    // Text without an offset is read in the system's time zone, so the expected value is built in
    // that zone too.
    auto local = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return static_cast<double>(
            QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::systemTimeZone()).toMSecsSinceEpoch());
    };
    const double utc = static_cast<double>(
        QDateTime(QDate(2024, 5, 17), QTime(10, 20, 30), QTimeZone::utc()).toMSecsSinceEpoch());
    struct Case {
        QString text;
        std::optional<double> ms;
    };
    // At offset +02:00 the time is two hours earlier in UTC, hence the 7,200,000 ms taken off and
    // the 250 ms added. A date alone means local midnight, and blanks around the text are ignored,
    // but a word after the date gives no value.
    const Case cases[] = {
        {u"2024:05:17 10:20:30"_qs, local(2024, 5, 17, 10, 20, 30)},
        {u"2024-05-17T10:20:30Z"_qs, utc},
        {u"2024-05-17T10:20:30.250+02:00"_qs, utc - 2 * 3600 * 1000 + 250},
        {u"2024-05-17T10:20:30"_qs, local(2024, 5, 17, 10, 20, 30)},
        {u" 2024-05-17 "_qs, local(2024, 5, 17)},
        {u"2024:05:17"_qs, local(2024, 5, 17)},
        {u""_qs, std::nullopt},
        {u" \n\t"_qs, std::nullopt},
        {u"17/05/2024"_qs, std::nullopt},
        {u"2024-13-01"_qs, std::nullopt},
        {u"2024:05:17 garbage"_qs, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Grouping::parseCaptureMs(c.text), c.ms) << c.text.toStdString();
}

} // namespace
} // namespace tarvo
