/*
 * Feeds ParseFTPListing long Unix directory listings, one table row per rule, and checks the names
 * and dates of the entries it appends. Each case starts the output with one placeholder entry, so
 * an entry that is lost or cleared shows up in the count. The expected time is always local
 * midnight of the listed day.
 */
#include "common/cFTPListEntry.h"
#include "tests/support/TestTime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Expected {
    std::string name;
    int year, month, day;
};

struct ListingCase {
    const char* what;
    std::string listing;
    std::vector<Expected> entries;
};

TEST(cFTPListEntry, ParsesLongUnixListing)
{
    // "Now" is noon of 15 June 2024, local time.
    const std::time_t now = LocalMidnight(2024, 6, 15) + 12 * 3600;
    // Permissions, link count, owner, group and size: the columns before the date, which stay the
    // same while the cases vary what follows them.
    const std::string f = "-rw-r--r--   1 owner group     1234 ";
    // A line without a year takes its year from now. A month and day after 15 June would lie in
    // the future, so "Dec 24" is read as 2023, while "Jun 15" stays in 2024.
    const ListingCase cases[] = {
        {"time of day: this year", f + "Mar  5 10:30 a.txt\r\n", {{"a.txt", 2024, 3, 5}}},
        {"time of day on a day still ahead: last year", f + "Dec 24 23:59 xmas\r\n", {{"xmas", 2023, 12, 24}}},
        {"today counts as this year", f + "Jun 15 08:00 today\r\n", {{"today", 2024, 6, 15}}},
        {"year", f + "Mar  5  2021 old\r\n", {{"old", 2021, 3, 5}}},
        {"month in any case", f + "DEC 1 2020 up\r\n", {{"up", 2020, 12, 1}}},
        {"unknown month is January", f + "Foo 7 2021 x\r\n", {{"x", 2021, 1, 7}}},
        {"\"???\" is January", f + "??? 7 2021 q\r\n", {{"q", 2021, 1, 7}}},
        {"a name keeps its first word", f + "Mar 5 2021 old file.txt\r\n", {{"old", 2021, 3, 5}}},
        {"symbolic link", "lrwxrwxrwx 1 o g 6 Mar 5 2021 link -> target\r\n", {{"link", 2021, 3, 5}}},
        {"directories and the total line are skipped",
         "total 12\r\ndrwxr-xr-x 2 o g 4096 Mar 5 2021 dir\r\n" + f + "Apr 2 2022 file\r\n",
         {{"file", 2022, 4, 2}}},
        {"lines ending in LF alone give nothing", f + "Mar 5 2021 a\n" + f + "Mar 5 2021 b\n", {}},
        {"the last line without CR gives nothing", f + "Mar 5 2021 a\r\n" + f + "Mar 6 2021 b", {{"a", 2021, 3, 5}}},
        {"blank lines between entries",
         "\r\n\r\n" + f + "Mar 5 2021 a\r\n\r\n" + f + "May 9 2019 b\r\n",
         {{"a", 2021, 3, 5}, {"b", 2019, 5, 9}}},
        {"no date: skipped",
         f + "Mar xx 2021 a\r\n" + f + "Mar 5 year b\r\n" + f + "Mar 0 2021 c\r\n" + f + "Mar 5 99999 d\r\n" + f +
             "Mar 5 2021\r\n",
         {}},
    };
    for (const ListingCase& c : cases) {
        // Because of the placeholder at index 0, the expected entries are compared from index 1
        // on.
        std::vector<cFTPListEntry> entries(1); // entries are appended, never cleared
        ParseFTPListing(c.listing, entries, now);
        ASSERT_EQ(entries.size(), c.entries.size() + 1) << c.what;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            const Expected& e = c.entries[i];
            EXPECT_EQ(entries[i + 1].m_Name, e.name) << c.what;
            // Even an entry listed at "10:30" is expected at midnight, because only the day is
            // kept.
            EXPECT_EQ(entries[i + 1].m_Time, LocalMidnight(e.year, e.month, e.day)) << c.what;
        }
    }
}

} // namespace
