// The failure counts of mails that are gone from the server are forgotten at
// the next listing of their mailbox, and only those.

#include "ZelmorSrv/cycle/MailFailures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
        failures.Failed(c.name);
    for (const Case& c : cases)
        failures.Failed(c.name);

    failures.KeepOnly(prefix, listing);

    // A kept count goes on: the next failure makes the mail stuck.
    for (const Case& c : cases)
        EXPECT_EQ(failures.Failed(c.name), c.keptAfterListing) << c.name;

    // An account without counts: its listing changes nothing.
    MailFailures none;
    none.KeepOnly(prefix, listing);
    EXPECT_FALSE(none.IsStuck(prefix + " uid-listed\r\n"));
}

} // namespace
