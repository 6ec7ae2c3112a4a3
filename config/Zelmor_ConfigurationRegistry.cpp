// Storage of the settings object in the registry store, the migration of the
// older layout and the dial-up entries that every configuration load lists.
//
// Hostile input: the store holds what the configuration exchange saved; every
// value read falls back on its default when it is missing or of another type,
// and every list count is held to a named limit (see BoundedCount).
//
// The scalar settings are read and written row by row from the settings
// table (SettingsTable.h); the lists keep their own code below.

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
#include "config/SettingsCheck.h"
#include "config/SettingsSnapshot.h"
#include "config/SettingsTable.h"
#include "platform/dialup/Dialup.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <random>

namespace {

constexpr std::string_view kSoftware = "SOFTWARE";

// The files in the service's program folder that switch on the customer pages
// (with kRulesFileName).
constexpr const char* kKelsworthFileName = "kelsworth.dat";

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
    // The type of the stored value; REG_NONE when there is none.
    std::uint32_t Type(std::string_view section, std::string_view name) const
    {
        ktRegistry_Key key(HKEY_LOCAL_MACHINE);
        if (!key.OpenKey("SOFTWARE\\" + m_KeyName + "\\" + std::string(section), KEY_READ))
            return REG_NONE;
        const std::unique_ptr<ktRegistry_Value> value = key.QueryValue(name);
        return value ? value->m_nType : REG_NONE;
    }
    const std::string& KeyName() const { return m_KeyName; }

private:
    std::string m_KeyName;
};

const std::string& PasswordKey()
{
    return GetScramblerSettings().m_PasswordKey;
}

// True when the store holds a value for `row` of the other kind (a text where
// a number or flag belongs, or the reverse); it is reported through `warn`.
bool StoredOfTheWrongKind(const Reader& reader, const SettingRow& row, const Zelmor_Configuration::WarningSink& warn)
{
    const std::uint32_t type = reader.Type(row.section, row.name);
    const bool text = row.Kind() == SettingKind::Text;
    if (type == REG_NONE || type == (text ? REG_SZ : REG_DWORD))
        return false;
    if (warn)
        warn(FormatResourceString(TextId::StoredValueOfTheWrongKind,
                                  (reader.KeyName() + "\\" + std::string(row.section)).c_str(),
                                  std::string(row.name).c_str(), text ? "number" : "text", text ? "text" : "number"));
    return true;
}

// Reads the value of one row into its member, or gives it its default (also
// for a stored value of the wrong kind, reported through `warn`).
void LoadSetting(const Reader& reader, const SettingRow& row, Zelmor_Configuration& c,
                 const Zelmor_Configuration::WarningSink& warn)
{
    const bool damaged = StoredOfTheWrongKind(reader, row, warn);
    const bool emptyIsDefault = row.fallback.rule == SettingDefault::Rule::AlsoForEmpty;
    const std::string defaultText = row.Kind() == SettingKind::Text ? DefaultTextOf(row.fallback, c) : std::string();
    VisitSetting(row, c, [&](auto& member) {
        using Member = std::remove_reference_t<decltype(member)>;
        if constexpr (std::is_same_v<Member, std::string>) {
            member = damaged ? defaultText : reader.Text(row.section, row.name, defaultText);
            if (emptyIsDefault && member.empty())
                member = defaultText;
        } else if constexpr (std::is_same_v<Member, bool>) {
            const bool fallback = row.fallback.number != 0;
            member = damaged ? fallback : reader.Flag(row.section, row.name, fallback);
        } else {
            // A time is stored in 32 bits and widened with its sign.
            const auto fallback = static_cast<int>(row.fallback.number);
            member = damaged ? fallback : reader.Int(row.section, row.name, fallback);
            if (emptyIsDefault && member == 0)
                member = static_cast<Member>(row.fallback.number);
        }
    });
}

