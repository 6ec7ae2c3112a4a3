#pragma once
// The one settings object of the system: every setting of the service and the
// lists of its records (accounts, schedule, rules, DNS blacklist zones, word
// lists, domain replacements, the customer lists and sender replacements).
// The service's application object and the administration program's main
// window both build on it.
//
// The stored settings are described once, in the settings table
// (SettingsTable.h): section, value name, default, bounds, text version.
// Construction gives every text and list its empty value, Current_Logfile_Date
// kNoLogfileDate, and every number and flag the default of its row (the value
// that a load from an empty store gives), so nothing is ever undefined; the
// owner then loads the settings.
// The object owns its records (lists of values; rule conditions are shared
// between copies of a rule, see DisRule.h). The program folder is no setting
// and no member: ProgramFolder() reads the process's (MessageStore::Folder).
//
// Storage (Zelmor_ConfigurationRegistry.cpp): a configuration key
// HKEY_LOCAL_MACHINE\SOFTWARE\<key name> with one subkey per section. Every
// save and every load is one transaction of the store; a save that does not
// land is reported to its caller.
//
// Threads: no lock; the thread that owns the object (the service thread, the
// dialog thread) is the only one that uses it.

#include "common/SourceAddress.h" // the reading of External_source_IP and Internal_source_IP
#include "config/ConfigRecords.h"
#include "config/DisRule.h"
#include "config/Scheduletime.h"
#include "config/sWordLists.h"
#include "message/HeaderAnalysis.h"
#include "platform/registry/Registry.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The key names of the configuration below HKEY_LOCAL_MACHINE\SOFTWARE.
inline constexpr const char* kConfigurationKey = "Zelmor";
inline constexpr const char* kOlderEditionKey = "Zelmor PRO";
inline constexpr const char* kOlderEditionBackupKey = "Zelmor PRO OLD BACKUP";
inline constexpr const char* kConfigurationBackupKey = "Zelmor OLD BACKUP";

// The layout version that every save writes to General\FormatVersion.
inline constexpr std::uint32_t kConfigurationFormatVersion = 1;

// Current_Logfile_Date before the first daily log file.
inline constexpr const char* kNoLogfileDate = "old";
// The archive folder in the program folder: the default of ArchiveFolder and
// the folder the service makes at start-up (one name, one folder on a file
// system that tells letter cases apart).
inline constexpr const char* kArchiveFolderName = "Archive";
// The customer rules in the program folder: read by LoadVestralRules; its
// presence switches the customer feature on.
inline constexpr const char* kRulesFileName = "rules.txt";

// ---- Choices ------------------------------------------------------------------
// The settings whose numbers name choices. Each member stays an int holding
// the number as the store and the configuration text carry it, so a number
// that no choice names (written by an older program or by hand) is kept and
// stored again unchanged; the enumerations below name the numbers for the
// code that compares or sets them. Enable_Antivirus takes an AntivirusMode
// (message/cMessage.h: the message's own scan needs it too); an account's
// Distribute and Leave_Mail_on_Host are in config/ConfigRecords.h.

// Schedule_Mode.
enum ScheduleMode : int {
    kScheduleInterval = 0, // a cycle every Schedule_Waittime minutes
    kScheduleWeekly = 1,   // a cycle at each of the ScheduleTimes
};
// AV_Deliver_or_Divert: what becomes of an infected mail once it is wrapped
// into its warning.
enum VirusAction : int {
    kVirusDivertToOperator = 0, // it goes to Virus_Operator only
    kVirusDeliverWrapped = 1,   // it goes to its recipients
    kVirusCopyToOperator = 2,   // it goes to its recipients and to Virus_Operator
    kVirusDelete = 3,
};
// AV_Update: how often the integrated engine looks for new signatures.
enum SignatureCheckInterval : int {
    kAvUpdateHourly = 0,
    kAvUpdateDaily = 1,
};
// Antispam_Mode: what becomes of a mail judged to be spam.
enum SpamAction : int {
    kSpamDivertToOperator = 0, // subject tagged, to Spam_Operator only
    kSpamTagSubject = 1,       // subject tagged, to its recipients
    kSpamDelete = 2,
};
// Logfileoption.
enum LogFileMode : int {
    kOneLimitedLogFile = 0, // trimmed to Max_Logfile_Length once a day
    kDailyLogFiles = 1,     // moved to a dated name every day, never trimmed
};
// React_on_Exchange_Err1 (a recipient refused), Err2 (the mail refused) and
// Err3 (the mail has no sender): what becomes of a mail the company server refuses.
enum ExchangeReaction : int {
    kReactRetry = 0,         // Err1, Err2: it waits for the next cycle
    kReactReplaceSender = 0, // Err3: unknown_user_string goes in as its sender
    kReactDelete = 1,
    kReactBadmail = 2, // it moves to the BADMAIL folder
    kReactReroute = 3, // Err1 only: to the account's Reroute_unknown_to
};
// ArchiveMode: where archived mail goes below ArchiveFolder.
enum ArchiveLayout : int {
    kArchiveOff = 0,
    kArchiveOneFolder = 1,
    kArchivePerDay = 2,
    kArchivePerMonth = 3,
    kArchivePerAccount = 4,
};

