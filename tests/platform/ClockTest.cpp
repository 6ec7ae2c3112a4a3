/*
 * Checks that a manual clock moves only through Idled and Advance: 1000 + 300000 + 1 gives 301001.
 */
#include "platform/eventloop/Clock.h"
#include <gtest/gtest.h>
TEST(ManualClock, MovesOnlyWhenIdledOrAdvanced)
{
    platform::ManualClock clock(1000, 5);
    EXPECT_EQ(clock.RealBlock(300000), 5);
    clock.Idled(300000);
    clock.Advance(1);
    EXPECT_EQ(clock.Now(), 301001);
}