// Writes the member of one row.
void SaveSetting(Writer& writer, const SettingRow& row, const Zelmor_Configuration& c)
{
    VisitSetting(row, c, [&](const auto& member) {
        using Member = std::remove_cvref_t<decltype(member)>;
        std::string name(row.name);
        if constexpr (std::is_same_v<Member, std::string>)
            writer.Text(row.section, std::move(name), member);
        else if constexpr (std::is_same_v<Member, bool>)
            writer.Flag(row.section, std::move(name), member);
        else // a time keeps its low 32 bits
            writer.Int(row.section, std::move(name), static_cast<int>(static_cast<std::uint32_t>(member)));
    });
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
    account.Identity = key.Text(kItemIdentityValue, "");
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
    text(kItemIdentityValue, account.Identity);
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

void LoadStoredSetting(const std::string& keyName, const SettingMember& member, Zelmor_Configuration& settings)
{
    LoadSetting(Reader(keyName), SettingOf(member), settings, nullptr);
}

platform::RegistryStatus StoreSetting(const SettingMember& member, const Zelmor_Configuration& settings)
{
    StoreTransaction store(platform::TransactionMode::Write);
    if (!store.transaction)
        return store.status;
    Outcome outcome;
    Writer writer(kConfigurationKey, outcome);
    SaveSetting(writer, SettingOf(member), settings);
    return store.Finish(outcome);
}

platform::RegistryStatus Zelmor_Configuration::StoreAccountTlsVariant(const POP3_IMAP_Properties& account)
{
    StoreTransaction store(platform::TransactionMode::Write);
    if (!store.transaction)
        return store.status;
    Outcome outcome;
    const Reader reader(kConfigurationKey);
    const int count = std::clamp(reader.Int("POP3", "nPOP3", 0), 0, kAccountsLimit.max);
    for (int k = 1; k <= count; ++k) {
        const std::string section = "POP3\\" + Number(k);
        const bool same = reader.Text(section, "Server", "") == account.Server &&
                          reader.Int(section, "Port", 110) == account.Port &&
                          reader.Text(section, "Username", "") == account.Username &&
                          reader.Flag(section, "IMAP_not_POP", false) == account.IMAP_not_POP;
        if (same)
            Writer(kConfigurationKey, outcome)
                .Int(section, "SSL_connect_flags_default", account.SSL_connect_flags_default);
    }
    return store.Finish(outcome);
}

namespace {

// Where a load reads its lists: the configuration key, its reader and the
// sink of its warnings.
struct ListSource {
    const std::string& keyName;
    const Reader& reader;
    const Zelmor_Configuration::WarningSink& warn;
};

std::vector<std::string> LoadDomains(const ListSource& from)
{
    SectionKey domains(from.keyName, "SMTP\\Domains");
    std::vector<std::string> loaded;
    const int count = BoundedCount(from.keyName, "SMTP\\Domains", "nDomains", domains.Int("nDomains", 0),
                                   kDomainsLimit.max, 1, ItemKind::Values, from.warn);
    for (int k = 1; k <= count; ++k)
        loaded.push_back(ToLowerAscii(domains.Text(Number(k).c_str(), "")));
    return loaded;
}

// A list kept as numbered sub-keys of `section` ("POP3\\1", "POP3\\2", …),
// counted by its value `countName`; `loadOne` reads one item from its key.
template <class Item, class LoadOne>
std::vector<Item> LoadSubkeyList(const ListSource& from, const std::string& section, const char* countName, int limit,
                                 LoadOne loadOne)
{
    SectionKey list(from.keyName, section);
    std::vector<Item> loaded;
    const int count =
        BoundedCount(from.keyName, section, countName, list.Int(countName, 0), limit, 1, ItemKind::Subkeys, from.warn);
    for (int k = 1; k <= count; ++k) {
        SectionKey itemKey(from.keyName, section + "\\" + Number(k));
        loaded.push_back(loadOne(itemKey));
    }
    return loaded;
}

Scheduletime LoadScheduleTime(SectionKey& key)
{
    Scheduletime entry;
    entry.Weekday = key.Int("Weekday", 0);
    entry.Hour = key.Int("Hour", 0);
    entry.Minute = key.Int("Minute", 0);
    return entry;
}

// The DNS blacklist zones but the retired one.
std::vector<Spamserver_Properties> LoadZones(const ListSource& from)
{
    std::vector<Spamserver_Properties> loaded;
    const int count = BoundedCount(from.keyName, "Spam", "nServers", from.reader.Int("Spam", "nServers", 0),
                                   kSpamserversLimit.max, 0, ItemKind::Values, from.warn);
    for (int i = 0; i < count; ++i) {
        std::string zone = from.reader.Text("Spam", Number(i), "error");
        if (zone != kRetiredZoneName)
            loaded.push_back({std::move(zone)});
    }
    return loaded;
}

std::vector<sExchanged_Domain> LoadExchangedDomains(const ListSource& from)
{
    std::vector<sExchanged_Domain> loaded;
    const int count = BoundedCount(from.keyName, "Exchanged_DomainsOld", "nDomains",
                                   from.reader.Int("Exchanged_Domains", "nDomains", 0), kExchangedDomainsLimit.max, 0,
                                   ItemKind::Values, from.warn);
    loaded.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        loaded.push_back({from.reader.Text("Exchanged_DomainsOld", Number(i), "error"),
                          from.reader.Text("Exchanged_DomainsNew", Number(i), "error")});
    return loaded;
}

// Gives each item of `items`, stored as the numbered sub-keys of `section`,
// that was stored before items had identities the identity of its place
// ("#2"), and stores it: the place it had when identities came, which the
// merge of edits gives such an item too (MergeSettings).
template <class Item> void NameStoredItems(Writer& writer, const std::string& section, std::vector<Item>& items)
{
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (!items[k].Identity.empty())
            continue;
        const std::string number = Number(static_cast<int>(k + 1));
        items[k].Identity = "#" + number;
        std::string itemSection = section;
        itemSection += "\\";
        itemSection += number;
        writer.Text(itemSection, kItemIdentityValue, items[k].Identity);
    }
}

// A new identity for an account or a rule: 64 random bits in hexadecimal,
// so that items added by two editors at the same time never share one.
std::string NewItemIdentity()
{
    std::random_device random;
    const std::uint64_t bits = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    return FormatString("%016llx", static_cast<unsigned long long>(bits));
}

// At the first load of a key: the default zones and whitelist senders, offered once.
void OfferDefaultZonesOnce(const Reader& reader, Writer& writer, Zelmor_Configuration& c)
{
    const bool zonesOffered = reader.Flag("Spam", "Default_Spamservers_already_set", false);
    if (c.Spamservers.empty() && !zonesOffered) {
        int i = 0;
        for (std::string_view zone : kDefaultZoneNames) {
            c.Spamservers.push_back({std::string(zone)});
            writer.Text("Spam", Number(i++), zone);
        }
        writer.Int("Spam", "nServers", i);
        for (std::string_view sender : kDefaultWhitelistSenders)
            c.Whitelist.Sender.emplace_back(sender);
    }
    if (!zonesOffered)
        writer.Flag("Spam", "Default_Spamservers_already_set", true);
}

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

    // The sections that every load creates when they are missing.
    for (const char* section :
         {"SMTP", "SMTP\\Domains", "POP3", "Schedule", "Connection", "General", "Rules", "Whitelist", "Blacklist"})
        SectionKey(keyName, section);

    // The scalar settings, row by row (a row's default may depend on the rows
    // before it: the operators' addresses default to the Postmaster).
    for (const SettingRow& row : kSettingsTable)
        LoadSetting(reader, row, *this, m_WarningSink);

    const ListSource lists{keyName, reader, m_WarningSink};
    Domains = LoadDomains(lists);
    Accounts = LoadSubkeyList<POP3_IMAP_Properties>(lists, "POP3", "nPOP3", kAccountsLimit.max,
                                                    [&outcome](SectionKey& key) { return LoadAccount(key, outcome); });
    ScheduleTimes =
        LoadSubkeyList<Scheduletime>(lists, "Schedule", "nSchedule", kScheduleTimesLimit.max, LoadScheduleTime);
    Rules = LoadSubkeyList<DisRule>(lists, "Rules", "nRules", kRulesLimit.max,
                                    [](SectionKey& key) { return DisRule::LoadFromRegistry(key.Key()); });
    NameStoredItems(writer, "POP3", Accounts);
    NameStoredItems(writer, "Rules", Rules);
    // Word lists; the older layout is converted in memory only.
    LoadWordLists(keyName, "Whitelist", false, Whitelist, m_WarningSink);
    LoadWordLists(keyName, "Blacklist", true, Blacklist, m_WarningSink);
    Spamservers = LoadZones(lists);
    Exchanged_Domains = LoadExchangedDomains(lists);
    OfferDefaultZonesOnce(reader, writer, *this);

    // Members that no value of their own stores.
    AutoExternalAddress.clear();
    AutoInternalAddress.clear();
    ListLocalAddresses();
    RulesFileErrorNotified = false;
    if (notification_email.empty() && FileExists(ProgramFolder() + kRulesFileName) && !enable) {
        enable = true;
        SaveSetting(writer, SettingOf(&Zelmor_Configuration::enable), *this);
    }
    KelsworthDataFilePresent = FileExists(ProgramFolder() + kKelsworthFileName);

    // The settings are loaded even when the writes above could not land.
    if (store.transaction) {
        platform::RegistryStatus committed = store.transaction->Commit();
        outcome.Take(std::move(committed));
    }
    return outcome.Status();
}

