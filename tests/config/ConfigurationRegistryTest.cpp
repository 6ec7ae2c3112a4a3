/*
 * Tests loading and saving the settings object through the machine registry store that ConfigTest
 * places in a temporary folder. EmptyStoreDefaults and FullyPopulated give the two reference
 * states: what a load from nothing dumps, and an object whose stored members all differ from their
 * defaults. The tests cover round trips, the removal of values left by shrunk lists, password
 * versions, per-value load rules, values of the wrong kind, values kept alone, the older word-list
 * layout, files in the program folder, absurd counts and failed saves. The LoadConfigurationTest
 * fixture adds migration between keys, the reload request and dial-up entries. Most tests put
 * values with PutText and PutNumber, load, and read back with Stored.
 */
#include "tests/config/ConfigTestSupport.h"
#include "tests/support/CurrentFolder.h"
#include "tests/support/ProgramFolderForTest.h"
#include "tests/support/TempDir.h"

#include "common/ktPasswordScrambler.h"
#include "common/ktScramblerSettings.h"
#include "common/ktText.h"
#include "config/InstallationDefaults.h"
#include "config/SettingsCheck.h"
#include "config/SettingsTable.h"
#include "platform/dialup/Dialup.h"

#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace {

// Gives a text in the same quoted form the Dumper uses, so the expected values can be compared
// with a dump directly.
std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// What a load from an empty store gives, member by member.
std::map<std::string, std::string> EmptyStoreDefaults()
{
    // Names follow the dump's layout. "Spamservers#" = 7 and "Whitelist.Sender#" = 2 come from the
    // first-start defaults added at the end of this function, and the two folders follow the
    // fixture's program folder "/opt/zelmor/".
    std::map<std::string, std::string> expected = {
        {"Domains#", "0"},
        {"Postmaster", Quoted("")},
        {"Virus_Operator", Quoted("")},
        {"Port", "25"},
        {"Server", Quoted("")},
        {"Timeout", "300"},
        {"Accounts#", "0"},
        {"ScheduleTimes#", "0"},
        {"Schedule_Waittime", "30"},
        {"Schedule_Mode", "0"},
        {"Use_Dialup", "false"},
        {"DU_Connection", Quoted("")},
        {"DU_no_disconnect", "false"},
        {"DU_Username", Quoted("")},
        {"DU_Password", Quoted("")},
        {"DU_triger_when_active", "false"},
        {"DU_triger_when_any_active", "false"},
        {"DU_min_triger_when_active", "1"},
        {"Max_Logfile_Length", "2000"},
        {"Enable_Antivirus", "0"},
        {"AV_Deliver_or_Divert", "1"},
        {"AV_Update", "0"},
        {"Scanner_EXE", Quoted("")},
        {"ProgramFolder", Quoted("/opt/zelmor/")},
        {"Rules#", "0"},
        {"Out_SMTP_enable", "false"},
        {"Out_SMTP_Server", Quoted("")},
        {"Out_SMTP_Port", "8025"},
        {"Out_SMTP_needs_Auth", "false"},
        {"Out_SMTP_Username", Quoted("")},
        {"Out_SMTP_Password", Quoted("")},
        {"Out_SMTP_POP_first", "false"},
        {"Out_SMTP_wait_until_POP", "true"},
        {"In_SMTP_Port", "1025"},
        {"Out_SMTP_TLS", "false"},
        {"AV_Current_Version", Quoted("")},
        {"Spamservers#", "7"},
        {"Enable_Antispam", "true"},
        {"Antispam_Mode", "1"},
        {"Spam_Operator", Quoted("")},
        {"UseHTTPProxy", "false"},
        {"HTTPProxy", Quoted("")},
        {"HTTPProxyPort", "8080"},
        {"HTTPProxyuser", Quoted("")},
        {"HTTPProxypassword", Quoted("")},
        {"UseFTPProxy", "false"},
        {"FTPProxy", Quoted("")},
        {"FTPProxyPort", "8080"},
        {"Enable_Eventlog", "true"},
        {"Enable_Filter_Recipient_Start", "false"},
        {"Filter_Recipient_Start", Quoted("")},
        {"Enable_Filter_Recipient_End", "false"},
        {"Filter_Recipient_End", Quoted("")},
        {"Enable_Receivedfor", "true"},
        {"Check_DELIVERED_TO", "false"},
        {"Exchanged_Domains#", "0"},
        {"maxnrinonepass", "200"},
        {"External_source_IP", Quoted("Default")},
        {"Internal_source_IP", Quoted("Default")},
        {"Last_Update", "0"},
        {"DialupEntries#", "0"},
        {"Logfileoption", "0"},
        {"Current_Logfile_Date", Quoted("old")},
        {"WakeUp_Host", Quoted("")},
        {"WakeUp_Port", "80"},
        {"RemoveReadReceiptRequests", "false"},
        {"remove_sensitivity", "false"},
        {"React_on_Exchange_Err1", "3"},
        {"React_on_Exchange_Err2", "2"},
        {"React_on_Exchange_Err3", "0"},
        {"RefusedCyclesToBadmail", "3"},
        {"SpamSubjectTag", Quoted("[SPAM]")},
        {"RerouteSubjectTag", Quoted("")},
        {"inform_postmaster_nosender", "false"},
        {"inform_postmaster_badmail", "false"},
        {"ArchiveFolder", Quoted("/opt/zelmor/Archive")},
        {"ArchiveMode", "0"},
        {"ArchiveDontArchiveSpam", "true"},
        {"ReplaceInvalidchars", "false"},
        {"unknown_user_string", Quoted(kDefaultUnknownUser)},
        {"enable", "false"},
        {"VestralForwards#", "0"},
        {"notification_email", Quoted("")},
        {"prefix_case_1", Quoted("")},
        {"prefix_case_2", Quoted("")},
        {"prefix_case_3", Quoted("")},
        {"RulesFileErrorNotified", "false"},
        {"VestralWhitelist#", "0"},
        {"enable_Export", "false"},
        {"KelsworthDataFilePresent", "false"},
        {"CheckMailboxExist", "true"},
        {"FromReplacements#", "0"},
        {"HELO_Domain", Quoted(kDefaultHeloDomain)},
        {"JustIgnoreIfMailboxDoesntExist", "false"},
        {"SourceProbeHost", Quoted("")},
        {"AV_Update_Server", Quoted("")},
        {"AV_Database_Folder", Quoted("")},
        {"MessageIdSenders", Quoted("")},
        {"SpamServerListHost", Quoted("")},
        {"Blacklist.Sender#", "0"},
        {"Blacklist.Recipient#", "0"},
        {"Blacklist.Subject#", "0"},
        {"Blacklist.Text#", "0"},
        {"Blacklist.Attachementname#", "0"},
        {"Blacklist.Header#", "0"},
        {"Whitelist.Sender#", "2"},
        {"Whitelist.Recipient#", "0"},
        {"Whitelist.Subject#", "0"},
        {"Whitelist.Text#", "0"},
        {"Whitelist.Attachementname#", "0"},
        {"Whitelist.Header#", "0"},
    };
    // Only Enable_Header3 through Enable_Header38 are expected, 36 entries, so the dump must hold
    // exactly these header rows.
    for (int n = 3; n <= 38; ++n)
        expected["Enable_Header" + std::to_string(n)] = "true";
    // The zone entries come from kDefaultZoneNames, and their number must agree with
    // "Spamservers#" above.
    for (std::size_t i = 0; i < kDefaultZoneNames.size(); ++i)
        expected["Spamservers[" + std::to_string(i) + "]"] = Quoted(kDefaultZoneNames[i]);
    for (std::size_t i = 0; i < kDefaultWhitelistSenders.size(); ++i)
        expected["Whitelist.Sender[" + std::to_string(i) + "]"] = Quoted(kDefaultWhitelistSenders[i]);
    return expected;
}

