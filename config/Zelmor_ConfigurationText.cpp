// The configuration text: the whole settings object as one string of
// ";"-terminated fields, in a fixed order. Fields that a later format added
// carry the version that introduced them; a reader of an older text gives
// those members their defaults (or leaves them as they are). Five line feeds
// stand in front of number fields (after header switches 24, 26, 27, the
// log file option and at the very end); number fields skip leading white
// space, so they change no value.
//
// One table, kTextFields, holds the fields in their order: what each field
// carries, the version that introduced it and what an older text gives its
// member. The writer and the reader both walk it, so a field is added to the
// text by adding its entry there. A check at compile time holds the table to
// the settings table: each setting's entry names the text version of its row,
// and every row that names a text version has exactly one entry.
//
// The text stays at its version: every reader of the format, in the service
// and in the administration program of each release, refuses a version above
// its own, so a new version would cut every such program off from this one.
// Settings added since (the rows of SettingsTable.h without a text version,
// such as the relay's implicit TLS) therefore stay out of it, and reading a
// text never touches them.

#include "config/InstallationDefaults.h"
#include "config/SettingsTable.h"
#include "config/Zelmor_Configuration.h"

#include "common/ktFieldCodec.h"
#include "common/ktFormat.h"
#include "common/ktText.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

using C = Zelmor_Configuration;

// Format versions that introduced fields of the text.
enum FirstVersion : int {
    kWithLogfileLength = 5,
    kWithAntivirus = 6, // also the rules, the server time-out and the account time-out
    kWithAvUpdate = 8,
    kWithOutgoingRelay = 10,
    kWithVirusOperator = 11,
    kWithAvVersion = 12,
    kWithAntispam = 13,
    kWithProxies = 14, // also three names per blacklist zone
    kWithDiscardedConditions = 15,
    kWithHeaders3To14 = 16, // also the account's days on the server
    kWithExchangedDomains = 17,
    kWithHeaders15To16 = 18,
    kWithHeaders17To20 = 19,
    kWithRerouteUnknown = 20,
    kWithAccountSsl = 21,
    kWithSourceAddresses = 22, // also header switches 21 to 23 and the retrieval limit
    kWithHeader24 = 23,
    kWithLogfileOption = 24, // also header switch 25 and the account's IMAP flag
    kWithHeader26 = 25,
    kWithHeader27 = 26,
    kWithWordLists = 27, // also the reactions to the company server's refusals
    kWithDisplayname = 28,
    kWithRemoveSensitivity = 29,
    kWithHeaders28To29 = 30,
    kWithArchive = 31, // also the account's schedule delay
    kWithHeader30 = 32,
    kWithHeaders31To33 = 33,
    kWithHeaders34To35 = 34,
    kWithHeader36 = 35,
    kWithHeader37 = 36,
    kWithCustomerRules = 37,
    kWithMailboxCheck = 38,
    kWithExport = 39, // also the HTTP proxy's user and password
    kWithHeader38 = 40,
    kWithTlsVariant = 41,
};

// Values that an older text gives members it does not carry, where they are
// not the store's defaults (kStoreDefault): a text older than the field
// always gave these values. The three reactions are the group that older
// texts give, though the first is also the store's default; the second is a
// number no reaction names (the refused mail stays queued).
constexpr int kOlderFtpProxyPort = 8021;
constexpr int kOlderReactErr2 = 3;
constexpr const char* kUnknownAvVersion = "unknown";
constexpr const char* kReservedSourceText = "Default IP";

std::size_t HeaderIndex(int number)
{
    return static_cast<std::size_t>(number - C::kFirstHeaderSwitch);
}

// ---- Writing ---------------------------------------------------------------

class TextWriter {
public:
    void Number(int value)
    {
        m_Text += std::to_string(value);
        m_Text += ';';
    }
    void Flag(bool value) { m_Text += value ? "1;" : "0;"; }
    void Text(std::string_view value)
    {
        m_Text += EscapeField(value);
        m_Text += ';';
    }
    // The count of `list`, then each entry as `writeOne` writes it.
    template <class Item, class WriteOne> void List(const std::vector<Item>& list, WriteOne writeOne)
    {
        Number(static_cast<int>(list.size()));
        for (const Item& item : list)
            writeOne(item);
    }
    void Texts(const std::vector<std::string>& list)
    {
        List(list, [this](const std::string& entry) { Text(entry); });
    }
    void Headers(const C& c, int first, int last)
    {
        for (int n = first; n <= last; ++n)
            Flag(c.Enable_Header[HeaderIndex(n)]);
    }
    void Value(const std::string& value) { Text(value); }
    void Value(int value) { Number(value); }
    void Value(bool value) { Flag(value); }
    void Raw(std::string_view text) { m_Text += text; }
    void LineFeed() { m_Text += '\n'; }
    std::string Take() { return std::move(m_Text); }

private:
    std::string m_Text;
};

