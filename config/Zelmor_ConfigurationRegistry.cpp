// Storage of the settings object in the registry store, the migration of the
// older layout and the dial-up entries that every configuration load lists.
//
// Hostile input: the store holds what the configuration exchange saved; every
// value read falls back on its default when it is missing or of another type,
// and every list count is held to a named limit (see BoundedCount).

#include "config/Zelmor_Configuration.h"

#include "common/ktException.h"
#include "common/ktFileUtil.h"
#include "common/ktFormat.h"
#include "common/ktPasswordScrambler.h"
#include "common/ktRegistryHelpers.h"
#include "common/ktRegistry_Key.h"
#include "common/ktScramblerSettings.h"
#include "common/ktText.h"
#include "config/InstallationDefaults.h"
#include "config/ListLimits.h"
#include "platform/dialup/Dialup.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace {

constexpr std::string_view kSoftware = "SOFTWARE";

// The files in the service's program folder that switch on the customer pages.
constexpr const char* kRulesFileName = "rules.txt";
constexpr const char* kKelsworthFileName = "kelsworth.dat";

// String-table text of the warning about the missing dial-up layer.
constexpr int kDialupMissingText = 31;

// How a stored account password is kept (PW_is_encrypted).
constexpr int kPasswordPlain = 0;
constexpr int kPasswordScrambled1 = 1;
constexpr int kPasswordScrambled2 = 2;

// The six word lists of one set, in member order, with their subkey names.
struct WordList {
    const char* name;
    std::vector<std::string> sWordLists::*list;
};
constexpr WordList kWordLists[] = {
    {"Sender", &sWordLists::Sender},
    {"Recipient", &sWordLists::Recipient},
    {"Subject", &sWordLists::Subject},
    {"Text", &sWordLists::Text},
    {"Attachementname", &sWordLists::Attachementname},
    {"Header", &sWordLists::Header},
};

// The list of the older word-list layout chosen by IFtype 0..5.
constexpr std::vector<std::string> sWordLists::*kOlderLayoutLists[] = {
    &sWordLists::Recipient,       &sWordLists::Sender, &sWordLists::Subject,
    &sWordLists::Attachementname, &sWordLists::Text,   &sWordLists::Header,
};

std::string Number(int n)
{
    return std::to_string(n);
}

std::string SectionPath(const std::string& keyName, std::string_view section)
{
    return std::string(kSoftware) + "\\" + keyName + "\\" + std::string(section);
}

// Where the items of a list live: numbered subkeys or numbered values.
enum class ItemKind { Subkeys, Values };

// The count of a list whose items are numbered from `first` below the section
// `section`: as stored while it is within `limit`; past it, cut to the items
// actually present within the limit, and reported through `warn`.
int BoundedCount(const std::string& keyName, std::string_view section, std::string_view countName, int count, int limit,
                 int first, ItemKind kind, const Zelmor_Configuration::WarningSink& warn)
{
    if (count <= limit)
        return count;
    const std::string path = SectionPath(keyName, section);
    std::vector<std::string> names;
    ktRegistry_Key key(HKEY_LOCAL_MACHINE);
    if (key.OpenKey(path, KEY_READ)) {
        if (kind == ItemKind::Subkeys) {
            names = key.EnumKeys();
        } else {
            for (ktRegistry_Value& value : key.EnumValues())
                names.push_back(std::move(value.m_Name));
        }
    }
    int present = 0;
    for (const std::string& name : names) {
        int n = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), n);
        if (error == std::errc() && end == name.data() + name.size() && n >= first && n - first < limit)
            present = std::max(present, n - first + 1);
    }
    if (warn)
        warn("WARNING: " + path + "\\" + std::string(countName) + " holds " + Number(count) + ", more than the " +
             Number(limit) + " allowed; " + Number(present) + " entries read.");
    return present;
}

// Remembers the first failure of a series of store operations.
class Outcome {
public:
    void Fail(std::string what)
    {
        if (m_Status)
            m_Status = platform::RegistryStatus{platform::RegistryCode::Failed, std::move(what)};
    }
    void Take(platform::RegistryStatus status)
    {
        if (m_Status && !status)
            m_Status = std::move(status);
    }
    bool Ok() const { return static_cast<bool>(m_Status); }
    const platform::RegistryStatus& Status() const { return m_Status; }

private:
    platform::RegistryStatus m_Status;
};

// A key object on SOFTWARE\<configuration key>\<section>, created when
// missing. When it can be neither opened nor created it holds no key, and
// every read through it gives its default.
class SectionKey {
public:
    SectionKey(const std::string& keyName, std::string_view section)
        : m_Key(HKEY_LOCAL_MACHINE), m_Path(SectionPath(keyName, section))
    {
        m_bOpen = m_Key.CreateKey(m_Path, KEY_ALL_ACCESS);
        if (!m_bOpen)
            m_Key.Close();
    }

    bool Open() const { return m_bOpen; }
    const std::string& Path() const { return m_Path; }
    ktRegistry_Key& Key() { return m_Key; }

