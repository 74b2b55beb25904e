/*
 * Checks that a stop request passes from a parent source down to the children linked to its token,
 * but not from a child up to its parent or across to a sibling.
 */
#include "Concurrency/Cancellation.h"

#include <gtest/gtest.h>

using namespace tarvo;

TEST(LinkedStopSource, StopsWithItsParentButNeverStopsIt)
{
    std::stop_source parent;
    LinkedStopSource child(parent.get_token());
    LinkedStopSource sibling(parent.get_token());
    EXPECT_FALSE(child.stopRequested());

    child.requestStop();
    EXPECT_TRUE(child.token().stop_requested());
    EXPECT_FALSE(parent.stop_requested());
    EXPECT_FALSE(sibling.stopRequested());

    parent.request_stop();
    EXPECT_TRUE(sibling.token().stop_requested());

    LinkedStopSource late(parent.get_token());
    EXPECT_TRUE(late.stopRequested()) << "a child of a cancelled parent starts cancelled";
}