// ---- Reading ---------------------------------------------------------------

// Thrown when the text ends before a field its version carries.
struct TextEndedEarly {};

class TextReader {
public:
    explicit TextReader(std::string text) : m_Text(std::move(text)), m_Rest(m_Text) {}

    // True while a further field stands in the text (line feeds in front of a
    // number field are no field of their own).
    bool HasField() const { return m_Rest.find_first_not_of(" \t\r\n") != std::string_view::npos; }

    std::string Text()
    {
        Need();
        return CutField(m_Rest);
    }
    int Number()
    {
        Need();
        return CutFieldInt(m_Rest);
    }
    bool Flag()
    {
        Need();
        return CutFieldBool(m_Rest);
    }
    void Value(std::string& value) { value = Text(); }
    void Value(int& value) { value = Number(); }
    void Value(bool& value) { value = Flag(); }
    // A list count; a negative one is an empty list.
    int Count()
    {
        const int count = Number();
        return count < 0 ? 0 : count;
    }
    // Replaces `list` with the counted entries, each read by `readOne`.
    template <class Item, class ReadOne> void List(std::vector<Item>& list, ReadOne readOne)
    {
        list.clear();
        for (int i = 0, count = Count(); i < count; ++i) {
            Item item;
            readOne(item);
            list.push_back(std::move(item));
        }
    }
    void Texts(std::vector<std::string>& list)
    {
        List(list, [this](std::string& entry) { entry = Text(); });
    }
    void Headers(C& c, int first, int last)
    {
        for (int n = first; n <= last; ++n)
            c.Enable_Header[HeaderIndex(n)] = Flag();
    }
    // Lets a rule or a condition take its fields off the front of the text.
    template <class Part> void ReadPart(Part& part, int version)
    {
        Need();
        part.FromText(m_Rest, version);
    }

private:
    void Need() const
    {
        if (!HasField())
            throw TextEndedEarly{};
    }

    std::string m_Text;
    std::string_view m_Rest;
};

// The format version in the first field, which must be decimal digits only,
// followed by its separator; nothing otherwise. A damaged field ("4 1",
// "41abc") must not be read as another version, whose layout would put the
// following fields into the wrong settings.
std::optional<int> ReadVersion(std::string& text)
{
    const std::size_t separator = text.find(';');
    if (separator == std::string::npos || separator == 0)
        return std::nullopt;
    const std::string_view digits(text.data(), separator);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int version = 0;
    const std::from_chars_result read = std::from_chars(digits.data(), digits.data() + digits.size(), version);
    if (read.ec != std::errc() || read.ptr != digits.data() + digits.size())
        return std::nullopt;
    text.erase(0, separator + 1);
    return version;
}

// ---- Records: the lists with code of their own ------------------------------

void WriteAccount(TextWriter& w, const POP3_IMAP_Properties& a)
{
    w.Number(a.Distribute);
    w.Text(a.Forward_all_to);
    w.Number(a.Leave_Mail_on_Host);
    w.Text(a.Server);
    w.Number(a.Port);
    w.Text(a.Username);
    w.Text(a.Password);
    w.Number(a.Timeout);
    w.Number(a.Leave_Mail_on_Host_days);
    w.Flag(a.Reroute_unknown);
    w.Text(a.Reroute_unknown_to);
    w.Flag(a.SSL);
    w.Flag(a.IMAP_not_POP);
    w.Text(a.Displayname);
    w.Number(a.Schedule_delay);
    w.Number(a.SSL_connect_flags_default);
}

// Reads one account; an account built afresh keeps its own defaults for the
// fields an older text lacks.
void ReadAccount(TextReader& r, int version, POP3_IMAP_Properties& a)
{
    a.Distribute = r.Number();
    a.Forward_all_to = r.Text();
    a.Leave_Mail_on_Host = r.Number();
    a.Server = r.Text();
    a.Port = r.Number();
    a.Username = r.Text();
    a.Password = r.Text();
    if (version >= kWithAntivirus)
        a.Timeout = r.Number();
    if (version >= kWithHeaders3To14)
        a.Leave_Mail_on_Host_days = r.Number();
    if (version >= kWithRerouteUnknown) {
        a.Reroute_unknown = r.Flag();
        a.Reroute_unknown_to = r.Text();
    }
    if (version >= kWithAccountSsl)
        a.SSL = r.Flag();
    if (version >= kWithLogfileOption)
        a.IMAP_not_POP = r.Flag();
    a.Displayname = version >= kWithDisplayname ? r.Text() : a.Username + "/" + a.Server;
    if (version >= kWithArchive)
        a.Schedule_delay = r.Number();
    if (version >= kWithTlsVariant)
        a.SSL_connect_flags_default = r.Number();
    else
        a.SSL_connect_flags_default = a.Server.find(kProviderDomainFragment) != std::string::npos ? 1 : 0;
}

