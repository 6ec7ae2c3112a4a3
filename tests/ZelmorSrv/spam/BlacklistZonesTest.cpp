// Which header addresses of a mail are asked.

#include "ZelmorSrv/spam/BlacklistZones.h"

#include <arpa/inet.h>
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

// Only the listing codes of 127.0.0.0/8 are a listing; the error range,
// 127.0.0.1 and addresses outside 127/8 are not, nor is an answer mixing them.
TEST(BlacklistZonesTest, ListingCodes)
{
    struct Case {
        std::vector<const char*> answer;
        bool listing;
    };
    const Case cases[] = {
        {{"127.0.0.2"}, true},
        {{"127.0.0.4", "127.0.0.11"}, true},
        {{"127.1.0.3"}, true},
        {{"127.255.254.255"}, true},
        {{"127.255.255.252"}, false},
        {{"127.255.255.254"}, false},
        {{"127.255.255.255"}, false},
        {{"127.255.255.0"}, false},
        {{"127.0.0.1"}, false},
        {{"127.0.0.0"}, false},
        {{"126.255.255.255"}, false},
        {{"128.0.0.2"}, false},
        {{"203.0.113.7"}, false},
        {{"127.0.0.2", "127.255.255.254"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        std::vector<platform::ARecord> records;
        std::string text;
        for (const char* address : c.answer) {
            records.push_back({"x.zone.test", inet_addr(address)});
            text += std::string(address) + " ";
        }
        EXPECT_EQ(BlacklistZones::IsListing(records), c.listing) << text;
    }
}

} // namespace
