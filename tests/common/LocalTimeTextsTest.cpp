#include "common/LocalTimeTexts.h"

#include "common/ktFormat.h"
#include "common/ktUtil.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// The texts are made once per second: asked for the next second, minute or
// day, or for an earlier second (the clock was set back), they are those of
// that time, never the ones kept from before.
TEST(LocalTimeTextsTest, TimeTextsFollowEverySecondAcrossMinutesAndDays)
{
    std::tm day{};
    day.tm_year = 2026 - 1900;
    day.tm_mon = 2;
    day.tm_mday = 15;
    day.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&day);
    ASSERT_NE(GetDateStamp(midnight - 1), GetDateStamp(midnight));
    LocalTimeTexts texts;
    for (const std::time_t when :
         {midnight - 61, midnight - 61, midnight - 60, midnight - 1, midnight, midnight, midnight - 1, midnight + 1}) {
        const LocalTimeTexts::Texts& got = texts.For(when);
        EXPECT_EQ(got.stamp, LocalDateTimeText(when)) << when - midnight;
        EXPECT_EQ(got.date, GetDateStamp(when)) << when - midnight;
    }
}

} // namespace
