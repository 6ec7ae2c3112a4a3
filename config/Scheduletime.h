#pragma once
// One weekly retrieval time of the schedule: weekday, hour and minute.

#include <string>

struct Scheduletime {
    int Weekday = 0; // 0 Monday .. 6 Sunday
    int Hour = 0;    // 0..23
    int Minute = 0;  // 0..59

    Scheduletime& CopyFrom(const Scheduletime& other)
    {
        *this = other;
        return *this;
    }

    // The entry's text in the schedule list: the day name padded to 11
    // characters ("Wednesday, 07:05"), or the time alone for a weekday
    // outside 0..6.
    std::string ToText() const;
};

// True when `a` comes strictly before `b` (weekday, then hour, then minute).
bool ScheduletimeLess(const Scheduletime* a, const Scheduletime* b);
