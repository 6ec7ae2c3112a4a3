/*
 * Implements the schedule page's rules on the shared SchedulePageValues. Lines sorts ScheduleTimes
 * in place before turning each entry into text, so line i of the list box matches entry i until
 * the next change. AddTimes and AddSeries first build their new entries in a separate vector and
 * hand it to AppendListEntries with kScheduleTimesLimit, so a refused addition leaves the list as
 * it was. Remove and RemoveAll change the list directly, and the caller asks for the lines again
 * afterwards.
 */
#include "configui/schedule/SchedulePageRules.h"

#include "common/ktFormat.h"
#include "configui/ListOperations.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

int ClampWaittime(int minutes)
{
    // Out-of-range input is clamped silently with no error text. For example, a value below
    // kMinWaittime becomes kMinWaittime.
    return std::clamp(minutes, kMinWaittime, kMaxWaittime);
}

ScheduleEnables ScheduleEnablesFor(int mode)
{
    // Any mode value other than kScheduleWeekly enables the interval edit and disables the list.
    const bool complex = mode == kScheduleWeekly;
    return ScheduleEnables{!complex, complex};
}

std::vector<std::string> SchedulePageRules::Lines()
{
    std::vector<Scheduletime>& times = m_Values.ScheduleTimes;
    // stable_sort keeps equal entries in their insertion order, so duplicates stay and keep a
    // fixed order. Sorting here, before the lines are built, is what ties line i to entry i.
    std::stable_sort(times.begin(), times.end(),
                     [](const Scheduletime& a, const Scheduletime& b) { return ScheduletimeLess(&a, &b); });
    std::vector<std::string> lines;
    lines.reserve(times.size());
    for (const Scheduletime& time : times)
        lines.push_back(time.ToText());
    return lines;
}

namespace {

// One entry at `time` for each checked day, Monday first.
void AppendDays(std::vector<Scheduletime>& times, const WeekdaySet& days, TimeOfDay time)
{
    // The index in days, 0 to 6, becomes the entry's weekday unchanged.
    for (std::size_t day = 0; day < days.size(); ++day)
        if (days[day])
            times.push_back(Scheduletime{static_cast<int>(day), time.hour, time.minute});
}

} // namespace

std::optional<std::string> SchedulePageRules::AddTimes(const WeekdaySet& days, TimeOfDay time)
{
    std::vector<Scheduletime> added;
    AppendDays(added, days, time);
    return AppendListEntries(m_Values.ScheduleTimes, std::move(added), kScheduleTimesLimit);
}

std::optional<std::string> SchedulePageRules::AddSeries(const WeekdaySet& days, TimeOfDay start, TimeOfDay end,
                                                        int stepMinutes)
{
    // The step is refused before the loop, because a step of 0 would never move past the end.
    if (stepMinutes <= 0)
        return FormatResourceString(TextId::StepTooSmall);
    // Wide enough that a step near the int limit cannot overflow; the loop
    // ends as soon as the hour passes the end hour, or once the entries are
    // more than the list may hold in any case.
    std::vector<Scheduletime> added;
    std::int64_t hour = start.hour;
    std::int64_t minute = start.minute;
    // A do-while adds the start even when it lies after the end. For example, start 08:50, step 20
    // and end 09:30 give 08:50, 09:10 and 09:30; the next value is 09:50, which is past 09:30, so
    // the loop stops.
    do {
        AppendDays(added, days, TimeOfDay{static_cast<int>(hour), static_cast<int>(minute)});
        minute += stepMinutes;
        hour += minute / 60;
        minute %= 60;
    } while ((hour < end.hour || (hour == end.hour && minute <= end.minute)) &&
             added.size() <= static_cast<std::size_t>(kScheduleTimesLimit.max));
    // If the loop stopped on the size cap, added is already over the limit, so the whole series is
    // refused.
    return AppendListEntries(m_Values.ScheduleTimes, std::move(added), kScheduleTimesLimit);
}

bool SchedulePageRules::Remove(int position)
{
    std::vector<Scheduletime>& times = m_Values.ScheduleTimes;
    // A negative position, such as -1 for no selected line, or a position past the end returns
    // false and changes nothing.
    if (position < 0 || static_cast<std::size_t>(position) >= times.size())
        return false;
    times.erase(times.begin() + static_cast<std::ptrdiff_t>(position));
    return true;
}
