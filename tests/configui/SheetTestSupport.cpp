/*
 * Builds the settings the sheet tests compare against. Rule, Account and Words each make one rule,
 * account or word list, and put their name or number into every text field, so entries of the same
 * kind differ from each other. FullConfiguration assembles them and fills every other member with
 * a fixed value. Because the entries differ, swapping two accounts, two rules or the black and
 * white lists changes a DumpConfiguration map. Only the two arguments vary between calls. They go
 * into enable and KelsworthDataFilePresent.
 */
#include "tests/configui/SheetTestSupport.h"

#include <memory>

namespace {

// The conditions differ by their index: Invert alternates, starting at true; IFtype runs through 0
// to 5; the threshold is 10 plus the index; and each parameter names the rule. Rule("invoices", 2)
// therefore gets "invoices phrase 0" with Invert true and "invoices phrase 1" with Invert false.
DisRule Rule(const std::string& name, int conditions)
{
    DisRule rule;
    rule.Name = name;
    rule.connected_by = 2;
    rule.THEN = DisRule::kCopy;
    rule.THEN_Parameter = name + "@firma.example";
    rule.Stop_Rule_Processing_here = false;
    for (int i = 0; i < conditions; ++i) {
        // Conditions are held through shared_ptr, so a plain copy of the rule would share them;
        // RulesShareNoConditionWithTheSettings relies on these pointers to catch that.
        auto condition = std::make_shared<DisRuleIF>();
        condition->Invert = i % 2 == 0;
        condition->IFtype = i % 6;
        condition->IF_Parameter = name + " phrase " + std::to_string(i);
        condition->CheckTextIfSmaller = true;
        condition->CheckTextIfSmallerThan = 10 + i;
        rule.RuleIFs.push_back(condition);
    }
    return rule;
}

// Account n puts n into every text field and offsets numbers by n. Account(1) has days 8 and
// timeout 62; Account(2) has 9 and 63. Only account 2's server starts with "!", the mark the
// accounts page shows as switched off. Odd n are IMAP and even n are POP3, so both server types
// appear.
POP3_IMAP_Properties Account(int n)
{
    POP3_IMAP_Properties a;
    const std::string tag = std::to_string(n);
    a.Distribute = 0;
    a.Leave_Mail_on_Host = 2;
    a.Leave_Mail_on_Host_days = 7 + n;
    a.Forward_all_to = "all" + tag + "@firma.example";
    a.Password = "pw;" + tag;
    a.Port = 995;
    a.Server = (n == 2 ? "!pop" : "pop") + tag + ".provider.example";
    a.Username = "user" + tag;
    a.Timeout = 61 + n;
    a.Reroute_unknown = true;
    a.Reroute_unknown_to = "unknown" + tag + "@firma.example";
    a.SSL = true;
    a.Displayname = "Konto " + tag;
    a.IMAP_not_POP = n % 2 == 1;
    a.Schedule_delay = 3;
    a.SSL_connect_flags_default = 4;
    return a;
}

// Recipient holds two entries, so a list longer than one is covered; the tag keeps the black
// list's entries apart from the white list's.
sWordLists Words(const std::string& tag)
{
    sWordLists w;
    w.Sender = {tag + "-sender"};
    w.Recipient = {tag + "-recipient", tag + "-recipient2"};
    w.Subject = {tag + "-subject"};
    w.Text = {tag + "-text"};
    w.Attachementname = {tag + ".exe"};
    w.Header = {tag + "-header"};
    return w;
}

} // namespace