    std::string Text(const char* name, std::string_view defaultText) { return m_Key.QueryString(name, defaultText); }
    int Int(const char* name, int defaultNumber)
    {
        return static_cast<int>(m_Key.QueryDWORD(name, static_cast<std::uint32_t>(defaultNumber)));
    }
    bool Flag(const char* name, bool defaultFlag) { return m_Key.QueryDWORD(name, defaultFlag ? 1 : 0) != 0; }

private:
    ktRegistry_Key m_Key;
    std::string m_Path;
    bool m_bOpen = false;
};

// Writes values below one configuration key and remembers the first value
// that could not be written.
class Writer {
public:
    Writer(std::string keyName, Outcome& outcome) : m_KeyName(std::move(keyName)), m_Outcome(outcome) {}

    void Put(std::string_view section, const ktRegistry_Value& value)
    {
        SectionKey key(m_KeyName, section);
        if (!key.Open() || !key.Key().SetValue(value))
            m_Outcome.Fail("could not write " + key.Path() + "\\" + value.m_Name);
    }
    void Text(std::string_view section, std::string name, std::string_view text)
    {
        Put(section, ktRegistry_Value(std::move(name), text));
    }
    void Int(std::string_view section, std::string name, int number)
    {
        Put(section, ktRegistry_Value(std::move(name), static_cast<std::uint32_t>(number)));
    }
    void Flag(std::string_view section, std::string name, bool flag) { Int(section, std::move(name), flag ? 1 : 0); }

private:
    std::string m_KeyName;
    Outcome& m_Outcome;
};

// Reads values below one configuration key with the reading functions, which
// create nothing and give the default for a missing key or value.
class Reader {
public:
    explicit Reader(std::string keyName) : m_KeyName(std::move(keyName)) {}

    std::string Text(std::string_view section, std::string_view name, std::string_view defaultText) const
    {
        return GetRegString(m_KeyName, section, name, defaultText);
    }
    int Int(std::string_view section, std::string_view name, int defaultNumber) const
    {
        return static_cast<int>(GetRegDWORD(m_KeyName, section, name, static_cast<std::uint32_t>(defaultNumber)));
    }
    bool Flag(std::string_view section, std::string_view name, bool defaultFlag) const
    {
        return GetRegBool(m_KeyName, section, name, defaultFlag);
    }

private:
    std::string m_KeyName;
};

const std::string& PasswordKey()
{
    return GetScramblerSettings().m_PasswordKey;
}

POP3_IMAP_Properties LoadAccount(SectionKey& key, Outcome& outcome)
{
    POP3_IMAP_Properties account;
    account.Distribute = key.Int("Distribute", 0);
    account.Forward_all_to = key.Text("Forward_all_to", "");
    account.Leave_Mail_on_Host = key.Int("Leave_Mail_on_Host", 0);
    account.Leave_Mail_on_Host_days = key.Int("Leave_Mail_on_Host_days", 0);
    account.Server = key.Text("Server", "");
    account.Port = key.Int("Port", 110);
    account.Username = key.Text("Username", "");
    account.Password = key.Text("Password", "");
    const int scrambled = key.Int("PW_is_encrypted", kPasswordPlain);
    try {
        if (scrambled == kPasswordScrambled1)
            account.Password = DecryptString(account.Password, PasswordKey());
        else if (scrambled == kPasswordScrambled2)
            account.Password = DecryptString2(account.Password, PasswordKey());
    } catch (const ktException& e) {
        // The password stays as stored; the caller learns why.
        outcome.Fail("password of " + key.Path() + " not readable: " + e.GetText());
    }
    account.Timeout = key.Int("Timeout", 180);
    account.Reroute_unknown = key.Flag("Reroute_unknown", false);
    account.Reroute_unknown_to = key.Text("Reroute_unknown_to", "");
    account.SSL = key.Flag("SSL", false);
    account.IMAP_not_POP = key.Flag("IMAP_not_POP", false);
    account.Displayname = key.Text("Displayname", account.Username + "/" + account.Server);
    account.Schedule_delay = key.Int("Schedule_delay", 1);
    const bool provider = account.Server.find(kProviderDomainFragment) != std::string::npos;
    account.SSL_connect_flags_default = key.Int("SSL_connect_flags_default", provider ? 1 : 0);
    return account;
}

void SaveAccount(SectionKey& key, const POP3_IMAP_Properties& account, Outcome& outcome)
{
    const auto put = [&](const ktRegistry_Value& value) {
        if (!key.Key().SetValue(value))
            outcome.Fail("could not write " + key.Path() + "\\" + value.m_Name);
    };
    const auto text = [&](const char* name, const std::string& value) { put(ktRegistry_Value(name, value)); };
    const auto number = [&](const char* name, int value) {
        put(ktRegistry_Value(name, static_cast<std::uint32_t>(value)));
    };
    number("Distribute", account.Distribute);
    text("Forward_all_to", account.Forward_all_to);
    number("Leave_Mail_on_Host", account.Leave_Mail_on_Host);
    number("Leave_Mail_on_Host_days", account.Leave_Mail_on_Host_days);
    text("Server", account.Server);
    number("Port", account.Port);
    text("Username", account.Username);
    // Scrambled only when the scrambler gives the password back unchanged.
    const std::string scrambled = EncryptString2(account.Password, PasswordKey());
    if (DecryptString2(scrambled, PasswordKey()) == account.Password) {
        number("PW_is_encrypted", kPasswordScrambled2);
        text("Password", scrambled);
    } else {
        number("PW_is_encrypted", kPasswordPlain);
        text("Password", account.Password);
    }
    number("Timeout", account.Timeout);
    number("Reroute_unknown", account.Reroute_unknown ? 1 : 0);
    text("Reroute_unknown_to", account.Reroute_unknown_to);
    number("SSL", account.SSL ? 1 : 0);
    number("IMAP_not_POP", account.IMAP_not_POP ? 1 : 0);
    text("Displayname", account.Displayname);
    number("Schedule_delay", account.Schedule_delay);
    number("SSL_connect_flags_default", account.SSL_connect_flags_default);
}

