#include "config/Scheduletime.h"

#include "common/ktFormat.h"

#include <array>
#include <tuple>

namespace {

// Each name with its comma and blanks is 11 characters long, so the times line up.
constexpr std::array<const char*, 7> kDayNames = {"Monday,    ", "Tuesday,   ", "Wednesday, ", "Thursday,  ",
                                                  "Friday,    ", "Saturday,  ", "Sunday,    "};

} // namespace

std::string Scheduletime::ToText() const
{
    std::string time = FormatString("%.2d:%.2d", Hour, Minute);
    if (Weekday >= 0 && Weekday < static_cast<int>(kDayNames.size()))
        return kDayNames[static_cast<std::size_t>(Weekday)] + time;
    return time;
}

bool ScheduletimeLess(const Scheduletime* a, const Scheduletime* b)
{
    return std::tie(a->Weekday, a->Hour, a->Minute) < std::tie(b->Weekday, b->Hour, b->Minute);
}
