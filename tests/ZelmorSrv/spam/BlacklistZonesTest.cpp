// Which header addresses of a mail are asked.

#include "ZelmorSrv/spam/BlacklistZones.h"

#include <gtest/gtest.h>

namespace {

TEST(BlacklistZonesTest, AskedAddresses)
{
    // Private-looking addresses are skipped by their text; 10/8 and 172.16/12 are asked.
    EXPECT_EQ(BlacklistZones::QueriedAddresses(
                  {"192.168.0.10", "127.0.0.1", "10.0.0.0", "8.192.168.1", "10.1.2.3", "172.16.5.5", "10.1.2.3"}),
              (std::vector<std::string>{"10.1.2.3", "172.16.5.5", "10.1.2.3"}));

    // At most 25; skipped ones in between do not count.
    std::vector<std::string> many;
    for (int i = 1; i <= 30; ++i) {
        many.push_back("127.0.0." + std::to_string(i));
        many.push_back("11.0.0." + std::to_string(i));
    }
    const std::vector<std::string> asked = BlacklistZones::QueriedAddresses(many);
    ASSERT_EQ(asked.size(), BlacklistZones::kMaxQueriedAddresses);
    EXPECT_EQ(asked.back(), "11.0.0.25");
}

} // namespace
