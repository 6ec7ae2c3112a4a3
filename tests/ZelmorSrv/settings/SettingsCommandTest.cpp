/*
 * Tests the settings command entry point by running RunSettingsCommand in-process on argument
 * vectors and checking its exit code, its output and error text, and what it leaves in the
 * configuration store. The fixture feeds standard input from a string and captures both output
 * streams. It reloads a fresh Zelmor_Configuration to see what was stored, while Stored reads
 * single raw values such as the General\Updated reload request. Most cases first save a known
 * configuration, run one command, then compare the exit code (0 stored, 2 refused), the exact
 * error text, the Updated flag and the reloaded settings. Two tests start the built binary as a
 * separate process: one checks a folder default, the other runs two copies at once while this
 * process keeps loading.
 */
#include "ZelmorSrv/settings/SettingsCommand.h"
#include "common/ktText.h"
#include "config/ListLimits.h"
#include "config/class_with_saveload_config.h"
#include "tests/config/ConfigTestSupport.h"
#include "tests/support/LargestConfiguration.h"
#include "tests/support/Process.h"

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

namespace {

// Each test gets the store that ConfigTest prepares; the helpers below only run the command and
// read the store back.
class SettingsCommandTest : public ConfigTest {
protected:
    // The optional input becomes the command's standard input, which is how add-account receives a
    // password in these tests.
    int Run(const std::vector<std::string>& args, const std::string& input = "")
    {
        std::istringstream in(input);
        // Both captured streams are emptied before every run, so each check sees only the last
        // command's text; without this the exact err.str() comparisons would also match leftovers
        // from earlier runs.
        out.str("");
        err.str("");
        return RunSettingsCommand(args, in, out, err);
    }

    // Builds a new object and loads it from the store, so every call reflects what is stored now
    // rather than any earlier copy; the load status is not checked here.
    Zelmor_Configuration Loaded()
    {
        Zelmor_Configuration settings;
        settings.LoadConfiguration();
        return settings;
    }

