/*
 * Tests how Zelmor_Configuration is turned into its semicolon-separated text and read back. The
 * writer's output is compared with a golden file, and 200 seeded random settings must round-trip
 * unchanged. Hand-built texts of every older version are read and checked member by member against
 * a table of carried values and defaults. Texts that are malformed, cut short or from the future
 * must be refused and leave the settings untouched. Settings are compared as member-name-to-value
 * maps from DumpConfiguration. Each row of kSettingsTable must travel in the text exactly when it
 * names a text version.
 */
#include "tests/config/ConfigTestSupport.h"
#include "tests/support/ProgramFolderForTest.h"

#include "config/SettingsTable.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <random>

namespace {

// Size cap of 1 << 20 = 1048576 bytes passed to ReadWholeFile when loading a golden text.
constexpr std::size_t kGoldenLimit = 1 << 20;
// Built from __FILE__, so the golden folder is looked up beside this source file at the path the
// compiler saw, not relative to the working directory.
const std::filesystem::path kGoldenFolder = std::filesystem::path(__FILE__).parent_path() / "golden";

// Settings with every member that the text carries set at random: texts with
// ";", "?", escape look-alikes and bytes above 127, extreme numbers, lists
// from empty to a few entries.
class RandomSettings {
public:
    // The generator is seeded explicitly, so a given seed yields the same settings on every run
    // with the same standard library; a failing seed reported by SCOPED_TRACE can be replayed.
    explicit RandomSettings(unsigned seed) : m_Random(seed) {}

