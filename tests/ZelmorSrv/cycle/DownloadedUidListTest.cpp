// The downloaded-UID records' look-up by key stays in step with every change
// of the list, and finds what a search from the front would find.

#include "ZelmorSrv/cycle/DownloadedUidList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// The time of the record that a search from the front finds: the reference
// for the index (the test's times differ between records).
std::optional<std::int64_t> TimeOfFirst(const DownloadedUidList& list, const std::string& key)
{
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const UidRecordView& record) { return record.m_Key == key; });
    return found == list.end() ? std::nullopt : std::optional<std::int64_t>((*found).m_Time);
}

std::optional<std::int64_t> TimeFound(const DownloadedUidList& list, const std::string& key)
{
    const std::optional<UidRecordView> found = list.Find(key);
    return found ? std::optional<std::int64_t>(found->m_Time) : std::nullopt;
}

void ExpectIndexMatchesTheList(const DownloadedUidList& list, const std::vector<std::string>& keys)
{
    for (const std::string& key : keys)
        EXPECT_EQ(TimeFound(list, key), TimeOfFirst(list, key)) << key;
}

TEST(DownloadedUidList, LookUpFollowsAppendsRemovalsCopiesAndMoves)
{
    const std::vector<std::string> keys = {"a!u!1", "a!u!2", "a!u!3", "b!v! 7\r\n", "never there"};
    DownloadedUidList list = {{"a!u!1", 10, false}, {"a!u!2", 20, false}};
    ExpectIndexMatchesTheList(list, keys);

    // Appends past the first slots of the index: earlier records stay found.
    for (int i = 0; i < 2000; ++i)
        list.push_back({"x!y!" + std::to_string(i), 1000 + i, false});
    list.push_back({"b!v! 7\r\n", 30, false});
    ExpectIndexMatchesTheList(list, keys);
    EXPECT_EQ(TimeFound(list, "x!y!0"), 1000);
    EXPECT_EQ(TimeFound(list, "x!y!1999"), 2999);

    // A duplicate key: the first record stays the one found, and a change goes there.
    list.push_back({"a!u!2", 99, false});
    EXPECT_EQ(TimeFound(list, "a!u!2"), 20);
    list.MarkDeletedOnServer("a!u!2");
    EXPECT_TRUE(list[1].m_bDeletedOnServer);
    EXPECT_FALSE(list.back().m_bDeletedOnServer);

    // Removing the first holder of a key makes the next one found; the order stays.
    list.EraseIf([](const UidRecordView& record) { return record.m_bDeletedOnServer || record.m_Key == "a!u!1"; });
    ExpectIndexMatchesTheList(list, keys);
    EXPECT_FALSE(list.Find("a!u!1"));
    EXPECT_EQ(TimeFound(list, "a!u!2"), 99);
    EXPECT_EQ(list[0].m_Key, "x!y!0");
    EXPECT_EQ(list.back().m_Key, "a!u!2");

    // Room made for more records changes nothing found, and they are found once added.
    list.Reserve(5000, 50000);
    ExpectIndexMatchesTheList(list, keys);
    list.push_back({"a!u!3", 40, false});
    ExpectIndexMatchesTheList(list, keys);

    // A copy has an index of its own; a move takes the records and their index.
    const DownloadedUidList copy = list;
    list.clear();
    EXPECT_FALSE(list.Find("b!v! 7\r\n"));
    ExpectIndexMatchesTheList(copy, keys);
    EXPECT_EQ(TimeFound(copy, "b!v! 7\r\n"), 30);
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
    EXPECT_EQ(TimeFound(list, "a!u!UIDVALIDITY 100"), 50);
    EXPECT_EQ(list.size(), 4u);

    EXPECT_EQ(list.RenewStamp("a!u!", "200", 60), std::optional<std::string>("100"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].m_Key, "a!v!1");
    EXPECT_EQ(list[1].m_Key, "a!u!UIDVALIDITY 200");
    EXPECT_FALSE(list.Find("a!u!1"));
}

// Cutting the list back to its first records: the later ones go and are no
// longer found; a key whose first record stays is found there.
TEST(DownloadedUidList, TruncateDropsTheLastRecordsOnly)
{
    DownloadedUidList list = {{"a!u!1", 10, false}, {"a!u!2", 20, false}};
    for (int i = 0; i < 2000; ++i)
        list.push_back({"x!y!" + std::to_string(i), 1000 + i, false});
    list.push_back({"a!u!1", 30, false});
    list.push_back({"a!u!3", 40, false});

    list.Truncate(list.size()); // nothing to cut
    EXPECT_EQ(list.size(), 2004u);
    list.Truncate(1002);
    ASSERT_EQ(list.size(), 1002u);
    EXPECT_EQ(list.back().m_Key, "x!y!999");
    ExpectIndexMatchesTheList(list, {"a!u!1", "a!u!2", "a!u!3", "x!y!999", "x!y!1000"});
    EXPECT_EQ(TimeFound(list, "a!u!1"), 10);
    EXPECT_FALSE(list.Find("a!u!3"));
    list.Truncate(0);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(list.Find("a!u!1"));
}

} // namespace
