/*
 * Checks the list text and the ordering of Scheduletime entries given as day, hour and minute. It
 * then checks the default values of Zelmor_Configuration and POP3_IMAP_Properties. It also checks
 * that each word-list clear empties only its own list, and that ClearRules frees conditions no
 * other rule holds.
 */
#include "config/Scheduletime.h"
#include "config/Zelmor_Configuration.h"

#include <gtest/gtest.h>

namespace {

TEST(ScheduletimeTest, ListText)
{
    // Days 0 to 6 print a day name, starting at Monday, padded to one width. A day of 7 or -1
    // prints only the time.
    const std::pair<Scheduletime, const char*> cases[] = {
        {{2, 7, 5}, "Wednesday, 07:05"}, {{6, 23, 59}, "Sunday,    23:59"},
        {{0, 0, 0}, "Monday,    00:00"}, {{7, 1, 2}, "01:02"},
        {{-1, 1, 2}, "01:02"},
    };
    for (const auto& [entry, text] : cases)
        EXPECT_EQ(entry.ToText(), text);
}

TEST(ScheduletimeTest, Ordering)
{
    struct Case {
        Scheduletime a, b;
        bool less;
    };
    // Ordering is by day, then hour, then minute. Equal entries are not less, and day -1 sorts
    // before day 0.
    const Case cases[] = {
        {{0, 23, 59}, {1, 0, 0}, true}, {{1, 0, 0}, {0, 23, 59}, false}, {{3, 4, 5}, {3, 4, 5}, false},
        {{3, 4, 5}, {3, 4, 6}, true},   {{3, 5, 0}, {3, 4, 59}, false},  {{-1, 0, 0}, {0, 0, 0}, true},
    };
    for (const Case& t : cases)
        EXPECT_EQ(ScheduletimeLess(&t.a, &t.b), t.less) << t.a.ToText() << " < " << t.b.ToText();
}

TEST(Zelmor_ConfigurationTest, ConstructionAndClearing)
{
    Zelmor_Configuration c;
    EXPECT_EQ(c.Current_Logfile_Date, "old");
    EXPECT_EQ(c.Last_Update, 0);
    for (bool on : c.Enable_Header)
        EXPECT_TRUE(on);
    const POP3_IMAP_Properties account;
    EXPECT_EQ(account.Distribute, 1);
    EXPECT_EQ(account.Leave_Mail_on_Host, 0);
    EXPECT_EQ(account.Leave_Mail_on_Host_days, 30);
    EXPECT_EQ(account.Port, 110);
    EXPECT_EQ(account.Timeout, 180);
    EXPECT_EQ(account.Schedule_delay, 1);

    c.Whitelist.Header = {"w"};
    c.Blacklist.Header = {"b"};
    // Only the whitelist is emptied. The blacklist's "b" must survive, and the reverse is checked
    // next.
    c.ClearWhitelistWords();
    EXPECT_TRUE(c.Whitelist.Header.empty());
    EXPECT_EQ(c.Blacklist.Header, std::vector<std::string>{"b"});
    c.Whitelist.Header = {"w"};
    c.ClearBlacklistWords();
    EXPECT_EQ(c.Whitelist.Header, std::vector<std::string>{"w"});
    EXPECT_TRUE(c.Blacklist.Header.empty());

    // Clearing the rules releases conditions no other rule holds.
    auto condition = std::make_shared<DisRuleIF>();
    // The weak pointer expires once the last shared owner of the condition is gone.
    std::weak_ptr<DisRuleIF> watch = condition;
    DisRule rule;
    rule.RuleIFs = {std::move(condition)};
    // c.Rules holds a copy of rule that shares the condition, together with an empty second rule.
    c.Rules = {rule, DisRule()};
    // Resets the local rule so that c.Rules holds the only owner left. Without this, the condition
    // would outlive ClearRules and watch would not expire.
    rule = DisRule();
    c.ClearRules();
    EXPECT_TRUE(c.Rules.empty());
    EXPECT_TRUE(watch.expired());
}

} // namespace