    // Each helper call draws from the one generator in the order of these lines. Inserting or
    // reordering a line changes every later value for the same seed, though no test here depends
    // on particular values.
    Zelmor_Configuration Make()
    {
        Zelmor_Configuration c;
        c.Server = Text();
        c.Port = Number();
        c.Postmaster = Text();
        c.Domains = Texts();
        // Size() is 0 to 3, so each list loop adds between zero and three entries.
        for (int i = Size(); i > 0; --i)
            c.Accounts.push_back(Account());
        c.Schedule_Mode = Number();
        c.Schedule_Waittime = Number();
        for (int i = Size(); i > 0; --i)
            c.ScheduleTimes.push_back({Number(), Number(), Number()});
        c.Use_Dialup = Flag();
        c.DU_Connection = Text();
        c.DU_Password = Text();
        c.DU_Username = Text();
        c.DU_no_disconnect = Flag();
        c.DU_triger_when_active = Flag();
        c.DU_triger_when_any_active = Flag();
        c.DU_min_triger_when_active = Number();
        c.DialupEntries = Texts();
        c.Max_Logfile_Length = Number();
        c.Enable_Antivirus = Number();
        c.Scanner_EXE = Text();
        c.AV_Deliver_or_Divert = Number();
        c.AV_Update = Number();
        for (int i = Size(); i > 0; --i)
            c.Rules.push_back(Rule());
        c.Timeout = Number();
        c.Out_SMTP_enable = Flag();
        c.Out_SMTP_Server = Text();
        c.Out_SMTP_Port = Number();
        c.Out_SMTP_needs_Auth = Flag();
        c.Out_SMTP_Username = Text();
        c.Out_SMTP_Password = Text();
        c.Out_SMTP_POP_first = Flag();
        c.Out_SMTP_wait_until_POP = Flag();
        c.In_SMTP_Port = Number();
        c.Virus_Operator = Text();
        c.AV_Current_Version = Text();
        c.Enable_Antispam = Flag();
        c.Antispam_Mode = Number();
        c.Spam_Operator = Text();
        for (int i = Size(); i > 0; --i)
            c.Spamservers.push_back({Text()});
        c.UseHTTPProxy = Flag();
        c.HTTPProxy = Text();
        c.HTTPProxyPort = Number();
        c.HTTPProxyuser = Text();
        c.HTTPProxypassword = Text();
        c.UseFTPProxy = Flag();
        c.FTPProxy = Text();
        c.FTPProxyPort = Number();
        c.Enable_Receivedfor = Flag();
        c.Enable_Eventlog = Flag();
        c.Check_DELIVERED_TO = Flag();
        c.Enable_Filter_Recipient_Start = Flag();
        c.Filter_Recipient_Start = Text();
        c.Enable_Filter_Recipient_End = Flag();
        c.Filter_Recipient_End = Text();
        // Enable_Header is a fixed-size array, so its elements are set in place rather than
        // appended.
        for (bool& header : c.Enable_Header)
            header = Flag();
        for (int i = Size(); i > 0; --i)
            c.Exchanged_Domains.push_back({Text(), Text()});
        c.maxnrinonepass = Number();
        c.External_source_IP = Text();
        c.Internal_source_IP = Text();
        c.LocalAddresses = Texts();
        c.Logfileoption = Number();
        c.RemoveReadReceiptRequests = Flag();
        c.React_on_Exchange_Err1 = Number();
        c.React_on_Exchange_Err2 = Number();
        c.React_on_Exchange_Err3 = Number();
        // Both word lists get all six of their sublists filled, each with its own independent
        // random length.
        for (sWordLists* lists : {&c.Whitelist, &c.Blacklist})
            for (auto* list : {&lists->Sender, &lists->Recipient, &lists->Subject, &lists->Text,
                               &lists->Attachementname, &lists->Header})
                *list = Texts();
        c.remove_sensitivity = Flag();
        c.ArchiveFolder = Text();
        c.ArchiveMode = Number();
        c.ArchiveDontArchiveSpam = Flag();
        c.enable = Flag();
        c.notification_email = Text();
        c.prefix_case_1 = Text();
        c.prefix_case_2 = Text();
        c.prefix_case_3 = Text();
        c.KelsworthDataFilePresent = Flag();
        c.CheckMailboxExist = Flag();
        c.enable_Export = Flag();
        return c;
    }

private:
    std::string Text()
    {
        // Pieces hold the separator, the question mark alone and in escape-like pairs, doubled
        // separators, a tab and bytes above 127, but no line feed. That is why the round-trip test
        // can require exactly five line feeds from the writer.
        static const std::string kPieces[] = {"a", "Z", "9",        " ",    ";",    "?",  "?s", "?q",
                                              "@", ".", "\xc3\xa4", "\x80", "\xff", "\t", ";;", "??"};
        std::string text;
        // From 0 to 8 pieces, so an empty text is possible; for example a draw of 3 appends three
        // pieces picked independently, possibly the same one twice.
        for (int i = Pick(0, 8); i > 0; --i)
            text += kPieces[Pick(0, static_cast<int>(std::size(kPieces)) - 1)];
        return text;
    }
    int Number()
    {
        // Of the five outcomes, INT_MIN, INT_MAX and -1000..1000 each have one, and 0..9 has two
        // (cases 3 and 4 fall to default).
        switch (Pick(0, 4)) {
        case 0:
            return INT_MIN;
        case 1:
            return INT_MAX;
        case 2:
            return Pick(-1000, 1000);
        default:
            return Pick(0, 9);
        }
    }
    bool Flag() { return Pick(0, 1) == 1; }
    int Size() { return Pick(0, 3); }
    std::vector<std::string> Texts()
    {
        std::vector<std::string> list;
        for (int i = Size(); i > 0; --i)
            list.push_back(Text());
        return list;
    }
    // Builds one account with each of its members drawn at random, in the same manner as Make.
    POP3_IMAP_Properties Account()
    {
        POP3_IMAP_Properties a;
        a.Distribute = Number();
        a.Forward_all_to = Text();
        a.Leave_Mail_on_Host = Number();
        a.Server = Text();
        a.Port = Number();
        a.Username = Text();
        a.Password = Text();
        a.Timeout = Number();
        a.Leave_Mail_on_Host_days = Number();
        a.Reroute_unknown = Flag();
        a.Reroute_unknown_to = Text();
        a.SSL = Flag();
        a.IMAP_not_POP = Flag();
        a.Displayname = Text();
        a.Schedule_delay = Number();
        a.SSL_connect_flags_default = Number();
        return a;
    }
    // Each condition is a new shared object, so no two rules or conditions share state that one
    // read could change for another.
    DisRule Rule()
    {
        DisRule rule;
        rule.Name = Text();
        rule.connected_by = Number();
        rule.THEN = Number();
        rule.THEN_Parameter = Text();
        rule.Stop_Rule_Processing_here = Flag();
        for (int i = Size(); i > 0; --i) {
            auto condition = std::make_shared<DisRuleIF>();
            condition->Invert = Flag();
            condition->IFtype = Number();
            condition->IF_Parameter = Text();
            condition->CheckTextIfSmaller = Flag();
            condition->CheckTextIfSmallerThan = Number();
            rule.RuleIFs.push_back(condition);
        }
        return rule;
    }
    // uniform_int_distribution includes both bounds, so Pick(0, 1) yields 0 or 1. A new
    // distribution per call keeps all state in m_Random.
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_Random); }

    std::mt19937 m_Random;
};

