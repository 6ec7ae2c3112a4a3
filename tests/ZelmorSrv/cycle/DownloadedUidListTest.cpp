// The downloaded-UID records' look-up by key stays in step with every change
// of the list, and finds what a search from the front would find.

#include "ZelmorSrv/cycle/DownloadedUidList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// What a search from the front finds: the reference for the index.
const cUID_Downloaded* FirstWithKey(const DownloadedUidList& list, const std::string& key)
{
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const cUID_Downloaded& record) { return record.m_Key == key; });
    return found == list.end() ? nullptr : &*found;
}

void ExpectIndexMatchesTheList(const DownloadedUidList& list, const std::vector<std::string>& keys)
{
    for (const std::string& key : keys)
        EXPECT_EQ(list.Find(key), FirstWithKey(list, key)) << key;
}

TEST(DownloadedUidList, LookUpFollowsAppendsRemovalsCopiesAndMoves)
{
    const std::vector<std::string> keys = {"a!u!1", "a!u!2", "a!u!3", "b!v! 7\r\n", "never there"};
    DownloadedUidList list = {{"a!u!1", 10, false}, {"a!u!2", 20, false}};
    ExpectIndexMatchesTheList(list, keys);

    // Appends past the first block of the storage: earlier records stay found.
    for (int i = 0; i < 2000; ++i)
        list.push_back({"x!y!" + std::to_string(i), i, false});
    list.push_back({"b!v! 7\r\n", 30, false});
    ExpectIndexMatchesTheList(list, keys);
    ASSERT_NE(list.Find("x!y!0"), nullptr);
    EXPECT_EQ(list.Find("x!y!0")->m_Time, 0);

    // A duplicate key: the first record stays the one found, and a change goes there.
    list.push_back({"a!u!2", 99, false});
    ASSERT_NE(list.Find("a!u!2"), nullptr);
    EXPECT_EQ(list.Find("a!u!2")->m_Time, 20);
    list.Find("a!u!2")->m_bDeletedOnServer = true;
    EXPECT_TRUE(list[1].m_bDeletedOnServer);
    EXPECT_FALSE(list.back().m_bDeletedOnServer);

    // Removing the first holder of a key makes the next one found; the order stays.
    list.EraseIf([](const cUID_Downloaded& record) { return record.m_bDeletedOnServer || record.m_Key == "a!u!1"; });
    ExpectIndexMatchesTheList(list, keys);
    EXPECT_EQ(list.Find("a!u!1"), nullptr);
    ASSERT_NE(list.Find("a!u!2"), nullptr);
    EXPECT_EQ(list.Find("a!u!2")->m_Time, 99);
    EXPECT_EQ(list[0].m_Key, "x!y!0");

    // A copy has an index of its own; a move takes the records and their index.
    const DownloadedUidList copy = list;
    list.clear();
    EXPECT_EQ(list.Find("b!v! 7\r\n"), nullptr);
    ExpectIndexMatchesTheList(copy, keys);
    EXPECT_EQ(copy.Find("b!v! 7\r\n")->m_Time, 30);
    DownloadedUidList moved = DownloadedUidList(copy);
    list = std::move(moved);
    ExpectIndexMatchesTheList(list, keys);
    EXPECT_EQ(list.size(), copy.size());
}

// A mailbox's UID stamp: the first one drops nothing; the same one renews its
// record's time; another one drops every record of that mailbox, and only
// those, and names the stamp before.
TEST(DownloadedUidList, NewStampOfAMailboxDropsItsRecordsOnly)
{
    DownloadedUidList list = {{"a!u!1", 10, false}, {"a!u!2", 20, false}, {"a!v!1", 30, false}};
    EXPECT_EQ(list.RenewStamp("a!u!", "100", 40), std::nullopt);
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(list.RenewStamp("a!u!", "100", 50), std::nullopt);
    ASSERT_NE(list.Find("a!u!UIDVALIDITY 100"), nullptr);
    EXPECT_EQ(list.Find("a!u!UIDVALIDITY 100")->m_Time, 50);
    EXPECT_EQ(list.size(), 4u);

    EXPECT_EQ(list.RenewStamp("a!u!", "200", 60), std::optional<std::string>("100"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].m_Key, "a!v!1");
    EXPECT_EQ(list[1].m_Key, "a!u!UIDVALIDITY 200");
    EXPECT_EQ(list.Find("a!u!1"), nullptr);
}

} // namespace