// Fills `lists` from Whitelist or Blacklist, converting the older layout.
void LoadWordLists(const std::string& keyName, const char* section, bool trimOlderEntries, sWordLists& lists,
                   const Zelmor_Configuration::WarningSink& warn)
{
    lists.Clear();
    SectionKey key(keyName, section);
    if (key.Flag("newFormat", false)) {
        for (const WordList& wordList : kWordLists) {
            const std::string subkey = std::string(section) + "\\" + wordList.name;
            SectionKey sub(keyName, subkey);
            const int count = BoundedCount(keyName, subkey, "nEntries", sub.Int("nEntries", 0), kWordListLimit.max, 1,
                                           ItemKind::Values, warn);
            for (int k = 1; k <= count; ++k) {
                std::string word = std::string(TrimWhiteSpace(sub.Text(Number(k).c_str(), "")));
                if (!word.empty())
                    (lists.*wordList.list).push_back(std::move(word));
            }
        }
        return;
    }
    const int count =
        BoundedCount(keyName, section, "nIFs", key.Int("nIFs", 0), kWordListLimit.max, 1, ItemKind::Subkeys, warn);
    for (int k = 1; k <= count; ++k) {
        SectionKey sub(keyName, std::string(section) + "\\" + Number(k));
        const int type = sub.Int("IFtype", 0);
        std::string word = sub.Text("IF_Parameter", "unknown");
        if (trimOlderEntries) {
            word = std::string(TrimWhiteSpace(word));
            if (word.empty())
                continue;
        }
        if (type >= 0 && type < static_cast<int>(std::size(kOlderLayoutLists)))
            (lists.*kOlderLayoutLists[type]).push_back(std::move(word));
    }
}

void SaveWordLists(const std::string& keyName, const char* section, const sWordLists& lists, Outcome& outcome)
{
    Writer writer(keyName, outcome);
    for (const WordList& wordList : kWordLists) {
        const std::string subkey = std::string(section) + "\\" + wordList.name;
        const auto& words = lists.*wordList.list;
        for (std::size_t k = 0; k < words.size(); ++k)
            writer.Text(subkey, Number(static_cast<int>(k + 1)), words[k]);
        writer.Int(subkey, "nEntries", static_cast<int>(words.size()));
    }
    writer.Flag(section, "newFormat", true);
}

// A transaction of the machine's store, or the reason why there is none.
struct StoreTransaction {
    explicit StoreTransaction(platform::TransactionMode mode)
    {
        auto store = platform::Registry::Machine();
        if (!store) {
            status = store.error();
            return;
        }
        auto begun = (*store)->Begin(mode);
        if (!begun) {
            status = begun.error();
            return;
        }
        transaction.emplace(std::move(*begun));
    }

    // Commits when everything so far went well, otherwise rolls back.
    platform::RegistryStatus Finish(const Outcome& outcome)
    {
        if (!transaction)
            return status;
        if (!outcome.Ok()) {
            // A write that failed because another process held the store
            // is reported as such, so the caller may try again as a writer.
            const platform::RegistryStatus failure = transaction->Failure();
            transaction->Rollback();
            return failure.Temporary() ? failure : outcome.Status();
        }
        return transaction->Commit();
    }

    std::optional<platform::RegistryTransaction> transaction;
    platform::RegistryStatus status;
};

} // namespace

