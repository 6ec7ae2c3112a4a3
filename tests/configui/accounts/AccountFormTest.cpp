/*
 * Tests the logic of the POP3/IMAP account dialog without showing it. AccountForm::FromAccount
 * fills a form from POP3_IMAP_Properties, and ToAccount writes it back into an existing account.
 * Free functions compute the port for a server type, the type index, the enabled fields, the
 * followed display name and the schedule delay choices. Most tests run a table of cases in a loop
 * and print the case on failure. One round trip over FullConfiguration's accounts checks that
 * nothing is lost.
 */
#include "configui/accounts/AccountForm.h"
#include "tests/config/ConfigTestSupport.h"
#include "tests/configui/SheetTestSupport.h"

#include <gtest/gtest.h>

#include <climits>

// Only the four standard ports move: 995 becomes 143 when IMAP is chosen. 2110, 0, 25 and -110
// stay as they are for every type.
TEST(AccountFormTest, ChoosingAServerTypeMovesOnlyAStandardPort)
{
    // Port before the choice, then the port after choosing POP3, POP3 with
    // TLS, IMAP and IMAP with TLS.
    const struct {
        int port;
        std::array<int, 4> after;
    } cases[] = {
        {110, {110, 995, 143, 993}}, {995, {110, 995, 143, 993}},      {143, {110, 995, 143, 993}},
        {993, {110, 995, 143, 993}}, {2110, {2110, 2110, 2110, 2110}}, {0, {0, 0, 0, 0}},
        {25, {25, 25, 25, 25}},      {-110, {-110, -110, -110, -110}},
    };
    for (const auto& c : cases)
        for (int type = 0; type < 4; ++type)
            EXPECT_EQ(PortForServerType(c.port, type), c.after[static_cast<std::size_t>(type)])
                << "port " << c.port << ", type " << type;
}

