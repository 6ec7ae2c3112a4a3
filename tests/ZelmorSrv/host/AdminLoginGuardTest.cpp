// The memory of failed administration logins: the growing delay per source,
// its bound, the reset by a success, the bound over all sources and the
// once-a-minute refusal line.

#include "ZelmorSrv/host/AdminLoginGuard.h"

#include <gtest/gtest.h>

namespace {

TEST(AdminLoginGuardTest, DelayGrowsWithFailuresInARowUpToItsBound)
{
    const std::pair<int, platform::Millis> table[] = {{0, 0},     {1, 1000},   {2, 2000},    {3, 4000},
                                                      {4, 8000},  {5, 16000},  {6, 32000},   {7, 60000},
                                                      {8, 60000}, {20, 60000}, {1000, 60000}};
    for (const auto& [failures, delay] : table)
        EXPECT_EQ(AdminLoginGuard::DelayAfter(failures), delay) << failures;
}

TEST(AdminLoginGuardTest, EachSourceWaitsAfterItsOwnFailuresAndASuccessForgetsThem)
{
    AdminLoginGuard guard;
    EXPECT_EQ(guard.NextCheck("10.0.0.1", 500), 500);
    EXPECT_EQ(guard.Failed("10.0.0.1", 1000), 1);
    EXPECT_EQ(guard.Failed("10.0.0.1", 2000), 2);
    EXPECT_EQ(guard.NextCheck("10.0.0.1", 2000), 4000);
    EXPECT_EQ(guard.NextCheck("10.0.0.2", 2000), 2000); // another source is not slowed
    guard.Succeeded("10.0.0.1");
    EXPECT_EQ(guard.NextCheck("10.0.0.1", 2000), 2000);
    EXPECT_EQ(guard.Failed("10.0.0.1", 3000), 1);
}

TEST(AdminLoginGuardTest, FailuresOfManySourcesAreBoundedPerMinuteInAll)
{
    AdminLoginGuard guard;
    // One failure each from many sources, all within the first second.
    for (std::size_t i = 0; i < AdminLoginGuard::kMaxFailuresPerMinute; ++i)
        guard.Failed("10.1.0." + std::to_string(i), static_cast<platform::Millis>(i));
    // A fresh source must now wait until the first failure leaves the minute.
    EXPECT_EQ(guard.NextCheck("10.2.0.1", 1000), 60000);
    EXPECT_EQ(guard.NextCheck("10.2.0.1", 60500), 60500);
}

TEST(AdminLoginGuardTest, RefusalsOfASourceAreLoggedOnceAMinute)
{
    AdminLoginGuard guard;
    EXPECT_TRUE(guard.LogRefusal("10.0.0.1", 0));
    EXPECT_FALSE(guard.LogRefusal("10.0.0.1", 59999));
    EXPECT_TRUE(guard.LogRefusal("10.0.0.2", 30000));
    EXPECT_TRUE(guard.LogRefusal("10.0.0.1", 60000));
}

} // namespace