// Small, readable settings for the golden text.
Zelmor_Configuration GoldenSettings()
{
    // Readable, fixed values so the golden text can be checked by eye. Some texts contain ";" and
    // "?" to show how the writer escapes them. Members not set here keep the defaults of
    // Zelmor_Configuration. Any change in this function must be mirrored in config41.txt.
    Zelmor_Configuration c;
    c.Server = "exchange.firma.example";
    c.Port = 25;
    c.Postmaster = "postmaster@firma.example";
    c.Domains = {"firma.example", "we?b;shop.example"};
    POP3_IMAP_Properties a;
    a.Distribute = 1;
    a.Forward_all_to = "info@firma.example";
    a.Leave_Mail_on_Host = 2;
    a.Server = "pop.mail.zelmor-provider.example";
    a.Port = 995;
    a.Username = "sammel";
    a.Password = "geh;eim?";
    a.Timeout = 180;
    a.Leave_Mail_on_Host_days = 14;
    a.Reroute_unknown = true;
    a.Reroute_unknown_to = "catch@firma.example";
    a.SSL = true;
    a.IMAP_not_POP = false;
    a.Displayname = "Sammelkonto M\xc3\xbcller";
    a.Schedule_delay = 2;
    a.SSL_connect_flags_default = 1;
    c.Accounts = {a};
    c.Schedule_Mode = 1;
    c.Schedule_Waittime = 15;
    c.ScheduleTimes = {{0, 7, 30}, {6, 23, 5}};
    c.Use_Dialup = false;
    c.DU_Connection = "";
    c.DU_Password = "";
    c.DU_Username = "";
    c.DU_min_triger_when_active = 1;
    c.DialupEntries = {};
    c.Max_Logfile_Length = 2000;
    c.Enable_Antivirus = 2;
    c.Scanner_EXE = "";
    c.AV_Deliver_or_Divert = 1;
    c.AV_Update = 1;
    DisRule rule;
    rule.Name = "Rechnungen";
    rule.connected_by = 1;
    rule.THEN = DisRule::kCopy;
    rule.THEN_Parameter = "buchhaltung@firma.example";
    rule.Stop_Rule_Processing_here = false;
    auto condition = std::make_shared<DisRuleIF>();
    condition->IFtype = DisRuleIF::kSubject;
    condition->IF_Parameter = "Rechnung";
    condition->CheckTextIfSmaller = true;
    condition->CheckTextIfSmallerThan = 64;
    rule.RuleIFs = {condition};
    c.Rules = {rule};
    c.Timeout = 300;
    c.Out_SMTP_Server = "smtp.provider.example";
    c.Out_SMTP_Port = 587;
    c.Out_SMTP_needs_Auth = true;
    c.Out_SMTP_Username = "relay";
    c.Out_SMTP_Password = "r;p";
    c.Virus_Operator = "virus@firma.example";
    c.AV_Current_Version = "0.103.8/27000";
    c.Enable_Antispam = true;
    c.Antispam_Mode = 1;
    c.Spam_Operator = "spam@firma.example";
    c.Spamservers = {{"zen.spamhaus.org"}, {"bl.spamcop.net"}};
    c.HTTPProxy = "proxy.firma.example";
    c.HTTPProxyPort = 3128;
    c.HTTPProxyuser = "px";
    c.HTTPProxypassword = "px?pw";
    c.FTPProxyPort = 8080;
    c.Enable_Filter_Recipient_Start = true;
    c.Filter_Recipient_Start = "for <";
    // i % 3 != 1 turns on headers 0, 2, 3, 5, 6 and off headers 1, 4, 7, and so on through the
    // array.
    for (std::size_t i = 0; i < c.Enable_Header.size(); ++i)
        c.Enable_Header[i] = i % 3 != 1;
    c.Exchanged_Domains = {{"alt.example", "neu.example"}};
    c.maxnrinonepass = 200;
    c.External_source_IP = "Automatic";
    c.Internal_source_IP = "Default";
    c.LocalAddresses = {"Default", "Automatic", "192.0.2.10"};
    c.Logfileoption = 1;
    c.RemoveReadReceiptRequests = true;
    c.Whitelist.Sender = {"@zelmor.example"};
    c.Blacklist.Subject = {"viagra", "casino"};
    c.Blacklist.Header = {"x-spam: yes"};
    c.ArchiveFolder = "/var/lib/zelmor/Archive";
    c.ArchiveMode = 1;
    c.enable = true;
    c.notification_email = "admin@firma.example";
    c.prefix_case_1 = "K1:";
    c.prefix_case_2 = "K2:";
    c.prefix_case_3 = "K3:";
    c.CheckMailboxExist = true;
    return c;
}