void WriteAccounts(TextWriter& w, const C& c)
{
    w.List(c.Accounts, [&w](const POP3_IMAP_Properties& a) { WriteAccount(w, a); });
}

void ReadAccounts(TextReader& r, int version, C& c)
{
    r.List(c.Accounts, [&](POP3_IMAP_Properties& a) { ReadAccount(r, version, a); });
}

void WriteSchedule(TextWriter& w, const C& c)
{
    w.List(c.ScheduleTimes, [&w](const Scheduletime& entry) {
        w.Number(entry.Weekday);
        w.Number(entry.Hour);
        w.Number(entry.Minute);
    });
}

void ReadSchedule(TextReader& r, int /*version*/, C& c)
{
    r.List(c.ScheduleTimes, [&r](Scheduletime& entry) {
        entry.Weekday = r.Number();
        entry.Hour = r.Number();
        entry.Minute = r.Number();
    });
}

void WriteRules(TextWriter& w, const C& c)
{
    w.List(c.Rules, [&w](const DisRule& rule) { w.Raw(rule.ToText()); });
}

void ReadRules(TextReader& r, int version, C& c)
{
    r.List(c.Rules, [&](DisRule& rule) { r.ReadPart(rule, version); });
}

// Each zone is written three times; a text from kWithProxies on carries the
// two further names, which are read and dropped.
void WriteZones(TextWriter& w, const C& c)
{
    w.List(c.Spamservers, [&w](const Spamserver_Properties& zone) {
        w.Text(zone.ZoneName);
        w.Text(zone.ZoneName);
        w.Text(zone.ZoneName);
    });
}

void ReadZones(TextReader& r, int version, C& c)
{
    r.List(c.Spamservers, [&](Spamserver_Properties& zone) {
        zone.ZoneName = r.Text();
        if (version >= kWithProxies) {
            r.Text();
            r.Text();
        }
    });
}

// A condition list that no setting keeps any more: written empty; what a
// text holds is read and dropped.
void WriteDiscardedConditions(TextWriter& w, const C& /*c*/)
{
    w.Number(0);
}

void ReadDiscardedConditions(TextReader& r, int version, C& /*c*/)
{
    for (int i = 0, count = r.Count(); i < count; ++i) {
        DisRuleIF discarded;
        r.ReadPart(discarded, version);
    }
}

void WriteExchangedDomains(TextWriter& w, const C& c)
{
    w.List(c.Exchanged_Domains, [&w](const sExchanged_Domain& pair) {
        w.Text(pair.OldDomain);
        w.Text(pair.NewDomain);
    });
}

void ReadExchangedDomains(TextReader& r, int /*version*/, C& c)
{
    r.List(c.Exchanged_Domains, [&r](sExchanged_Domain& pair) {
        pair.OldDomain = r.Text();
        pair.NewDomain = r.Text();
    });
}

// The six lists of a set of word lists, in the order of the text.
constexpr std::vector<std::string> sWordLists::*kWordListOrder[] = {
    &sWordLists::Sender, &sWordLists::Recipient,       &sWordLists::Subject,
    &sWordLists::Text,   &sWordLists::Attachementname, &sWordLists::Header,
};

template <sWordLists C::*Lists> void WriteWordLists(TextWriter& w, const C& c)
{
    for (const auto list : kWordListOrder)
        w.Texts(c.*Lists.*list);
}

template <sWordLists C::*Lists> void ReadWordLists(TextReader& r, int /*version*/, C& c)
{
    for (const auto list : kWordListOrder)
        r.Texts(c.*Lists.*list);
}

// ---- The fields of the text -------------------------------------------------

// What a text older than a field gives the field's member.
struct Older {
    enum class Rule {
        Keeps,        // the value it had before
        StoreDefault, // the value of an empty store: its row's default, an empty list
        Gives,        // `value` (for a single setting)
    };
    Rule rule = Rule::Keeps;
    SettingDefault value;
};
constexpr Older kKeeps{Older::Rule::Keeps, {}};
constexpr Older kStoreDefault{Older::Rule::StoreDefault, {}};
constexpr Older Gives(SettingDefault value)
{
    return {Older::Rule::Gives, value};
}

