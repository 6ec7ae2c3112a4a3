#pragma once
// The values that the pages of the configuration sheet edit, one record per
// page, and the copy rules between them and the settings object. The pages
// never touch the settings: the owner copies the settings in (CopyIn), runs
// the sheet, and after OK copies the values back (CopyOut). A page whose tab
// is never opened keeps what was copied in, so it comes back unchanged.
//
// The settings that the pages show are bound to their page fields in one
// list (SheetValues.cpp), each by its member in the settings table; the kind
// of the setting decides the copy. The rules:
// - numbers and texts are copied as they are; flags become 0 or 1 for their
//   check box or two-button radio group, and on the way back 0 is false and
//   anything else true;
// - lists of records are copied into lists of the page's own, rules with
//   copies of their conditions, so no record or condition is shared between
//   the settings and the sheet; after OK the settings take the page's lists
//   in the page's order, after Cancel they keep their own;
// - string lists (accepted domains, the twelve spam word lists, the local
//   addresses) are copied by value and refilled after OK;
// - the dial-up phone-book entries go to the Connection page and never back;
// - the customer values come back only when their feature flag is set (the
//   VESTRAL flag is the stored `enable`, the Kelsworth flag the presence of
//   its data file at load), though the pages are filled in every case;
// - the outgoing relay values go to a page that is never shown and come back
//   unchanged;
// - every setting that no page shows keeps its value;
// - on a sheet over the configuration text of a remote service
//   (SheetReach::ConfigurationText) the settings that the text does not carry
//   (kNotInText in the settings table) are not shown (their fields stay empty)
//   and come back unchanged: the settings at hand are not the service's.
//
// Threads: the thread that owns the settings (the dialog thread).

#include "config/Zelmor_Configuration.h"

#include <array>
#include <string>
#include <vector>

struct GeneralPageValues {
    std::string Postmaster;
    int Logfileoption = 0; // radio: 0 one limited log file, 1 daily log files
    int Max_Logfile_Length = 0;
};

struct POP3PageValues {
    std::vector<POP3_IMAP_Properties> Accounts;
    std::vector<std::string> Domains;
    int maxnrinonepass = 0;
};

struct SMTPPageValues {
    std::string Server;
    int Port = 25;
    int Timeout = 0;
    int React_on_Exchange_Err1 = 0;
    int React_on_Exchange_Err2 = 0;
    int React_on_Exchange_Err3 = 0;
};

struct ConnectionPageValues {
    int Use_Dialup = 0; // radio: 0 direct, 1 dial-up
    std::string DU_Connection;
    // Check box "Do not disconnect after finishing the download": 1 exactly
    // when DU_no_disconnect is set (the service keeps the line).
    int DU_no_disconnect_Box = 0;
    std::string DU_Username;
    std::string DU_Password;
    int DU_triger_when_active = 0;
    int DU_triger_when_any_active = 0;
    int DU_min_triger_when_active = 0;
    int UseHTTPProxy = 0;
    std::string HTTPProxy;
    int HTTPProxyPort = 0;
    std::string HTTPProxyuser;
    std::string HTTPProxypassword;
    int UseFTPProxy = 0;
    std::string FTPProxy;
    int FTPProxyPort = 0;
    std::vector<std::string> DialupEntries; // shown, never copied back
};

struct SchedulePageValues {
    int Schedule_Mode = 0;
    int Schedule_Waittime = 0;
    std::vector<Scheduletime> ScheduleTimes;
};

struct AntivirusPageValues {
    int Enable_Antivirus = 0;
    int AV_Deliver_or_Divert = 0;
    int AV_Update = 0;
    std::string Virus_Operator;
    std::string AV_Update_Server;
    std::string AV_Database_Folder;
    // False on a sheet over the configuration text, which carries neither of
    // the two above: the page shows them read-only.
    bool SignatureSourceEditable = true;
};

struct RulesPageValues {
    std::vector<DisRule> Rules; // each with conditions of its own
};

struct SpamPageValues {
    int Enable_Antispam = 0;
    int Antispam_Mode = 0;
    std::string Spam_Operator;
    std::vector<Spamserver_Properties> Spamservers;
    sWordLists Whitelist;
    sWordLists Blacklist;
};

struct ArchivePageValues {
    std::string ArchiveFolder;
    int ArchiveMode = 0;
    int ArchiveDontArchiveSpam = 0;
    std::string ProgramFolder; // read-only: where the folder browser starts
};

struct AdvancedPageValues {
    int Enable_Eventlog = 0;
    int Enable_Filter_Recipient_Start = 0;
    std::string Filter_Recipient_Start;
    int Enable_Filter_Recipient_End = 0;
    std::string Filter_Recipient_End;
    int Enable_Receivedfor = 0;
    int Check_DELIVERED_TO = 0;
    std::array<int, Zelmor_Configuration::kHeaderSwitches> Enable_Header{}; // Enable_Header3 .. Enable_Header38
    int RemoveReadReceiptRequests = 0;
    int remove_sensitivity = 0;
    std::string External_source_IP;
    std::string Internal_source_IP;
    std::vector<sExchanged_Domain> Exchanged_Domains;
    std::vector<std::string> LocalAddresses;
};

struct VestralPageValues {
    std::string notification_email;
    std::string prefix_case_1;
    std::string prefix_case_2;
    std::string prefix_case_3;
    int enable_Export = 0;
};

struct KelsworPageValues {
    int CheckMailboxExist = 0;
};

struct SendPageValues {
    int Out_SMTP_enable = 0;
    std::string Out_SMTP_Server;
    int Out_SMTP_Port = 0;
    int Out_SMTP_needs_Auth = 0;
    std::string Out_SMTP_Username;
    std::string Out_SMTP_Password;
    int Out_SMTP_POP_first = 0;
    int Out_SMTP_wait_until_POP = 0;
    int In_SMTP_Port = 0;
    int Out_SMTP_TLS = 0;
};

// Where the settings of a sheet come from and go back to.
enum class SheetReach {
    Store,             // the settings store of this machine: every setting
    ConfigurationText, // the configuration text of a remote service: only what it carries
};

struct SheetValues {
    GeneralPageValues General;
    POP3PageValues POP3;
    SMTPPageValues SMTP;
    ConnectionPageValues Connection;
    SchedulePageValues Schedule;
    AntivirusPageValues Antivirus;
    RulesPageValues Rules;
    SpamPageValues Spam;
    ArchivePageValues Archive;
    AdvancedPageValues Advanced;
    VestralPageValues Vestral;
    KelsworPageValues Kelswor;
    SendPageValues Send;

    // The feature flags as the settings held them when copied in; they decide
    // which tabs are shown and which values come back.
    bool VestralFlag = false;
    bool KelsworthFlag = false;
    SheetReach Reach = SheetReach::Store;

    // The values of every page, filled from `settings`.
    static SheetValues CopyIn(const Zelmor_Configuration& settings, SheetReach reach = SheetReach::Store);
    // Writes the values back into `settings` by the rules above.
    void CopyOut(Zelmor_Configuration& settings) const;
};

// A copy of `rule` whose conditions are copies too.
DisRule CopyRuleWithConditions(const DisRule& rule);