// EXPECT_TRUE rather than ASSERT_TRUE, so a failed read is recorded but the test goes on comparing
// against whatever the helper left in text.
std::string ReadGolden(const std::string& name)
{
    std::string text;
    EXPECT_TRUE(platform::ReadWholeFile((kGoldenFolder / name).string(), text, kGoldenLimit)) << name;
    return text;
}

// Checks both directions: the written text must equal the golden file byte for byte, and reading
// that text must give back the same member dump as the settings it came from.
TEST(ConfigurationTextTest, WriterOutputMatchesTheGoldenText)
{
    const std::string text = GoldenSettings().ConfigToText();
    EXPECT_EQ(text, ReadGolden("config41.txt"));

    Zelmor_Configuration read;
    ASSERT_TRUE(read.ConfigFromText(text));
    EXPECT_EQ(DumpConfiguration(read), DumpConfiguration(GoldenSettings()));
}

TEST(ConfigurationTextTest, RandomSettingsSurviveTheRoundTrip)
{
    // 200 seeds; SCOPED_TRACE names the seed in any failure message so that case can be rerun
    // alone.
    for (unsigned seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        const Zelmor_Configuration original = RandomSettings(seed).Make();
        const std::string text = original.ConfigToText();
        // Structural checks before reading: version prefix, the identities section after a
        // line-ending separator, and exactly five line feeds. The count holds only because Text
        // never produces a line feed.
        ASSERT_TRUE(text.starts_with("41;"));
        ASSERT_NE(text.find(";\nIdentities;"), std::string::npos);
        ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 5);

        // Read into settings that differ everywhere, so nothing is left over.
        Zelmor_Configuration read = RandomSettings(seed + 1000).Make();
        // Reading must succeed, restore every member, and writing again must reproduce the same
        // text, so writer and reader agree on escaping.
        ASSERT_TRUE(read.ConfigFromText(text));
        EXPECT_EQ(DumpConfiguration(read), DumpConfiguration(original));
        EXPECT_EQ(read.ConfigToText(), text);
    }
}

TEST(ConfigurationTextTest, LineFeedsStandBehindTheirRowsOnly)
{
    // Default settings with all headers off and a log file option of 7, so the 7 marks where that
    // field sits among the header fields.
    Zelmor_Configuration c;
    c.Enable_Header.fill(false);
    c.Logfileoption = 7;
    const std::string text = c.ConfigToText();
    // Header 24, then header 25 and the log file option, then headers 26 and 27;
    // the last line feed ends the text behind header 38.
    EXPECT_NE(text.find(";0;\n0;7;\n0;\n0;\n"), std::string::npos) << text;
    // The identities section comes after the last line feed and ends with a separator, not a line
    // feed.
    EXPECT_TRUE(text.ends_with(";0;\nIdentities;0;0;"));
}

// ---- Older texts ------------------------------------------------------------

// One field group of a hand-made text, carried from version `from` on.
struct Field {
    // First text version whose layout includes this group; older texts built by OlderText leave it
    // out.
    int from;
    // The raw characters of the group, separators included, appended as they stand.
    std::string text;
};

// The fields of both accounts; the first server holds the provider domain.
std::vector<Field> AccountFields(const std::string& server, const std::string& user)
{
    // The first group is present in every version; each later group joins from its version, e.g.
    // timeout 60 from version 6 and days 9 from version 16. Both accounts get the same later
    // values and differ only in server and user.
    return {{0, "0;fwd@firma.example;2;" + server + ";995;" + user + ";pw;"},
            {6, "60;"},
            {16, "9;"},
            {20, "1;reroute@firma.example;"},
            {21, "1;"},
            {24, "1;"},
            {28, "Anzeige;"},
            {31, "3;"},
            {41, "4;"}};
}

