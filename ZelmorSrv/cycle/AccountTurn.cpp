/*
 * Advances the cycle counter, wrapping to 0, and fetches accounts whose delay divides it.
 */
#include "ZelmorSrv/cycle/AccountTurn.h"

int NextCycleCounter(int counter)
{
    return counter >= kCycleCounterWrap || counter < 0 ? 0 : counter + 1;
}

bool AccountsTurn(int counter, int scheduleDelay)
{
    const int delay = scheduleDelay < 1 ? 1 : scheduleDelay;
    return counter % delay == 0;
}