void Zelmor_Configuration::NameNewListItems()
{
    for (POP3_IMAP_Properties& account : Accounts)
        if (account.Identity.empty())
            account.Identity = NewItemIdentity();
    for (DisRule& rule : Rules)
        if (rule.Identity.empty())
            rule.Identity = NewItemIdentity();
}

platform::RegistryStatus Zelmor_Configuration::SaveToRegistry(const std::string& keyName)
{
    StoreTransaction store(platform::TransactionMode::Write);
    if (!store.transaction)
        return store.status;
    NameNewListItems();
    Outcome outcome;
    Writer writer(keyName, outcome);
    try {
        PasswordKey();
    } catch (const ktException& e) {
        // Without the key the account passwords could only be stored in clear.
        outcome.Fail("password key not available: " + e.GetText());
        return store.Finish(outcome);
    }

    for (const SettingRow& row : kSettingsTable)
        if (row.storage == SettingStorage::LoadAndSave)
            SaveSetting(writer, row, *this);

    // The lists: a count after its items, except the zones' and the domain
    // replacements', which come first.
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

    for (std::size_t k = 0; k < ScheduleTimes.size(); ++k) {
        const std::string section = "Schedule\\" + Number(static_cast<int>(k + 1));
        writer.Int(section, "Weekday", ScheduleTimes[k].Weekday);
        writer.Int(section, "Hour", ScheduleTimes[k].Hour);
        writer.Int(section, "Minute", ScheduleTimes[k].Minute);
    }
    writer.Int("Schedule", "nSchedule", static_cast<int>(ScheduleTimes.size()));

    for (std::size_t k = 0; k < Rules.size(); ++k) {
        SectionKey ruleKey(keyName, "Rules\\" + Number(static_cast<int>(k + 1)));
        if (!ruleKey.Open() || !Rules[k].SaveToRegistry(ruleKey.Key()))
            outcome.Fail("could not write the rule " + ruleKey.Path());
    }
    writer.Int("Rules", "nRules", static_cast<int>(Rules.size()));

    SaveWordLists(keyName, "Whitelist", Whitelist, outcome);
    SaveWordLists(keyName, "Blacklist", Blacklist, outcome);

    writer.Int("Spam", "nServers", static_cast<int>(Spamservers.size()));
    for (std::size_t i = 0; i < Spamservers.size(); ++i)
        writer.Text("Spam", Number(static_cast<int>(i)), Spamservers[i].ZoneName);

    writer.Int("Exchanged_Domains", "nDomains", static_cast<int>(Exchanged_Domains.size()));
    for (std::size_t i = 0; i < Exchanged_Domains.size(); ++i) {
        writer.Text("Exchanged_DomainsOld", Number(static_cast<int>(i)), Exchanged_Domains[i].OldDomain);
        writer.Text("Exchanged_DomainsNew", Number(static_cast<int>(i)), Exchanged_Domains[i].NewDomain);
    }

    // Values that older readers look for, and the layout marks.
    writer.Int("Antivirus", "AV_Warn_Sender", 0);
    writer.Int("Spam", "Spam_ReplySender", 0);
    writer.Int("General", "FormatVersion", static_cast<int>(kConfigurationFormatVersion));
    writer.Flag("General", "Registry_Updated", true);
    // The items of a longer list saved before (a removed account's password).
    if (outcome.Ok())
        outcome.Take(RemoveSettings(keyName, ListLeftovers(TakeSettingsSnapshot(keyName))));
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
    // A number that no page can set (stored by hand or by an older program)
    // is kept as it is, and named.
    if (m_WarningSink)
        for (const std::string& value : NumbersOutOfLimits(*this))
            m_WarningSink(FormatResourceString(TextId::StoredNumberOutOfLimits, value.c_str()));

    // Without pppd there is nothing to choose from. The service reports the
    // missing layer where it needs it (its dial-up watch), not at every load.
    DialupEntries.clear();
    if (platform::DialupLayerInstalled())
        platform::ListDialupEntries(DialupEntries);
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

namespace {

// Where SaveEdit lays out a configuration to compare it value by value; only
// ever written inside a transaction that is rolled back.
constexpr const char* kLayoutKey = "Zelmor layout of a save";

// The values that a save of `settings` writes.
platform::RegistryResult<SettingsSnapshot> StoredForm(const Zelmor_Configuration& settings)
{
    StoreTransaction store(platform::TransactionMode::Write);
    if (!store.transaction)
        return store.status;
    Zelmor_Configuration copy(settings);
    platform::RegistryStatus saved = copy.SaveToRegistry(kLayoutKey);
    SettingsSnapshot snapshot = TakeSettingsSnapshot(kLayoutKey);
    store.transaction->Rollback();
    if (!saved)
        return saved;
    return snapshot;
}

} // namespace

platform::RegistryStatus Zelmor_Configuration::SaveEdit(const Zelmor_Configuration& loaded, bool requestReload,
                                                        std::vector<std::string>& overwritten)
{
    StoreTransaction store(platform::TransactionMode::Write);
    if (!store.transaction)
        return store.status;
    NameNewListItems();
    Outcome outcome;
    const platform::RegistryResult<SettingsSnapshot> before = StoredForm(loaded);
    const platform::RegistryResult<SettingsSnapshot> after = StoredForm(*this);
    outcome.Take(before.error());
    outcome.Take(after.error());
    if (!outcome.Ok())
        return store.Finish(outcome);
    SettingsMerge merge = MergeSettings(*before, TakeSettingsSnapshot(kConfigurationKey), *after);
    if (!merge.refusal.empty()) {
        store.transaction->Rollback();
        return {platform::RegistryCode::InvalidArgument, std::move(merge.refusal)};
    }
    outcome.Take(WriteSettings(kConfigurationKey, merge.write));
    outcome.Take(RemoveSettings(kConfigurationKey, merge.remove));
    // Where the store kept what another program stored, the settings in
    // use are no longer the edit: the reload request lets the service take
    // up what was stored, as after a save of another program.
    const SettingsSnapshot result = TakeSettingsSnapshot(kConfigurationKey);
    const bool keptOthers = std::any_of(after->begin(), after->end(), [&result](const auto& value) {
        const auto stored = result.find(value.first);
        return stored == result.end() || stored->second != value.second;
    });
    if ((requestReload || keptOthers) && outcome.Ok())
        Writer(kConfigurationKey, outcome).Flag("General", "Updated", true);
    if (platform::RegistryStatus status = store.Finish(outcome); !status)
        return status;
    overwritten = std::move(merge.overwritten);
    return {};
}