platform::RegistryStatus Zelmor_Configuration::LoadFromRegistry(const std::string& keyName)
{
    // A snapshot: the load waits for no writer; what it has to write (keys and
    // first-start values that are missing) fails at once while another process
    // holds the store, and the result says so.
    StoreTransaction store(platform::TransactionMode::Snapshot);
    Outcome outcome;
    outcome.Take(store.status);
    Writer writer(keyName, outcome);
    const Reader reader(keyName);

    // 1. Company server and accepted domains.
    {
        SectionKey smtp(keyName, "SMTP");
        Server = smtp.Text("Server", "");
        Port = smtp.Int("Port", 25);
        Timeout = smtp.Int("Timeout", 300);
        Postmaster = smtp.Text("Postmaster", "");
        SectionKey domains(keyName, "SMTP\\Domains");
        Domains.clear();
        const int count = BoundedCount(keyName, "SMTP\\Domains", "nDomains", domains.Int("nDomains", 0),
                                       kDomainsLimit.max, 1, ItemKind::Values, m_WarningSink);
        for (int k = 1; k <= count; ++k)
            Domains.push_back(ToLowerAscii(domains.Text(Number(k).c_str(), "")));
    }

    // 2. Accounts.
    {
        ClearAccounts();
        SectionKey pop3(keyName, "POP3");
        const int count = BoundedCount(keyName, "POP3", "nPOP3", pop3.Int("nPOP3", 0), kAccountsLimit.max, 1,
                                       ItemKind::Subkeys, m_WarningSink);
        maxnrinonepass = pop3.Int("maxnrinonepass", 200);
        for (int k = 1; k <= count; ++k) {
            SectionKey accountKey(keyName, "POP3\\" + Number(k));
            Accounts.push_back(LoadAccount(accountKey, outcome));
        }
    }

    // 3. Schedule.
    {
        SectionKey schedule(keyName, "Schedule");
        Schedule_Mode = schedule.Int("Schedule_Mode", 0);
        Schedule_Waittime = schedule.Int("Schedule_Waittime", 30);
        ClearSchedule();
        const int count = BoundedCount(keyName, "Schedule", "nSchedule", schedule.Int("nSchedule", 0),
                                       kScheduleTimesLimit.max, 1, ItemKind::Subkeys, m_WarningSink);
        for (int k = 1; k <= count; ++k) {
            SectionKey entryKey(keyName, "Schedule\\" + Number(k));
            Scheduletime entry;
            entry.Weekday = entryKey.Int("Weekday", 0);
            entry.Hour = entryKey.Int("Hour", 0);
            entry.Minute = entryKey.Int("Minute", 0);
            ScheduleTimes.push_back(entry);
        }
    }

    // 4. Dial-up connection and log size.
    {
        SectionKey connection(keyName, "Connection");
        Use_Dialup = connection.Flag("Use_Dialup", false);
        DU_Connection = connection.Text("DU_Connection", "");
        DU_Password = connection.Text("DU_Password", "");
        DU_Username = connection.Text("DU_Username", "");
        DU_no_disconnect = connection.Flag("DU_no_disconnect", false);
        DU_triger_when_active = connection.Flag("DU_triger_when_active", false);
        DU_triger_when_any_active = connection.Flag("DU_triger_when_any_active", false);
        DU_min_triger_when_active = connection.Int("DU_min_triger_when_active", 1);
        if (DU_min_triger_when_active == 0)
            DU_min_triger_when_active = 1;
        SectionKey general(keyName, "General");
        Max_Logfile_Length = general.Int("Max_Logfile_Length", 2000);
    }

    // 5. Rules.
    {
        ClearRules();
        SectionKey rules(keyName, "Rules");
        const int count = BoundedCount(keyName, "Rules", "nRules", rules.Int("nRules", 0), kRulesLimit.max, 1,
                                       ItemKind::Subkeys, m_WarningSink);
        for (int k = 1; k <= count; ++k) {
            SectionKey ruleKey(keyName, "Rules\\" + Number(k));
            Rules.push_back(DisRule::LoadFromRegistry(ruleKey.Key()));
        }
    }

    // 6. Word lists; the older layout is converted in memory only.
    LoadWordLists(keyName, "Whitelist", false, Whitelist, m_WarningSink);
    LoadWordLists(keyName, "Blacklist", true, Blacklist, m_WarningSink);

    // 7. The values read with the reading functions.
    Enable_Receivedfor = reader.Flag("POP3", "Enable_Receivedfor", true);
    Check_DELIVERED_TO = reader.Flag("POP3", "Check_DELIVERED_TO", false);
    for (std::size_t i = 0; i < kHeaderSwitches; ++i)
        Enable_Header[i] =
            reader.Flag("POP3", "Enable_Header" + Number(static_cast<int>(i) + kFirstHeaderSwitch), true);

    Enable_Antivirus = reader.Int("Antivirus", "Enable_Antivirus", 0);
    Scanner_EXE = reader.Text("Antivirus", "Scanner_EXE", "");
    AV_Deliver_or_Divert = reader.Int("Antivirus", "AV_Deliver_or_Divert", 1);
    AV_Update = reader.Int("Antivirus", "AV_Update", 0);
    Virus_Operator = reader.Text("Antivirus", "Virus_Operator", Postmaster);
    Last_Update = reader.Int("Antivirus", "Last_Update", 0); // widened with its sign

    Out_SMTP_enable = reader.Flag("Send", "Out_SMTP_enable", false);
    Out_SMTP_Server = reader.Text("Send", "Out_SMTP_Server", "");
    Out_SMTP_Port = reader.Int("Send", "Out_SMTP_Port", 8025);
    Out_SMTP_needs_Auth = reader.Flag("Send", "Out_SMTP_needs_Auth", false);
    Out_SMTP_Username = reader.Text("Send", "Out_SMTP_Username", "");
    Out_SMTP_Password = reader.Text("Send", "Out_SMTP_Password", "");
    Out_SMTP_POP_first = reader.Flag("Send", "Out_SMTP_POP_first", false);
    Out_SMTP_wait_until_POP = reader.Flag("Send", "Out_SMTP_wait_until_POP", true);
    In_SMTP_Port = reader.Int("Send", "In_SMTP_Port", 1025);

    Enable_Antispam = reader.Flag("Spam", "Enable_Antispam", true);
    Antispam_Mode = reader.Int("Spam", "Antispam_Mode", 1);
    Spam_Operator = reader.Text("Spam", "Spam_Operator", Postmaster);
    {
        ClearSpamservers();
        const int count = BoundedCount(keyName, "Spam", "nServers", reader.Int("Spam", "nServers", 0),
                                       kSpamserversLimit.max, 0, ItemKind::Values, m_WarningSink);
        for (int i = 0; i < count; ++i) {
            std::string zone = reader.Text("Spam", Number(i), "error");
            if (zone != kRetiredZoneName)
                Spamservers.push_back({std::move(zone)});
        }
    }

    UseHTTPProxy = reader.Flag("Connection", "UseHTTPProxy", false);
    HTTPProxy = reader.Text("Connection", "HTTPProxy", "");
    HTTPProxyPort = reader.Int("Connection", "HTTPProxyPort", 8080);
    HTTPProxyuser = reader.Text("Connection", "HTTPProxyuser", "");
    HTTPProxypassword = reader.Text("Connection", "HTTPProxypassword", "");
    UseFTPProxy = reader.Flag("Connection", "UseFTPProxy", false);
    FTPProxy = reader.Text("Connection", "FTPProxy", "");
    FTPProxyPort = reader.Int("Connection", "FTPProxyPort", 8080);

    Enable_Eventlog = reader.Flag("Advanced", "Enable_Eventlog", true);
    Enable_Filter_Recipient_Start = reader.Flag("Advanced", "Enable_Filter_Recipient_Start", false);
    Filter_Recipient_Start = reader.Text("Advanced", "Filter_Recipient_Start", "");
    Enable_Filter_Recipient_End = reader.Flag("Advanced", "Enable_Filter_Recipient_End", false);
    Filter_Recipient_End = reader.Text("Advanced", "Filter_Recipient_End", "");
    External_source_IP = reader.Text("Advanced", "External_source_IP", "Default");
    if (External_source_IP.empty())
        External_source_IP = "Default";
    Internal_source_IP = reader.Text("Advanced", "Internal_source_IP", "Default");
    if (Internal_source_IP.empty())
        Internal_source_IP = "Default";
    inform_postmaster_nosender = reader.Flag("Advanced", "inform_postmaster_nosender", false);
    inform_postmaster_badmail = reader.Flag("Advanced", "inform_postmaster_badmail", false);

    {
        ClearExchangedDomains();
        const int count =
            BoundedCount(keyName, "Exchanged_DomainsOld", "nDomains", reader.Int("Exchanged_Domains", "nDomains", 0),
                         kExchangedDomainsLimit.max, 0, ItemKind::Values, m_WarningSink);
        for (int i = 0; i < count; ++i)
            Exchanged_Domains.push_back({reader.Text("Exchanged_DomainsOld", Number(i), "error"),
                                         reader.Text("Exchanged_DomainsNew", Number(i), "error")});
    }

    Logfileoption = reader.Int("General", "Logfileoption", 0);
    Current_Logfile_Date = reader.Text("General", "Current_Logfile_Date", "old");
    RemoveReadReceiptRequests = reader.Flag("Advanced", "RemoveReadReceiptRequests", false);
    remove_sensitivity = reader.Flag("Advanced", "remove_sensitivity", false);
    React_on_Exchange_Err1 = reader.Int("SMTP", "React_on_Exchange_Err1", 3);
    React_on_Exchange_Err2 = reader.Int("SMTP", "React_on_Exchange_Err2", 2);
    React_on_Exchange_Err3 = reader.Int("SMTP", "React_on_Exchange_Err3", 0);
    RefusedCyclesToBadmail = reader.Int("SMTP", "RefusedCyclesToBadmail", 3);

    // First start of this key: offer the default zones and whitelist senders once.
    const bool zonesOffered = reader.Flag("Spam", "Default_Spamservers_already_set", false);
    if (Spamservers.empty() && !zonesOffered) {
        int i = 0;
        for (std::string_view zone : kDefaultZoneNames) {
            Spamservers.push_back({std::string(zone)});
            writer.Text("Spam", Number(i++), zone);
        }
        writer.Int("Spam", "nServers", i);
        for (std::string_view sender : kDefaultWhitelistSenders)
            Whitelist.Sender.emplace_back(sender);
    }
    if (!zonesOffered)
        writer.Flag("Spam", "Default_Spamservers_already_set", true);

    SpamSubjectTag = reader.Text("Spam", "SpamSubjectTag", "[SPAM]");
    RerouteSubjectTag = reader.Text("SMTP", "RerouteSubjectTag", "");
    AutoExternalAddress.clear();
    AutoInternalAddress.clear();
    ListLocalAddresses();

    ArchiveMode = reader.Int("Archive", "ArchiveMode", 0);
    ArchiveFolder = reader.Text("Archive", "ArchiveFolder", ProgramFolder + "Archive");
    ArchiveDontArchiveSpam = reader.Flag("Archive", "ArchiveDontArchiveSpam", true);
    ReplaceInvalidchars = reader.Flag("Advanced", "ReplaceInvalidchars", false);
    unknown_user_string = reader.Text("Advanced", "unknown_user_string", kDefaultUnknownUser);

    enable = reader.Flag("VESTRAL", "enable", false);
    notification_email = reader.Text("VESTRAL", "notification_email", "");
    prefix_case_1 = reader.Text("VESTRAL", "prefix_case_1", "");
    prefix_case_2 = reader.Text("VESTRAL", "prefix_case_2", "");
    prefix_case_3 = reader.Text("VESTRAL", "prefix_case_3", "");
    RulesFileErrorNotified = false;
    enable_Export = reader.Flag("VESTRAL", "enable_Export", false);
    if (notification_email.empty() && FileExists(ProgramFolder + kRulesFileName) && !enable) {
        enable = true;
        writer.Flag("VESTRAL", "enable", true);
    }
    KelsworthDataFilePresent = FileExists(ProgramFolder + kKelsworthFileName);
    CheckMailboxExist = reader.Flag("Kelsworth", "CheckMailboxExist", true);
    HELO_Domain = reader.Text("Advanced", "HELO_Domain", kDefaultHeloDomain);
    JustIgnoreIfMailboxDoesntExist = reader.Flag("Advanced", "JustIgnoreIfMailboxDoesntExist", false);

    // The settings are loaded even when the writes above could not land.
    if (store.transaction) {
        platform::RegistryStatus committed = store.transaction->Commit();
        outcome.Take(std::move(committed));
    }
    return outcome.Status();
}