Zelmor_Configuration FullConfiguration(bool vestral, bool kelsworth)
{
    Zelmor_Configuration c;
    c.Domains = {"firma.example", "shop.example"};
    c.Postmaster = "postmaster@firma.example";
    c.Virus_Operator = "virus@firma.example";
    c.Port = 2525;
    c.Server = "exchange.firma.example";
    c.Timeout = 301;
    c.Accounts = {Account(1), Account(2), Account(3)};
    c.ScheduleTimes = {{0, 7, 30}, {6, 23, 5}};
    c.Schedule_Waittime = 17;
    c.Schedule_Mode = 1;
    c.Use_Dialup = true;
    c.DU_Connection = "Provider";
    c.DU_no_disconnect = true;
    c.DU_Username = "dialuser";
    c.DU_Password = "dialpw";
    c.DU_triger_when_active = true;
    c.DU_triger_when_any_active = true;
    c.DU_min_triger_when_active = 9;
    c.Max_Logfile_Length = 4321;
    c.Enable_Antivirus = 2;
    c.AV_Deliver_or_Divert = 3;
    c.AV_Update = 1;
    c.AV_Update_Server = "update.firma.example:8080";
    c.AV_Database_Folder = "/var/lib/clamav";
    c.Scanner_EXE = "/usr/bin/scanner";
    // Two, zero and one conditions, so a rule with an empty condition list is carried along with
    // filled ones.
    c.Rules = {Rule("invoices", 2), Rule("empty", 0), Rule("news", 1)};
    c.Out_SMTP_enable = true;
    c.Out_SMTP_Server = "smtp.provider.example";
    c.Out_SMTP_Port = 587;
    c.Out_SMTP_needs_Auth = true;
    c.Out_SMTP_Username = "relay";
    c.Out_SMTP_Password = "relaypw";
    c.Out_SMTP_POP_first = true;
    c.Out_SMTP_wait_until_POP = false;
    c.In_SMTP_Port = 2025;
    c.Out_SMTP_TLS = true;
    c.AV_Current_Version = "0.103.8/27000";
    c.Spamservers = {{"zen.example"}, {"bl.example"}};
    c.Enable_Antispam = false;
    c.Antispam_Mode = 2;
    c.Spam_Operator = "spam@firma.example";
    c.UseHTTPProxy = true;
    c.HTTPProxy = "proxy.firma.example";
    c.HTTPProxyPort = 3128;
    c.HTTPProxyuser = "px";
    c.HTTPProxypassword = "pxpw";
    c.UseFTPProxy = true;
    c.FTPProxy = "ftpproxy.firma.example";
    c.FTPProxyPort = 2121;
    c.Enable_Eventlog = false;
    c.Enable_Filter_Recipient_Start = true;
    c.Filter_Recipient_Start = "^start";
    c.Enable_Filter_Recipient_End = true;
    c.Filter_Recipient_End = "end$";
    c.Blacklist = Words("black");
    c.Whitelist = Words("white");
    c.Enable_Receivedfor = false;
    c.Check_DELIVERED_TO = true;
    // Sets every third header flag (indices 0, 3, 6, …) whatever the array's size, so a copy that
    // shifts the flags changes the pattern.
    for (std::size_t i = 0; i < c.Enable_Header.size(); ++i)
        c.Enable_Header[i] = i % 3 == 0;
    c.Exchanged_Domains = {{"old.example", "new.example"}, {"alt.example", "neu.example"}};
    c.maxnrinonepass = 77;
    c.LocalAddresses = {"Default", "Automatic", "192.0.2.10"};
    c.External_source_IP = "192.0.2.10";
    c.AutoExternalAddress = "192.0.2.11";
    c.Internal_source_IP = "Automatic";
    c.AutoInternalAddress = "192.0.2.12";
    c.Last_Update = 1700000000;
    c.DialupEntries = {"Provider", "Backup"};
    c.Logfileoption = 1;
    c.Current_Logfile_Date = "20261214";
    c.RemoveReadReceiptRequests = true;
    c.remove_sensitivity = true;
    c.React_on_Exchange_Err1 = 1;
    c.React_on_Exchange_Err2 = 3;
    c.React_on_Exchange_Err3 = 2;
    c.SpamSubjectTag = "[JUNK]";
    c.RerouteSubjectTag = "[REROUTED]";
    c.inform_postmaster_nosender = true;
    c.inform_postmaster_badmail = true;
    c.ArchiveFolder = "/srv/archive";
    c.ArchiveMode = 4;
    c.ArchiveDontArchiveSpam = false;
    c.ReplaceInvalidchars = true;
    c.unknown_user_string = "nobody@firma.example";
    // enable and KelsworthDataFilePresent are the two members that gate the customer values in
    // SheetValues::CopyOut.
    c.enable = vestral;
    c.VestralForwards = {{"@customer.example", "desk@firma.example"}};
    c.notification_email = "notify@firma.example";
    c.prefix_case_1 = "P1";
    c.prefix_case_2 = "P2";
    c.prefix_case_3 = "P3";
    c.RulesFileErrorNotified = true;
    c.VestralWhitelist = {"@trusted.example"};
    c.enable_Export = true;
    c.KelsworthDataFilePresent = kelsworth;
    c.CheckMailboxExist = false;
    c.FromReplacements = {{"alice@", "Alice"}};
    c.HELO_Domain = "mail.firma.example";
    c.JustIgnoreIfMailboxDoesntExist = true;
    return c;
}
