/*
 * Checks that NextCycleCounter counts 0 to 10000 and wraps 10000 to 0, and that AccountsTurn
 * fetches when the delay divides the counter, for example 6 with 3 but not 6 with 4, and also for
 * a delay of zero or below.
 */
#include "ZelmorSrv/cycle/AccountTurn.h"

#include <gtest/gtest.h>

namespace {

TEST(AccountTurnTest, CounterWrapsAndDelayDividesIt)
{
    EXPECT_EQ(NextCycleCounter(10000), 0); // a fresh application object's first cycle
    EXPECT_EQ(NextCycleCounter(0), 1);
    EXPECT_EQ(NextCycleCounter(9999), 10000);

    struct Case {
        int counter;
        int delay;
        bool fetched;
    };
    const Case cases[] = {
        {0, 1, true},  {0, 7, true}, {6, 1, true}, {6, 2, true},  {6, 3, true}, {6, 4, false},
        {6, 5, false}, {6, 6, true}, {6, 0, true}, {6, -3, true}, {7, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccountsTurn(c.counter, c.delay), c.fetched) << c.counter << " " << c.delay;
}

} // namespace
