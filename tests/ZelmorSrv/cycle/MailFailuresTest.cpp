// The failure counts of mails that are gone from the server are forgotten at
// the next listing of their mailbox, and only those. A stuck mail is held
// back for a day after its last failure.

#include "ZelmorSrv/cycle/MailFailures.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr std::time_t kNow = 1'700'000'000;
constexpr std::time_t kDay = MailFailures::kRetryAfterSeconds;

cPOP_Message Listed(int number, int size, const std::string& key)
{
    cPOP_Message entry;
    entry.m_nNumber = number;
    entry.m_nSize = size;
    entry.m_Key = key;
    return entry;
}

TEST(MailFailures, ListingKeepsTheCountsOfListedMailsOfItsAccountOnly)
{
    const std::string prefix = "pop.example!user!";
    const std::vector<cPOP_Message> listing = {
        Listed(1, 100, prefix + " uid-listed\r\n"),
        Listed(2, 200, ""), // no UID: named by number and size
        Listed(3, 300, prefix + " uid-fine\r\n"),
    };
    struct Case {
        std::string name;
        bool keptAfterListing;
    };
    const Case cases[] = {
        {prefix + " uid-listed\r\n", true},
        {prefix + "#2/200", true},
        {prefix + " uid-gone\r\n", false},
        {prefix + "#2/201", false},                  // same number, another size: another mail
        {"pop.example!other! uid-listed\r\n", true}, // another account's mail
        {"pop.example!user", true},                  // not of this account: its prefix lacks the "!"
    };
    MailFailures failures;
    for (const Case& c : cases)
        failures.Failed(c.name, kNow);
    for (const Case& c : cases)
        failures.Failed(c.name, kNow);

    failures.KeepOnly(prefix, listing);

    // A kept count goes on: the next failure makes the mail stuck.
    for (const Case& c : cases)
        EXPECT_EQ(failures.Failed(c.name, kNow), c.keptAfterListing) << c.name;

    // An account without counts: its listing changes nothing.
    MailFailures none;
    none.KeepOnly(prefix, listing);
    EXPECT_FALSE(none.IsStuck(prefix + " uid-listed\r\n", kNow));
}

TEST(MailFailures, AStuckMailIsHeldBackForADayAfterItsLastFailure)
{
    const std::string name = "pop.example!user! uid\r\n";
    MailFailures failures;
    EXPECT_FALSE(failures.Failed(name, kNow - 2 * kDay));
    EXPECT_FALSE(failures.Failed(name, kNow - kDay));
    EXPECT_FALSE(failures.IsStuck(name, kNow - kDay));
    EXPECT_TRUE(failures.Failed(name, kNow)); // the third failure in a row
    struct Case {
        std::time_t at;
        bool stuck;
    };
    const Case cases[] = {
        {kNow, true},
        {kNow + kDay - 1, true},
        {kNow + kDay, false},
        {kNow - 1, false}, // the clock was set back: no longer wait
    };
    for (const Case& c : cases)
        EXPECT_EQ(failures.IsStuck(name, c.at), c.stuck) << c.at - kNow;

    // Its one try after the day fails: stuck for another day, not reported again.
    EXPECT_FALSE(failures.Failed(name, kNow + kDay));
    EXPECT_TRUE(failures.IsStuck(name, kNow + 2 * kDay - 1));
    EXPECT_FALSE(failures.IsStuck(name, kNow + 2 * kDay));
    // Fetched at last: nothing is held against it any more.
    failures.Succeeded(name);
    EXPECT_FALSE(failures.Failed(name, kNow + 2 * kDay));
    EXPECT_FALSE(failures.IsStuck(name, kNow + 2 * kDay));
}

} // namespace
