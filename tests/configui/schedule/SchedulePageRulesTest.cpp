/*
 * Checks the rules behind the schedule page without any window: clamping of the typed interval,
 * which controls each mode enables, and how SchedulePageRules edits the list in the
 * SchedulePageValues it is built on. Each test makes a SchedulePageValues, wraps it in
 * SchedulePageRules, then calls AddTimes, AddSeries, Remove or RemoveAll. It reads the result back
 * both through Lines() and straight from values.ScheduleTimes, so the tests expect the rules to
 * write into the values they were given. Entries are written as {day, hour, minute}, with day 0 as
 * Monday, as the expected texts show.
 */
#include "configui/schedule/SchedulePageRules.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Days are indexed from Monday at 0, so index 1 is Tuesday and index 4 is Friday.
constexpr WeekdaySet kTuesday = {false, true, false, false, false, false, false};
constexpr WeekdaySet kMondayAndFriday = {true, false, false, false, true, false, false};

// Reads the list from the values rather than through the rules, so a test can check the order the
// settings will store as well as the lines shown.
std::vector<std::string> Texts(const SchedulePageValues& values)
{
    std::vector<std::string> texts;
    for (const Scheduletime& time : values.ScheduleTimes)
        texts.push_back(time.ToText());
    return texts;
}

} // namespace

TEST(SchedulePageRulesTest, IntervalIsClampedToItsRange)
{
    // Each pair is a typed value and the value kept; the range is 0 to 10000 inclusive, with both
    // ends and their neighbours checked, and INT_MIN and INT_MAX must clamp like any other value
    // outside it.
    const std::pair<int, int> cases[] = {{INT_MIN, 0},   {-5, 0},         {-1, 0},        {0, 0},
                                         {1, 1},         {9999, 9999},    {10000, 10000}, {10001, 10000},
                                         {20000, 10000}, {INT_MAX, 10000}};
    for (const auto& [typed, kept] : cases)
        EXPECT_EQ(ClampWaittime(typed), kept) << typed;
}

TEST(SchedulePageRulesTest, EnableRuleFollowsTheMode)
{
    // Mode 0 sets only the first of the two flags and mode 1 only the second; -1 gets mode 0's
    // pair.
    EXPECT_EQ(ScheduleEnablesFor(0), (ScheduleEnables{true, false}));
    EXPECT_EQ(ScheduleEnablesFor(1), (ScheduleEnables{false, true}));
    EXPECT_EQ(ScheduleEnablesFor(-1), (ScheduleEnables{true, false})); // no mode chosen
}

TEST(SchedulePageRulesTest, LinesSortTheListAndKeepEqualEntries)
{
    SchedulePageValues values;
    // Nine entries in no order, with one exact duplicate (Wednesday 07:05) and two Monday times a
    // minute apart, so both the day and the time decide the order.
    values.ScheduleTimes = {{6, 0, 0},   {2, 7, 5}, {0, 8, 30}, {2, 7, 5}, {0, 8, 29},
                            {4, 23, 59}, {3, 0, 1}, {5, 12, 0}, {1, 9, 0}};
    SchedulePageRules rules(values);
    // The day name and its comma are padded to one width, e.g. "Monday,    " and "Wednesday, " are
    // both 11 characters, so the times line up.
    const std::vector<std::string> expected = {"Monday,    08:29", "Monday,    08:30", "Tuesday,   09:00",
                                               "Wednesday, 07:05", "Wednesday, 07:05", "Thursday,  00:01",
                                               "Friday,    23:59", "Saturday,  12:00", "Sunday,    00:00"};
    // Sorted by day, then hour, then minute, with both duplicates kept.
    EXPECT_EQ(rules.Lines(), expected);
    EXPECT_EQ(Texts(values), expected); // the list itself is in that order, as the settings will get it
}

TEST(SchedulePageRulesTest, AddPutsOneEntryPerCheckedDay)
{
    SchedulePageValues values;
    SchedulePageRules rules(values);
    // An empty WeekdaySet adds nothing and is not an error.
    rules.AddTimes(WeekdaySet{}, {8, 30});
    EXPECT_TRUE(values.ScheduleTimes.empty());
    rules.AddTimes(kMondayAndFriday, {8, 30});
    rules.AddTimes(kMondayAndFriday, {8, 30}); // the same twice is listed twice
    EXPECT_EQ(rules.Lines(), (std::vector<std::string>{"Monday,    08:30", "Monday,    08:30", "Friday,    08:30",
                                                       "Friday,    08:30"}));
    // All seven days at 00:00 add seven entries to the four already there: 4 + 7 = 11.
    rules.AddTimes(WeekdaySet{true, true, true, true, true, true, true}, {0, 0});
    EXPECT_EQ(values.ScheduleTimes.size(), 11U);
}