// A text of `version` built field by field from the layout, independently of the writer.
std::string OlderText(int version)
{
    // The first group begins with the version number, then domain count 1 with one domain and
    // account count 2, matching the two accounts appended next.
    std::vector<Field> fields = {
        {0, std::to_string(version) + ";mail.firma.example;2525;pm@firma.example;1;firma.example;2;"}};
    for (const auto& account :
         {AccountFields("pop.mail.zelmor-provider.example", "eins"), AccountFields("pop.other.example", "zwei")})
        fields.insert(fields.end(), account.begin(), account.end());
    // Groups follow the layout of the text, not version order. For example, the version-39 proxy
    // user and password sit between the HTTP proxy port and the FTP proxy group. The five groups
    // ending in a line feed give a text of version 40 or above its five lines.
    const std::vector<Field> rest = {
        {0, "1;45;1;2;7;30;1;rasconn;dupw;duuser;1;1;0;5;1;Provider;"},
        {5, "999;"},
        {6, "2;scan.exe;0;"},
        {8, "3;"},
        {6, "0;120;"},
        {10, "1;out.example;587;1;outuser;outpw;1;0;2025;"},
        {11, "virus@firma.example;0;"},
        {12, "av-7;"},
        {13, "1;3;spam@firma.example;1;zen.example;"},
        {14, "zen.example;zen.example;1;proxy.example;3128;"},
        {39, "proxyuser;proxypw;"},
        {14, "1;ftpproxy.example;2121;0;0;0;1;1;start;1;end;"},
        {15, "0;0;"},
        {16, "0;0;0;0;0;0;0;0;0;0;0;0;"},
        {17, "1;old.example;new.example;"},
        {18, "0;0;"},
        {19, "0;0;0;0;"},
        {22, "0;0;0;50;10.0.0.1;0;10.0.0.2;0;Default IP;3;Default;Automatic;10.0.0.1;"},
        {23, "0;\n"},
        {24, "0;1;\n"},
        {25, "0;\n"},
        {26, "0;\n"},
        {27, "1;4;5;6;1;friend;0;0;0;0;0;0;0;1;viagra;0;0;0;"},
        {29, "1;"},
        {30, "0;0;"},
        {31, "/srv/archive;2;0;"},
        {32, "0;"},
        {33, "0;0;0;"},
        {34, "0;0;"},
        {35, "0;"},
        {36, "0;"},
        {37, "1;notify@firma.example;p1:;p2:;p3:;"},
        {38, "1;0;"},
        {39, "1;"},
        {40, "0;\n"},
    };
    fields.insert(fields.end(), rest.begin(), rest.end());
    std::string text;
    // Filtering by version builds each older layout: for version 5, the "999;" group is kept and
    // "2;scan.exe;0;" (from 6) is dropped, and so on down the list.
    for (const Field& field : fields)
        if (field.from <= version)
            text += field.text;
    return text;
}

// Marker compared by content once stored in a std::string, so it must never equal a real dumped
// value.
constexpr const char* kKeeps = "<keeps>";

// A member read from the older texts: its value from version `from` on, and
// what an older text gives it (kKeeps: the value it had before).
struct Expected {
    // Key into the DumpConfiguration map; a trailing '#' row holds a count here, e.g. "Accounts#"
    // is "2" for the two accounts of OlderText.
    const char* member;
    // First version whose text carries this member; texts of this version or newer must yield
    // carried.
    int from;
    const char* carried;
    // Expected value after reading an older text. Rows with from 0 are never older than any tested
    // version, so their empty string is never used.
    const char* older;
};

