// The compact delivered-message records: every record comes back exactly as
// added, in order, and a look-up never confuses the borders between texts.

#include "ZelmorSrv/cycle/SentIdList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool Same(const cMessage_Sent& a, const cMessage_Sent& b)
{
    return a.m_MessageId == b.m_MessageId && a.m_Time == b.m_Time && a.m_Recipient == b.m_Recipient &&
           a.m_Subject == b.m_Subject;
}

TEST(SentIdList, RecordsComeBackAsAddedAndLookUpsKeepTheTextBorders)
{
    const cMessage_Sent records[] = {
        {"<ab@x>", 1, "c@corp.example", "subject"},
        {"<a@x>", 2, "bc@corp.example", "subject"},
        {"", 3, "", ""},
        {std::string("<nul\0id@x>", 10), 4'000'000'000, "d@corp.example", std::string(70'000, 's')},
        // Lengths that take two and three bytes where they are stored.
        {std::string(128, 'i'), 5, std::string(20'000, 'r'), "s"},
        {std::string(127, 'i'), 6, "ir" + std::string(19'999, 'r'), "s"},
    };
    cSentIdList list;
    for (const cMessage_Sent& record : records)
        list.push_back(record);

    ASSERT_EQ(list.size(), std::size(records));
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_TRUE(Same(list[i], records[i])) << i;
    EXPECT_TRUE(list.Contains("<ab@x>", "c@corp.example", "subject"));
    EXPECT_TRUE(list.Contains("", "", ""));
    EXPECT_TRUE(list.Contains(records[3].m_MessageId, "d@corp.example", records[3].m_Subject));
    EXPECT_FALSE(list.Contains("<ab@x>", "bc@corp.example", "subject"));
    EXPECT_FALSE(list.Contains("<a@x>", "c@corp.example", "subject"));
    EXPECT_FALSE(list.Contains("<ab@x>", "c@corp.example", "subjec"));
    EXPECT_TRUE(list.Contains(records[4].m_MessageId, records[4].m_Recipient, "s"));
    EXPECT_FALSE(list.Contains(records[5].m_MessageId, records[4].m_Recipient, "s"));
    EXPECT_FALSE(list.Contains(records[4].m_MessageId, records[5].m_Recipient, "s"));

    list.EraseByTime([](std::int64_t time) { return time == 1 || time == 3 || time == 5 || time == 6; });
    ASSERT_EQ(list.size(), 2U);
    EXPECT_TRUE(Same(list[0], records[1]));
    EXPECT_TRUE(Same(list[1], records[3]));
    EXPECT_FALSE(list.Contains("<ab@x>", "c@corp.example", "subject"));
    // The records that stayed, and one added after the erase, are still found.
    EXPECT_TRUE(list.Contains("<a@x>", "bc@corp.example", "subject"));
    EXPECT_TRUE(list.Contains(records[3].m_MessageId, "d@corp.example", records[3].m_Subject));
    list.push_back(records[0]);
    EXPECT_TRUE(list.Contains("<ab@x>", "c@corp.example", "subject"));
    list.clear();
    EXPECT_FALSE(list.Contains("<ab@x>", "c@corp.example", "subject"));
}

// Many records, whose texts fill many blocks of storage (one record larger
// than a block): each comes back and is found, also in a copy and after an
// erase has moved the records kept together.
TEST(SentIdList, RecordsOfManyBlocksComeBackInCopiesAndAfterErases)
{
    constexpr int kRecords = 5000;
    const auto record = [](int n) {
        return cMessage_Sent{"<" + std::to_string(n) + "@x>", n, "user@corp.example",
                             std::string(n == 2500 ? 100'000 : n % 300, 's')};
    };
    cSentIdList list;
    for (int n = 0; n < kRecords; ++n)
        list.push_back(record(n));
    const cSentIdList copy = list;
    list.EraseByTime([](std::int64_t time) { return time % 2 == 1; });

    ASSERT_EQ(copy.size(), std::size_t{kRecords});
    ASSERT_EQ(list.size(), std::size_t{kRecords / 2});
    for (int n = 0; n < kRecords; ++n) {
        const cMessage_Sent expected = record(n);
        EXPECT_TRUE(Same(copy[n], expected)) << n;
        EXPECT_TRUE(copy.Contains(expected.m_MessageId, expected.m_Recipient, expected.m_Subject)) << n;
        EXPECT_EQ(list.Contains(expected.m_MessageId, expected.m_Recipient, expected.m_Subject), n % 2 == 0) << n;
        if (n % 2 == 0) {
            EXPECT_TRUE(Same(list[n / 2], expected)) << n;
        }
    }
}

} // namespace
