#include "configui/SheetValues.h"

namespace {

// A flag as its check box or two-button radio group shows it.
int ToBox(bool value)
{
    return value ? 1 : 0;
}

// A check box or two-button radio group's value as a flag.
bool FromBox(int value)
{
    return value != 0;
}

} // namespace

DisRule CopyRuleWithConditions(const DisRule& rule)
{
    return rule.DeepCopy();
}

SheetValues SheetValues::CopyIn(const Zelmor_Configuration& settings)
{
    SheetValues v;
    v.VestralFlag = settings.enable;
    v.KelsworthFlag = settings.KelsworthDataFilePresent;

    v.General.Postmaster = settings.Postmaster;
    v.General.Logfileoption = settings.Logfileoption;
    v.General.Max_Logfile_Length = settings.Max_Logfile_Length;

    v.POP3.Accounts = settings.Accounts;
    v.POP3.Domains = settings.Domains;
    v.POP3.maxnrinonepass = settings.maxnrinonepass;

    v.SMTP.Server = settings.Server;
    v.SMTP.Port = settings.Port;
    v.SMTP.Timeout = settings.Timeout;
    v.SMTP.React_on_Exchange_Err1 = settings.React_on_Exchange_Err1;
    v.SMTP.React_on_Exchange_Err2 = settings.React_on_Exchange_Err2;
    v.SMTP.React_on_Exchange_Err3 = settings.React_on_Exchange_Err3;

    ConnectionPageValues& c = v.Connection;
    c.Use_Dialup = ToBox(settings.Use_Dialup);
    c.DU_Connection = settings.DU_Connection;
    c.DU_no_disconnect_Box = ToBox(!settings.DU_no_disconnect);
    c.DU_Username = settings.DU_Username;
    c.DU_Password = settings.DU_Password;
    c.DU_triger_when_active = ToBox(settings.DU_triger_when_active);
    c.DU_triger_when_any_active = ToBox(settings.DU_triger_when_any_active);
    c.DU_min_triger_when_active = settings.DU_min_triger_when_active;
    c.UseHTTPProxy = ToBox(settings.UseHTTPProxy);
    c.HTTPProxy = settings.HTTPProxy;
    c.HTTPProxyPort = settings.HTTPProxyPort;
    c.HTTPProxyuser = settings.HTTPProxyuser;
    c.HTTPProxypassword = settings.HTTPProxypassword;
    c.UseFTPProxy = ToBox(settings.UseFTPProxy);
    c.FTPProxy = settings.FTPProxy;
    c.FTPProxyPort = settings.FTPProxyPort;
    c.DialupEntries = settings.DialupEntries;

    v.Schedule.Schedule_Mode = settings.Schedule_Mode;
    v.Schedule.Schedule_Waittime = settings.Schedule_Waittime;
    v.Schedule.ScheduleTimes = settings.ScheduleTimes;

    v.Antivirus.Enable_Antivirus = settings.Enable_Antivirus;
    v.Antivirus.AV_Deliver_or_Divert = settings.AV_Deliver_or_Divert;
    v.Antivirus.AV_Update = settings.AV_Update;
    v.Antivirus.Virus_Operator = settings.Virus_Operator;

    for (const DisRule& rule : settings.Rules)
        v.Rules.Rules.push_back(CopyRuleWithConditions(rule));

    v.Spam.Enable_Antispam = ToBox(settings.Enable_Antispam);
    v.Spam.Antispam_Mode = settings.Antispam_Mode;
    v.Spam.Spam_Operator = settings.Spam_Operator;
    v.Spam.Spamservers = settings.Spamservers;
    v.Spam.Whitelist = settings.Whitelist;
    v.Spam.Blacklist = settings.Blacklist;

    v.Archive.ArchiveFolder = settings.ArchiveFolder;
    v.Archive.ArchiveMode = settings.ArchiveMode;
    v.Archive.ArchiveDontArchiveSpam = ToBox(settings.ArchiveDontArchiveSpam);

    AdvancedPageValues& a = v.Advanced;
    a.Enable_Eventlog = ToBox(settings.Enable_Eventlog);
    a.Enable_Filter_Recipient_Start = ToBox(settings.Enable_Filter_Recipient_Start);
    a.Filter_Recipient_Start = settings.Filter_Recipient_Start;
    a.Enable_Filter_Recipient_End = ToBox(settings.Enable_Filter_Recipient_End);
    a.Filter_Recipient_End = settings.Filter_Recipient_End;
    a.Enable_Receivedfor = ToBox(settings.Enable_Receivedfor);
    a.Check_DELIVERED_TO = ToBox(settings.Check_DELIVERED_TO);
    for (std::size_t i = 0; i < a.Enable_Header.size(); ++i)
        a.Enable_Header[i] = ToBox(settings.Enable_Header[i]);
    a.RemoveReadReceiptRequests = ToBox(settings.RemoveReadReceiptRequests);
    a.remove_sensitivity = ToBox(settings.remove_sensitivity);
    a.External_source_IP = settings.External_source_IP;
    a.Internal_source_IP = settings.Internal_source_IP;
    a.Exchanged_Domains = settings.Exchanged_Domains;
    a.LocalAddresses = settings.LocalAddresses;

    v.Vestral.notification_email = settings.notification_email;
    v.Vestral.prefix_case_1 = settings.prefix_case_1;
    v.Vestral.prefix_case_2 = settings.prefix_case_2;
    v.Vestral.prefix_case_3 = settings.prefix_case_3;
    v.Vestral.enable_Export = ToBox(settings.enable_Export);

    v.Kelswor.CheckMailboxExist = ToBox(settings.CheckMailboxExist);

    SendPageValues& s = v.Send;
    s.Out_SMTP_enable = ToBox(settings.Out_SMTP_enable);
    s.Out_SMTP_Server = settings.Out_SMTP_Server;
    s.Out_SMTP_Port = settings.Out_SMTP_Port;
    s.Out_SMTP_needs_Auth = ToBox(settings.Out_SMTP_needs_Auth);
    s.Out_SMTP_Username = settings.Out_SMTP_Username;
    s.Out_SMTP_Password = settings.Out_SMTP_Password;
    s.Out_SMTP_POP_first = ToBox(settings.Out_SMTP_POP_first);
    s.Out_SMTP_wait_until_POP = ToBox(settings.Out_SMTP_wait_until_POP);
    s.In_SMTP_Port = settings.In_SMTP_Port;
    return v;
}