const Expected kVersionTable[] = {
    {"Server", 0, "\"mail.firma.example\"", ""},
    {"Domains#", 0, "1", ""},
    {"ScheduleTimes#", 0, "1", ""},
    {"DialupEntries#", 0, "1", ""},
    {"Max_Logfile_Length", 5, "999", kKeeps},
    {"Enable_Antivirus", 6, "2", kKeeps},
    {"Scanner_EXE", 6, "\"scan.exe\"", kKeeps},
    {"AV_Update", 8, "3", kKeeps},
    {"Rules#", 6, "0", kKeeps},
    {"Timeout", 6, "120", kKeeps},
    {"Out_SMTP_Server", 10, "\"out.example\"", kKeeps},
    {"In_SMTP_Port", 10, "2025", kKeeps},
    {"Virus_Operator", 11, "\"virus@firma.example\"", "\"pm@firma.example\""},
    {"AV_Current_Version", 12, "\"av-7\"", "\"unknown\""},
    {"Enable_Antispam", 13, "true", "false"},
    {"Antispam_Mode", 13, "3", "2"},
    {"Spam_Operator", 13, "\"spam@firma.example\"", "\"pm@firma.example\""},
    {"Spamservers#", 13, "1", kKeeps},
    {"Spamservers[0]", 13, "\"zen.example\"", kKeeps},
    {"UseHTTPProxy", 14, "true", "false"},
    {"HTTPProxy", 14, "\"proxy.example\"", "\"\""},
    {"HTTPProxyPort", 14, "3128", "8080"},
    {"HTTPProxyuser", 39, "\"proxyuser\"", "\"\""},
    {"HTTPProxypassword", 39, "\"proxypw\"", "\"\""},
    {"UseFTPProxy", 14, "true", "false"},
    {"FTPProxyPort", 14, "2121", "8021"},
    {"Enable_Receivedfor", 14, "false", "true"},
    {"Enable_Eventlog", 14, "false", "true"},
    {"Check_DELIVERED_TO", 14, "true", kKeeps},
    {"Filter_Recipient_Start", 14, "\"start\"", "\"\""},
    {"Enable_Filter_Recipient_End", 14, "true", "false"},
    {"Enable_Header3", 16, "false", "true"},
    {"Enable_Header14", 16, "false", "true"},
    {"Exchanged_Domains#", 17, "1", "0"},
    {"Enable_Header16", 18, "false", "true"},
    {"Enable_Header17", 19, "false", "true"},
    {"Enable_Header23", 22, "false", "true"},
    {"maxnrinonepass", 22, "50", "200"},
    {"External_source_IP", 22, "\"10.0.0.1\"", "\"\""},
    {"Internal_source_IP", 22, "\"10.0.0.2\"", "\"\""},
    {"LocalAddresses#", 22, "3", "0"},
    {"Enable_Header24", 23, "false", "true"},
    {"Enable_Header25", 24, "false", "true"},
    {"Logfileoption", 24, "1", "0"},
    {"Enable_Header26", 25, "false", "true"},
    {"Enable_Header27", 26, "false", "true"},
    {"RemoveReadReceiptRequests", 27, "true", "false"},
    {"React_on_Exchange_Err1", 27, "4", "3"},
    {"React_on_Exchange_Err2", 27, "5", "3"},
    {"React_on_Exchange_Err3", 27, "6", "2"},
    {"Whitelist.Sender#", 27, "1", "0"},
    {"Whitelist.Header#", 27, "0", "0"},
    {"Blacklist.Subject[0]", 27, "\"viagra\"", "<none>"},
    {"remove_sensitivity", 29, "true", "false"},
    {"Enable_Header29", 30, "false", "true"},
    {"ArchiveFolder", 31, "\"/srv/archive\"", "\"/opt/zelmor/Archive\""},
    {"ArchiveMode", 31, "2", "0"},
    {"ArchiveDontArchiveSpam", 31, "false", "true"},
    {"Enable_Header30", 32, "false", "true"},
    {"Enable_Header33", 33, "false", "true"},
    {"Enable_Header35", 34, "false", "true"},
    {"Enable_Header36", 35, "false", "true"},
    {"Enable_Header37", 36, "false", "true"},
    {"enable", 37, "true", "false"},
    {"notification_email", 37, "\"notify@firma.example\"", "\"\""},
    {"prefix_case_3", 37, "\"p3:\"", "\"\""},
    {"KelsworthDataFilePresent", 38, "true", "false"},
    {"CheckMailboxExist", 38, "false", "true"},
    {"enable_Export", 39, "true", "false"},
    {"Enable_Header38", 40, "false", "true"},
    {"Accounts#", 0, "2", ""},
    {"Accounts[0].Username", 0, "\"eins\"", ""},
    {"Accounts[0].Timeout", 6, "60", "180"},
    {"Accounts[0].Leave_Mail_on_Host_days", 16, "9", "30"},
    {"Accounts[0].Reroute_unknown", 20, "true", "false"},
    {"Accounts[0].Reroute_unknown_to", 20, "\"reroute@firma.example\"", "\"\""},
    {"Accounts[0].SSL", 21, "true", "false"},
    {"Accounts[0].IMAP_not_POP", 24, "true", "false"},
    {"Accounts[0].Displayname", 28, "\"Anzeige\"", "\"eins/pop.mail.zelmor-provider.example\""},
    {"Accounts[0].Schedule_delay", 31, "3", "1"},
    {"Accounts[0].SSL_connect_flags_default", 41, "4", "1"},
    {"Accounts[1].SSL_connect_flags_default", 41, "4", "0"},
    {"Accounts[1].Displayname", 28, "\"Anzeige\"", "\"zwei/pop.other.example\""},
};