// A configuration in which every stored member differs from its default;
// texts carry ";", "?" and bytes above 127.
Zelmor_Configuration FullyPopulated()
{
    Zelmor_Configuration c;
    const std::string odd = "a;b?c\xC3\xA9";
    c.Domains = {"one.example", "tw\xC3\xB6.example;?"};
    c.Postmaster = "postmaster@" + odd;
    c.Virus_Operator = "virus" + odd;
    c.Port = 2525;
    c.Server = "smtp" + odd;
    c.Timeout = 77;
    // The two accounts differ in their days, password and server, so a swap or a lost account
    // shows in the dump.
    for (int i = 0; i < 2; ++i) {
        POP3_IMAP_Properties a;
        a.Distribute = 0;
        a.Leave_Mail_on_Host = 2;
        a.Leave_Mail_on_Host_days = 12 + i;
        a.Forward_all_to = "fwd" + odd;
        // The second password has bytes above 127. The password test below expects such a password
        // to be saved in clear with version 0.
        a.Password = i == 0 ? "Secret;?pw1" : "p\xC3\xA4ss";
        a.Port = 995;
        a.Server = "pop" + std::to_string(i) + odd;
        a.Username = "user" + odd;
        a.Timeout = 61;
        a.Reroute_unknown = true;
        a.Reroute_unknown_to = "re" + odd;
        a.SSL = true;
        a.Displayname = "disp" + odd;
        a.IMAP_not_POP = true;
        a.Schedule_delay = 4;
        a.SSL_connect_flags_default = 5;
        c.Accounts.push_back(a);
    }
    c.ScheduleTimes = {{6, 23, 59}, {2, 7, 5}};
    c.Schedule_Waittime = 9;
    c.Schedule_Mode = 1;
    c.Use_Dialup = true;
    c.DU_Connection = "isp" + odd;
    c.DU_no_disconnect = true;
    c.DU_Username = "du" + odd;
    c.DU_Password = "dupw" + odd;
    c.DU_triger_when_active = true;
    c.DU_triger_when_any_active = true;
    c.DU_min_triger_when_active = 17;
    c.Max_Logfile_Length = 512;
    c.Enable_Antivirus = 2;
    c.AV_Deliver_or_Divert = 3;
    c.AV_Update = 1;
    c.Scanner_EXE = "/usr/bin/scan" + odd;
    // One rule with one condition, every field set away from its default, so the nested rule
    // layout is saved and read in full.
    DisRule rule;
    rule.Name = "rule" + odd;
    rule.connected_by = 0;
    rule.THEN = 1;
    rule.THEN_Parameter = "copy" + odd;
    rule.Stop_Rule_Processing_here = false;
    auto condition = std::make_shared<DisRuleIF>();
    condition->IFtype = 4;
    condition->IF_Parameter = "phrase" + odd;
    condition->Invert = true;
    condition->CheckTextIfSmaller = true;
    condition->CheckTextIfSmallerThan = 64;
    rule.RuleIFs.push_back(condition);
    c.Rules.push_back(rule);
    c.Out_SMTP_enable = true;
    c.Out_SMTP_Server = "out" + odd;
    c.Out_SMTP_Port = 587;
    c.Out_SMTP_needs_Auth = true;
    c.Out_SMTP_Username = "outuser" + odd;
    c.Out_SMTP_Password = "outpw" + odd;
    c.Out_SMTP_POP_first = true;
    c.Out_SMTP_wait_until_POP = false;
    c.In_SMTP_Port = 2526;
    c.Out_SMTP_TLS = true;
    c.Spamservers = {{"zone.one" + odd}, {"zone.two"}};
    c.Enable_Antispam = false;
    c.Antispam_Mode = 2;
    c.Spam_Operator = "spam" + odd;
    c.UseHTTPProxy = true;
    c.HTTPProxy = "proxy" + odd;
    c.HTTPProxyPort = 3128;
    c.HTTPProxyuser = "pu" + odd;
    c.HTTPProxypassword = "ppw" + odd;
    c.UseFTPProxy = true;
    c.FTPProxy = "ftp" + odd;
    c.FTPProxyPort = 2121;
    c.Enable_Eventlog = false;
    c.Enable_Filter_Recipient_Start = true;
    c.Filter_Recipient_Start = "^start" + odd;
    c.Enable_Filter_Recipient_End = true;
    c.Filter_Recipient_End = "end$" + odd;
    // Both word lists are filled, and the "black" or "white" tag keeps their entries apart, so a
    // mix-up between the lists shows.
    for (sWordLists* lists : {&c.Blacklist, &c.Whitelist}) {
        const std::string tag = lists == &c.Blacklist ? "black" : "white";
        lists->Sender = {tag + "sender" + odd, "second"};
        lists->Recipient = {tag + "rcpt"};
        lists->Subject = {tag + "subj" + odd};
        lists->Text = {tag + "text"};
        lists->Attachementname = {tag + ".exe"};
        lists->Header = {tag + "X-Header"};
    }
    c.Enable_Receivedfor = false;
    c.Check_DELIVERED_TO = true;
    // Every third header flag is true and the rest false, so an offset between index and stored
    // name would show.
    for (std::size_t i = 0; i < c.Enable_Header.size(); ++i)
        c.Enable_Header[i] = i % 3 == 0;
    c.Exchanged_Domains = {{"old" + odd, "new" + odd}, {"a.example", "b.example"}};
    c.maxnrinonepass = 33;
    c.External_source_IP = "192.0.2.1";
    c.Internal_source_IP = "Automatic";
    // A negative value checks that the sign survives the store.
    c.Last_Update = -5;
    c.Logfileoption = 1;
    c.Current_Logfile_Date = "20240305";
    c.RemoveReadReceiptRequests = true;
    c.remove_sensitivity = true;
    c.React_on_Exchange_Err1 = 1;
    c.React_on_Exchange_Err2 = 0;
    c.React_on_Exchange_Err3 = 2;
    c.RefusedCyclesToBadmail = 5;
    c.SpamSubjectTag = "[JUNK" + odd + "]";
    c.RerouteSubjectTag = "[RE" + odd + "]";
    c.inform_postmaster_nosender = true;
    c.inform_postmaster_badmail = true;
    c.ArchiveFolder = "/srv/archive" + odd;
    c.ArchiveMode = 4;
    c.ArchiveDontArchiveSpam = false;
    c.ReplaceInvalidchars = true;
    c.unknown_user_string = "nobody" + odd;
    c.notification_email = "notify" + odd;
    c.prefix_case_1 = "p1" + odd;
    c.prefix_case_2 = "p2" + odd;
    c.prefix_case_3 = "p3" + odd;
    c.enable_Export = true;
    c.CheckMailboxExist = false;
    c.HELO_Domain = "helo" + odd;
    c.JustIgnoreIfMailboxDoesntExist = true;
    c.SourceProbeHost = "probe" + odd;
    c.AV_Update_Server = "update" + odd;
    c.AV_Database_Folder = "/var/lib/clamav" + odd;
    c.MessageIdSenders = "a@b.test; c@d.test" + odd;
    c.SpamServerListHost = "lists" + odd;
    return c;
}