platform::RegistryStatus Zelmor_Configuration::SaveToRegistry(const std::string& keyName)
{
    StoreTransaction store(platform::TransactionMode::Write);
    if (!store.transaction)
        return store.status;
    Outcome outcome;
    Writer writer(keyName, outcome);
    try {
        PasswordKey();
    } catch (const ktException& e) {
        // Without the key the account passwords could only be stored in clear.
        outcome.Fail("password key not available: " + e.GetText());
        return store.Finish(outcome);
    }

    // The sections reached through created keys.
    writer.Text("SMTP", "Server", Server);
    writer.Int("SMTP", "Port", Port);
    writer.Int("SMTP", "Timeout", Timeout);
    writer.Text("SMTP", "Postmaster", Postmaster);
    for (std::size_t k = 0; k < Domains.size(); ++k)
        writer.Text("SMTP\\Domains", Number(static_cast<int>(k + 1)), Domains[k]);
    writer.Int("SMTP\\Domains", "nDomains", static_cast<int>(Domains.size()));

    for (std::size_t k = 0; k < Accounts.size(); ++k) {
        SectionKey accountKey(keyName, "POP3\\" + Number(static_cast<int>(k + 1)));
        if (!accountKey.Open()) {
            outcome.Fail("could not create " + accountKey.Path());
            continue;
        }
        SaveAccount(accountKey, Accounts[k], outcome);
    }
    writer.Int("POP3", "nPOP3", static_cast<int>(Accounts.size()));
    writer.Int("POP3", "maxnrinonepass", maxnrinonepass);

    writer.Int("Schedule", "Schedule_Mode", Schedule_Mode);
    writer.Int("Schedule", "Schedule_Waittime", Schedule_Waittime);
    for (std::size_t k = 0; k < ScheduleTimes.size(); ++k) {
        const std::string section = "Schedule\\" + Number(static_cast<int>(k + 1));
        writer.Int(section, "Weekday", ScheduleTimes[k].Weekday);
        writer.Int(section, "Hour", ScheduleTimes[k].Hour);
        writer.Int(section, "Minute", ScheduleTimes[k].Minute);
    }
    writer.Int("Schedule", "nSchedule", static_cast<int>(ScheduleTimes.size()));

    writer.Flag("Connection", "Use_Dialup", Use_Dialup);
    writer.Text("Connection", "DU_Connection", DU_Connection);
    writer.Text("Connection", "DU_Password", DU_Password);
    writer.Text("Connection", "DU_Username", DU_Username);
    writer.Flag("Connection", "DU_no_disconnect", DU_no_disconnect);
    writer.Flag("Connection", "DU_triger_when_active", DU_triger_when_active);
    writer.Flag("Connection", "DU_triger_when_any_active", DU_triger_when_any_active);
    writer.Int("Connection", "DU_min_triger_when_active", DU_min_triger_when_active);
    writer.Int("General", "Max_Logfile_Length", Max_Logfile_Length);

    for (std::size_t k = 0; k < Rules.size(); ++k) {
        SectionKey ruleKey(keyName, "Rules\\" + Number(static_cast<int>(k + 1)));
        if (!ruleKey.Open() || !Rules[k].SaveToRegistry(ruleKey.Key()))
            outcome.Fail("could not write the rule " + ruleKey.Path());
    }
    writer.Int("Rules", "nRules", static_cast<int>(Rules.size()));

    SaveWordLists(keyName, "Whitelist", Whitelist, outcome);
    SaveWordLists(keyName, "Blacklist", Blacklist, outcome);

    // The others, in the order of the load.
    writer.Flag("POP3", "Enable_Receivedfor", Enable_Receivedfor);
    writer.Flag("POP3", "Check_DELIVERED_TO", Check_DELIVERED_TO);
    for (std::size_t i = 0; i < kHeaderSwitches; ++i)
        writer.Flag("POP3", "Enable_Header" + Number(static_cast<int>(i) + kFirstHeaderSwitch), Enable_Header[i]);

    writer.Int("Antivirus", "Enable_Antivirus", Enable_Antivirus);
    writer.Text("Antivirus", "Scanner_EXE", Scanner_EXE);
    writer.Int("Antivirus", "AV_Deliver_or_Divert", AV_Deliver_or_Divert);
    writer.Int("Antivirus", "AV_Update", AV_Update);
    writer.Text("Antivirus", "Virus_Operator", Virus_Operator);
    writer.Int("Antivirus", "Last_Update", static_cast<int>(static_cast<std::uint32_t>(Last_Update)));
    writer.Int("Antivirus", "AV_Warn_Sender", 0);

    writer.Flag("Send", "Out_SMTP_enable", Out_SMTP_enable);
    writer.Text("Send", "Out_SMTP_Server", Out_SMTP_Server);
    writer.Int("Send", "Out_SMTP_Port", Out_SMTP_Port);
    writer.Flag("Send", "Out_SMTP_needs_Auth", Out_SMTP_needs_Auth);
    writer.Text("Send", "Out_SMTP_Username", Out_SMTP_Username);
    writer.Text("Send", "Out_SMTP_Password", Out_SMTP_Password);
    writer.Flag("Send", "Out_SMTP_POP_first", Out_SMTP_POP_first);
    writer.Flag("Send", "Out_SMTP_wait_until_POP", Out_SMTP_wait_until_POP);
    writer.Int("Send", "In_SMTP_Port", In_SMTP_Port);

    writer.Flag("Spam", "Enable_Antispam", Enable_Antispam);
    writer.Int("Spam", "Antispam_Mode", Antispam_Mode);
    writer.Text("Spam", "Spam_Operator", Spam_Operator);
    writer.Int("Spam", "nServers", static_cast<int>(Spamservers.size()));
    for (std::size_t i = 0; i < Spamservers.size(); ++i)
        writer.Text("Spam", Number(static_cast<int>(i)), Spamservers[i].ZoneName);
    writer.Int("Spam", "Spam_ReplySender", 0);

    writer.Flag("Connection", "UseHTTPProxy", UseHTTPProxy);
    writer.Text("Connection", "HTTPProxy", HTTPProxy);
    writer.Int("Connection", "HTTPProxyPort", HTTPProxyPort);
    writer.Text("Connection", "HTTPProxyuser", HTTPProxyuser);
    writer.Text("Connection", "HTTPProxypassword", HTTPProxypassword);
    writer.Flag("Connection", "UseFTPProxy", UseFTPProxy);
    writer.Text("Connection", "FTPProxy", FTPProxy);
    writer.Int("Connection", "FTPProxyPort", FTPProxyPort);

    writer.Flag("Advanced", "Enable_Eventlog", Enable_Eventlog);
    writer.Flag("Advanced", "Enable_Filter_Recipient_Start", Enable_Filter_Recipient_Start);
    writer.Text("Advanced", "Filter_Recipient_Start", Filter_Recipient_Start);
    writer.Flag("Advanced", "Enable_Filter_Recipient_End", Enable_Filter_Recipient_End);
    writer.Text("Advanced", "Filter_Recipient_End", Filter_Recipient_End);
    writer.Text("Advanced", "External_source_IP", External_source_IP);
    writer.Text("Advanced", "Internal_source_IP", Internal_source_IP);
    writer.Flag("Advanced", "inform_postmaster_nosender", inform_postmaster_nosender);
    writer.Flag("Advanced", "inform_postmaster_badmail", inform_postmaster_badmail);

    writer.Int("Exchanged_Domains", "nDomains", static_cast<int>(Exchanged_Domains.size()));
    for (std::size_t i = 0; i < Exchanged_Domains.size(); ++i) {
        writer.Text("Exchanged_DomainsOld", Number(static_cast<int>(i)), Exchanged_Domains[i].OldDomain);
        writer.Text("Exchanged_DomainsNew", Number(static_cast<int>(i)), Exchanged_Domains[i].NewDomain);
    }

    writer.Int("General", "Logfileoption", Logfileoption);
    writer.Text("General", "Current_Logfile_Date", Current_Logfile_Date);
    writer.Flag("Advanced", "RemoveReadReceiptRequests", RemoveReadReceiptRequests);
    writer.Flag("Advanced", "remove_sensitivity", remove_sensitivity);
    writer.Int("SMTP", "React_on_Exchange_Err1", React_on_Exchange_Err1);
    writer.Int("SMTP", "React_on_Exchange_Err2", React_on_Exchange_Err2);
    writer.Int("SMTP", "React_on_Exchange_Err3", React_on_Exchange_Err3);
    writer.Int("SMTP", "RefusedCyclesToBadmail", RefusedCyclesToBadmail);
    writer.Text("Spam", "SpamSubjectTag", SpamSubjectTag);
    writer.Text("SMTP", "RerouteSubjectTag", RerouteSubjectTag);
    writer.Int("Archive", "ArchiveMode", ArchiveMode);
    writer.Text("Archive", "ArchiveFolder", ArchiveFolder);
    writer.Flag("Archive", "ArchiveDontArchiveSpam", ArchiveDontArchiveSpam);
    writer.Flag("Advanced", "ReplaceInvalidchars", ReplaceInvalidchars);
    writer.Text("Advanced", "unknown_user_string", unknown_user_string);
    writer.Text("VESTRAL", "notification_email", notification_email);
    writer.Text("VESTRAL", "prefix_case_1", prefix_case_1);
    writer.Text("VESTRAL", "prefix_case_2", prefix_case_2);
    writer.Text("VESTRAL", "prefix_case_3", prefix_case_3);
    writer.Flag("VESTRAL", "enable_Export", enable_Export);
    writer.Flag("Kelsworth", "CheckMailboxExist", CheckMailboxExist);
    writer.Text("Advanced", "HELO_Domain", HELO_Domain);
    writer.Flag("Advanced", "JustIgnoreIfMailboxDoesntExist", JustIgnoreIfMailboxDoesntExist);
    writer.Int("General", "FormatVersion", static_cast<int>(kConfigurationFormatVersion));
    writer.Flag("General", "Registry_Updated", true);
    return store.Finish(outcome);
}