// Sets `member` to `value`, a text default taken from the settings read so far.
void Give(const SettingMember& member, const SettingDefault& value, C& c)
{
    VisitMember(member, c, [&](auto& named) {
        using Member = std::remove_reference_t<decltype(named)>;
        if constexpr (std::is_same_v<Member, std::string>) {
            named = DefaultTextOf(value, c);
        } else {
            named = static_cast<Member>(value.number);
        }
    });
}

// Gives `member` what an older text gives it: the row's default or `older`'s value.
void GiveOlderSetting(const SettingMember& member, const Older& older, C& c)
{
    if (older.rule != Older::Rule::Keeps)
        Give(member, older.rule == Older::Rule::Gives ? older.value : SettingOf(member).fallback, c);
}

// The kinds of field. Each writes itself, reads itself and gives its member
// what an older text gives it (TextFieldsMatchTheSettingsTable below holds
// the table to the rules each kind follows).

// A setting of one field: a text, a number or a flag.
using FieldMember = std::variant<std::string C::*, int C::*, bool C::*>;

constexpr SettingMember AsSettingMember(const FieldMember& member)
{
    return std::visit([](auto named) { return SettingMember(named); }, member);
}

struct Scalar {
    FieldMember member;
    bool stored; // false: a fact the load finds on the machine, without a row of its own

    void Write(TextWriter& w, const C& c) const
    {
        std::visit([&](auto named) { w.Value(c.*named); }, member);
    }
    void Read(TextReader& r, int /*version*/, C& c) const
    {
        std::visit([&](auto named) { r.Value(c.*named); }, member);
    }
    void GiveOlder(const Older& older, C& c) const { GiveOlderSetting(AsSettingMember(member), older, c); }
};
// A list of texts: its count, then each text; an empty store holds none.
struct TextList {
    std::vector<std::string> C::*member;

    void Write(TextWriter& w, const C& c) const { w.Texts(c.*member); }
    void Read(TextReader& r, int /*version*/, C& c) const { r.Texts(c.*member); }
    void GiveOlder(const Older& older, C& c) const
    {
        if (older.rule == Older::Rule::StoreDefault)
            (c.*member).clear();
    }
};
// Header switches Enable_Header<first> .. <last>, a flag each.
struct HeaderSwitches {
    int first;
    int last;

    void Write(TextWriter& w, const C& c) const { w.Headers(c, first, last); }
    void Read(TextReader& r, int /*version*/, C& c) const { r.Headers(c, first, last); }
    void GiveOlder(const Older& older, C& c) const
    {
        for (int n = first; n <= last; ++n)
            GiveOlderSetting(HeaderSwitch{n}, older, c);
    }
};
// A reserved field: a number written "0" or a text written as `text`; read
// and dropped.
struct Reserved {
    SettingKind kind;
    std::string_view text;

    void Write(TextWriter& w, const C& /*c*/) const
    {
        if (kind == SettingKind::Text)
            w.Text(text);
        else
            w.Number(0);
    }
    void Read(TextReader& r, int /*version*/, C& /*c*/) const
    {
        if (kind == SettingKind::Text)
            r.Text();
        else
            r.Number();
    }
    void GiveOlder(const Older& /*older*/, C& /*c*/) const {}
};
// A line feed in front of the next field, which is a number and skips it.
struct LineFeed {
    void Write(TextWriter& w, const C& /*c*/) const { w.LineFeed(); }
    void Read(TextReader& /*r*/, int /*version*/, C& /*c*/) const {}
    void GiveOlder(const Older& /*older*/, C& /*c*/) const {}
};
// A list of records, or a group of lists, with code of its own.
struct Record {
    void (*write)(TextWriter&, const C&);
    void (*read)(TextReader&, int version, C&);
    void (*empty)(C&) = nullptr; // gives what an empty store holds; needed for kStoreDefault

    void Write(TextWriter& w, const C& c) const { write(w, c); }
    void Read(TextReader& r, int version, C& c) const { read(r, version, c); }
    void GiveOlder(const Older& older, C& c) const
    {
        if (older.rule == Older::Rule::StoreDefault)
            empty(c);
    }
};

using FieldItem = std::variant<Scalar, TextList, HeaderSwitches, Reserved, LineFeed, Record>;

struct TextField {
    FieldItem item;
    int version; // the first text version that carries it
    Older older = kKeeps;
};

