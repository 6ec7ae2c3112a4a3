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

    list.EraseByTime([](std::int64_t time) { return time == 1 || time == 3; });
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

} // namespace
