#include "tests/config/ConfigTestSupport.h"

namespace {

class Dumper {
public:
    void operator()(const std::string& name, const std::string& value) { out[name] = "\"" + value + "\""; }
    void operator()(const std::string& name, const char* value) { (*this)(name, std::string(value)); }
    void operator()(const std::string& name, bool value) { out[name] = value ? "true" : "false"; }
    void operator()(const std::string& name, int value) { out[name] = std::to_string(value); }
    void operator()(const std::string& name, std::int64_t value) { out[name] = std::to_string(value); }
    void operator()(const std::string& name, const std::vector<std::string>& list)
    {
        out[name + "#"] = std::to_string(list.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            (*this)(name + "[" + std::to_string(i) + "]", list[i]);
    }
    void Words(const std::string& name, const sWordLists& w)
    {
        (*this)(name + ".Sender", w.Sender);
        (*this)(name + ".Recipient", w.Recipient);
        (*this)(name + ".Subject", w.Subject);
        (*this)(name + ".Text", w.Text);
        (*this)(name + ".Attachementname", w.Attachementname);
        (*this)(name + ".Header", w.Header);
    }

    std::map<std::string, std::string> out;
};

} // namespace

std::map<std::string, std::string> DumpConfiguration(const Zelmor_Configuration& c)
{
    Dumper d;
    d("Domains", c.Domains);
    d("Postmaster", c.Postmaster);
    d("Virus_Operator", c.Virus_Operator);
    d("Port", c.Port);
    d("Server", c.Server);
    d("Timeout", c.Timeout);
    d.out["Accounts#"] = std::to_string(c.Accounts.size());
    for (std::size_t i = 0; i < c.Accounts.size(); ++i) {
        const auto& a = c.Accounts[i];
        const std::string p = "Accounts[" + std::to_string(i) + "].";
        d(p + "Distribute", a.Distribute);
        d(p + "Leave_Mail_on_Host", a.Leave_Mail_on_Host);
        d(p + "Leave_Mail_on_Host_days", a.Leave_Mail_on_Host_days);
        d(p + "Forward_all_to", a.Forward_all_to);
        d(p + "Password", a.Password);
        d(p + "Port", a.Port);
        d(p + "Server", a.Server);
        d(p + "Username", a.Username);
        d(p + "Timeout", a.Timeout);
        d(p + "Reroute_unknown", a.Reroute_unknown);
        d(p + "Reroute_unknown_to", a.Reroute_unknown_to);
        d(p + "SSL", a.SSL);
        d(p + "Displayname", a.Displayname);
        d(p + "IMAP_not_POP", a.IMAP_not_POP);
        d(p + "Schedule_delay", a.Schedule_delay);
        d(p + "SSL_connect_flags_default", a.SSL_connect_flags_default);
    }
    d.out["ScheduleTimes#"] = std::to_string(c.ScheduleTimes.size());
    for (std::size_t i = 0; i < c.ScheduleTimes.size(); ++i)
        d("ScheduleTimes[" + std::to_string(i) + "]",
          std::to_string(c.ScheduleTimes[i].Weekday) + " " + c.ScheduleTimes[i].ToText());
    d("Schedule_Waittime", c.Schedule_Waittime);
    d("Schedule_Mode", c.Schedule_Mode);
    d("Use_Dialup", c.Use_Dialup);
    d("DU_Connection", c.DU_Connection);
    d("DU_no_disconnect", c.DU_no_disconnect);
    d("DU_Username", c.DU_Username);
    d("DU_Password", c.DU_Password);
    d("DU_triger_when_active", c.DU_triger_when_active);
    d("DU_triger_when_any_active", c.DU_triger_when_any_active);
    d("DU_min_triger_when_active", c.DU_min_triger_when_active);
    d("Max_Logfile_Length", c.Max_Logfile_Length);
    d("Enable_Antivirus", c.Enable_Antivirus);
    d("AV_Deliver_or_Divert", c.AV_Deliver_or_Divert);
    d("AV_Update", c.AV_Update);
    d("Scanner_EXE", c.Scanner_EXE);
    d("ProgramFolder", c.ProgramFolder);
    d("WorkingFolder", c.WorkingFolder);
    d.out["Rules#"] = std::to_string(c.Rules.size());
    for (std::size_t i = 0; i < c.Rules.size(); ++i)
        d("Rules[" + std::to_string(i) + "]", c.Rules[i].ToText());
    d("Out_SMTP_enable", c.Out_SMTP_enable);
    d("Out_SMTP_Server", c.Out_SMTP_Server);
    d("Out_SMTP_Port", c.Out_SMTP_Port);
    d("Out_SMTP_needs_Auth", c.Out_SMTP_needs_Auth);
    d("Out_SMTP_Username", c.Out_SMTP_Username);
    d("Out_SMTP_Password", c.Out_SMTP_Password);
    d("Out_SMTP_POP_first", c.Out_SMTP_POP_first);
    d("Out_SMTP_wait_until_POP", c.Out_SMTP_wait_until_POP);
    d("In_SMTP_Port", c.In_SMTP_Port);
    d("AV_Current_Version", c.AV_Current_Version);
    d.out["Spamservers#"] = std::to_string(c.Spamservers.size());
    for (std::size_t i = 0; i < c.Spamservers.size(); ++i)
        d("Spamservers[" + std::to_string(i) + "]", c.Spamservers[i].ZoneName);
    d("Enable_Antispam", c.Enable_Antispam);
    d("Antispam_Mode", c.Antispam_Mode);
    d("Spam_Operator", c.Spam_Operator);
    d("UseHTTPProxy", c.UseHTTPProxy);
    d("HTTPProxy", c.HTTPProxy);
    d("HTTPProxyPort", c.HTTPProxyPort);
    d("HTTPProxyuser", c.HTTPProxyuser);
    d("HTTPProxypassword", c.HTTPProxypassword);
    d("UseFTPProxy", c.UseFTPProxy);
    d("FTPProxy", c.FTPProxy);
    d("FTPProxyPort", c.FTPProxyPort);
    d("Enable_Eventlog", c.Enable_Eventlog);
    d("Enable_Filter_Recipient_Start", c.Enable_Filter_Recipient_Start);
    d("Filter_Recipient_Start", c.Filter_Recipient_Start);
    d("Enable_Filter_Recipient_End", c.Enable_Filter_Recipient_End);
    d("Filter_Recipient_End", c.Filter_Recipient_End);
    d.Words("Blacklist", c.Blacklist);
    d.Words("Whitelist", c.Whitelist);
    d("Enable_Receivedfor", c.Enable_Receivedfor);
    d("Check_DELIVERED_TO", c.Check_DELIVERED_TO);
    for (std::size_t i = 0; i < c.Enable_Header.size(); ++i)
        d("Enable_Header" + std::to_string(i + 3), c.Enable_Header[i]);
    d.out["Exchanged_Domains#"] = std::to_string(c.Exchanged_Domains.size());
    for (std::size_t i = 0; i < c.Exchanged_Domains.size(); ++i)
        d("Exchanged_Domains[" + std::to_string(i) + "]",
          c.Exchanged_Domains[i].OldDomain + " -> " + c.Exchanged_Domains[i].NewDomain);
    d("maxnrinonepass", c.maxnrinonepass);
    d("LocalAddresses", c.LocalAddresses);
    d("External_source_IP", c.External_source_IP);
    d("AutoExternalAddress", c.AutoExternalAddress);
    d("Internal_source_IP", c.Internal_source_IP);
    d("AutoInternalAddress", c.AutoInternalAddress);
    d("Last_Update", c.Last_Update);
    d("DialupEntries", c.DialupEntries);
    d("Logfileoption", c.Logfileoption);
    d("Current_Logfile_Date", c.Current_Logfile_Date);
    d("RemoveReadReceiptRequests", c.RemoveReadReceiptRequests);
    d("remove_sensitivity", c.remove_sensitivity);
    d("React_on_Exchange_Err1", c.React_on_Exchange_Err1);
    d("React_on_Exchange_Err2", c.React_on_Exchange_Err2);
    d("React_on_Exchange_Err3", c.React_on_Exchange_Err3);
    d("RefusedCyclesToBadmail", c.RefusedCyclesToBadmail);
    d("SpamSubjectTag", c.SpamSubjectTag);
    d("RerouteSubjectTag", c.RerouteSubjectTag);
    d("inform_postmaster_nosender", c.inform_postmaster_nosender);
    d("inform_postmaster_badmail", c.inform_postmaster_badmail);
    d("ArchiveFolder", c.ArchiveFolder);
    d("ArchiveMode", c.ArchiveMode);
    d("ArchiveDontArchiveSpam", c.ArchiveDontArchiveSpam);
    d("ReplaceInvalidchars", c.ReplaceInvalidchars);
    d("unknown_user_string", c.unknown_user_string);
    d("enable", c.enable);
    d.out["VestralForwards#"] = std::to_string(c.VestralForwards.size());
    d("notification_email", c.notification_email);
    d("prefix_case_1", c.prefix_case_1);
    d("prefix_case_2", c.prefix_case_2);
    d("prefix_case_3", c.prefix_case_3);
    d("RulesFileErrorNotified", c.RulesFileErrorNotified);
    d("VestralWhitelist", c.VestralWhitelist);
    d("enable_Export", c.enable_Export);
    d("KelsworthDataFilePresent", c.KelsworthDataFilePresent);
    d("CheckMailboxExist", c.CheckMailboxExist);
    d.out["FromReplacements#"] = std::to_string(c.FromReplacements.size());
    d("HELO_Domain", c.HELO_Domain);
    d("JustIgnoreIfMailboxDoesntExist", c.JustIgnoreIfMailboxDoesntExist);
    return d.out;
}

std::map<std::string, std::string> DumpStoredMembers(const Zelmor_Configuration& c)
{
    auto out = DumpConfiguration(c);
    std::erase_if(out, [](const auto& entry) {
        const std::string& name = entry.first;
        for (const char* notStored :
             {"ProgramFolder", "WorkingFolder", "AV_Current_Version", "LocalAddresses", "AutoExternalAddress",
              "AutoInternalAddress", "DialupEntries", "RulesFileErrorNotified", "VestralWhitelist", "VestralForwards",
              "KelsworthDataFilePresent", "FromReplacements", "enable"})
            if (name == notStored || name.starts_with(std::string(notStored) + "[") ||
                name.starts_with(std::string(notStored) + "#"))
                return true;
        return false;
    });
    return out;
}
