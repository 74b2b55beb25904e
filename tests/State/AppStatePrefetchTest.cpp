/*
 * Checks which photos are chosen for loading ahead of need, in the grid and in the loupe, and how
 * the loupe's depth is read from text. Each window case builds a state of ten photos, p0 to p9,
 * stacks bursts if asked, places the cursor and compares the chosen ids. The calculation is called
 * directly with the state's order and groups, and also through AppState where the two take the
 * same counts.
 */
#include "CullingTestSupport.h"
#include "Platform/LoupeProbe.h"
#include "State/PrefetchWindows.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarvo {
namespace {

using test::CullingFixture;
using test::idsOf;

// CullingFixture is a protected base, so the test bodies, which derive from this class, can call
// its helpers directly.
class Prefetch : public ::testing::Test, protected CullingFixture {};

// p2, p3 and p4 form a burst kept by p3: the tiles are p0 p1 [p3] p5 ... p9.
const QList<BurstGroup> burst{BurstGroup{QStringLiteral("g_p2"),
                                         {QStringLiteral("p2"), QStringLiteral("p3"), QStringLiteral("p4")},
                                         QStringLiteral("p3")}};

TEST_F(Prefetch, TheGridWindowIsTakenAroundTheCursorInDisplayOrder)
{
    struct Case {
        const char* name;
        // The cursor counts photos in the order, not tiles, so under stacking it may stand on a
        // folded member.
        std::optional<int> cursor;
        bool stacked;
        QList<BurstGroup> groups;
        int ahead, behind;
        QStringList expected;
    };
    // The window runs from cursor - behind to cursor + ahead, cut at both ends: cursor 9 with 6
    // behind starts at p3. The largest int must not overflow when added to the cursor, and two
    // zero counts give nothing, not even the cursor's photo. With the burst stacked, cursor 4 is
    // p4 inside tile 2, so tiles 1 to 3 give p1, p3 and p5.
    const Case cases[] = {
        {"around the cursor", 5, false, {}, 2, 1, {"p4", "p5", "p6", "p7"}},
        {"at the first photo", 0, false, {}, 2, 3, {"p0", "p1", "p2"}},
        {"at the end", 9, false, {}, 24, 6, {"p3", "p4", "p5", "p6", "p7", "p8", "p9"}},
        {"no cursor", std::nullopt, false, {}, 24, 6, {}},
        {"a cursor outside the order", 12, false, {}, 24, 6, {}},
        {"both counts zero", 5, false, {}, 0, 0, {}},
        {"a huge count", 5, false, {}, std::numeric_limits<int>::max(), 0, {"p5", "p6", "p7", "p8", "p9"}},
        {"a folded member centres the window on its stack", 4, true, burst, 1, 1, {"p1", "p3", "p5"}},
        {"stacking on but no bursts", 4, true, {}, 1, 1, {"p3", "p4", "p5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = make(shoot(10));
        if (c.stacked)
            stack(*state, c.groups);
        state->setSelectionIndex(c.cursor);
        EXPECT_EQ(idsOf(state->gridPrefetchAssets(c.ahead, c.behind)), c.expected);
        EXPECT_EQ(idsOf(PrefetchWindows::gridPrefetchWindow(state->applied().items, state->groups(),
                                                            c.stacked, {}, c.cursor, c.ahead, c.behind)),
                  c.expected);
    }
}

TEST_F(Prefetch, LoupeNeighboursAreAheadNearestFirstThenTheOneBehind)
{
    struct Case {
        const char* name;
        std::optional<int> cursor;
        bool stacked;
        int ahead;
        QStringList expected;
    };
    // The cursor's own photo is left out, and the one behind comes last whatever the depth: cursor
    // 5 with depth 3 gives p6, p7, p8, then p4. From p2, folded into the stack, the neighbours are
    // the tiles on either side of it, p5 and p1, not the other members.
    const Case cases[] = {
        {"three ahead, one behind", 5, false, 3, {"p6", "p7", "p8", "p4"}},
        {"the first photo has none behind", 0, false, 3, {"p1", "p2", "p3"}},
        {"at the end", 9, false, 3, {"p8"}},
        {"depth 0 leaves the one behind", 5, false, 0, {"p4"}},
        {"a huge depth stops at the end", 7, false, std::numeric_limits<int>::max(), {"p8", "p9", "p6"}},
        {"no cursor", std::nullopt, false, 3, {}},
        {"tiles under stacking", 1, true, 2, {"p3", "p5", "p0"}},
        {"from a folded member", 2, true, 1, {"p5", "p1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = make(shoot(10));
        if (c.stacked)
            stack(*state, burst);
        state->setSelectionIndex(c.cursor);
        EXPECT_EQ(idsOf(PrefetchWindows::loupeNeighbors(state->applied().items, state->groups(), c.stacked,
                                                        {}, c.cursor, c.ahead)),
                  c.expected);
        // loupeNeighborAssets() takes no depth, so only rows whose depth equals the configured one
        // can be compared with it.
        if (c.ahead == PrefetchWindows::loupePrefetchAhead()) {
            EXPECT_EQ(idsOf(state->loupeNeighborAssets()), c.expected);
        }
    }
}

TEST(PrefetchDepth, AnyWholeNumberOfZeroOrMoreElseThree)
{
    struct Case {
        std::optional<QString> value;
        int expected;
    };
    // Text that is not a whole number, or is negative, falls back to 3, as does a sign without
    // digits. A number too large for int is still valid and is capped: 99999999999 becomes
    // 2147483647 and does not fall back.
    const Case cases[] = {
        {std::nullopt, 3},
        {QStringLiteral(""), 3},
        {QStringLiteral("0"), 0},
        {QStringLiteral("+7"), 7},
        {QStringLiteral("-1"), 3},
        {QStringLiteral("four"), 3},
        {QStringLiteral("2.5"), 3},
        {QStringLiteral("99999999999"), std::numeric_limits<int>::max()},
        // Beyond a 64-bit number: still a whole number of 0 or more, so every photo ahead.
        {QStringLiteral("123456789012345678901234567890"), std::numeric_limits<int>::max()},
        {QStringLiteral("-123456789012345678901234567890"), 3},
        {QStringLiteral("+"), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or(QStringLiteral("(unset)")).toStdString());
        EXPECT_EQ(LoupeProbe::parsePrefetchAhead(c.value), c.expected);
    }
}

} // namespace
} // namespace tarvo