class ConfigurationRegistryTest : public ConfigTest {
protected:
    // EXPECT rather than ASSERT lets a failed load still return its object, so the test can go on
    // and report the dump differences as well.
    Zelmor_Configuration Loaded(const std::string& keyName = kConfigurationKey)
    {
        Zelmor_Configuration c;
        EXPECT_TRUE(c.LoadFromRegistry(keyName));
        return c;
    }

    // A fixed program folder makes ProgramFolder and ArchiveFolder predictable in the expected
    // defaults.
    const ProgramFolderForTest m_ProgramFolder{"/opt/zelmor/"};
};

TEST_F(ConfigurationRegistryTest, EmptyStoreLoadsEveryDefault)
{
    Zelmor_Configuration c = Loaded();
    auto dump = DumpConfiguration(c);
    // The machine's addresses vary; their first two entries do not.
    EXPECT_EQ(dump["LocalAddresses[0]"], Quoted("Default"));
    EXPECT_EQ(dump["LocalAddresses[1]"], Quoted("Automatic"));
    // The machine-dependent address list and the Auto* picks are removed before the comparison.
    std::erase_if(dump,
                  [](const auto& e) { return e.first.starts_with("LocalAddresses") || e.first.starts_with("Auto"); });

    const auto expected = EmptyStoreDefaults();
    // Every dumped name must have an expected value, and the size check below catches expected
    // names that the dump lacks.
    for (const auto& [name, value] : dump) {
        auto it = expected.find(name);
        if (it == expected.end())
            ADD_FAILURE() << name << " has no expected default";
        else
            EXPECT_EQ(value, it->second) << name;
    }
    EXPECT_EQ(dump.size(), expected.size());

    // The first start leaves the zones and its mark in the key, and the
    // sections of the created-keys road exist.
    EXPECT_EQ(Stored("Zelmor\\Spam", "nServers"), "7");
    for (std::size_t i = 0; i < kDefaultZoneNames.size(); ++i)
        EXPECT_EQ(Stored("Zelmor\\Spam", std::to_string(i)), kDefaultZoneNames[i]);
    EXPECT_EQ(Stored("Zelmor\\Spam", "Default_Spamservers_already_set"), "1");
    for (const char* key :
         {"SMTP", "SMTP\\Domains", "POP3", "Schedule", "Connection", "General", "Rules", "Whitelist", "Blacklist"})
        EXPECT_TRUE(KeyExists(std::string("Zelmor\\") + key)) << key;

    // The zones are offered once per key: emptied later, they stay empty.
    c.Spamservers.clear();
    // The mark stops a second offer: after the cleared list is saved, the reload has no zones.
    ASSERT_TRUE(c.SaveToRegistry(kConfigurationKey));
    EXPECT_EQ(Loaded().Spamservers.size(), 0u);
}