platform::RegistryStatus Zelmor_Configuration::LoadConfiguration()
{
    // Most loads write nothing and need no write lock. A load that has to
    // write while another process writes (or wrote since its snapshot began)
    // starts again as a writer, which waits its turn for the store.
    platform::RegistryStatus status = LoadConfiguration(platform::TransactionMode::Snapshot);
    if (status.Temporary())
        status = LoadConfiguration(platform::TransactionMode::Write);
    return status;
}

platform::RegistryStatus Zelmor_Configuration::LoadConfiguration(platform::TransactionMode mode)
{
    // One transaction of the store, read into a copy: a load that cannot
    // finish (the store cannot be read, or what it must write cannot land)
    // changes neither the settings nor the store, and leaves "Updated" for
    // the next try.
    StoreTransaction store(mode);
    if (!store.transaction)
        return store.status;
    Zelmor_Configuration loaded(*this);
    Outcome outcome;
    const Reader current(kConfigurationKey);
    const Reader older(kOlderEditionKey);

    if (current.Int("General", "FormatVersion", 0) != 0) {
        outcome.Take(loaded.LoadFromRegistry(kConfigurationKey));
    } else {
        // The older layout, or no configuration at all: keep copies of both
        // keys, take the one that holds more, and save it in the new layout.
        outcome.Take(loaded.LoadFromRegistry(kOlderEditionKey));
        outcome.Take(loaded.SaveToRegistry(kOlderEditionBackupKey));
        outcome.Take(loaded.LoadFromRegistry(kConfigurationKey));
        outcome.Take(loaded.SaveToRegistry(kConfigurationBackupKey));
        const auto currentAccounts = static_cast<std::uint32_t>(current.Int("POP3", "nPOP3", 0));
        const auto olderAccounts = static_cast<std::uint32_t>(older.Int("POP3", "nPOP3", 0));
        const auto currentWords = static_cast<std::uint32_t>(current.Int("Blacklist", "nIFs", 0));
        const auto olderWords = static_cast<std::uint32_t>(older.Int("Blacklist", "nIFs", 0));
        const bool takeOlder =
            olderAccounts > currentAccounts || (olderAccounts == currentAccounts && olderWords > currentWords);
        outcome.Take(loaded.LoadFromRegistry(takeOlder ? kOlderEditionKey : kConfigurationKey));
        outcome.Take(loaded.SaveConfiguration());
    }
    // Written only when it is not 0 already, so a plain load needs no write lock.
    if (current.Int("General", "Updated", -1) != 0)
        Writer(kConfigurationKey, outcome).Flag("General", "Updated", false);

    if (platform::RegistryStatus status = store.Finish(outcome); !status)
        return status;
    *this = std::move(loaded);

    DialupEntries.clear();
    if (!platform::DialupLayerInstalled()) {
        if (Enable_Eventlog && m_WarningSink)
            m_WarningSink(FormatResourceString(kDialupMissingText));
    } else {
        platform::ListDialupEntries(DialupEntries);
    }
    return {};
}

platform::RegistryStatus Zelmor_Configuration::ReadConfiguration()
{
    // The load runs inside a transaction of ours that is rolled back; it is a
    // writer's transaction, so the load's own writes never meet another
    // process's lock half-way.
    StoreTransaction store(platform::TransactionMode::Write);
    if (!store.transaction)
        return store.status;
    platform::RegistryStatus status = LoadConfiguration();
    if (platform::RegistryStatus undone = store.transaction->Rollback(); status && !undone)
        status = undone;
    return status;
}

platform::RegistryStatus Zelmor_Configuration::SaveConfiguration(bool requestReload)
{
    if (!requestReload)
        return SaveToRegistry(kConfigurationKey);
    StoreTransaction store(platform::TransactionMode::Write);
    if (!store.transaction)
        return store.status;
    Outcome outcome;
    outcome.Take(SaveToRegistry(kConfigurationKey));
    if (outcome.Ok())
        Writer(kConfigurationKey, outcome).Flag("General", "Updated", true);
    return store.Finish(outcome);
}