    // The streams live in the fixture, so a test reads them after Run returns and before the next
    // Run clears them.
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(SettingsCommandTest, SetsValuesAccountsAndDomainsAndAsksForAReload)
{
    EXPECT_EQ(Run({"set", "SMTP", "Server", "mail.corp.example"}), 0);
    EXPECT_EQ(Run({"set-number", "SMTP", "Port", "2525"}), 0);
    // The domain is given in mixed case and read back lowercased, as the Domains check below
    // expects.
    EXPECT_EQ(Run({"add-domain", "Corp.Example"}), 0);
    // Zones keep the order they were given in but are lowercased, so "BL1.example" is read back as
    // "bl1.example".
    EXPECT_EQ(Run({"set-zones", "bl2.example", "BL1.example"}), 0);
    // The password comes on standard input with a quote, a backslash and a trailing CR LF; it is
    // expected back without the line ending but with the quote and backslash intact.
    EXPECT_EQ(Run({"add-account", "--imap", "--tls", "--keep", "2", "--days", "7", "imap.isp.example", "anna"},
                  "se\"cr\\et\r\n"),
              0);
    // Any stored change is expected to set Updated to "1", the request for the service to reload.
    EXPECT_EQ(Stored("Zelmor\\General", "Updated"), "1");

    const Zelmor_Configuration settings = Loaded();
    EXPECT_EQ(settings.Server, "mail.corp.example");
    EXPECT_EQ(settings.Port, 2525);
    EXPECT_EQ(settings.Domains, std::vector<std::string>{"corp.example"});
    ASSERT_EQ(settings.Spamservers.size(), 2U);
    EXPECT_EQ(settings.Spamservers[0].ZoneName, "bl2.example");
    EXPECT_EQ(settings.Spamservers[1].ZoneName, "bl1.example");
    ASSERT_EQ(settings.Accounts.size(), 1U);
    const POP3_IMAP_Properties& account = settings.Accounts[0];
    EXPECT_EQ(account.Server, "imap.isp.example");
    EXPECT_EQ(account.Username, "anna");
    EXPECT_EQ(account.Password, "se\"cr\\et");
    EXPECT_TRUE(account.IMAP_not_POP);
    EXPECT_TRUE(account.SSL);
    // No --port was given, so 993 is the port the command is expected to choose for IMAP with
    // --tls.
    EXPECT_EQ(account.Port, 993);
    EXPECT_EQ(account.Leave_Mail_on_Host, 2);
    EXPECT_EQ(account.Leave_Mail_on_Host_days, 7);
    // The password is stored scrambled and never shown.
    EXPECT_NE(Stored("Zelmor\\POP3\\1", "Password"), "se\"cr\\et");
    EXPECT_EQ(Run({"show"}), 0);
    // show lists the account as number 1, followed by the user, server, protocol with TLS, the
    // login at server:port and the keep mode.
    EXPECT_THAT(out.str(), ::testing::HasSubstr("1: anna@imap.isp.example IMAP+TLS anna@imap.isp.example:993 keep 2"));
    // Part of the password must not appear in show's output.
    EXPECT_THAT(out.str(), ::testing::Not(::testing::HasSubstr("cr\\et")));

    // The number passed is the one show printed for the account.
    EXPECT_EQ(Run({"remove-account", "1"}), 0);
    EXPECT_TRUE(Loaded().Accounts.empty());
}

TEST_F(SettingsCommandTest, BadCommandsChangeNothing)
{
    // Among the cases are a missing value, a number with trailing letters, the account key POP3\0,
    // a missing user, a keep mode of 5 and a --port with no number after it.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"set", "SMTP", "Server"},
        {"set-number", "SMTP", "Port", "25x"},
        {"set", "POP3\\0", "Password", "plain"},
        {"add-account", "only-a-server"},
        {"add-account", "--keep", "5", "pop.example", "u"},
        {"add-account", "--port", "pop.example", "u"},
        {"remove-account", "0"},
    };
    for (const auto& args : bad) {
        // Only a non-zero exit is required here; the exact codes and messages are pinned down by
        // the tests further on.
        EXPECT_NE(Run(args), 0) << ::testing::PrintToString(args);
        EXPECT_FALSE(err.str().empty());
    }
    // Compared with not "1" rather than with "0", so it also holds when no Updated value was ever
    // written.
    EXPECT_NE(Stored("Zelmor\\General", "Updated"), "1");
    EXPECT_TRUE(Loaded().Accounts.empty());
}

// The signature source is held to the shapes the configuration sheet holds
// it to (whatever case the names are given in); a refused text is not stored
// and asks for no reload.
TEST_F(SettingsCommandTest, SignatureSourceTextsMustHaveTheirShape)
{
    // The refusals are compared whole, including the "zelmor-settings: " prefix and the final
    // newline.
    const std::string kNotAHost =
        "zelmor-settings: Antivirus\\AV_Update_Server must be empty, a host name, or a host name, \":\" and a port "
        "from 1 to 65535.\n";
    const std::string kNotAFolder = "zelmor-settings: Antivirus\\AV_Database_Folder must be empty or an absolute "
                                    "folder, without \"..\" and without control characters.\n";
    struct Case {
        const char* name;
        std::string value;
        std::string refusal; // "" stored
    };
    // Names are given in several cases of letters to show they are matched without regard to case;
    // the refused values cover ports 0 and 65536, an empty port after ":", a path, an embedded
    // line break, a leading "-", an empty label, a user part and a relative or line-ending folder.
    const Case cases[] = {
        {"AV_Update_Server", "update.firma.example", ""},
        {"AV_Update_Server", "10.0.0.7:8080", ""},
        {"av_update_server", "update.firma.example:65535", ""},
        {"AV_Update_Server", "", ""},
        {"AV_Update_Server", "update.firma.example:0", kNotAHost},
        {"AV_Update_Server", "update.firma.example:65536", kNotAHost},
        {"AV_Update_Server", "update.firma.example:", kNotAHost},
        {"AV_Update_Server", "update.firma.example/evil", kNotAHost},
        {"AV_UPDATE_SERVER", "update.firma.example\r\nHost: other", kNotAHost},
        {"AV_Update_Server", "-update.firma.example", kNotAHost},
        {"AV_Update_Server", "update..firma.example", kNotAHost},
        {"AV_Update_Server", "user@update.firma.example", kNotAHost},
        {"AV_Database_Folder", "/var/lib/clamav", ""},
        {"AV_Database_Folder", "", ""},
        {"AV_Database_Folder", "var/lib/clamav", kNotAFolder},
        {"av_database_folder", "/var/lib/clamav\n", kNotAFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + ::testing::PrintToString(c.value));
        // Each case starts from a freshly saved default configuration, so a refused value is
        // expected to leave the field empty and Updated at "0".
        ASSERT_TRUE(Zelmor_Configuration().SaveConfiguration());
        // The section is given as "antivirus" in lowercase, and a refusal is expected to exit with
        // 2.
        EXPECT_EQ(Run({"set", "antivirus", c.name, c.value}), c.refusal.empty() ? 0 : 2);
        EXPECT_EQ(err.str(), c.refusal);
        EXPECT_EQ(Stored("Zelmor\\General", "Updated"), c.refusal.empty() ? "1" : "0");
        const Zelmor_Configuration settings = Loaded();
        // EqualsNoCase picks the field the case wrote even when its name is written in another
        // case of letters.
        const std::string stored =
            EqualsNoCase(c.name, "AV_Update_Server") ? settings.AV_Update_Server : settings.AV_Database_Folder;
        // An accepted value is expected back exactly as given, an empty one included.
        EXPECT_EQ(stored, c.refusal.empty() ? c.value : "");
    }
}

// A source address is "Default", "Automatic" or an address of this machine:
// a typing error would close the administration port at the next start.
TEST_F(SettingsCommandTest, SourceAddressesMustBeOfThisMachine)
{
    const struct {
        const char* name;
        const char* value;
        bool stored;
    } cases[] = {
        {"Internal_source_IP", "automatic", true},
        {"external_source_ip", "127.0.0.1", true},
        {"Internal_source_IP", "203.0.113.99", false}, // documentation range: no machine holds it
        {"External_source_IP", "mail.corp.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        // Saving defaults first means a refused address is expected to leave the field at
        // "Default".
        ASSERT_TRUE(Zelmor_Configuration().SaveConfiguration());
        EXPECT_EQ(Run({"set", "Advanced", c.name, c.value}), c.stored ? 0 : 2);
        if (!c.stored) {
            // Only the start of the message is checked: the list of this machine's addresses
            // follows it and is expected to begin with 127.0.0.1.
            EXPECT_THAT(err.str(), ::testing::HasSubstr("source_IP must be \"Default\", \"Automatic\" or an address "
                                                        "of this machine (127.0.0.1"));
        }
        const Zelmor_Configuration settings = Loaded();
        const std::string stored =
            EqualsNoCase(c.name, "Internal_source_IP") ? settings.Internal_source_IP : settings.External_source_IP;
        // "automatic" is expected back in the case it was typed in, not rewritten to "Automatic".
        EXPECT_EQ(stored, c.stored ? c.value : "Default");
    }
}

// A value of the settings table must be of its row's kind and within the
// bounds the configuration sheet holds it to; a refusal names what is
// allowed, stores nothing and asks for no reload.
TEST_F(SettingsCommandTest, ValuesOfTheWrongKindOrOutOfBoundsAreRefused)
{
    struct Case {
        std::vector<std::string> args;
        std::string refusal; // "" stored
    };
    // The messages spell section and name as the settings table does, so "connection
    // du_no_disconnect" is reported as Connection\DU_no_disconnect; a row with bounds names them
    // in the kind refusal too.
    const Case cases[] = {
        {{"set", "SMTP", "Port", "2525"},
         "SMTP\\Port holds a number from 1 to 65535, not a text: set it with set-number."},
        {{"set", "POP3", "maxnrinonepass", "50"},
         "POP3\\maxnrinonepass holds a number, not a text: set it with set-number."},
        {{"set", "connection", "du_no_disconnect", "yes"},
         "Connection\\DU_no_disconnect holds a number from 0 to 1, not a text: set it with set-number."},
        {{"set-number", "SMTP", "Server", "5"}, "SMTP\\Server holds a text, not a number: set it with set."},
        {{"set-number", "SMTP", "Timeout", "10"}, "SMTP\\Timeout is 10; allowed are 60 to 5000."},
        {{"set-number", "SMTP", "Port", "65536"}, "SMTP\\Port is 65536; allowed are 1 to 65535."},
        {{"set-number", "Connection", "DU_no_disconnect", "2"},
         "Connection\\DU_no_disconnect is 2; allowed are 0 to 1."},
        {{"set-number", "smtp", "timeout", "60"}, ""},
        {{"set-number", "Connection", "DU_no_disconnect", "1"}, ""},
        {{"set", "SMTP", "Server", "mail.corp.example"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ASSERT_TRUE(Zelmor_Configuration().SaveConfiguration());
        // The first load after a save writes first-start values; loading once before taking the
        // snapshot keeps those writes out of the before/after comparison.
        Loaded(); // writes the first-start values
        const std::string before = Loaded().ConfigToText();
        EXPECT_EQ(Run(c.args), c.refusal.empty() ? 0 : 2);
        EXPECT_EQ(err.str(), c.refusal.empty() ? "" : "zelmor-settings: " + c.refusal + "\n");
        EXPECT_EQ(Stored("Zelmor\\General", "Updated"), c.refusal.empty() ? "1" : "0");
        // A refusal must leave the text unchanged and an accepted case must change it, so every
        // accepted case here has to set a value that differs from the one already stored.
        EXPECT_EQ(Loaded().ConfigToText() == before, !c.refusal.empty());
    }
}

// What the configuration sheet cannot set is refused, naming what is allowed:
// a number that names choices takes only those, an account's numbers their
// bounds, a name must be a setting and a domain a mail domain. Nothing is
// stored and no reload is asked for.
TEST_F(SettingsCommandTest, WhatTheSheetCannotSetIsRefused)
{
    const std::string kPorts = "allowed are 1 to 65535.";
    struct Case {
        std::vector<std::string> args;
        std::string refusal; // "" stored
    };
    // Account keys keep the section as typed (pop3\1) but the name as the table spells it
    // (Leave_Mail_on_Host). add-account refusals name POP3\2, the key the new account would get
    // after the one saved account. POP3\x and POP3\01 are not account keys at all, and
    // General\Updated is not a setting.
    const Case cases[] = {
        {{"set-number", "Archive", "ArchiveMode", "9"},
         "Archive\\ArchiveMode is 9; allowed are 0 (off), 1 (one folder), 2 (a folder per day), 3 (a folder per "
         "month), 4 (a folder per account)."},
        {{"set-number", "Spam", "Antispam_Mode", "7"},
         "Spam\\Antispam_Mode is 7; allowed are 0 (to the spam operator only), 1 (subject tagged, to the "
         "recipients), 2 (deleted)."},
        {{"set-number", "Antivirus", "Enable_Antivirus", "5"},
         "Antivirus\\Enable_Antivirus is 5; allowed are 0 (off), 1 (external scanner), 2 (integrated engine)."},
        {{"set-number", "SMTP", "React_on_Exchange_Err1", "42"},
         "SMTP\\React_on_Exchange_Err1 is 42; allowed are 0 (retry), 1 (delete), 2 (move to BADMAIL), 3 "
         "(reroute)."},
        {{"set-number", "SMTP", "React_on_Exchange_Err2", "3"},
         "SMTP\\React_on_Exchange_Err2 is 3; allowed are 0 (retry), 1 (delete), 2 (move to BADMAIL)."},
        {{"set-number", "POP3\\1", "Port", "99999"}, "POP3\\1\\Port is 99999; " + kPorts},
        {{"set-number", "pop3\\1", "leave_mail_on_host", "3"},
         "pop3\\1\\Leave_Mail_on_Host is 3; allowed are 0 (delete after download), 1 (keep on the server), 2 "
         "(keep for Leave_Mail_on_Host_days days)."},
        {{"set-number", "POP3\\1", "SSL", "2"}, "POP3\\1\\SSL is 2; allowed are 0 to 1."},
        {{"set", "POP3\\1", "Port", "110"},
         "POP3\\1\\Port holds a number from 1 to 65535, not a text: set it with set-number."},
        {{"set-number", "POP3\\2", "Port", "110"}, "POP3\\2 names no account: there are 1."},
        {{"add-account", "--port", "99999", "pop.example", "u"}, "POP3\\2\\Port is 99999; " + kPorts},
        {{"add-account", "--keep", "2", "--days", "99999999", "pop.example", "u"},
         "POP3\\2\\Leave_Mail_on_Host_days is 99999999; allowed are 0 to 3650."},
        {{"set-number", "SMTP", "Prot", "25"},
         "SMTP\\Prot is no setting: the sections and names are those of the settings table, an account's values "
         "are in POP3\\1, POP3\\2, ..."},
        {{"set", "General", "Updated", "1"},
         "General\\Updated is no setting: the sections and names are those of the settings table, an account's "
         "values are in POP3\\1, POP3\\2, ..."},
        {{"set-number", "POP3\\x", "Port", "110"},
         "POP3\\x\\Port is no setting: the sections and names are those of the settings table, an account's "
         "values are in POP3\\1, POP3\\2, ..."},
        {{"set-number", "POP3\\01", "Port", "2525"},
         "POP3\\01\\Port is no setting: the sections and names are those of the settings table, an account's "
         "values are in POP3\\1, POP3\\2, ..."},
        {{"set-number", "General", "WakeUp_Port", "99999"}, "General\\WakeUp_Port is 99999; " + kPorts},
        {{"set-number", "General", "WakeUp_Port", "0"}, "General\\WakeUp_Port is 0; " + kPorts},
        {{"add-account", "bad host;x", "u"},
         "\"bad host;x\" is no mail server: a host name (letters, digits and \"-\" in labels joined by \".\") or an "
         "IPv4 address."},
        {{"add-account", "", "u"},
         "\"\" is no mail server: a host name (letters, digits and \"-\" in labels joined by \".\") or an IPv4 "
         "address."},
        {{"add-account", "h.example", ""}, "The account has no user name: the server needs one to log in."},
        {{"add-account", "--keep", "3", "pop.example", "u"},
         "POP3\\2\\Leave_Mail_on_Host is 3; allowed are 0 (delete after download), 1 (keep on the server), 2 "
         "(keep for Leave_Mail_on_Host_days days)."},
        {{"add-domain", "bad domain;x"},
         "\"bad domain;x\" is no mail domain: letters, digits and \"-\" in labels joined by \".\"."},
        {{"add-domain", "-corp.example"},
         "\"-corp.example\" is no mail domain: letters, digits and \"-\" in labels joined by \".\"."},
        {{"set-number", "Archive", "ArchiveMode", "4"}, ""},
        {{"set-number", "SMTP", "React_on_Exchange_Err1", "2"}, ""},
        {{"set-number", "POP3\\1", "Port", "995"}, ""},
        {{"set", "POP3\\1", "Username", "anna"}, ""},
        {{"add-account", "--keep", "2", "--days", "3650", "pop.example", "u"}, ""},
        {{"add-domain", "corp-1.example"}, ""},
        {{"add-account", "192.0.2.7", "u"}, ""},
        {{"set-zones", "bl.example", "bad zone"},
         "\"bad zone\" is no blacklist zone: letters, digits and \"-\" in labels joined by \".\"."},
        {{"set-zones", "bl.example", "BL2.example"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // One saved account with default values makes POP3\1 exist and POP3\2 not, which the
        // account cases rely on.
        Zelmor_Configuration one;
        one.Accounts.resize(1);
        ASSERT_TRUE(one.SaveConfiguration());
        Loaded(); // writes the first-start values
        const std::string before = Loaded().ConfigToText();
        // Refused cases, including those for add-account, add-domain and set-zones, are expected
        // to exit with 2.
        EXPECT_EQ(Run(c.args), c.refusal.empty() ? 0 : 2);
        EXPECT_EQ(err.str(), c.refusal.empty() ? "" : "zelmor-settings: " + c.refusal + "\n");
        EXPECT_EQ(Stored("Zelmor\\General", "Updated"), c.refusal.empty() ? "1" : "0");
        EXPECT_EQ(Loaded().ConfigToText() == before, !c.refusal.empty());
    }
}

// --help answers on standard output; a command line that is no command says
// what is wrong before the usage, and stores nothing.
TEST_F(SettingsCommandTest, HelpAndMisuseSayWhatTheyShould)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string said; // the first line of the error output; "" for none
    };
    // Only --help and -h succeed; every other case is a misuse that exits with 2.
    const Case cases[] = {
        {{"--help"}, 0, ""},
        {{"-h"}, 0, ""},
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command frobnicate"},
        {{"set", "SMTP", "Server"}, 2, "set takes SECTION NAME TEXT, 2 given"},
        {{"show", "all"}, 2, "show takes no argument, 1 given"},
        {{"remove-account"}, 2, "remove-account takes one NUMBER, 0 given"},
        {{"add-account", "only-a-server"}, 2, "add-account takes a SERVER and a USER, 1 given"},
        {{"add-account", "--keep", "pop.example", "u"}, 2, "unknown or incomplete option --keep"},
        {{"add-account", "--frobnicate", "pop.example", "u"}, 2, "unknown or incomplete option --frobnicate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(Run(c.args), c.exitCode);
        // Help is expected to print the usage on standard output and nothing on error output; a
        // misuse prints its reason as the first error line followed by the usage, and nothing on
        // standard output.
        if (c.said.empty()) {
            EXPECT_EQ(err.str(), "");
            EXPECT_THAT(out.str(), ::testing::StartsWith("usage: zelmor-settings show\n"));
        } else {
            EXPECT_EQ(out.str(), "");
            EXPECT_THAT(err.str(), ::testing::StartsWith("zelmor-settings: " + c.said + "\nusage: zelmor-settings"));
        }
    }
    // No case here, help included, may set the reload request.
    EXPECT_NE(Stored("Zelmor\\General", "Updated"), "1");
}

// remove-account takes the number that show lists, which is the number of
// the account's key (POP3\1 is the first); any other number is refused and
// removes nothing.
TEST_F(SettingsCommandTest, RemoveAccountTakesTheNumberShowLists)
{
    struct Case {
        const char* number;
        std::vector<std::string> left; // the servers left; empty: refused
    };
    // "0" and "4" fall outside the three accounts, while "02" and "-1" are refused as well, even
    // though a numeric parse would read "02" as 2.
    const Case cases[] = {
        {"1", {"b.example", "c.example"}},
        {"3", {"a.example", "b.example"}},
        {"0", {}},
        {"4", {}},
        {"02", {}},
        {"-1", {}},
    };
    // Every case saves the same three accounts again, so each removal starts from a, b, c.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        Zelmor_Configuration three;
        three.Accounts.resize(3);
        three.Accounts[0].Server = "a.example";
        three.Accounts[1].Server = "b.example";
        three.Accounts[2].Server = "c.example";
        ASSERT_TRUE(three.SaveConfiguration());
        ASSERT_EQ(Run({"show"}), 0);
        // The substrings show that the third account is listed as "  3: " and that it is the one
        // on c.example.
        EXPECT_THAT(out.str(), ::testing::HasSubstr("  3: "));
        EXPECT_THAT(out.str(), ::testing::HasSubstr("@c.example:"));

        // A refusal is expected to exit with 2 and a removal with 0.
        EXPECT_EQ(Run({"remove-account", c.number}), c.left.empty() ? 2 : 0);
        std::vector<std::string> servers;
        for (const POP3_IMAP_Properties& account : Loaded().Accounts)
            servers.push_back(account.Server);
        if (c.left.empty()) {
            // The refusal echoes the number exactly as typed, leading zero or sign included.
            EXPECT_EQ(err.str(),
                      std::string("zelmor-settings: no account ") + c.number + " (show lists them from 1)\n");
            EXPECT_EQ(servers, (std::vector<std::string>{"a.example", "b.example", "c.example"}));
        } else {
            // The remaining accounts keep their order, so removing 1 leaves b then c, and removing
            // 3 leaves a then b.
            EXPECT_EQ(servers, c.left);
        }
    }
}

// The lists that zelmor-settings adds to end at the limits the service reads:
// at the limit the addition lands, one past it is refused with a message
// naming the limit, and nothing is stored.
TEST_F(SettingsCommandTest, AdditionsEndAtTheLimitsTheServiceReads)
{
    // Each case pairs a ListLimit (its max and the name of its entries used in the message) with
    // the command that adds one entry and two lambdas that fill a configuration and count its
    // entries.
    struct Case {
        ListLimit limit;
        std::vector<std::string> add;
        std::function<void(Zelmor_Configuration&, int)> fill;
        std::function<std::size_t(const Zelmor_Configuration&)> count;
    };
    // One case covers accounts, the other domains; the filled domains all share one name, since
    // the limit depends only on their count.
    const Case cases[] = {
        {kAccountsLimit,
         {"add-account", "pop.example", "user"},
         [](Zelmor_Configuration& c, int n) { c.Accounts.resize(static_cast<std::size_t>(n)); },
         [](const Zelmor_Configuration& c) { return c.Accounts.size(); }},
        {kDomainsLimit,
         {"add-domain", "firma.example"},
         [](Zelmor_Configuration& c, int n) { c.Domains.resize(static_cast<std::size_t>(n), "d.example"); },
         [](const Zelmor_Configuration& c) { return c.Domains.size(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit.entries);
        Zelmor_Configuration settings;
        // Filling to one below the limit means the first addition reaches it and the second goes
        // past it; for a limit of 3, two are saved, the first add makes three and the second is
        // refused.
        c.fill(settings, c.limit.max - 1);
        ASSERT_TRUE(settings.SaveConfiguration());
        EXPECT_EQ(Run(c.add), 0) << err.str();
        EXPECT_EQ(Run(c.add), 2);
        EXPECT_EQ(err.str(), "zelmor-settings: No more can be added: at most " + std::to_string(c.limit.max) + " " +
                                 c.limit.entries + " are kept.\n");
        // After the refusal the count is expected to equal the limit, so the entry added first was
        // stored and the refused one was not.
        EXPECT_EQ(c.count(Loaded()), static_cast<std::size_t>(c.limit.max));
    }
}

// A change that makes the settings longer than the administration exchange
// carries is refused; one that does not lengthen them is stored.
TEST_F(SettingsCommandTest, ChangeBeyondWhatTheExchangeCarriesIsRefused)
{
    Zelmor_Configuration largest;
    // The test starts from the stored values, then sets a known server before filling the word
    // lists.
    ASSERT_TRUE(largest.LoadConfiguration());
    largest.Server = "mail.firma.example";
    // The refusal text below implies that, after filling, the configuration text is exactly
    // kMaxConfigText characters long.
    FillWordListsToLength(largest, kMaxConfigText);
    ASSERT_TRUE(largest.SaveConfiguration());
    // Appending ".example" adds 8 characters, so the refusal is expected to report kMaxConfigText
    // + 8.
    const std::string longer = largest.Server + ".example";

    EXPECT_EQ(Run({"set", "SMTP", "Server", longer}), 2);
    EXPECT_EQ(err.str(),
              "zelmor-settings: The configuration is too long to be exchanged: " + std::to_string(kMaxConfigText + 8) +
                  " characters, at most " + std::to_string(kMaxConfigText) + " fit. Shorten a list or a long text.\n");
    EXPECT_EQ(Loaded().Server, largest.Server);
    // A one-character server shortens the text below the limit, so the same command now succeeds.
    EXPECT_EQ(Run({"set", "SMTP", "Server", "x"}), 0) << err.str();
    EXPECT_EQ(Loaded().Server, "x");
}

// Run without ZELMOR_HOME, the built tool stores the defaults that depend on
// the program folder (the archive folder) from the service's folder, not from
// a folder of its own.
TEST_F(SettingsCommandTest, TheBuiltToolTakesTheServicesProgramFolder)
{
    // Without ZELMOR_HOME the binary is expected to take the service's program folder,
    // ZELMOR_SRV_FOLDER, as the base for the archive folder default.
    unsetenv("ZELMOR_HOME");
    // RunProgram is given the program's argument vector and a file in the machine folder; its
    // result carries the exit code and the program's output.
    const RunResult result =
        RunProgram({ZELMOR_SETTINGS_BINARY, "add-domain", "corp.example"}, m_Machine.Path().string() + "/set.out");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(Stored("Zelmor\\Archive", "ArchiveFolder"), std::string(ZELMOR_SRV_FOLDER) + "/" + kArchiveFolderName);
}

// Two programs change the store at once, as often happens while the service
// reloads: each waits for the other instead of failing, and no change is lost
// to a save over it. The test's own process loads the settings meanwhile, as
// the service does, clearing the reload request each time.
TEST_F(SettingsCommandTest, TwoProgramsWritingAtOnceBothSucceed)
{
    // Each thread starts its program this many times in a row, and the final counts must match it
    // exactly.
    constexpr int kRunsEach = 15;
    const std::string machine = m_Machine.Path().string();
    // Every run adds a differently named server or domain, so a change lost to a save over it
    // would show up as a shortfall in the counts.
    auto runMany = [&](const std::string& command, std::vector<RunResult>& results) {
        for (int i = 0; i < kRunsEach; ++i) {
            std::vector<std::string> args = {ZELMOR_SETTINGS_BINARY, command};
            if (command == "add-account")
                args.insert(args.end(), {"pop" + std::to_string(i) + ".example", "user"});
            else
                args.push_back("d" + std::to_string(i) + ".example");
            results.push_back(RunProgram(args, machine + "/" + command + ".out"));
        }
    };
    std::vector<RunResult> accounts, domains;
    // Only the second thread sets done, so the load loop may end while the first thread is still
    // running; the joins below wait for both.
    std::atomic<bool> done{false};
    int loads = 0, failedLoads = 0;
    std::string lastFailure;
    std::thread first([&] { runMany("add-account", accounts); });
    std::thread second([&] {
        runMany("add-domain", domains);
        done = true;
    });
    // The main thread keeps loading while the programs run, so loads and saves overlap in the
    // store.
    while (!done) {
        Zelmor_Configuration settings;
        ++loads;
        // A status that converts to false counts as a failed load, and its text is kept for the
        // failure message.
        if (const platform::RegistryStatus status = settings.LoadConfiguration(); !status) {
            ++failedLoads;
            lastFailure = status.text;
        }
    }
    first.join();
    second.join();

    for (const auto* results : {&accounts, &domains})
        for (const RunResult& result : *results)
            EXPECT_EQ(result.exitCode, 0) << result.output;
    // The message reports the number of failed loads out of all loads together with the last
    // failure text.
    EXPECT_EQ(failedLoads, 0) << "of " << loads << ": " << lastFailure;
    const Zelmor_Configuration settings = Loaded();
    // Fifteen accounts and fifteen domains are expected, one for each run in each thread.
    EXPECT_EQ(settings.Accounts.size(), static_cast<std::size_t>(kRunsEach));
    EXPECT_EQ(settings.Domains.size(), static_cast<std::size_t>(kRunsEach));
}

} // namespace
