/*
 * Checks in tables how many photos may be indexed at once: a ceiling comes from the processor
 * count or a text override, and a target climbs towards that ceiling with idle time.
 */
#include "Indexer/Indexer.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(IndexerLimitsTest, CeilingFromProcessorsAndOverride)
{
    struct Case {
        std::optional<QString> text;
        int processors;
        int expected;
    };
    // A whole number from 2 up overrides the default, with 64 cut to 32; 1, a negative number or
    // unreadable text falls back to the 6 that 8 processors give.
    const Case cases[] = {
        {std::nullopt, 8, 6},
        {std::nullopt, 4, 2},
        {std::nullopt, 16, 10},
        {std::nullopt, 1, 2},
        {u"12"_qs, 8, 12},
        {u"64"_qs, 8, 32},
        {u"32"_qs, 8, 32},
        {u"2"_qs, 8, 2},
        {u"1"_qs, 8, 6},
        {u"four"_qs, 8, 6},
        {u" 4\n"_qs, 8, 4},
        {u"+5"_qs, 8, 5},
        {u"-4"_qs, 8, 6},
        {u""_qs, 8, 6},
        {u" \t"_qs, 8, 6},
        {u"4 5"_qs, 8, 6},
        {u"99999999999999999999"_qs, 8, 6},
        {u"+"_qs, 8, 6},
        {u"4.0"_qs, 8, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Indexer::resolvedMaxInFlight(c.text, c.processors), c.expected)
            << (c.text ? c.text->toStdString() : "(none)") << " / " << c.processors;
}

TEST(IndexerLimitsTest, RampFollowsIdleTime)
{
    struct Case {
        double idle;
        int ceiling;
        double ramp;
        int expected;
    };
    // The climb starts at 2 after 0.5 s and takes ramp seconds: at 2.0 s idle, half of 3 s has
    // passed, so 2 + 0.5 * (10 - 2) = 6. A ramp of zero or less goes straight to the ceiling, and
    // a ceiling of 0 still gives 1.
    const Case cases[] = {
        {0.4, 10, 3, 2},  {0.5, 10, 3, 2},   {1.25, 10, 3, 4}, {2.0, 10, 3, 6},  {3.5, 10, 3, 10},
        {100, 10, 3, 10}, {0.0, 2, 3, 2},    {100, 2, 3, 2},   {0.0, 1, 3, 1},   {5, 0, 3, 1},
        {0.6, 10, 0, 10}, {0.6, 10, -1, 10}, {0.0, 32, 3, 2},  {3.5, 32, 3, 32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Indexer::targetInFlight(c.idle, c.ceiling, 0.5, c.ramp), c.expected)
            << "idle " << c.idle << " ceiling " << c.ceiling << " ramp " << c.ramp;
}

TEST(IndexerLimitsTest, InteractingAllowsAtMostTwo)
{
    EXPECT_EQ(Indexer::targetInFlight(true), std::min(Indexer::maxInFlight(), 2));
    EXPECT_EQ(Indexer::targetInFlight(false), Indexer::maxInFlight());
}

} // namespace
} // namespace tarvo