std::string Lookup(const std::map<std::string, std::string>& dump, const std::string& member)
{
    const auto found = dump.find(member);
    return found == dump.end() ? "<none>" : found->second;
}

TEST(ConfigurationTextTest, OlderTextsGiveTheirDefaults)
{
    // Program folder "/opt/zelmor/" is set for the whole loop, which is where the expected older
    // ArchiveFolder "/opt/zelmor/Archive" comes from.
    const ProgramFolderForTest programFolder("/opt/zelmor/");
    for (int version = 0; version <= Zelmor_Configuration::kConfigTextVersion; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        // Same seed for every version, so "before" is identical each time. The two whitelist
        // senders and two spam servers differ from the text's counts, so a kept list can be told
        // apart from a replaced or cleared one.
        Zelmor_Configuration c = RandomSettings(7).Make();
        c.Whitelist.Sender = {"held", "before"};
        c.Spamservers = {{"kept.example"}, {"kept2.example"}};
        const auto before = DumpConfiguration(c);

        ASSERT_TRUE(c.ConfigFromText(OlderText(version)));
        const auto after = DumpConfiguration(c);
        for (const Expected& row : kVersionTable) {
            // Version 13 with HTTPProxyPort (from 14) picks "8080"; version 14 picks "3128".
            std::string want = version >= row.from ? row.carried : row.older;
            // A kept member must still hold its pre-read value from the dump taken before reading.
            if (want == kKeeps)
                want = Lookup(before, row.member);
            EXPECT_EQ(Lookup(after, row.member), want) << row.member;
        }
    }
}

// ---- Refused texts ------------------------------------------------------------

TEST(ConfigurationTextTest, RefusedTextsChangeNothing)
{
    // behindVersion is everything after the first separator, so each case can swap in a bad
    // version field in front of an otherwise valid text.
    const std::string good = RandomSettings(3).Make().ConfigToText();
    const std::string behindVersion = good.substr(good.find(';') + 1);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"version alone", "41;"},
        {"version alone without separator", "41"},
        {"version with a line feed only", "41;\n"},
        {"version above the newest", "42;" + behindVersion},
        {"version far above", "2147483648;" + behindVersion},
        {"no number as version", "abc;" + behindVersion},
        {"empty version field", ";" + behindVersion},
        {"blank inside the version", "4 1;" + behindVersion},
        {"letters after the version", "41abc;" + behindVersion},
        {"sign before the version", "+41;" + behindVersion},
        {"blank before the version", " 41;" + behindVersion},
        {"line feed before the version", "\n41;" + behindVersion},
        {"count that promises more than the text holds", "41;s;25;pm;2147483647;a;b;"},
        {"cut inside the accounts", OlderText(41).substr(0, OlderText(41).find("pw;") + 2)},
        {"cut after the zone list", OlderText(41).substr(0, OlderText(41).find("1;proxy.example"))},
    };
    // Each case starts from the same seed-5 settings and must return false with the dump
    // unchanged, so a refused read writes nothing, not even the fields before the fault.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Zelmor_Configuration settings = RandomSettings(5).Make();
        const auto before = DumpConfiguration(settings);
        EXPECT_FALSE(settings.ConfigFromText(c.text));
        EXPECT_EQ(DumpConfiguration(settings), before);
    }
}

TEST(ConfigurationTextTest, EveryTextCutBeforeItsLastFieldIsRefused)
{
    const std::string text = RandomSettings(11).Make().ConfigToText();
    Zelmor_Configuration settings = RandomSettings(12).Make();
    const auto before = DumpConfiguration(settings);
    // The last field of the version is "0;\n" or "1;\n": only its ";" and
    // line feed may go. The identities behind it are read whole or not at all.
    const std::size_t identities = text.find("Identities;");
    ASSERT_NE(identities, std::string::npos);
    // Cuts from zero up to identities - 3 characters must fail. Cuts of identities - 2 to
    // identities keep the last field's value and drop only its separator and line feed, so the
    // loop stops before them.
    for (std::size_t length = 0; length + 2 < identities; ++length) {
        ASSERT_FALSE(settings.ConfigFromText(text.substr(0, length))) << "cut at " << length;
    }
    // 11 is the length of "Identities;". Cuts inside the keyword are not checked; any cut after it
    // but before the end must fail.
    for (std::size_t length = identities + 11; length < text.size(); ++length) {
        ASSERT_FALSE(settings.ConfigFromText(text.substr(0, length))) << "cut at " << length;
    }
    // All refused attempts together must have left the seed-12 settings unchanged.
    EXPECT_EQ(DumpConfiguration(settings), before);
    // A text without its identities section is accepted and leaves ListItemsNamed false; the full
    // text sets it true.
    EXPECT_TRUE(settings.ConfigFromText(text.substr(0, identities - 2)));
    EXPECT_FALSE(settings.ListItemsNamed);
    EXPECT_TRUE(settings.ConfigFromText(text));
    EXPECT_TRUE(settings.ListItemsNamed);
}