class Zelmor_Configuration {
public:
    // Number of the switches Enable_Header3 .. Enable_Header38.
    static constexpr std::size_t kHeaderSwitches = HeaderAnalysisSettings::kHeaderSwitches;
    // The first header number in Enable_Header: Enable_Header[n - kFirstHeaderSwitch] is switch n.
    static constexpr int kFirstHeaderSwitch = 3;

    // Receives a warning for the event log (the service host installs its own).
    using WarningSink = std::function<void(const std::string&)>;

    Zelmor_Configuration();

    // ---- Lists ----------------------------------------------------------
    void ClearAccounts();
    void ClearSchedule();
    void ClearSpamservers();
    void ClearRules();
    void ClearWhitelistWords();
    void ClearBlacklistWords();
    void ClearExchangedDomains();
    void ClearVestralForwards();
    void ClearReplacements();

    // ---- Registry storage -------------------------------------------------
    // Replaces the stored settings with the values of the configuration key
    // `keyName`, giving every missing value its default; creates the keys of
    // the sections it reads and writes the first-start values when they are
    // missing (a configuration loaded before needs no write). A list count
    // beyond its limit is cut to the items present and reported through the
    // warning sink. One store snapshot; the result tells whether everything
    // was read and its writes landed (the settings are loaded either way).
    platform::RegistryStatus LoadFromRegistry(const std::string& keyName);
    // Writes the stored settings into the configuration key `keyName` as one
    // store transaction: all of it lands or none of it. The values of items
    // beyond the counts of a longer earlier list are removed. Accounts and
    // rules without an identity get a new one first (NameNewListItems).
    platform::RegistryStatus SaveToRegistry(const std::string& keyName);
    // Gives every account and rule without an Identity a new one, unlike any
    // other: an item that an editor added is named before it is stored.
    void NameNewListItems();
    // The load of both programs: moves a configuration of the older layout to
    // the current one when needed, loads "Zelmor", clears General\Updated and
    // lists the dial-up entries, all in one store transaction (an update
    // request can land only before the load or after it). A load that only
    // reads waits for no other process; one that has to write waits for the
    // store's write lock as every writer does (at most the busy time-out).
    // When the store cannot be read or written it fails and changes neither
    // the settings nor the store (Updated stays set). A caller that must
    // keep a pending request (the administration program loading the local
    // configuration) reads Updated, loads and writes it back inside one
    // transaction of its own (platform::Registry::Begin).
    platform::RegistryStatus LoadConfiguration();
    // The load of an editor (the configuration sheet): the settings come out
    // as LoadConfiguration gives them, but the store is left exactly as it
    // was: nothing the load would write (missing keys, first-start values,
    // the VESTRAL switch, clearing Updated) lands, so opening and cancelling
    // an edit changes nothing. The save after the edit writes what the editor keeps.
    platform::RegistryStatus ReadConfiguration();
    // Saves to "Zelmor". With `requestReload` the same transaction also sets
    // General\Updated, so a running service reloads the whole save.
    platform::RegistryStatus SaveConfiguration(bool requestReload = false);
    // The save of an editor that loaded `loaded` and edited it into this
    // object (the configuration sheet, an administrator's upload): a
    // three-way merge, so only the values that the edit changed against
    // `loaded` are written and what another program or administrator stored
    // meanwhile stays; list items are known by what they are (see
    // MergeSettings). Where both changed a value the edit wins; the names of
    // such values go to `overwritten`. One store transaction, with the reload
    // request as SaveConfiguration. This object stays the edit (its new
    // accounts and rules named); when the store kept a value that differs
    // from it, the reload request is set too, so a running service takes up
    // the merged settings. A failure changes nothing; an edit that cannot be
    // applied without guessing (an item one side deleted and the other
    // changed) is refused with RegistryCode::InvalidArgument and the reason.
    platform::RegistryStatus SaveEdit(const Zelmor_Configuration& loaded, bool requestReload,
                                      std::vector<std::string>& overwritten);
    // Stores the TLS variant that worked for `account` into the stored
    // account that is the same mailbox (server, port, user, protocol), and
    // nothing else, in one write transaction. An account that another program
    // removed or changed meanwhile is left alone (nothing to store).
    static platform::RegistryStatus StoreAccountTlsVariant(const POP3_IMAP_Properties& account);