void SheetValues::CopyOut(Zelmor_Configuration& settings) const
{
    settings.Postmaster = General.Postmaster;
    settings.Logfileoption = General.Logfileoption;
    settings.Max_Logfile_Length = General.Max_Logfile_Length;

    settings.ClearAccounts();
    settings.Accounts = POP3.Accounts;
    settings.Domains = POP3.Domains;
    settings.maxnrinonepass = POP3.maxnrinonepass;

    settings.Server = SMTP.Server;
    settings.Port = SMTP.Port;
    settings.Timeout = SMTP.Timeout;
    settings.React_on_Exchange_Err1 = SMTP.React_on_Exchange_Err1;
    settings.React_on_Exchange_Err2 = SMTP.React_on_Exchange_Err2;
    settings.React_on_Exchange_Err3 = SMTP.React_on_Exchange_Err3;

    const ConnectionPageValues& c = Connection;
    settings.Use_Dialup = FromBox(c.Use_Dialup);
    settings.DU_Connection = c.DU_Connection;
    settings.DU_no_disconnect = !FromBox(c.DU_no_disconnect_Box);
    settings.DU_Username = c.DU_Username;
    settings.DU_Password = c.DU_Password;
    settings.DU_triger_when_active = FromBox(c.DU_triger_when_active);
    settings.DU_triger_when_any_active = FromBox(c.DU_triger_when_any_active);
    settings.DU_min_triger_when_active = c.DU_min_triger_when_active;
    settings.UseHTTPProxy = FromBox(c.UseHTTPProxy);
    settings.HTTPProxy = c.HTTPProxy;
    settings.HTTPProxyPort = c.HTTPProxyPort;
    settings.HTTPProxyuser = c.HTTPProxyuser;
    settings.HTTPProxypassword = c.HTTPProxypassword;
    settings.UseFTPProxy = FromBox(c.UseFTPProxy);
    settings.FTPProxy = c.FTPProxy;
    settings.FTPProxyPort = c.FTPProxyPort;

    settings.Schedule_Mode = Schedule.Schedule_Mode;
    settings.Schedule_Waittime = Schedule.Schedule_Waittime;
    settings.ClearSchedule();
    settings.ScheduleTimes = Schedule.ScheduleTimes;

    settings.Enable_Antivirus = Antivirus.Enable_Antivirus;
    settings.AV_Deliver_or_Divert = Antivirus.AV_Deliver_or_Divert;
    settings.AV_Update = Antivirus.AV_Update;
    settings.Virus_Operator = Antivirus.Virus_Operator;

    settings.ClearRules();
    for (const DisRule& rule : Rules.Rules)
        settings.Rules.push_back(CopyRuleWithConditions(rule));

    settings.Enable_Antispam = FromBox(Spam.Enable_Antispam);
    settings.Antispam_Mode = Spam.Antispam_Mode;
    settings.Spam_Operator = Spam.Spam_Operator;
    settings.ClearSpamservers();
    settings.Spamservers = Spam.Spamservers;
    settings.ClearWhitelistWords();
    settings.Whitelist = Spam.Whitelist;
    settings.ClearBlacklistWords();
    settings.Blacklist = Spam.Blacklist;

    settings.ArchiveFolder = Archive.ArchiveFolder;
    settings.ArchiveMode = Archive.ArchiveMode;
    settings.ArchiveDontArchiveSpam = FromBox(Archive.ArchiveDontArchiveSpam);

    const AdvancedPageValues& a = Advanced;
    settings.Enable_Eventlog = FromBox(a.Enable_Eventlog);
    settings.Enable_Filter_Recipient_Start = FromBox(a.Enable_Filter_Recipient_Start);
    settings.Filter_Recipient_Start = a.Filter_Recipient_Start;
    settings.Enable_Filter_Recipient_End = FromBox(a.Enable_Filter_Recipient_End);
    settings.Filter_Recipient_End = a.Filter_Recipient_End;
    settings.Enable_Receivedfor = FromBox(a.Enable_Receivedfor);
    settings.Check_DELIVERED_TO = FromBox(a.Check_DELIVERED_TO);
    for (std::size_t i = 0; i < a.Enable_Header.size(); ++i)
        settings.Enable_Header[i] = FromBox(a.Enable_Header[i]);
    settings.RemoveReadReceiptRequests = FromBox(a.RemoveReadReceiptRequests);
    settings.remove_sensitivity = FromBox(a.remove_sensitivity);
    settings.External_source_IP = a.External_source_IP;
    settings.Internal_source_IP = a.Internal_source_IP;
    settings.ClearExchangedDomains();
    settings.Exchanged_Domains = a.Exchanged_Domains;
    settings.LocalAddresses = a.LocalAddresses;

    if (VestralFlag) {
        settings.notification_email = Vestral.notification_email;
        settings.prefix_case_1 = Vestral.prefix_case_1;
        settings.prefix_case_2 = Vestral.prefix_case_2;
        settings.prefix_case_3 = Vestral.prefix_case_3;
        settings.enable_Export = FromBox(Vestral.enable_Export);
    }
    if (KelsworthFlag)
        settings.CheckMailboxExist = FromBox(Kelswor.CheckMailboxExist);

    const SendPageValues& s = Send;
    settings.Out_SMTP_enable = FromBox(s.Out_SMTP_enable);
    settings.Out_SMTP_Server = s.Out_SMTP_Server;
    settings.Out_SMTP_Port = s.Out_SMTP_Port;
    settings.Out_SMTP_needs_Auth = FromBox(s.Out_SMTP_needs_Auth);
    settings.Out_SMTP_Username = s.Out_SMTP_Username;
    settings.Out_SMTP_Password = s.Out_SMTP_Password;
    settings.Out_SMTP_POP_first = FromBox(s.Out_SMTP_POP_first);
    settings.Out_SMTP_wait_until_POP = FromBox(s.Out_SMTP_wait_until_POP);
    settings.In_SMTP_Port = s.In_SMTP_Port;
}
