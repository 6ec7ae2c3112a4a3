#pragma once
// When the main loop starts a mail cycle: the weekly times, the waiting
// interval, the dial-up trigger and the run-now request. Pure functions of
// the settings and the times given, so the decision can be tested as a table.

#include "config/Scheduletime.h"
#include "config/Zelmor_Configuration.h"

#include <ctime>
#include <vector>

// Why a cycle is due, in the order the reasons are tested.
enum class CycleReason { None, WeeklyTime, Interval, DialUp, RunNow };

// True when one entry of `times` names the local weekday (Monday 0 .. Sunday
// 6), hour and minute of `when`.
bool IsScheduledNow(const std::vector<Scheduletime>& times, std::time_t when);

// Whether a cycle is due at `now` when the last one ended at `lastCycle`:
// - weekly times (Schedule_Mode 1): `now` matches an entry, and the last cycle
//   did not end in the same minute of the same day;
// - interval (Schedule_Mode 0): at least Schedule_Waittime whole minutes passed;
// - dial-up: Use_Dialup, `dialupActive`, and at least DU_min_triger_when_active
//   whole minutes passed;
// - `runNow`.
CycleReason DecideCycle(const Zelmor_Configuration& settings, std::time_t now, std::time_t lastCycle, bool dialupActive,
                        bool runNow);