    // ---- Configuration text (Zelmor_ConfigurationText.cpp) -------------------
    // The text form in which the settings travel between the service and the
    // administration program: ";"-terminated fields, texts escaped with the
    // field codec. The writer writes kConfigTextVersion; the reader takes every
    // older version and gives the fields an older text lacks their defaults.
    static constexpr int kConfigTextVersion = 41;
    // The text of the current settings. Changes nothing.
    std::string ConfigToText() const;
    // Reads `text` into a copy of the settings and, only when the whole text
    // was read, replaces the settings with it and returns true. A text whose
    // first field holds no number, whose version is above kConfigTextVersion,
    // that holds nothing behind its version, or that ends before the last
    // field of its own version is refused (false) and changes nothing. Never
    // writes the store: the caller saves when it wants the settings kept.
    // Hostile input: the text arrives over the administration connection; every
    // field is cut with the field codec and numbers are read with range checks;
    // a list count only lets entries be read while the text still holds fields.
    // The identities of the accounts and rules follow the last field, where
    // every reader of the version ignores them; a text without them (from
    // an older administration program) leaves the items unnamed and
    // ListItemsNamed false.
    bool ConfigFromText(const std::string& text);
    // For a text read without identities: gives the accounts and the rules
    // those of `loaded` (what the editor fetched) by their places, where the
    // list kept its length or `loaded` had none; otherwise nothing can say
    // which item is which, and the reason is returned (nothing changed).
    std::optional<std::string> TakeItemIdentitiesByPlace(const Zelmor_Configuration& loaded);
    // An upload names what it was edited from: `base`, the text its editor
    // fetched, follows the fields of `text` (and its identities), where every
    // reader of the version ignores it, so a resend over a new connection or
    // to a restarted service is merged as the first send was.
    static std::string WithEditBase(const std::string& text, const std::string& base);
    // The base that `text` names (WithEditBase), and the text without it;
    // nullopt for a text that names none.
    static std::optional<std::pair<std::string, std::string>> SplitEditBase(const std::string& text);

    // ---- Customer lists, sender replacements, local addresses ----------------
    // (Zelmor_ConfigurationFiles.cpp.) The files are read from ProgramFolder();
    // lines may end in LF or CR LF.
    // Hostile input: the files are edited by hand; every line is read whole and
    // only compared, never used as a path, format or command.

    // Replaces VestralForwards from rules.txt and VestralWhitelist from
    // whitelist.txt. Throws ktException when rules.txt cannot be opened or one
    // of its lines names a target without a valid address; both lists then
    // keep their entries.
    void LoadVestralRules();
    // The recipient text of the customer rules for mail from `sender` to
    // `recipient`: the recipient, or the entries' targets and the recipient
    // behind the prefix of their case, joined by ";".
    std::string ResolveVestralRecipients(const std::string& sender, const std::string& recipient) const;
    // Replaces FromReplacements from replacements.csv; a missing file leaves it as it is.
    void LoadReplacements();
    // The sender replacement of one mail: for the first pair whose FromText
    // occurs in `fromHeader` (letter case ignored on both sides), sets
    // `newFrom` to DisplayName + " (" + FromText + ") <" + the header's last
    // address + ">" and returns true. False, `newFrom` unchanged, when no pair
    // fits or the header holds no address.
    bool ReplaceSender(std::string_view fromHeader, std::string& newFrom) const;