TEST(SchedulePageRulesTest, AddSeries)
{
    // One row per series: the days, the first and last time, the step in minutes and the lines
    // expected afterwards.
    const struct {
        const char* name;
        WeekdaySet days;
        TimeOfDay start;
        TimeOfDay end;
        int step;
        std::vector<std::string> lines;
    } cases[] = {
        {"end falls on the step",
         kTuesday,
         {8, 0},
         {9, 0},
         30,
         {"Tuesday,   08:00", "Tuesday,   08:30", "Tuesday,   09:00"}},
        {"end between steps", kTuesday, {8, 0}, {9, 0}, 45, {"Tuesday,   08:00", "Tuesday,   08:45"}},
        {"start after end: the start alone",
         kMondayAndFriday,
         {17, 0},
         {9, 0},
         30,
         {"Monday,    17:00", "Friday,    17:00"}},
        {"start equals end", kTuesday, {9, 15}, {9, 15}, 5, {"Tuesday,   09:15"}},
        {"minutes carry into hours",
         kTuesday,
         {22, 50},
         {23, 59},
         25,
         {"Tuesday,   22:50", "Tuesday,   23:15", "Tuesday,   23:40"}},
        {"a step past the day", kTuesday, {23, 0}, {23, 59}, 120, {"Tuesday,   23:00"}},
        {"the largest step", kTuesday, {23, 59}, {23, 59}, INT_MAX, {"Tuesday,   23:59"}},
        {"no day checked", WeekdaySet{}, {8, 0}, {9, 0}, 30, {}},
    };
    // Each case starts from an empty list and none is refused. The series adds step minutes while
    // the time stays at or before the end: 22:50 + 25 gives 23:15 and 23:40, and the next, 24:05,
    // is past 23:59. A start after the end still gives the start alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulePageValues values;
        SchedulePageRules rules(values);
        EXPECT_EQ(rules.AddSeries(c.days, c.start, c.end, c.step), std::nullopt);
        EXPECT_EQ(rules.Lines(), c.lines);
    }
}

TEST(SchedulePageRulesTest, AddSeriesCoversAWholeDayMinuteByMinute)
{
    SchedulePageValues values;
    SchedulePageRules rules(values);
    // From 00:00 to 23:59 with step 1 gives 24 * 60 = 1440 entries, the last on the end minute
    // itself.
    EXPECT_EQ(rules.AddSeries(kTuesday, {0, 0}, {23, 59}, 1), std::nullopt);
    ASSERT_EQ(values.ScheduleTimes.size(), 24U * 60U);
    EXPECT_EQ(values.ScheduleTimes.back().ToText(), "Tuesday,   23:59");
}

TEST(SchedulePageRulesTest, AddSeriesRefusesAStepOfZeroOrLess)
{
    // A step below one minute returns the message and leaves the list untouched; INT_MIN is
    // refused the same way.
    for (const int step : {0, -1, INT_MIN}) {
        SchedulePageValues values;
        SchedulePageRules rules(values);
        EXPECT_EQ(rules.AddSeries(kTuesday, {8, 0}, {9, 0}, step),
                  "The step between the times must be at least one minute.")
            << step;
        EXPECT_TRUE(values.ScheduleTimes.empty()) << step;
    }
}

TEST(SchedulePageRulesTest, RemoveNeedsASelectionAndRemoveAllEmpties)
{
    SchedulePageValues values;
    values.ScheduleTimes = {{0, 1, 0}, {1, 2, 0}, {2, 3, 0}};
    SchedulePageRules rules(values);
    // Remove takes a row index and returns false outside 0 to size - 1, -1 included; removing row
    // 1 moves Wednesday up into its place.
    EXPECT_FALSE(rules.Remove(-1));
    EXPECT_FALSE(rules.Remove(3));
    EXPECT_TRUE(rules.Remove(1));
    EXPECT_EQ(Texts(values), (std::vector<std::string>{"Monday,    01:00", "Wednesday, 03:00"}));
    rules.RemoveAll();
    EXPECT_TRUE(values.ScheduleTimes.empty());
}
