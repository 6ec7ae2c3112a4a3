/*
 * Tests AccountsPageRules, which is built over a POP3PageValues and changes its accounts and
 * domains in place. It formats list lines, adds, replaces, removes and toggles accounts by index,
 * builds new-account defaults and cleans typed domains. Each case starts from fresh values and
 * rules. The results are read from the values afterwards, since that is where the rules write.
 */
#include "configui/accounts/AccountsPageRules.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

POP3_IMAP_Properties Account(const std::string& server, const std::string& user)
{
    POP3_IMAP_Properties account;
    account.Server = server;
    account.Username = user;
    return account;
}

std::vector<std::string> Servers(const POP3PageValues& values)
{
    std::vector<std::string> servers;
    for (const POP3_IMAP_Properties& account : values.Accounts)
        servers.push_back(account.Server);
    return servers;
}

} // namespace

// Only a leading "!" is the mark; it is replaced by "[off] " in front of "server / user".
// "!!twice" keeps its second "!", a lone "!" leaves an empty server, and a "!" inside the name
// stays.
TEST(AccountsPageRulesTest, AccountLineShowsSwitchedOffAccountsWithoutTheirMark)
{
    const struct {
        const char* server;
        const char* user;
        const char* line;
    } cases[] = {
        {"pop.provider.example", "alice", "pop.provider.example / alice"},
        {"!pop.provider.example", "alice", "[off] pop.provider.example / alice"},
        {"!!twice", "bob", "[off] !twice / bob"}, // only the first "!" is the mark
        {"!", "", "[off]  / "},
        {"", "", " / "},
        {"pop!.example", "x", "pop!.example / x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccountsPageRules::AccountLine(Account(c.server, c.user)), c.line) << c.server;
}

// Each operation reports whether it did anything. Index -1 (no selection) and index 3 (past the
// end) return false and leave a, b, c as they were. Replacing removes the old entry and appends
// the new one, so editing a gives b, c, a2.
TEST(AccountsPageRulesTest, ListOperations)
{
    // Each operation on the list {a, b, c}: its result and the servers afterwards.
    const struct {
        const char* name;
        std::function<bool(AccountsPageRules&)> operation;
        bool done;
        std::vector<std::string> servers;
    } cases[] = {
        {"add appends",
         [](auto& r) {
             r.AddAccount(Account("d", ""));
             return true;
         },
         true,
         {"a", "b", "c", "d"}},
        {"edit first moves it to the end",
         [](auto& r) { return r.ReplaceAccount(0, Account("a2", "")); },
         true,
         {"b", "c", "a2"}},
        {"edit last stays last",
         [](auto& r) { return r.ReplaceAccount(2, Account("c2", "")); },
         true,
         {"a", "b", "c2"}},
        {"remove middle", [](auto& r) { return r.RemoveAccount(1); }, true, {"a", "c"}},
        {"switch off", [](auto& r) { return r.ToggleAccount(1); }, true, {"a", "!b", "c"}},
        {"switch off and on again",
         [](auto& r) { return r.ToggleAccount(1) && r.ToggleAccount(1); },
         true,
         {"a", "b", "c"}},
        {"no selection: edit", [](auto& r) { return r.ReplaceAccount(-1, Account("x", "")); }, false, {"a", "b", "c"}},
        {"no selection: remove", [](auto& r) { return r.RemoveAccount(-1); }, false, {"a", "b", "c"}},
        {"no selection: on/off", [](auto& r) { return r.ToggleAccount(-1); }, false, {"a", "b", "c"}},
        {"past the end", [](auto& r) { return r.RemoveAccount(3) || r.ToggleAccount(3); }, false, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        POP3PageValues values;
        values.Accounts = {Account("a", "1"), Account("b", "2"), Account("c", "3")};
        AccountsPageRules rules(values);
        EXPECT_EQ(c.operation(rules), c.done);
        EXPECT_EQ(Servers(values), c.servers);
    }
}

TEST(AccountsPageRulesTest, SwitchingAnAccountOffAndOnChangesOnlyItsLine)
{
    POP3PageValues values;
    values.Accounts = {Account("!pop.example", "alice"), Account("imap.example", "bob")};
    AccountsPageRules rules(values);
    // Switching account 0 on removes its mark, and switching account 1 off adds one; the other
    // account's line stays the same both times.
    ASSERT_TRUE(rules.ToggleAccount(0));
    EXPECT_EQ(rules.AccountLines(), (std::vector<std::string>{"pop.example / alice", "imap.example / bob"}));
    ASSERT_TRUE(rules.ToggleAccount(1));
    EXPECT_EQ(rules.AccountLines(), (std::vector<std::string>{"pop.example / alice", "[off] imap.example / bob"}));
}

TEST(AccountsPageRulesTest, NewAccountStartsFromTheDefaults)
{
    const POP3_IMAP_Properties account = AccountsPageRules::NewAccount();
    // The defaults: port 110, catch-all distribution (Distribute 1), timeout 180, 30 days and
    // delay 1, with empty server, user and password.
    EXPECT_EQ(account.Port, 110);
    EXPECT_EQ(account.Distribute, 1);
    EXPECT_EQ(account.Timeout, 180);
    EXPECT_EQ(account.Leave_Mail_on_Host_days, 30);
    EXPECT_EQ(account.Schedule_delay, 1);
    EXPECT_EQ(account.Leave_Mail_on_Host, 0);
    EXPECT_TRUE(account.Server.empty() && account.Username.empty() && account.Password.empty());
}

// '@' and '*' are removed wherever they appear, so "a@b*c" gives "abc". Only ASCII letters are
// lowered. A text that becomes empty, like "@*", is still added as "".
TEST(AccountsPageRulesTest, DomainsAreLowerCasedWithoutAtAndStar)
{
    const std::pair<const char*, const char*> cases[] = {
        {"@Firma.EXAMPLE*", "firma.example"},
        {"*.shop.example", ".shop.example"},
        {"a@b*c", "abc"},
        {"plain.example", "plain.example"},
        {"@*", ""},
        {"", ""},
        {"Ünïcode.Example", "Ünïcode.example"}, // ASCII letters only, the rest as typed
    };
    for (const auto& [typed, stored] : cases) {
        POP3PageValues values;
        AccountsPageRules rules(values);
        rules.AddDomain(typed);
        EXPECT_EQ(values.Domains, std::vector<std::string>{stored}) << typed;
    }
}

TEST(AccountsPageRulesTest, RemoveDomainNeedsASelection)
{
    POP3PageValues values;
    values.Domains = {"a.example", "b.example"};
    AccountsPageRules rules(values);
    // -1 means no selection and 2 equals the list's size; both are refused before index 0 is
    // removed.
    EXPECT_FALSE(rules.RemoveDomain(-1));
    EXPECT_FALSE(rules.RemoveDomain(2));
    EXPECT_TRUE(rules.RemoveDomain(0));
    EXPECT_EQ(values.Domains, std::vector<std::string>{"b.example"});
}
