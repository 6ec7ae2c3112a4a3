#pragma once
// The rules of the schedule page without its window: the interval's clamp,
// the enable rule of the two modes, the lines of the schedule list and the
// ways entries are added and removed. The page edits only its own list
// (SchedulePageValues); the sheet owner hands it back after OK.
//
// The list is kept sorted by weekday, hour and minute (equal entries keep
// their order, none is dropped); line i belongs to entry i.
//
// A series of times (AddSeries) runs from a start to an end time in steps of
// minutes; a step of 0 or less would never reach the end and is refused.
//
// Threads: the GUI thread, which owns the page's values.

#include "config/SettingsTable.h"
#include "configui/SheetValues.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

// The interval's range in minutes (its row in the settings table).
inline constexpr int kMinWaittime = SheetBoundsOf(&Zelmor_Configuration::Schedule_Waittime).min;
inline constexpr int kMaxWaittime = SheetBoundsOf(&Zelmor_Configuration::Schedule_Waittime).max;
// The interval in minutes within kMinWaittime to kMaxWaittime.
int ClampWaittime(int minutes);

// Schedule_Mode: 0 simple (every n minutes), 1 complex (the weekly list).
struct ScheduleEnables {
    bool interval; // the minutes edit
    bool list;     // the list and its four buttons
    bool operator==(const ScheduleEnables&) const = default;
};
ScheduleEnables ScheduleEnablesFor(int mode);

// Checked days by weekday, Monday (0) to Sunday (6).
using WeekdaySet = std::array<bool, 7>;

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
};

class SchedulePageRules {
public:
    explicit SchedulePageRules(SchedulePageValues& values) : m_Values(values) {}

    // Sorts the list and gives one line per entry ("Monday,    08:30").
    std::vector<std::string> Lines();

    // One entry at `time` for each checked day, Monday first. Nothing is
    // added when the list would then hold more than kScheduleTimesLimit; the
    // refusal comes back.
    std::optional<std::string> AddTimes(const WeekdaySet& days, TimeOfDay time);
    // Entries for each checked day at `start` and every `stepMinutes` after it
    // while not past `end` (at least the start), all or none within the limit
    // as AddTimes. A step of 0 or less adds nothing and is refused.
    std::optional<std::string> AddSeries(const WeekdaySet& days, TimeOfDay start, TimeOfDay end, int stepMinutes);

    // False when there is no entry at `position` (-1: no selected line).
    bool Remove(int position);
    void RemoveAll() { m_Values.ScheduleTimes.clear(); }

private:
    SchedulePageValues& m_Values;
};