TEST_F(ConfigurationRegistryTest, FullyPopulatedConfigurationRoundTrips)
{
    Zelmor_Configuration saved = FullyPopulated();
    // Only stored members are compared, because members the store does not keep are not expected
    // to survive a save.
    ASSERT_TRUE(saved.SaveToRegistry(kConfigurationKey));
    EXPECT_EQ(DumpStoredMembers(Loaded()), DumpStoredMembers(saved));

    // A save writes the format marks and two fixed zero values. SaveToRegistry does not raise the
    // "Updated" reload request; SaveConfiguration does, as the tests further down show.
    EXPECT_EQ(Stored("Zelmor\\General", "FormatVersion"), "1");
    EXPECT_EQ(Stored("Zelmor\\General", "Registry_Updated"), "1");
    EXPECT_EQ(Stored("Zelmor\\Antivirus", "AV_Warn_Sender"), "0");
    EXPECT_EQ(Stored("Zelmor\\Spam", "Spam_ReplySender"), "0");
    EXPECT_EQ(Stored("Zelmor\\General", "Updated"), "<missing>");
    // Plain-text passwords stay in the store only; the store is private.
    EXPECT_EQ(Stored("Zelmor\\Connection", "DU_Password"), saved.DU_Password);
    // The file's permission bits must be exactly 0600: read and write for the owner only.
    struct stat st {};
    ASSERT_EQ(stat((m_Machine.Path() / "registry.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigurationRegistryTest, ShrunkListsLeaveNoValuesOfTheirFormerItems)
{
    Zelmor_Configuration c = FullyPopulated();
    // The first save holds three accounts, two rules, and two conditions in the first rule, so the
    // second save below has items to remove.
    c.Accounts.push_back(c.Accounts[0]);
    c.Rules.push_back(c.Rules[0]);
    c.Rules[0].RuleIFs.push_back(std::make_shared<DisRuleIF>());
    ASSERT_TRUE(c.SaveToRegistry(kConfigurationKey));

    c = FullyPopulated();
    c.Accounts.resize(2);
    c.Domains.resize(1);
    c.Spamservers.resize(1);
    c.Exchanged_Domains.resize(1);
    c.ScheduleTimes.resize(1);
    c.Whitelist.Sender.resize(1);
    ASSERT_TRUE(c.SaveToRegistry(kConfigurationKey));

    // A removed account takes its password with it.
    EXPECT_FALSE(KeyExists("Zelmor\\POP3\\3"));
    // The count is rewritten together with the removal of the subkey.
    EXPECT_EQ(Stored("Zelmor\\POP3", "nPOP3"), "2");
    EXPECT_FALSE(KeyExists("Zelmor\\Rules\\2"));
    // The remaining first rule's condition count goes back to 1.
    EXPECT_EQ(Stored("Zelmor\\Rules\\1", "nRuleIFs"), "1");
    // In each section the value just past the new end must be gone. Domains and the sender list
    // number from 1, so "2" is checked; the zones and exchanged domains number from 0, so "1" is
    // checked.
    for (const auto& [section, value] : std::vector<std::pair<std::string, std::string>>{{"SMTP\\Domains", "2"},
                                                                                         {"Spam", "1"},
                                                                                         {"Exchanged_DomainsOld", "1"},
                                                                                         {"Exchanged_DomainsNew", "1"},
                                                                                         {"Whitelist\\Sender", "2"}})
        EXPECT_EQ(Stored("Zelmor\\" + section, value), "<missing>") << section;
    EXPECT_FALSE(KeyExists("Zelmor\\Schedule\\2"));
    // After the cleanup a reload still matches the shrunk object.
    EXPECT_EQ(DumpStoredMembers(Loaded()), DumpStoredMembers(c));
}

TEST_F(ConfigurationRegistryTest, AccountPasswordsByScramblerVersion)
{
    const std::string key = GetScramblerSettings().m_PasswordKey;
    struct Case {
        std::string stored;
        std::uint32_t version;
        std::string loaded;
    };
    // The versions read as follows: 0 is clear text, 1 was written with EncryptString, 2 with
    // EncryptString2, and an unknown version such as 7 is taken as stored.
    const Case cases[] = {
        {"plain;?", 0, "plain;?"},
        {EncryptString("Word42", key), 1, "Word42"},
        {EncryptString2("Word42", key), 2, "Word42"},
        {"as-stored", 7, "as-stored"},
    };
    // Account subkeys are numbered from 1, so case i goes to POP3\<i + 1>.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string section = "Zelmor\\POP3\\" + std::to_string(i + 1);
        PutText(section, "Password", cases[i].stored);
        PutNumber(section, "PW_is_encrypted", cases[i].version);
    }
    PutNumber("Zelmor\\POP3", "nPOP3", std::size(cases));
    Zelmor_Configuration c = Loaded();
    ASSERT_EQ(c.Accounts.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(c.Accounts[i].Password, cases[i].loaded) << i;

    // Saved with version 2 when the scrambler gives the password back, else in clear.
    struct SaveCase {
        std::string password;
        std::string version;
        std::string stored;
    };
    // "Word42" is expected to store exactly EncryptString2's output with version 2. An empty
    // password stays empty with version 2, and the password with bytes above 127 is stored in
    // clear with version 0.
    const SaveCase saves[] = {
        {"Word42", "2", EncryptString2("Word42", key)},
        {"", "2", ""},
        {"p\xC3\xA4ss", "0", "p\xC3\xA4ss"},
    };
    c.Accounts.clear();
    for (const SaveCase& s : saves) {
        POP3_IMAP_Properties a;
        a.Password = s.password;
        c.Accounts.push_back(a);
    }
    ASSERT_TRUE(c.SaveToRegistry(kConfigurationKey));
    for (std::size_t i = 0; i < std::size(saves); ++i) {
        const std::string section = "Zelmor\\POP3\\" + std::to_string(i + 1);
        EXPECT_EQ(Stored(section, "PW_is_encrypted"), saves[i].version) << i;
        EXPECT_EQ(Stored(section, "Password"), saves[i].stored) << i;
    }
    // A reload must give back all three passwords as they were set.
    c = Loaded();
    for (std::size_t i = 0; i < std::size(saves); ++i)
        EXPECT_EQ(c.Accounts[i].Password, saves[i].password) << i;
}

TEST_F(ConfigurationRegistryTest, LoadRulesForSingleValues)
{
    const std::string provider(kProviderDomainFragment);
    const std::string upperProvider = ToUpperAscii(provider);
    // Each value put below triggers one load rule, and the results are checked after a single
    // load.
    PutNumber("Zelmor\\Connection", "DU_min_triger_when_active", 0);
    PutText("Zelmor\\Advanced", "External_source_IP", "");
    PutNumber("Zelmor\\SMTP\\Domains", "nDomains", 2);
    PutText("Zelmor\\SMTP\\Domains", "1", "MiXeD.Example");
    PutText("Zelmor\\SMTP", "Postmaster", "pm@x.example");
    PutNumber("Zelmor\\Spam", "nServers", 3);
    PutText("Zelmor\\Spam", "0", "keep.example");
    PutText("Zelmor\\Spam", "1", std::string(kRetiredZoneName));
    PutNumber("Zelmor\\POP3", "nPOP3", 4);
    PutText("Zelmor\\POP3\\1", "Username", "joe");
    PutText("Zelmor\\POP3\\1", "Server", "pop." + provider);
    PutText("Zelmor\\POP3\\2", "Server", "pop." + upperProvider);
    PutText("Zelmor\\POP3\\3", "Server", "pop." + provider);
    PutNumber("Zelmor\\POP3\\3", "SSL_connect_flags_default", 4);
    PutNumber("Zelmor\\Antivirus", "Last_Update", 0xFFFFFFFF);

    Zelmor_Configuration c = Loaded();
    // A stored 0 loads as 1.
    EXPECT_EQ(c.DU_min_triger_when_active, 1);
    // An empty address loads as "Default".
    EXPECT_EQ(c.External_source_IP, "Default");
    // Domains are lower-cased. The count of 2 with only value "1" present leaves the second domain
    // empty.
    EXPECT_EQ(c.Domains, (std::vector<std::string>{"mixed.example", ""}));
    // With neither operator stored, both fall back to the Postmaster.
    EXPECT_EQ(c.Virus_Operator, "pm@x.example");
    EXPECT_EQ(c.Spam_Operator, "pm@x.example");
    // Of the three counted zones, the retired one is dropped and the absent third loads as
    // "error".
    ASSERT_EQ(c.Spamservers.size(), 2u);
    EXPECT_EQ(c.Spamservers[0].ZoneName, "keep.example");
    EXPECT_EQ(c.Spamservers[1].ZoneName, "error");
    // The 32-bit value 0xFFFFFFFF is read as a signed number, so it gives -1.
    EXPECT_EQ(c.Last_Update, -1);
    ASSERT_EQ(c.Accounts.size(), 4u);
    // Without a stored display name the load builds Username + "/" + Server, so the account
    // without values gets "/".
    EXPECT_EQ(c.Accounts[0].Displayname, "joe/pop." + provider);
    // The SSL flags default to 1 for the provider's server written in lower case and to 0 for the
    // upper-case spelling, while an explicitly stored 4 is kept.
    EXPECT_EQ(c.Accounts[0].SSL_connect_flags_default, 1);
    EXPECT_EQ(c.Accounts[1].SSL_connect_flags_default, 0);
    EXPECT_EQ(c.Accounts[2].SSL_connect_flags_default, 4);
    // An account below the count without a subkey reads with the defaults.
    const POP3_IMAP_Properties& missing = c.Accounts[3];
    EXPECT_EQ(missing.Displayname, "/");
    EXPECT_EQ(missing.Port, 110);
    EXPECT_EQ(missing.Timeout, 180);
    EXPECT_EQ(missing.Schedule_delay, 1);
    EXPECT_EQ(missing.Distribute, 0);
    EXPECT_EQ(missing.Leave_Mail_on_Host_days, 0);
    // The load creates the subkey of the fourth account, which had none.
    EXPECT_TRUE(KeyExists("Zelmor\\POP3\\4"));

    // The retired zone does not come back with the next save.
    ASSERT_TRUE(c.SaveToRegistry(kConfigurationKey));
    // The save writes two zones and the lower-cased domain.
    EXPECT_EQ(Stored("Zelmor\\Spam", "nServers"), "2");
    EXPECT_EQ(Stored("Zelmor\\SMTP\\Domains", "1"), "mixed.example");
}

// A stored value of the other kind (a text where a number or flag belongs, a
// number where a text belongs) is damage: the load gives the row's default
// and says so through its warning sink, instead of reading the bytes.
TEST_F(ConfigurationRegistryTest, AValueOfTheWrongKindLoadsAsItsDefaultAndIsReported)
{
    // Three values of the wrong kind and one of the right kind, so the test shows that only the
    // damaged ones fall back to their defaults.
    PutText("Zelmor\\SMTP", "Port", "2525");
    PutText("Zelmor\\Connection", "DU_no_disconnect", "1");
    PutNumber("Zelmor\\SMTP", "Server", 7);
    PutNumber("Zelmor\\SMTP", "Timeout", 120); // of its kind: read
    std::vector<std::string> warnings;
    Zelmor_Configuration c;
    c.SetWarningSink([&](const std::string& text) { warnings.push_back(text); });
    ASSERT_TRUE(c.LoadFromRegistry(kConfigurationKey));
    EXPECT_EQ(c.Port, 25);
    EXPECT_FALSE(c.DU_no_disconnect);
    EXPECT_EQ(c.Server, "");
    EXPECT_EQ(c.Timeout, 120);
    // In the order of the settings table.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "WARNING: Zelmor\\SMTP\\Server holds a number where a text belongs; it is damaged, and its "
                            "default is used.",
                            "WARNING: Zelmor\\SMTP\\Port holds a text where a number belongs; it is damaged, and its "
                            "default is used.",
                            "WARNING: Zelmor\\Connection\\DU_no_disconnect holds a text where a number belongs; it is "
                            "damaged, and its default is used.",
                        }));
}

// The values that one program keeps on its own (the engine's version, the
// customer switch, the wake-up connection) are read by every load and by
// LoadStoredSetting, and written only alone (StoreSetting): a whole save of
// an older copy of the settings never puts its value back over them.
TEST_F(ConfigurationRegistryTest, ValuesKeptAloneAreLoadedButNeverWrittenByAWholeSave)
{
    // The wake-up host and port must be load-only rows of the settings table.
    for (const auto& [section, name] : {std::pair{"General", "WakeUp_Host"}, std::pair{"General", "WakeUp_Port"}}) {
        const SettingRow* row = FindSettingRow(section, name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->storage, SettingStorage::LoadOnly) << name;
    }
    // Each load-only row is checked by itself, with a fresh store value each time.
    for (const SettingRow& row : kSettingsTable) {
        if (row.storage != SettingStorage::LoadOnly)
            continue;
        Zelmor_Configuration kept;
        // Moves the member away from its default: a text becomes "kept", a flag is flipped, and a
        // number grows by 7.
        VisitSetting(row, kept, [](auto& member) {
            using Member = std::remove_reference_t<decltype(member)>;
            if constexpr (std::is_same_v<Member, std::string>)
                member = "kept";
            else if constexpr (std::is_same_v<Member, bool>)
                member = !member;
            else
                member += 7;
        });
        // StoreSetting writes this one value, and then a whole save of a default object runs over
        // the store.
        ASSERT_TRUE(StoreSetting(row.member, kept)) << row.name;
        ASSERT_TRUE(Zelmor_Configuration().SaveToRegistry(kConfigurationKey)) << row.name;

        // A full load still returns the kept value, so the whole save left it alone.
        EXPECT_EQ(ValueOf(row, Loaded()), ValueOf(row, kept)) << row.name;
        Zelmor_Configuration alone;
        // LoadStoredSetting reads the one value into an otherwise default object.
        LoadStoredSetting(kConfigurationKey, row.member, alone);
        EXPECT_EQ(ValueOf(row, alone), ValueOf(row, kept)) << row.name;
    }
}

TEST_F(ConfigurationRegistryTest, OlderWordListLayoutIsConverted)
{
    struct Entry {
        std::uint32_t type;
        const char* text; // null: no IF_Parameter stored
    };
    // From the expectations below: type 1 goes to senders, 0 to recipients, 2 to subjects, 3 to
    // attachment names, 4 to texts and 5 to headers, while type 7 is dropped. An entry without
    // IF_Parameter reads as "unknown".
    const Entry entries[] = {{1, " x "}, {0, "rcpt"}, {2, nullptr}, {7, "dropped"}, {3, "   "}, {5, "hdr"}, {4, "t"}};
    // The same entries go into both lists, so their different treatment of blanks can be compared.
    for (const char* section : {"Zelmor\\Whitelist", "Zelmor\\Blacklist"}) {
        PutNumber(section, "nIFs", std::size(entries));
        for (std::size_t k = 0; k < std::size(entries); ++k) {
            const std::string sub = std::string(section) + "\\" + std::to_string(k + 1);
            PutNumber(sub, "IFtype", entries[k].type);
            if (entries[k].text)
                PutText(sub, "IF_Parameter", entries[k].text);
        }
    }
    Zelmor_Configuration c = Loaded();
    const std::vector<std::string> none;
    // The whitelist keeps entries as read (its sender list also gets the first-start suffixes).
    EXPECT_EQ(c.Whitelist.Sender[0], " x ");
    EXPECT_EQ(c.Whitelist.Recipient, std::vector<std::string>{"rcpt"});
    EXPECT_EQ(c.Whitelist.Subject, std::vector<std::string>{"unknown"});
    EXPECT_EQ(c.Whitelist.Attachementname, std::vector<std::string>{"   "});
    EXPECT_EQ(c.Whitelist.Text, std::vector<std::string>{"t"});
    EXPECT_EQ(c.Whitelist.Header, std::vector<std::string>{"hdr"});
    // The blacklist trims and drops empty entries.
    EXPECT_EQ(c.Blacklist.Sender, std::vector<std::string>{"x"});
    EXPECT_EQ(c.Blacklist.Subject, std::vector<std::string>{"unknown"});
    EXPECT_EQ(c.Blacklist.Attachementname, none);

    // The next save writes the new layout, which drops blank entries on loading.
    c.Whitelist.Sender = {" y ", "  "};
    ASSERT_TRUE(c.SaveToRegistry(kConfigurationKey));
    // The save marks the new layout and leaves the older count of 7 as it was.
    EXPECT_EQ(Stored("Zelmor\\Whitelist", "newFormat"), "1");
    EXPECT_EQ(Stored("Zelmor\\Whitelist", "nIFs"), std::to_string(std::size(entries)));
    Zelmor_Configuration reloaded = Loaded();
    // On reload " y " is trimmed to "y" and the blank entry is dropped, and the subject "unknown"
    // survives the round trip.
    EXPECT_EQ(reloaded.Whitelist.Sender, std::vector<std::string>{"y"});
    EXPECT_EQ(reloaded.Whitelist.Subject, std::vector<std::string>{"unknown"});
}

// The files are looked for in the program folder, never in the current one.
TEST_F(ConfigurationRegistryTest, RulesFileInTheProgramFolderSwitchesTheCustomerFeatureOn)
{
    // A separate temporary folder serves as the program folder, apart from the work folder that
    // becomes the current one.
    const TempDir program;
    const ProgramFolderForTest programFolder(program.Path().string() + "/");
    const auto load = [&] {
        Zelmor_Configuration c;
        EXPECT_TRUE(c.LoadFromRegistry(kConfigurationKey));
        return c;
    };
    // The same files in the current folder are not taken.
    std::ofstream(m_Work.Path() / "rules.txt") << "@example.com;\n";
    std::ofstream(m_Work.Path() / "kelsworth.dat") << "x";
    // The work folder is the current folder for the rest of the test.
    const CurrentFolder decoys(m_Work.Path());
    Zelmor_Configuration c = load();
    // The decoy files in the current folder switch nothing on and nothing is stored.
    EXPECT_FALSE(c.enable);
    EXPECT_FALSE(c.KelsworthDataFilePresent);
    EXPECT_NE(Stored("Zelmor\\VESTRAL", "enable"), "1");

    // rules.txt in the program folder switches the feature on and stores the switch.
    std::ofstream(program.Path() / "rules.txt") << "@example.com;\n";
    c = load();
    EXPECT_TRUE(c.enable);
    EXPECT_EQ(Stored("Zelmor\\VESTRAL", "enable"), "1");

    // With a stored 0, a notification address and kelsworth.dat present, the load is expected to
    // leave the feature off, mark the data file present, and leave RulesFileErrorNotified false.
    PutNumber("Zelmor\\VESTRAL", "enable", 0);
    PutText("Zelmor\\VESTRAL", "notification_email", "admin@example.com");
    std::ofstream(program.Path() / "kelsworth.dat") << "x";
    c = load();
    EXPECT_FALSE(c.enable);
    EXPECT_TRUE(c.KelsworthDataFilePresent);
    EXPECT_FALSE(c.RulesFileErrorNotified);
}

// Counts far beyond any real list: the load reads the items present, creates
// nothing, and says what it cut.
TEST_F(ConfigurationRegistryTest, AbsurdCountsAreCutToTheItemsPresentAndReported)
{
    struct Case {
        std::string section, countName, countSection;
        std::uint32_t count;
        std::vector<std::string> items; // subkeys when they hold a backslash, else values
        std::function<std::size_t(const Zelmor_Configuration&)> loaded;
    };
    // Each count is far above the items present. Items with a backslash become subkeys holding a
    // Port value; the others become text values named after the item.
    const Case cases[] = {
        {"Schedule",
         "nSchedule",
         "Schedule",
         2147483647u,
         {"Schedule\\1", "Schedule\\2"},
         [](const Zelmor_Configuration& c) { return c.ScheduleTimes.size(); }},
        {"POP3",
         "nPOP3",
         "POP3",
         1000000u,
         {"POP3\\1", "POP3\\2", "POP3\\3"},
         [](const Zelmor_Configuration& c) { return c.Accounts.size(); }},
        {"SMTP\\Domains",
         "nDomains",
         "SMTP\\Domains",
         0x7fffffffu,
         {"1"},
         [](const Zelmor_Configuration& c) { return c.Domains.size(); }},
        {"Spam",
         "nServers",
         "Spam",
         5000000u,
         {"0", "1"},
         [](const Zelmor_Configuration& c) { return c.Spamservers.size(); }},
        {"Rules",
         "nRules",
         "Rules",
         123456789u,
         {"Rules\\1"},
         [](const Zelmor_Configuration& c) { return c.Rules.size(); }},
        {"Rules\\1",
         "nRuleIFs",
         "Rules\\1",
         0x7fffffffu,
         {"Rules\\1\\1", "Rules\\1\\2"},
         [](const Zelmor_Configuration& c) { return c.Rules.empty() ? 0 : c.Rules[0].RuleIFs.size(); }},
        {"Whitelist\\Subject",
         "nEntries",
         "Whitelist\\Subject",
         99999999u,
         {"1", "2", "3"},
         [](const Zelmor_Configuration& c) { return c.Whitelist.Subject.size(); }},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.countName);
        ktRegistry_Key software(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(software.OpenKey("SOFTWARE", KEY_ALL_ACCESS));
        (*platform::Registry::Machine())->DeleteKey(software.GetHKEY(), "Zelmor", true);
        // Both marks are set before the load so the first-start zones and whitelist senders add no
        // items that would change the counts.
        PutNumber("Zelmor\\Spam", "Default_Spamservers_already_set", 1);
        PutNumber("Zelmor\\Whitelist", "newFormat", 1);
        PutNumber("Zelmor\\" + t.countSection, t.countName, t.count);
        const bool ruleConditions = t.countName == "nRuleIFs"; // cut in the rule itself, without a report
        // The condition count lives in Rules\1, so one rule must be counted for that rule to load
        // at all.
        if (ruleConditions)
            PutNumber("Zelmor\\Rules", "nRules", 1);
        for (const std::string& item : t.items) {
            if (item.find('\\') != std::string::npos)
                PutNumber("Zelmor\\" + item, "Port", 110);
            else
                PutText("Zelmor\\" + t.section, item, "item" + item);
        }

        std::vector<std::string> warnings;
        Zelmor_Configuration c;
        c.SetWarningSink([&](const std::string& text) { warnings.push_back(text); });
        EXPECT_TRUE(c.LoadFromRegistry(kConfigurationKey));
        EXPECT_EQ(t.loaded(c), t.items.size());
        ASSERT_EQ(warnings.size(), ruleConditions ? 0u : 1u);
        if (!ruleConditions) {
            // The warning must quote the count as stored, e.g. "nSchedule holds 2147483647".
            EXPECT_NE(warnings[0].find(t.countName + " holds " + std::to_string(t.count)), std::string::npos)
                << warnings[0];
        }
        // The load creates no subkey past the items present, e.g. no Schedule\3.
        EXPECT_FALSE(KeyExists("Zelmor\\" + t.section + "\\" + std::to_string(t.items.size() + 1)));
    }
}

TEST_F(ConfigurationRegistryTest, FailedSaveLandsNothingAndSaysWhat)
{
    Zelmor_Configuration c = FullyPopulated();
    // One byte over the limit makes the save fail. The status names Postmaster, and the missing
    // SMTP key shows that none of the other values landed either.
    c.Postmaster.assign(platform::kMaxValueBytes + 1, 'p');
    const platform::RegistryStatus status = c.SaveToRegistry(kConfigurationKey);
    EXPECT_FALSE(status);
    EXPECT_NE(status.text.find("Postmaster"), std::string::npos) << status.text;
    EXPECT_FALSE(KeyExists("Zelmor\\SMTP"));

    // SaveConfiguration fails the same way and never creates the General key, so no reload request
    // is written.
    EXPECT_FALSE(c.SaveConfiguration(true));
    EXPECT_EQ(Stored("Zelmor\\General", "Updated"), "<no key>");
}

// ---- LoadConfiguration: migration, reload request, dial-up entries --------

class LoadConfigurationTest : public ConfigurationRegistryTest {
protected:
    // Writes count accounts whose servers carry the key name and number, e.g. "Zelmor PRO1", plus
    // a blacklist count with no entries behind it.
    static void Accounts(const std::string& keyName, std::uint32_t count, std::uint32_t blacklistEntries)
    {
        PutNumber(keyName + "\\POP3", "nPOP3", count);
        for (std::uint32_t k = 1; k <= count; ++k)
            PutText(keyName + "\\POP3\\" + std::to_string(k), "Server", keyName + std::to_string(k));
        PutNumber(keyName + "\\Blacklist", "nIFs", blacklistEntries);
    }
};

TEST_F(LoadConfigurationTest, MigrationTakesTheKeyThatHoldsMore)
{
    struct Case {
        std::uint32_t accounts, proAccounts, words, proWords;
        const char* taken;
    };
    // More accounts win. When the accounts are equal, more blacklist entries win, and a full tie
    // goes to the plain key. With more accounts the plain key wins even with fewer entries, and
    // with nothing in either key the plain key is taken.
    const Case cases[] = {
        {2, 3, 0, 0, "Zelmor PRO"}, {2, 2, 4, 5, "Zelmor PRO"}, {2, 2, 5, 5, "Zelmor"},
        {3, 2, 0, 9, "Zelmor"},     {0, 0, 0, 0, "Zelmor"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(std::to_string(t.accounts) + "/" + std::to_string(t.proAccounts) + " " + std::to_string(t.words) +
                     "/" + std::to_string(t.proWords));
        ktRegistry_Key software(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(software.OpenKey("SOFTWARE", KEY_ALL_ACCESS));
        auto store = platform::Registry::Machine();
        ASSERT_TRUE(store);
        // All four keys are removed so each case starts without an earlier migration's result.
        for (const char* key : {"Zelmor", "Zelmor PRO", "Zelmor PRO OLD BACKUP", "Zelmor OLD BACKUP"})
            (*store)->DeleteKey(software.GetHKEY(), key, true);
        Accounts("Zelmor", t.accounts, t.words);
        Accounts("Zelmor PRO", t.proAccounts, t.proWords);

        Zelmor_Configuration c;
        c.SetWarningSink(nullptr);
        ASSERT_TRUE(c.LoadConfiguration());
        const std::uint32_t expected = std::string(t.taken) == "Zelmor" ? t.accounts : t.proAccounts;
        ASSERT_EQ(c.Accounts.size(), expected);
        if (expected > 0) {
            EXPECT_EQ(c.Accounts[0].Server, std::string(t.taken) + "1");
        }
        // The chosen copy is now in the plain key, both originals are kept under their OLD BACKUP
        // names, the format is marked 1 and the reload request is cleared.
        EXPECT_EQ(Stored("Zelmor\\POP3", "nPOP3"), std::to_string(expected));
        EXPECT_EQ(Stored("Zelmor PRO OLD BACKUP\\POP3", "nPOP3"), std::to_string(t.proAccounts));
        EXPECT_EQ(Stored("Zelmor OLD BACKUP\\POP3", "nPOP3"), std::to_string(t.accounts));
        EXPECT_EQ(Stored("Zelmor\\General", "FormatVersion"), "1");
        EXPECT_EQ(Stored("Zelmor\\General", "Updated"), "0");
    }
}

TEST_F(LoadConfigurationTest, CurrentLayoutLoadsDirectlyAndClearsTheReloadRequest)
{
    Zelmor_Configuration c = FullyPopulated();
    // SaveConfiguration(true) raises the reload request to 1.
    ASSERT_TRUE(c.SaveConfiguration(true));
    EXPECT_EQ(Stored("Zelmor\\General", "Updated"), "1");

    Zelmor_Configuration loaded;
    loaded.SetWarningSink(nullptr);
    ASSERT_TRUE(loaded.LoadConfiguration());
    // The load clears the request, and a store already in the current layout leads to no PRO or
    // backup key.
    EXPECT_EQ(Stored("Zelmor\\General", "Updated"), "0");
    EXPECT_FALSE(KeyExists("Zelmor PRO"));
    EXPECT_FALSE(KeyExists("Zelmor OLD BACKUP"));
    EXPECT_EQ(loaded.Accounts.size(), 2u);
}

// Another process holds the store's write lock (a second connection here).
// A load that has nothing to write goes on; one that must clear "Updated"
// fails at once, changes nothing, and leaves the request for the next try.
TEST_F(LoadConfigurationTest, HeldWriteLockFailsTheReloadWithoutApplyingIt)
{
    Zelmor_Configuration saved = FullyPopulated();
    saved.Max_Logfile_Length = 77;
    ASSERT_TRUE(saved.SaveConfiguration(false));
    auto machine = platform::Registry::Machine();
    ASSERT_TRUE(machine);
    // A second connection to the same store file can hold the write lock while the object under
    // test loads.
    auto other = platform::Registry::Open((*machine)->Path());
    ASSERT_TRUE(other);

    Zelmor_Configuration c;
    c.SetWarningSink(nullptr);
    // The first load writes its first-start values, so it must run before the lock is held.
    ASSERT_TRUE(c.LoadConfiguration()); // the first load writes its first-start values
    // Setting 0 makes it visible whether a later load applied anything.
    c.Max_Logfile_Length = 0;
    {
        auto held = (*other)->Begin();
        ASSERT_TRUE(held);
        const platform::RegistryStatus status = c.LoadConfiguration(); // nothing to write: a plain read
        EXPECT_TRUE(status) << status.text;
        // With no reload request pending, the load only reads and succeeds despite the lock.
        EXPECT_EQ(c.Max_Logfile_Length, 77);
    }

    saved.Max_Logfile_Length = 88;
    // Raising the request means the next load must write, so with the lock held it fails and the
    // object keeps 77.
    ASSERT_TRUE(saved.SaveConfiguration(true));
    {
        auto held = (*other)->Begin();
        ASSERT_TRUE(held);
        const platform::RegistryStatus status = c.LoadConfiguration();
        EXPECT_FALSE(status);
        EXPECT_EQ(c.Max_Logfile_Length, 77);
    }
    // The request is still pending, and a load without the lock applies 88 and clears it.
    EXPECT_EQ(Stored("Zelmor\\General", "Updated"), "1");
    ASSERT_TRUE(c.LoadConfiguration());
    EXPECT_EQ(c.Max_Logfile_Length, 88);
    EXPECT_EQ(Stored("Zelmor\\General", "Updated"), "0");
}

TEST_F(LoadConfigurationTest, DialupEntriesWithoutAWarningAtTheLoad)
{
    std::vector<std::string> warnings;
    // Saves with the given event-log switch, then loads with a sink that records warnings, and
    // returns the dial-up entries.
    const auto load = [&](bool eventlog) {
        Zelmor_Configuration c = FullyPopulated();
        c.Enable_Eventlog = eventlog;
        EXPECT_TRUE(c.SaveConfiguration());
        c.SetWarningSink([&](const std::string& text) { warnings.push_back(text); });
        EXPECT_TRUE(c.LoadConfiguration());
        return c.DialupEntries;
    };

    // No pppd: no entries, and no warning (the service's dial-up watch
    // reports the missing layer when dial-up is switched on).
    EXPECT_TRUE(load(false).empty());
    EXPECT_TRUE(load(true).empty());
    EXPECT_TRUE(warnings.empty());

    // With pppd: the peers, sorted, without hidden files and folders.
    const auto pppd = m_Machine.Path() / "no-pppd";
    std::ofstream(pppd) << "#!/bin/sh\n";
    std::filesystem::permissions(pppd, std::filesystem::perms::owner_all);
    const auto peers = m_Machine.Path() / "peers";
    std::filesystem::create_directories(peers / "folder");
    // The hidden file and the folder are left out, and the two peers come back sorted.
    for (const char* name : {"provider-b", "provider-a", ".hidden"})
        std::ofstream(peers / name) << "noauth\n";
    warnings.clear();
    EXPECT_EQ(load(true), (std::vector<std::string>{"provider-a", "provider-b"}));
    EXPECT_TRUE(warnings.empty());

    // More entries than the phone book holds: none.
    for (std::size_t i = 0; i < platform::kMaxDialupEntries; ++i)
        std::ofstream(peers / ("p" + std::to_string(i))) << "x\n";
    EXPECT_TRUE(load(true).empty());
}

} // namespace