// The type index counts IMAP as 2 and TLS as 1, so type 3 is IMAP with TLS. ServerTypeIndex and
// ToAccount must agree for every case.
TEST(AccountFormTest, ServerTypeIsStoredAsImapAndTlsFlags)
{
    const struct {
        int type;
        bool imap;
        bool tls;
    } cases[] = {{0, false, false}, {1, false, true}, {2, true, false}, {3, true, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(ServerTypeIndex(c.imap, c.tls), c.type);
        AccountForm form;
        form.ServerType = c.type;
        POP3_IMAP_Properties account;
        form.ToAccount(account);
        EXPECT_EQ(account.IMAP_not_POP, c.imap) << c.type;
        EXPECT_EQ(account.SSL, c.tls) << c.type;
    }
}

// As the cases show, the forward address is enabled only for a single user, and the re-route box
// only for catch-all. The re-route address needs catch-all with the box checked. The days field
// needs keep choice 2, so 0, 1 and -1 disable it.
TEST(AccountFormTest, EnableRules)
{
    // distribution (0 catch-all, 1 single user), re-route checked, keep choice
    // -> forward address, re-route box, re-route address, days.
    const struct {
        int distribution;
        bool reroute;
        int keep;
        AccountEnables enables;
    } cases[] = {
        {0, false, 0, {false, true, false, false}}, {0, true, 0, {false, true, true, false}},
        {1, false, 0, {true, false, false, false}}, {1, true, 0, {true, false, false, false}},
        {0, false, 1, {false, true, false, false}}, {0, true, 2, {false, true, true, true}},
        {1, true, 2, {true, false, false, true}},   {1, false, -1, {true, false, false, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccountEnablesFor(c.distribution, c.reroute, c.keep), c.enables)
            << c.distribution << c.reroute << c.keep;
}

// Each call passes the display name as it now stands, followed by the new user and server. While
// that name is still the one made from the previous pair, as with "alice/pop" after Start, the new
// "user/server" comes back; otherwise nullopt does. Clearing the name to "" does not bring the
// following back.
TEST(AccountFormTest, DisplayNameFollowsUserAndServerUntilWordedOtherwise)
{
    DisplayNameFollower follower;
    follower.Start("alice", "pop");
    // Each keystroke in the server field: the display name is followed.
    EXPECT_EQ(follower.OnChange("alice/pop", "alice", "pop."), "alice/pop.");
    EXPECT_EQ(follower.OnChange("alice/pop.", "alice", "pop.e"), "alice/pop.e");
    EXPECT_EQ(follower.OnChange("alice/pop.e", "alic", "pop.e"), "alic/pop.e");
    // The user's own wording is never touched, whatever follows.
    EXPECT_EQ(follower.OnChange("Alice at home", "alic", "pop.ex"), std::nullopt);
    EXPECT_EQ(follower.OnChange("Alice at home", "alice", "pop.example"), std::nullopt);
    EXPECT_EQ(follower.OnChange("", "alice", "pop.example"), std::nullopt);
}

TEST(AccountFormTest, OpeningFillsAnEmptyDisplayNameAndMapsDistribution)
{
    POP3_IMAP_Properties account;
    account.Username = "alice";
    account.Server = "pop.example";
    AccountForm form = AccountForm::FromAccount(account);
    EXPECT_EQ(form.Displayname, "alice/pop.example");
    EXPECT_EQ(form.Distribution, 0); // Distribute 1: catch-all
    // A display name that is already given is kept. Distribute 0 maps to Distribution 1, the
    // reverse of the case above, where Distribute 1 maps to 0.
    account.Displayname = "Mine";
    account.Distribute = 0;
    form = AccountForm::FromAccount(account);
    EXPECT_EQ(form.Displayname, "Mine");
    EXPECT_EQ(form.Distribution, 1);
}

TEST(AccountFormTest, OkTrimsAddressesAndNamesButTakesPasswordAndDisplayNameAsTyped)
{
    AccountForm form;
    form.Server = " \tpop.example ";
    form.Username = " alice ";
    form.Forward_all_to = " all@firma.example\t";
    form.Reroute_unknown_to = "  unknown@firma.example ";
    form.Password = " secret with blanks ";
    form.Displayname = " Alice ";
    form.Distribution = 1;
    form.Reroute_unknown = 1;
    form.Keep = 2;
    form.Days = 12;
    form.Port = 2110;
    form.Timeout = 10;
    form.Schedule_delay = 7;
    POP3_IMAP_Properties account;
    // Set before ToAccount, so the check at the end shows that ToAccount writes into the account
    // it is given instead of building a new one.
    account.SSL_connect_flags_default = 5;
    form.ToAccount(account);
    EXPECT_EQ(account.Server, "pop.example");
    EXPECT_EQ(account.Username, "alice");
    EXPECT_EQ(account.Forward_all_to, "all@firma.example");
    EXPECT_EQ(account.Reroute_unknown_to, "unknown@firma.example");
    EXPECT_EQ(account.Password, " secret with blanks ");
    EXPECT_EQ(account.Displayname, " Alice ");
    // Distribution 1 is stored as Distribute 0, the same flip FromAccount makes, and Keep 2 goes
    // into Leave_Mail_on_Host.
    EXPECT_EQ(account.Distribute, 0);
    EXPECT_TRUE(account.Reroute_unknown);
    EXPECT_EQ(account.Leave_Mail_on_Host, 2);
    EXPECT_EQ(account.Leave_Mail_on_Host_days, 12);
    EXPECT_EQ(account.Port, 2110);
    EXPECT_EQ(account.Timeout, 10);
    EXPECT_EQ(account.Schedule_delay, 7);
    EXPECT_EQ(account.SSL_connect_flags_default, 5); // not shown, kept
}

// The three accounts cover POP3 and IMAP and include account 2's "!" server, so the switched-off
// mark and the type flags must both survive the form.
TEST(AccountFormTest, EveryAccountComesBackUnchanged)
{
    Zelmor_Configuration settings = FullConfiguration(false, false);
    const auto before = DumpConfiguration(settings);
    for (POP3_IMAP_Properties& account : settings.Accounts)
        AccountForm::FromAccount(account).ToAccount(account);
    EXPECT_EQ(DumpConfiguration(settings), before);
}

// Delay texts end in a dot. The choices are 1 at index 0, 5 at 4, 10 at 5 and 100 at 8; 7, 0, -1
// and 1000 are not choices. When parsing, blanks around the text and a single trailing dot are
// allowed, the value must be at least 1, and 2147483648 is refused because it does not fit an int.
TEST(AccountFormTest, ScheduleDelayChoicesAndTypedValues)
{
    EXPECT_EQ(ScheduleDelayText(1), "1.");
    EXPECT_EQ(ScheduleDelayText(100), "100.");
    const std::pair<int, int> choices[] = {{1, 0}, {5, 4}, {10, 5}, {100, 8}, {7, -1}, {0, -1}, {-1, -1}, {1000, -1}};
    for (const auto& [delay, choice] : choices)
        EXPECT_EQ(ScheduleDelayChoice(delay), choice) << delay;

    const std::pair<const char*, std::optional<int>> typed[] = {
        {"7.", 7},
        {"7", 7},
        {" 20. ", 20},
        {"1", 1},
        {"2147483647", INT_MAX},
        {"0", std::nullopt},
        {"0.", std::nullopt},
        {"-3.", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"7..", std::nullopt},
        {"1.5", std::nullopt},
        {"x", std::nullopt},
        {"2147483648", std::nullopt},
    };
    for (const auto& [text, delay] : typed)
        EXPECT_EQ(ParseScheduleDelay(text), delay) << '"' << text << '"';
}

// The switched-off mark is a check box: the server field never shows it, the
// stored form keeps it, and a mark typed into the field is not taken as one.
TEST(AccountFormTest, OnOffIsACheckBoxAndTheStoredServerKeepsItsMark)
{
    // A stored "!" becomes Active 0, and the field shows the server without it. Saving with Active
    // 0 puts exactly one "!" back, and Active 1 stores none. A typed " !!pop.example " loses both
    // marks and the blanks. The display name is built from the unmarked server, so every case
    // shows "anna/pop.example".
    const struct {
        const char* stored;
        const char* shownServer;
        int shownActive;
        const char* typedServer;
        int typedActive;
        const char* storedAfter;
    } cases[] = {
        {"pop.example", "pop.example", 1, "pop.example", 1, "pop.example"},
        {"!pop.example", "pop.example", 0, "pop.example", 0, "!pop.example"},
        {"!pop.example", "pop.example", 0, "imap.example", 0, "!imap.example"},
        {"!pop.example", "pop.example", 0, "pop.example", 1, "pop.example"},
        {"pop.example", "pop.example", 1, "pop.example", 0, "!pop.example"},
        {"pop.example", "pop.example", 1, " !!pop.example ", 1, "pop.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        POP3_IMAP_Properties account;
        account.Server = c.stored;
        account.Username = "anna";
        AccountForm form = AccountForm::FromAccount(account);
        EXPECT_EQ(form.Server, c.shownServer);
        EXPECT_EQ(form.Active, c.shownActive);
        EXPECT_EQ(form.Displayname, "anna/pop.example");
        form.Server = c.typedServer;
        form.Active = c.typedActive;
        form.ToAccount(account);
        EXPECT_EQ(account.Server, c.storedAfter);
    }
}
