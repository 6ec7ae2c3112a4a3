/*
 * Checks the mail-cycle schedule: DecideCycle picks a CycleReason from the configuration, the
 * current time, the time of the last cycle, whether dial-up is active and whether a run was asked
 * for; IsScheduledNow matches a list of {weekday, hour, minute} entries against local time, with
 * weekday 0 as Monday. Times come from LocalTime, so the cases hold in any time zone.
 */
#include "ZelmorSrv/host/Schedule.h"

#include "tests/ZelmorSrv/host/HostTestFixture.h"

#include <gtest/gtest.h>

namespace {

TEST(ScheduleTest, DecisionTable)
{
    // Monday 4 March 2024.
    const std::time_t monday1000 = LocalTime(2024, 3, 4, 10, 0, 30);
    struct Case {
        const char* name;
        // 0 is the interval mode and 1 the weekly-times mode, as the case names show.
        int mode;
        int waitMinutes;
        std::vector<Scheduletime> times;
        bool useDialup;
        // Minutes since the last cycle that dial-up needs before it starts one.
        int dialupMinutes;
        bool dialupActive;
        bool runNow;
        std::time_t now;
        std::time_t lastCycle;
        CycleReason expected;
    };
    const std::vector<Scheduletime> monday10 = {{0, 10, 0}};
    const std::vector<Scheduletime> daily10 = {{0, 10, 0}, {1, 10, 0}, {2, 10, 0}, {3, 10, 0},
                                               {4, 10, 0}, {5, 10, 0}, {6, 10, 0}};
    // The cases bear out these rules. An interval is reached at exactly its length (29:59 gives
    // None, 30:00 gives Interval), and a wait of 0 fires at once. Weekly mode ignores the
    // interval. A weekly time fires only within its minute, and not when the last cycle fell in
    // that same minute (10:00:20, then 10:00:50), though the same minute a day or a week before
    // does not block it. Dial-up needs Use_Dialup, an active line and at least its minutes (600
    // seconds fires, 599 do not). Interval wins over run-now.
    const Case cases[] = {
        {"interval not yet",
         0,
         30,
         {},
         false,
         1,
         false,
         false,
         monday1000,
         monday1000 - 29 * 60 - 59,
         CycleReason::None},
        {"interval reached",
         0,
         30,
         {},
         false,
         1,
         false,
         false,
         monday1000,
         monday1000 - 30 * 60,
         CycleReason::Interval},
        {"interval 0 right after", 0, 0, {}, false, 1, false, false, monday1000, monday1000, CycleReason::Interval},
        {"interval ignored in weekly mode",
         1,
         1,
         {},
         false,
         1,
         false,
         false,
         monday1000,
         monday1000 - 3600,
         CycleReason::None},
        {"weekly time matches", 1, 30, monday10, false, 1, false, false, monday1000, monday1000 - 3600,
         CycleReason::WeeklyTime},
        {"weekly time, other minute", 1, 30, monday10, false, 1, false, false, monday1000 + 60, monday1000 - 3600,
         CycleReason::None},
        {"weekly time, other weekday", 1, 30, monday10, false, 1, false, false, monday1000 + 86400, monday1000 - 3600,
         CycleReason::None},
        {"weekly time, ran this minute", 1, 30, monday10, false, 1, false, false, monday1000 + 20, monday1000 - 10,
         CycleReason::None},
        {"daily time, ran same minute yesterday", 1, 30, daily10, false, 1, false, false, monday1000 + 86400,
         monday1000, CycleReason::WeeklyTime},
        {"daily time, ran same minute last week", 1, 30, monday10, false, 1, false, false, monday1000 + 7 * 86400,
         monday1000, CycleReason::WeeklyTime},
        {"weekly time Sunday",
         1,
         30,
         {{6, 23, 59}},
         false,
         1,
         false,
         false,
         LocalTime(2024, 3, 10, 23, 59),
         monday1000,
         CycleReason::WeeklyTime},
        {"dial-up active, long enough",
         1,
         30,
         {},
         true,
         10,
         true,
         false,
         monday1000,
         monday1000 - 600,
         CycleReason::DialUp},
        {"dial-up active, too soon", 1, 30, {}, true, 10, true, false, monday1000, monday1000 - 599, CycleReason::None},
        {"dial-up inactive", 1, 30, {}, true, 10, false, false, monday1000, monday1000 - 6000, CycleReason::None},
        {"dial-up flag without dial-up",
         1,
         30,
         {},
         false,
         0,
         true,
         false,
         monday1000,
         monday1000 - 6000,
         CycleReason::None},
        {"run now", 1, 30, {}, false, 1, false, true, monday1000, monday1000, CycleReason::RunNow},
        {"interval before run now",
         0,
         1,
         {},
         false,
         1,
         false,
         true,
         monday1000,
         monday1000 - 60,
         CycleReason::Interval},
    };
    for (const Case& c : cases) {
        // A fresh configuration for each case, so no field set by one case carries into the next.
        Zelmor_Configuration settings;
        settings.Schedule_Mode = c.mode;
        settings.Schedule_Waittime = c.waitMinutes;
        settings.ScheduleTimes = c.times;
        settings.Use_Dialup = c.useDialup;
        settings.DU_min_triger_when_active = c.dialupMinutes;
        EXPECT_EQ(DecideCycle(settings, c.now, c.lastCycle, c.dialupActive, c.runNow), c.expected) << c.name;
    }
}

TEST(ScheduleTest, WeekdaysCountFromMonday)
{
    // 4 to 10 March 2024 run Monday to Sunday.
    for (int weekday = 0; weekday < 7; ++weekday) {
        // 4 March plus the weekday index gives Monday through Sunday of that week.
        const std::time_t noon = LocalTime(2024, 3, 4 + weekday, 12, 30);
        for (int entryDay = 0; entryDay < 7; ++entryDay)
            EXPECT_EQ(IsScheduledNow({{entryDay, 12, 30}}, noon), entryDay == weekday) << weekday << " " << entryDay;
    }
    // An empty list never matches.
    EXPECT_FALSE(IsScheduledNow({}, LocalTime(2024, 3, 4, 12, 30)));
    // One matching entry is enough, and the seconds are ignored: 12:30:59 still matches 12:30.
    EXPECT_TRUE(IsScheduledNow({{1, 0, 0}, {0, 12, 30}}, LocalTime(2024, 3, 4, 12, 30, 59)));
}

} // namespace
