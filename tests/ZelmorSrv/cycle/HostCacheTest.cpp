/*
 * Checks that HostCache keeps the first address added for each name, keeps names in the order they
 * were added, compares names exactly and finds nothing after clear.
 */
#include "ZelmorSrv/cycle/HostCache.h"

#include <gtest/gtest.h>

#include <string>

TEST(HostCacheTest, FirstAddressOfANameStaysAndTheOrderIsKept)
{
    HostCache cache;
    constexpr int kNames = 50000; // found by index: loading stays linear
    for (int i = 0; i < kNames; ++i)
        cache.Add("host" + std::to_string(i) + ".example", "10.0.0." + std::to_string(i % 250));
    // A second address for host7 is ignored, so the size stays at kNames and Find still returns
    // 10.0.0.7.
    cache.Add("host7.example", "192.0.2.1");
    ASSERT_EQ(cache.size(), static_cast<std::size_t>(kNames));
    EXPECT_EQ(*cache.Find("host7.example"), "10.0.0.7");
    EXPECT_EQ(cache[kNames - 1].m_Name, "host49999.example");
    EXPECT_EQ(cache.Find("Host7.example"), nullptr); // names are compared exactly
    cache.clear();
    EXPECT_EQ(cache.Find("host7.example"), nullptr);
}