constexpr FieldItem Setting(FieldMember member)
{
    return Scalar{member, true};
}
constexpr FieldItem Fact(bool C::*member)
{
    return Scalar{member, false};
}
constexpr FieldItem List(std::vector<std::string> C::*member)
{
    return TextList{member};
}
constexpr FieldItem Headers(int first, int last)
{
    return HeaderSwitches{first, last};
}
constexpr FieldItem kReservedNumber = Reserved{SettingKind::Number, {}};
constexpr FieldItem ReservedText(std::string_view text)
{
    return Reserved{SettingKind::Text, text};
}
constexpr FieldItem kLineFeed = LineFeed{};

constexpr Record kAccounts{WriteAccounts, ReadAccounts};
constexpr Record kScheduleTimes{WriteSchedule, ReadSchedule};
constexpr Record kRules{WriteRules, ReadRules};
constexpr Record kZones{WriteZones, ReadZones};
constexpr Record kDiscardedConditions{WriteDiscardedConditions, ReadDiscardedConditions};
constexpr Record kExchangedDomains{WriteExchangedDomains, ReadExchangedDomains,
                                   [](C& c) { c.ClearExchangedDomains(); }};
constexpr Record kWhitelist{WriteWordLists<&C::Whitelist>, ReadWordLists<&C::Whitelist>,
                            [](C& c) { c.ClearWhitelistWords(); }};
constexpr Record kBlacklist{WriteWordLists<&C::Blacklist>, ReadWordLists<&C::Blacklist>,
                            [](C& c) { c.ClearBlacklistWords(); }};

