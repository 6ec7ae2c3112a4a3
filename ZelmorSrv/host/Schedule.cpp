/*
 * Decides when a mail cycle is due from the settings, the current time and the end of the last
 * cycle, using local time through localtime_r. IsScheduledNow matches the weekly entries.
 * DecideCycle tries weekly times, interval, dial-up and run-now in that order and returns the
 * first one that holds.
 */
#include "ZelmorSrv/host/Schedule.h"

namespace {

std::tm LocalTime(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

long long WholeMinutesBetween(std::time_t from, std::time_t to)
{
    // Truncates toward zero: 119 seconds give 1. A clock set back gives a negative count, so
    // neither the interval nor the dial-up test fires.
    return (static_cast<long long>(to) - static_cast<long long>(from)) / 60;
}

// The same minute of the same day: a weekly time that already ran must not
// run again within its minute, but must run on its next day.
bool SameMinute(const std::tm& a, const std::tm& b)
{
    return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday && a.tm_hour == b.tm_hour && a.tm_min == b.tm_min;
}

} // namespace

bool IsScheduledNow(const std::vector<Scheduletime>& times, std::time_t when)
{
    const std::tm local = LocalTime(when);
    // Sunday 0 becomes 6 and Monday 1 becomes 0.
    const int weekday = (local.tm_wday + 6) % 7; // tm_wday counts from Sunday 0
    for (const Scheduletime& entry : times)
        if (entry.Weekday == weekday && entry.Hour == local.tm_hour && entry.Minute == local.tm_min)
            return true;
    return false;
}

CycleReason DecideCycle(const Zelmor_Configuration& settings, std::time_t now, std::time_t lastCycle, bool dialupActive,
                        bool runNow)
{
    if (settings.Schedule_Mode == kScheduleWeekly && IsScheduledNow(settings.ScheduleTimes, now) &&
        !SameMinute(LocalTime(lastCycle), LocalTime(now)))
        return CycleReason::WeeklyTime;
    const long long minutes = WholeMinutesBetween(lastCycle, now);
    // Greater than waittime minus 1 means at least waittime. With 10, 9 minutes 59 seconds gives 9
    // and is not due, while 10 minutes is.
    if (settings.Schedule_Mode == kScheduleInterval && minutes > static_cast<long long>(settings.Schedule_Waittime) - 1)
        return CycleReason::Interval;
    if (settings.Use_Dialup && minutes >= settings.DU_min_triger_when_active && dialupActive)
        return CycleReason::DialUp;
    if (runNow)
        return CycleReason::RunNow;
    return CycleReason::None;
}