    // Fills LocalAddresses with "Default", "Automatic" and the machine's IPv4
    // addresses, and an empty AutoExternalAddress / AutoInternalAddress with the first.
    void ListLocalAddresses();
    // Where ListLocalAddresses takes the machine's addresses from; the default
    // lists the addresses of the network interfaces.
    using AddressSource = std::function<std::vector<std::string>()>;
    void SetLocalAddressSource(AddressSource source) { m_AddressSource = std::move(source); }

    // Where LoadConfiguration reports that the dial-up layer is missing. The
    // default writes the warning to standard error.
    void SetWarningSink(WarningSink sink) { m_WarningSink = std::move(sink); }

    // ---- Company SMTP server and accepted domains --------------------------
    std::vector<std::string> Domains;
    std::string Postmaster;
    std::string Virus_Operator;
    int Port{};
    std::string Server;
    int Timeout{};

    // ---- Accounts and schedule ---------------------------------------------
    std::vector<POP3_IMAP_Properties> Accounts;
    std::vector<Scheduletime> ScheduleTimes;
    int Schedule_Waittime{};
    int Schedule_Mode{}; // a ScheduleMode

    // ---- Dial-up connection --------------------------------------------------
    bool Use_Dialup{};
    std::string DU_Connection;
    bool DU_no_disconnect{};
    std::string DU_Username;
    std::string DU_Password;
    bool DU_triger_when_active{};
    bool DU_triger_when_any_active{};
    int DU_min_triger_when_active{};

    // ---- Log -----------------------------------------------------------------
    int Max_Logfile_Length{}; // kilobytes

    // ---- Antivirus and folders ------------------------------------------------
    int Enable_Antivirus{};     // an AntivirusMode
    int AV_Deliver_or_Divert{}; // a VirusAction
    int AV_Update{};            // a SignatureCheckInterval
    std::string Scanner_EXE;
    // The program folder, ending with "/": where the loads look for rules.txt
    // and kelsworth.dat, and where the service keeps its files. A property of
    // the process, not a setting: the message store holds it
    // (MessageStore::Folder), so no copy, load or configuration text of the
    // settings carries or changes it. This program's folder
    // (platform::ProgramDir), which the administration program shares with a
    // service on the same machine; the service sets it at start-up.
    const std::string& ProgramFolder() const;

    // ---- Distribution rules ------------------------------------------------------
    std::vector<DisRule> Rules;

    // ---- Outgoing relay ------------------------------------------------------------
    bool Out_SMTP_enable{};
    std::string Out_SMTP_Server;
    int Out_SMTP_Port{};
    bool Out_SMTP_needs_Auth{};
    std::string Out_SMTP_Username;
    std::string Out_SMTP_Password;
    bool Out_SMTP_POP_first{};
    bool Out_SMTP_wait_until_POP{};
    int In_SMTP_Port{};
    // The relay server speaks TLS from the first byte (implicit TLS, as on port
    // 465); clear: the relay asks for STARTTLS before it sends the password.
    bool Out_SMTP_TLS{};

    // ---- Antivirus engine version (written to the store only where it is set:
    // the engine's start and a signature update; a whole save never writes it) --
    std::string AV_Current_Version;

    // ---- Spam -----------------------------------------------------------------------
    std::vector<Spamserver_Properties> Spamservers;
    bool Enable_Antispam{};
    int Antispam_Mode{}; // a SpamAction
    std::string Spam_Operator;

    // ---- Proxies ---------------------------------------------------------------------
    bool UseHTTPProxy{};
    std::string HTTPProxy;
    int HTTPProxyPort{};
    std::string HTTPProxyuser;
    std::string HTTPProxypassword;
    bool UseFTPProxy{};
    std::string FTPProxy;
    int FTPProxyPort{};

    // ---- Event log and recipient address filters --------------------------------------
    bool Enable_Eventlog{};
    bool Enable_Filter_Recipient_Start{};
    std::string Filter_Recipient_Start;
    bool Enable_Filter_Recipient_End{};
    std::string Filter_Recipient_End;

    // ---- Spam word lists -----------------------------------------------------------------
    sWordLists Blacklist;
    sWordLists Whitelist;

    // ---- Recipient header switches ---------------------------------------------------------
    bool Enable_Receivedfor{};
    bool Check_DELIVERED_TO{};
    std::array<bool, kHeaderSwitches> Enable_Header{}; // Enable_Header3 .. Enable_Header38