// Every field of the text behind the version, in order. Columns: what the
// field carries, the first version that carries it, what an older text
// gives the member (kKeeps where every version carries it).
// clang-format off
constexpr TextField kTextFields[] = {
    {Setting(&C::Server),                        kInEveryText},
    {Setting(&C::Port),                          kInEveryText},
    {Setting(&C::Postmaster),                    kInEveryText},
    {List(&C::Domains),                          kInEveryText},
    {kAccounts,                                  kInEveryText},
    {Setting(&C::Schedule_Mode),                 kInEveryText},
    {Setting(&C::Schedule_Waittime),             kInEveryText},
    {kScheduleTimes,                             kInEveryText},
    {Setting(&C::Use_Dialup),                    kInEveryText},
    {Setting(&C::DU_Connection),                 kInEveryText},
    {Setting(&C::DU_Password),                   kInEveryText},
    {Setting(&C::DU_Username),                   kInEveryText},
    {Setting(&C::DU_no_disconnect),              kInEveryText},
    {Setting(&C::DU_triger_when_active),         kInEveryText},
    {Setting(&C::DU_triger_when_any_active),     kInEveryText},
    {Setting(&C::DU_min_triger_when_active),     kInEveryText},
    {List(&C::DialupEntries),                    kInEveryText},
    {Setting(&C::Max_Logfile_Length),            kWithLogfileLength,       kKeeps},
    {Setting(&C::Enable_Antivirus),              kWithAntivirus,           kKeeps},
    {Setting(&C::Scanner_EXE),                   kWithAntivirus,           kKeeps},
    {Setting(&C::AV_Deliver_or_Divert),          kWithAntivirus,           kKeeps},
    {Setting(&C::AV_Update),                     kWithAvUpdate,            kKeeps},
    {kRules,                                     kWithAntivirus,           kKeeps},
    {Setting(&C::Timeout),                       kWithAntivirus,           kKeeps},
    {Setting(&C::Out_SMTP_enable),               kWithOutgoingRelay,       kKeeps},
    {Setting(&C::Out_SMTP_Server),               kWithOutgoingRelay,       kKeeps},
    {Setting(&C::Out_SMTP_Port),                 kWithOutgoingRelay,       kKeeps},
    {Setting(&C::Out_SMTP_needs_Auth),           kWithOutgoingRelay,       kKeeps},
    {Setting(&C::Out_SMTP_Username),             kWithOutgoingRelay,       kKeeps},
    {Setting(&C::Out_SMTP_Password),             kWithOutgoingRelay,       kKeeps},
    {Setting(&C::Out_SMTP_POP_first),            kWithOutgoingRelay,       kKeeps},
    {Setting(&C::Out_SMTP_wait_until_POP),       kWithOutgoingRelay,       kKeeps},
    {Setting(&C::In_SMTP_Port),                  kWithOutgoingRelay,       kKeeps},
    {Setting(&C::Virus_Operator),                kWithVirusOperator,       kStoreDefault},
    {kReservedNumber,                            kWithVirusOperator},
    {Setting(&C::AV_Current_Version),            kWithAvVersion,           Gives(Default(kUnknownAvVersion))},
    {Setting(&C::Enable_Antispam),               kWithAntispam,            Gives(Default(false))},
    {Setting(&C::Antispam_Mode),                 kWithAntispam,            Gives(Default(kSpamDelete))},
    {Setting(&C::Spam_Operator),                 kWithAntispam,            kStoreDefault},
    {kZones,                                     kWithAntispam,            kKeeps},
    {Setting(&C::UseHTTPProxy),                  kWithProxies,             kStoreDefault},
    {Setting(&C::HTTPProxy),                     kWithProxies,             kStoreDefault},
    {Setting(&C::HTTPProxyPort),                 kWithProxies,             kStoreDefault},
    {Setting(&C::HTTPProxyuser),                 kWithExport,              kStoreDefault},
    {Setting(&C::HTTPProxypassword),             kWithExport,              kStoreDefault},
    {Setting(&C::UseFTPProxy),                   kWithProxies,             kStoreDefault},
    {Setting(&C::FTPProxy),                      kWithProxies,             kStoreDefault},
    {Setting(&C::FTPProxyPort),                  kWithProxies,             Gives(Default(kOlderFtpProxyPort))},
    {kReservedNumber,                            kWithProxies},
    {Setting(&C::Enable_Receivedfor),            kWithProxies,             kStoreDefault},
    {Setting(&C::Enable_Eventlog),               kWithProxies,             kStoreDefault},
    {Setting(&C::Check_DELIVERED_TO),            kWithProxies,             kKeeps},
    {Setting(&C::Enable_Filter_Recipient_Start), kWithProxies,             kStoreDefault},
    {Setting(&C::Filter_Recipient_Start),        kWithProxies,             kStoreDefault},
    {Setting(&C::Enable_Filter_Recipient_End),   kWithProxies,             kStoreDefault},
    {Setting(&C::Filter_Recipient_End),          kWithProxies,             kStoreDefault},
    {kDiscardedConditions,                       kWithDiscardedConditions},
    {kDiscardedConditions,                       kWithDiscardedConditions},
    {Headers(3, 14),                             kWithHeaders3To14,        kStoreDefault},
    {kExchangedDomains,                          kWithExchangedDomains,    kStoreDefault},
    {Headers(15, 16),                            kWithHeaders15To16,       kStoreDefault},
    {Headers(17, 20),                            kWithHeaders17To20,       kStoreDefault},
    {Headers(21, 23),                            kWithSourceAddresses,     kStoreDefault},
    {Setting(&C::maxnrinonepass),                kWithSourceAddresses,     kStoreDefault},
    {Setting(&C::External_source_IP),            kWithSourceAddresses,     Gives(Default(""))},
    {kReservedNumber,                            kWithSourceAddresses},
    {Setting(&C::Internal_source_IP),            kWithSourceAddresses,     Gives(Default(""))},
    {kReservedNumber,                            kWithSourceAddresses},
    {ReservedText(kReservedSourceText),          kWithSourceAddresses},
    {List(&C::LocalAddresses),                   kWithSourceAddresses,     kStoreDefault},
    {Headers(24, 24),                            kWithHeader24,            kStoreDefault},
    {kLineFeed,                                  kWithHeader24},
    {Headers(25, 25),                            kWithLogfileOption,       kStoreDefault},
    {Setting(&C::Logfileoption),                 kWithLogfileOption,       kStoreDefault},
    {kLineFeed,                                  kWithLogfileOption},
    {Headers(26, 26),                            kWithHeader26,            kStoreDefault},
    {kLineFeed,                                  kWithHeader26},
    {Headers(27, 27),                            kWithHeader27,            kStoreDefault},
    {kLineFeed,                                  kWithHeader27},
    {Setting(&C::RemoveReadReceiptRequests),     kWithWordLists,           kStoreDefault},
    {Setting(&C::React_on_Exchange_Err1),        kWithWordLists,           Gives(Default(kReactReroute))},
    {Setting(&C::React_on_Exchange_Err2),        kWithWordLists,           Gives(Default(kOlderReactErr2))},
    {Setting(&C::React_on_Exchange_Err3),        kWithWordLists,           Gives(Default(kReactBadmail))},
    {kWhitelist,                                 kWithWordLists,           kStoreDefault},
    {kBlacklist,                                 kWithWordLists,           kStoreDefault},
    {Setting(&C::remove_sensitivity),            kWithRemoveSensitivity,   kStoreDefault},
    {Headers(28, 29),                            kWithHeaders28To29,       kStoreDefault},
    {Setting(&C::ArchiveFolder),                 kWithArchive,             kStoreDefault},
    {Setting(&C::ArchiveMode),                   kWithArchive,             kStoreDefault},
    {Setting(&C::ArchiveDontArchiveSpam),        kWithArchive,             kStoreDefault},
    {Headers(30, 30),                            kWithHeader30,            kStoreDefault},
    {Headers(31, 33),                            kWithHeaders31To33,       kStoreDefault},
    {Headers(34, 35),                            kWithHeaders34To35,       kStoreDefault},
    {Headers(36, 36),                            kWithHeader36,            kStoreDefault},
    {Headers(37, 37),                            kWithHeader37,            kStoreDefault},
    {Setting(&C::enable),                        kWithCustomerRules,       kStoreDefault},
    {Setting(&C::notification_email),            kWithCustomerRules,       kStoreDefault},
    {Setting(&C::prefix_case_1),                 kWithCustomerRules,       kStoreDefault},
    {Setting(&C::prefix_case_2),                 kWithCustomerRules,       kStoreDefault},
    {Setting(&C::prefix_case_3),                 kWithCustomerRules,       kStoreDefault},
    {Fact(&C::KelsworthDataFilePresent),         kWithMailboxCheck,        Gives(Default(false))},
    {Setting(&C::CheckMailboxExist),             kWithMailboxCheck,        kStoreDefault},
    {Setting(&C::enable_Export),                 kWithExport,              kStoreDefault},
    {Headers(38, 38),                            kWithHeader38,            kStoreDefault},
    {kLineFeed,                                  kWithHeader38},
};
// clang-format on

