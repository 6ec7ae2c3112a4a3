#pragma once
// Times for tests that need a fixed local date.

#include <ctime>

// Local midnight at the start of the given day.
inline std::time_t LocalMidnight(int year, int month, int day)
{
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_isdst = -1;
    return std::mktime(&date);
}