TEST(ConfigurationTextTest, NegativeCountsReadAsEmptyLists)
{
    // Version 0 text, whose domains are followed directly by the account count.
    std::string text = OlderText(0);
    // Domains, then the account count.
    const std::string domains = "pm@firma.example;1;firma.example;2;";
    const std::size_t at = text.find(domains);
    ASSERT_NE(at, std::string::npos);
    // Replaces domain count 1, its domain and account count 2 with counts -4 and -1, so neither
    // list has items to read.
    text.replace(at, domains.size(), "pm@firma.example;-4;-1;");
    // Removes both accounts' fields, from the first "0;fwd@" up to the "1;45;" group that starts
    // the rest.
    text.erase(text.find("0;fwd@"), text.find("1;45;") - text.find("0;fwd@"));
    Zelmor_Configuration c = RandomSettings(9).Make();
    ASSERT_TRUE(c.ConfigFromText(text)) << text;
    EXPECT_TRUE(c.Domains.empty());
    EXPECT_TRUE(c.Accounts.empty());
    // 45 is the second field after the accounts, so reading it correctly shows the negative counts
    // consumed no fields.
    EXPECT_EQ(c.Schedule_Waittime, 45);
}

// Sets the member of `row` to a value that differs from every default.
void ChangeSetting(const SettingRow& row, Zelmor_Configuration& c)
{
    // VisitSetting hands the lambda a reference to the member named by row. The branch is chosen
    // at compile time by the member's type; a number rises by 7, e.g. 25 becomes 32.
    VisitSetting(row, c, [&](auto& member) {
        using Member = std::remove_reference_t<decltype(member)>;
        if constexpr (std::is_same_v<Member, std::string>)
            member = "changed;?" + std::string(row.name);
        else if constexpr (std::is_same_v<Member, bool>)
            member = !member;
        else
            member += 7;
    });
}

// The text's own field table is held to the settings table when it is
// compiled; this checks the outcome: every row of the settings table that
// names a text version travels in the text, and no other row does.
TEST(ConfigurationTextTest, TheTextCarriesExactlyTheRowsThatNameAVersion)
{
    // Each row is tested alone: sent differs from default settings only in that member, and
    // received starts from defaults. An equal value after reading therefore means the member
    // travelled in the text.
    for (const SettingRow& row : kSettingsTable) {
        Zelmor_Configuration sent;
        ChangeSetting(row, sent);
        Zelmor_Configuration received;
        ASSERT_TRUE(received.ConfigFromText(sent.ConfigToText())) << row.name;
        const bool carried = ValueOf(row, received) == ValueOf(row, sent);
        EXPECT_EQ(carried, row.textVersion != kNotInText) << row.name;
        // No row may name a version newer than the writer's current one.
        EXPECT_LE(row.textVersion, Zelmor_Configuration::kConfigTextVersion) << row.name;
    }
}

// A setting the text does not carry (the relay's implicit TLS among them,
// which no older reader would take) is never touched by reading a text, of
// the current version or of an older one: an upload from an administration
// program keeps what the service holds.
TEST(ConfigurationTextTest, ReadingATextKeepsEverySettingItDoesNotCarry)
{
    // A current-version text written from defaults, plus hand-built texts of version 10 and 41.
    // substr(0, 3) in the failure message shows the version prefix of the text that failed.
    const std::string texts[] = {Zelmor_Configuration().ConfigToText(), OlderText(10), OlderText(41)};
    for (const SettingRow& row : kSettingsTable) {
        if (row.textVersion != kNotInText)
            continue;
        for (const std::string& text : texts) {
            // Fresh settings with only this carried-nowhere member changed, so any reset by the
            // reader shows up as a differing value.
            Zelmor_Configuration held;
            ChangeSetting(row, held);
            const std::string before = ValueOf(row, held);
            ASSERT_TRUE(held.ConfigFromText(text)) << row.name;
            EXPECT_EQ(ValueOf(row, held), before) << row.name << " " << text.substr(0, 3);
        }
    }
}

} // namespace