// ---- The table held to the settings table -----------------------------------

constexpr std::size_t kNoRow = std::size(kSettingsTable);

// The index of the row of `member` in the settings table, kNoRow when it has
// none. (The kinds are compared first: it runs while compiling, on a budget.)
constexpr std::size_t RowIndexOf(const SettingMember& member)
{
    for (std::size_t i = 0; i < std::size(kSettingsTable); ++i)
        if (kSettingsTable[i].member.index() == member.index() && kSettingsTable[i].member == member)
            return i;
    return kNoRow;
}

// True when what `field` gives an older text fits its kind: a value only for
// a single setting, a store default only where the store has one.
constexpr bool OlderFits(const TextField& field)
{
    if (field.older.rule == Older::Rule::Keeps)
        return true;
    if (const auto* scalar = std::get_if<Scalar>(&field.item))
        return field.older.rule == Older::Rule::Gives || scalar->stored;
    if (field.older.rule == Older::Rule::Gives)
        return false;
    if (const auto* record = std::get_if<Record>(&field.item))
        return record->empty != nullptr;
    return std::holds_alternative<TextList>(field.item) || std::holds_alternative<HeaderSwitches>(field.item);
}

// True when the table fits the settings table: every entry has a version the
// format has and an older text's value that fits its kind; each setting an
// entry carries has a row that names the entry's version (a fact has none);
// every row that names a text version is carried by exactly one entry, and
// no other row is.
constexpr bool TextFieldsMatchTheSettingsTable()
{
    std::array<int, std::size(kSettingsTable)> carried{};
    const auto carries = [&carried](const SettingMember& member, int version) {
        const std::size_t row = RowIndexOf(member);
        if (row == kNoRow || kSettingsTable[row].textVersion != version)
            return false;
        ++carried[row];
        return true;
    };
    for (const TextField& field : kTextFields) {
        if (field.version < kInEveryText || field.version > C::kConfigTextVersion || !OlderFits(field))
            return false;
        if (const auto* scalar = std::get_if<Scalar>(&field.item)) {
            const SettingMember member = AsSettingMember(scalar->member);
            if (scalar->stored ? !carries(member, field.version) : RowIndexOf(member) != kNoRow)
                return false;
        }
        if (const auto* headers = std::get_if<HeaderSwitches>(&field.item))
            for (int n = headers->first; n <= headers->last; ++n)
                if (!carries(HeaderSwitch{n}, field.version))
                    return false;
    }
    for (std::size_t row = 0; row < std::size(kSettingsTable); ++row)
        if (carried[row] != (kSettingsTable[row].textVersion == kNotInText ? 0 : 1))
            return false;
    return true;
}
static_assert(TextFieldsMatchTheSettingsTable(), "the text's fields and the settings table's text versions differ");

// ---- Walking the table ------------------------------------------------------

// Reads every field after the version into `c`. Throws TextEndedEarly when
// the text ends before the last field of its version; whatever follows the
// last field (the final line feed) is ignored.
void ReadFields(TextReader& r, int version, C& c)
{
    for (const TextField& field : kTextFields) {
        std::visit(
            [&](const auto& item) {
                if (version >= field.version)
                    item.Read(r, version, c);
                else
                    item.GiveOlder(field.older, c);
            },
            field.item);
    }
}