    // ---- Domain replacement and retrieval limit ------------------------------------------------
    std::vector<sExchanged_Domain> Exchanged_Domains;
    int maxnrinonepass{};

    // ---- Local addresses ---------------------------------------------------------------------------
    std::vector<std::string> LocalAddresses;
    std::string External_source_IP;
    std::string AutoExternalAddress;
    std::string Internal_source_IP;
    std::string AutoInternalAddress;

    // ---- Antivirus update time and dial-up entries -------------------------------------------------
    std::int64_t Last_Update{}; // seconds since 1970-01-01 UTC
    std::vector<std::string> DialupEntries;
    // False after reading a configuration text that did not name its
    // accounts and rules (ConfigFromText).
    bool ListItemsNamed = true;

    // ---- Log file and delivery reactions -----------------------------------------------------------
    int Logfileoption{}; // a LogFileMode
    std::string Current_Logfile_Date = kNoLogfileDate;
    bool RemoveReadReceiptRequests{};
    bool remove_sensitivity{};
    int React_on_Exchange_Err1{}; // an ExchangeReaction
    int React_on_Exchange_Err2{}; // an ExchangeReaction
    int React_on_Exchange_Err3{}; // an ExchangeReaction
    std::string SpamSubjectTag;
    std::string RerouteSubjectTag;
    bool inform_postmaster_nosender{};
    bool inform_postmaster_badmail{};
    // A mail that the server refuses permanently, for a reason no reaction
    // names, goes to "badmail" once it was refused in this many cycles.
    int RefusedCyclesToBadmail{};

    // ---- Archive and sender text -------------------------------------------------------------------
    std::string ArchiveFolder;
    int ArchiveMode{}; // an ArchiveLayout
    bool ArchiveDontArchiveSpam{};
    bool ReplaceInvalidchars{};
    std::string unknown_user_string;

    // ---- Customer rules file -----------------------------------------------------------------------
    bool enable{};
    std::vector<sVESTRAL_forward> VestralForwards;
    std::string notification_email;
    std::string prefix_case_1;
    std::string prefix_case_2;
    std::string prefix_case_3;
    bool RulesFileErrorNotified = false;
    std::vector<std::string> VestralWhitelist;
    bool enable_Export{};

    // ---- Customer mailbox check and sender replacements -------------------------------------------
    bool KelsworthDataFilePresent = false;
    bool CheckMailboxExist{};
    std::vector<sFROM_replacement> FromReplacements;

    // ---- Greeting name and mailbox check ----------------------------------------------------------
    std::string HELO_Domain;
    bool JustIgnoreIfMailboxDoesntExist{};
    // The host that the search for a working source address ("Automatic")
    // connects to on port 80 when no HTTP proxy is set; empty: no search, the
    // system chooses the source address.
    std::string SourceProbeHost;
    // The wake-up connection of the service's start, which brings up a line
    // that dials on demand: the host and port it connects to when no HTTP
    // proxy is set. Read from the store where the service starts, never
    // saved. No host by default: a fresh install contacts nobody it was not
    // told to.
    std::string WakeUp_Host;
    int WakeUp_Port{};
    // The web server of the virus signature updates, "name" or "name:port";
    // empty: no updates are fetched.
    std::string AV_Update_Server;
    // A folder of signature databases that another program keeps (Debian's
    // freshclam keeps /var/lib/clamav), read and never written; empty: the
    // folder "AV" of the program folder with its own update.
    std::string AV_Database_Folder;
    // The web server ("name" or "name:port") of the DNS blacklist zone list
    // (ZelmorSrv/spam/SpamServerList.h); empty: none is asked.
    std::string SpamServerListHost;
    // Senders whose fetched mail gets its file name as Message-ID (their
    // Message-IDs are not unique), separated by ";", "," or blanks: the
    // lower-cased sender address holds one of them after its first character.
    std::string MessageIdSenders;

private:
    platform::RegistryStatus LoadConfiguration(platform::TransactionMode mode);

    WarningSink m_WarningSink;
    AddressSource m_AddressSource;
};

// The name the service gives in HELO: HELO_Domain, or the neutral default
// when that is empty.
std::string HeloName(const Zelmor_Configuration& settings);
