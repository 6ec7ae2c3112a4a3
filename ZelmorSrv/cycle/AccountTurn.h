#pragma once
// Which accounts take part in a mail cycle: the cycle counter runs from 0 to
// 10000 and wraps (a fresh application object holds 10000, so the first
// cycle after the start runs with 0 and fetches every account); an account
// takes part when its Schedule_delay divides the counter.

inline constexpr int kCycleCounterWrap = 10000;

// The counter of the next cycle.
int NextCycleCounter(int counter);

// True when an account with `scheduleDelay` is fetched in the cycle with
// `counter`. A delay below 1 counts as 1 (every cycle).
bool AccountsTurn(int counter, int scheduleDelay);