// What follows the last field: a mark, then the identities of the accounts
// and of the rules, each list counted. Readers of the version stop at the
// last field, so older programs read such a text as they always did.
constexpr std::string_view kIdentitiesMark = "Identities";

template <class Item> void WriteIdentities(TextWriter& w, const std::vector<Item>& items)
{
    w.Number(static_cast<int>(items.size()));
    for (const Item& item : items)
        w.Text(item.Identity);
}

// Reads the identities of `items`; a count that differs from the list's is damage.
template <class Item> void ReadIdentities(TextReader& r, std::vector<Item>& items)
{
    if (r.Count() != static_cast<int>(items.size()))
        throw TextEndedEarly{};
    for (Item& item : items)
        item.Identity = r.Text();
}

template <class Item>
std::optional<std::string> IdentitiesByPlace(std::vector<Item>& items, const std::vector<Item>& loaded,
                                             const char* label)
{
    if (!loaded.empty() && items.size() != loaded.size())
        return FormatResourceString(TextId::ListItemsUnnamed, label, static_cast<int>(loaded.size()),
                                    static_cast<int>(items.size()));
    return std::nullopt;
}

template <class Item> void TakeIdentities(std::vector<Item>& items, const std::vector<Item>& loaded)
{
    for (std::size_t i = 0; i < items.size() && i < loaded.size(); ++i)
        items[i].Identity = loaded[i].Identity;
}

} // namespace

std::string Zelmor_Configuration::ConfigToText() const
{
    TextWriter w;
    w.Number(kConfigTextVersion);
    for (const TextField& field : kTextFields)
        std::visit([&](const auto& item) { item.Write(w, *this); }, field.item);
    w.Text(kIdentitiesMark);
    WriteIdentities(w, Accounts);
    WriteIdentities(w, Rules);
    return w.Take();
}

// The field in front of the base that an upload names (WithEditBase).
constexpr std::string_view kEditBaseMark = "Base";

std::string Zelmor_Configuration::WithEditBase(const std::string& text, const std::string& base)
{
    TextWriter w;
    w.Raw(text);
    w.Text(kEditBaseMark);
    w.Text(base);
    return w.Take();
}

std::optional<std::pair<std::string, std::string>> Zelmor_Configuration::SplitEditBase(const std::string& text)
{
    // The escaped base holds no ";": it is the last field, the mark the one
    // before it.
    if (!text.ends_with(';'))
        return std::nullopt;
    const std::size_t baseStart = text.rfind(';', text.size() - 2);
    if (baseStart == std::string::npos)
        return std::nullopt;
    const std::string mark = std::string(";") + std::string(kEditBaseMark);
    if (baseStart < mark.size() || text.compare(baseStart - mark.size(), mark.size(), mark) != 0)
        return std::nullopt;
    std::string_view field(text.data() + baseStart + 1, text.size() - baseStart - 2);
    return std::pair{text.substr(0, baseStart - mark.size() + 1), UnescapeField(field)};
}

std::optional<std::string> Zelmor_Configuration::TakeItemIdentitiesByPlace(const Zelmor_Configuration& loaded)
{
    if (auto refusal = IdentitiesByPlace(Accounts, loaded.Accounts, "account"))
        return refusal;
    if (auto refusal = IdentitiesByPlace(Rules, loaded.Rules, "rule"))
        return refusal;
    TakeIdentities(Accounts, loaded.Accounts);
    TakeIdentities(Rules, loaded.Rules);
    ListItemsNamed = true;
    return std::nullopt;
}

bool Zelmor_Configuration::ConfigFromText(const std::string& text)
{
    std::string rest = text;
    const std::optional<int> version = ReadVersion(rest);
    if (!version || rest.empty() || *version > kConfigTextVersion)
        return false;
    try {
        Zelmor_Configuration parsed(*this);
        TextReader reader(std::move(rest));
        ReadFields(reader, *version, parsed);
        // The mark stands behind the final line feed of the version's fields.
        parsed.ListItemsNamed = reader.HasField() && TrimWhiteSpace(reader.Text()) == kIdentitiesMark;
        if (parsed.ListItemsNamed) {
            ReadIdentities(reader, parsed.Accounts);
            ReadIdentities(reader, parsed.Rules);
        }
        *this = std::move(parsed);
        return true;
    } catch (...) {
        // A text that ended early, or any failure of a part reader: the
        // settings stay as they were.
        return false;
    }
}
