// The configuration text: the whole settings object as one string of
// ";"-terminated fields, in a fixed order. Fields that a later format added
// carry the version that introduced them; a reader of an older text gives
// those members their defaults (or leaves them as they are). Five line feeds
// stand in front of number fields (after header switches 24, 26, 27, the
// log file option and at the very end); number fields skip leading white
// space, so they change no value.
//
// The text stays at its version: every reader of the format, in the service
// and in the administration program of each release, refuses a version above
// its own, so a new version would cut every such program off from this one.
// Settings added since (the rows of SettingsTable.h without a text version,
// such as the relay's implicit TLS) therefore stay out of it, and reading a
// text never touches them.

#include "config/InstallationDefaults.h"
#include "config/Zelmor_Configuration.h"

#include "common/ktFieldCodec.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace {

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

// Defaults for members that an older text does not carry, where they differ
// from the store's defaults on purpose: a text older than the field always
// gave these values.
constexpr int kOlderAntispamMode = 2;
constexpr int kOlderHttpProxyPort = 8080;
constexpr int kOlderFtpProxyPort = 8021;
constexpr int kOlderMaxInOnePass = 200;
constexpr int kOlderReactErr1 = 3;
constexpr int kOlderReactErr2 = 3;
constexpr int kOlderReactErr3 = 2;
constexpr const char* kUnknownAvVersion = "unknown";
constexpr const char* kReservedSourceText = "Default IP";

std::size_t HeaderIndex(int number)
{
    return static_cast<std::size_t>(number - Zelmor_Configuration::kFirstHeaderSwitch);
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
    void Texts(const std::vector<std::string>& list)
    {
        Number(static_cast<int>(list.size()));
        for (const std::string& entry : list)
            Text(entry);
    }
    void Headers(const Zelmor_Configuration& c, int first, int last)
    {
        for (int n = first; n <= last; ++n)
            Flag(c.Enable_Header[HeaderIndex(n)]);
    }
    void Raw(std::string_view text) { m_Text += text; }
    void LineFeed() { m_Text += '\n'; }
    std::string Take() { return std::move(m_Text); }

private:
    std::string m_Text;
};

void WriteWordLists(TextWriter& w, const sWordLists& lists)
{
    w.Texts(lists.Sender);
    w.Texts(lists.Recipient);
    w.Texts(lists.Subject);
    w.Texts(lists.Text);
    w.Texts(lists.Attachementname);
    w.Texts(lists.Header);
}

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
    // A list count; a negative one is an empty list.
    int Count()
    {
        const int count = Number();
        return count < 0 ? 0 : count;
    }
    void Texts(std::vector<std::string>& list)
    {
        list.clear();
        const int count = Count();
        for (int i = 0; i < count; ++i)
            list.push_back(Text());
    }
    void Headers(Zelmor_Configuration& c, int first, int last)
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

void ReadWordLists(TextReader& r, sWordLists& lists)
{
    r.Texts(lists.Sender);
    r.Texts(lists.Recipient);
    r.Texts(lists.Subject);
    r.Texts(lists.Text);
    r.Texts(lists.Attachementname);
    r.Texts(lists.Header);
}

// Reads every field after the version into `c`. Throws TextEndedEarly when
// the text ends before the last field of its version.
void ReadFields(TextReader& r, int version, Zelmor_Configuration& c)
{
    c.Server = r.Text();
    c.Port = r.Number();
    c.Postmaster = r.Text();
    r.Texts(c.Domains);

    c.Accounts.clear();
    for (int i = 0, count = r.Count(); i < count; ++i) {
        POP3_IMAP_Properties account;
        ReadAccount(r, version, account);
        c.Accounts.push_back(std::move(account));
    }

    c.Schedule_Mode = r.Number();
    c.Schedule_Waittime = r.Number();
    c.ScheduleTimes.clear();
    for (int i = 0, count = r.Count(); i < count; ++i) {
        Scheduletime entry;
        entry.Weekday = r.Number();
        entry.Hour = r.Number();
        entry.Minute = r.Number();
        c.ScheduleTimes.push_back(entry);
    }

    c.Use_Dialup = r.Flag();
    c.DU_Connection = r.Text();
    c.DU_Password = r.Text();
    c.DU_Username = r.Text();
    c.DU_no_disconnect = r.Flag();
    c.DU_triger_when_active = r.Flag();
    c.DU_triger_when_any_active = r.Flag();
    c.DU_min_triger_when_active = r.Number();
    r.Texts(c.DialupEntries);

    if (version >= kWithLogfileLength)
        c.Max_Logfile_Length = r.Number();
    if (version >= kWithAntivirus) {
        c.Enable_Antivirus = r.Number();
        c.Scanner_EXE = r.Text();
        c.AV_Deliver_or_Divert = r.Number();
        if (version >= kWithAvUpdate)
            c.AV_Update = r.Number();
        c.Rules.clear();
        for (int i = 0, count = r.Count(); i < count; ++i) {
            DisRule rule;
            r.ReadPart(rule, version);
            c.Rules.push_back(std::move(rule));
        }
        c.Timeout = r.Number();
    }
    if (version >= kWithOutgoingRelay) {
        c.Out_SMTP_enable = r.Flag();
        c.Out_SMTP_Server = r.Text();
        c.Out_SMTP_Port = r.Number();
        c.Out_SMTP_needs_Auth = r.Flag();
        c.Out_SMTP_Username = r.Text();
        c.Out_SMTP_Password = r.Text();
        c.Out_SMTP_POP_first = r.Flag();
        c.Out_SMTP_wait_until_POP = r.Flag();
        c.In_SMTP_Port = r.Number();
    }
    if (version >= kWithVirusOperator) {
        c.Virus_Operator = r.Text();
        r.Number(); // reserved
    } else {
        c.Virus_Operator = c.Postmaster;
    }
    c.AV_Current_Version = version >= kWithAvVersion ? r.Text() : kUnknownAvVersion;
    if (version >= kWithAntispam) {
        c.Enable_Antispam = r.Flag();
        c.Antispam_Mode = r.Number();
        c.Spam_Operator = r.Text();
        const int count = r.Count();
        c.Spamservers.clear();
        for (int i = 0; i < count; ++i) {
            Spamserver_Properties zone;
            zone.ZoneName = r.Text();
            if (version >= kWithProxies) {
                r.Text(); // the same name twice more, unused
                r.Text();
            }
            c.Spamservers.push_back(std::move(zone));
        }
    } else {
        c.Enable_Antispam = false;
        c.Antispam_Mode = kOlderAntispamMode;
        c.Spam_Operator = c.Postmaster;
    }
    if (version >= kWithProxies) {
        c.UseHTTPProxy = r.Flag();
        c.HTTPProxy = r.Text();
        c.HTTPProxyPort = r.Number();
        if (version >= kWithExport) {
            c.HTTPProxyuser = r.Text();
            c.HTTPProxypassword = r.Text();
        } else {
            c.HTTPProxyuser.clear();
            c.HTTPProxypassword.clear();
        }
        c.UseFTPProxy = r.Flag();
        c.FTPProxy = r.Text();
        c.FTPProxyPort = r.Number();
        r.Number(); // reserved
        c.Enable_Receivedfor = r.Flag();
        c.Enable_Eventlog = r.Flag();
        c.Check_DELIVERED_TO = r.Flag();
        c.Enable_Filter_Recipient_Start = r.Flag();
        c.Filter_Recipient_Start = r.Text();
        c.Enable_Filter_Recipient_End = r.Flag();
        c.Filter_Recipient_End = r.Text();
    } else {
        c.UseHTTPProxy = false;
        c.HTTPProxy.clear();
        c.HTTPProxyPort = kOlderHttpProxyPort;
        c.HTTPProxyuser.clear();
        c.HTTPProxypassword.clear();
        c.UseFTPProxy = false;
        c.FTPProxy.clear();
        c.FTPProxyPort = kOlderFtpProxyPort;
        c.Enable_Receivedfor = true;
        c.Enable_Eventlog = true;
        c.Enable_Filter_Recipient_Start = false;
        c.Filter_Recipient_Start.clear();
        c.Enable_Filter_Recipient_End = false;
        c.Filter_Recipient_End.clear();
    }

    // The word lists come only with newer texts; an older one leaves them empty.
    c.ClearWhitelistWords();
    c.ClearBlacklistWords();

    if (version >= kWithDiscardedConditions) {
        // Two condition lists that no setting keeps any more; read and dropped.
        for (int list = 0; list < 2; ++list) {
            for (int i = 0, count = r.Count(); i < count; ++i) {
                DisRuleIF discarded;
                r.ReadPart(discarded, version);
            }
        }
    }

    // Header switches Enable_Header<first> .. <last>, a group that
    // `groupVersion` introduced; an older text switches the group on.
    const auto headers = [&](int groupVersion, int first, int last) {
        if (version >= groupVersion)
            r.Headers(c, first, last);
        else
            for (int n = first; n <= last; ++n)
                c.Enable_Header[HeaderIndex(n)] = true;
    };
    headers(kWithHeaders3To14, 3, 14);

    c.Exchanged_Domains.clear();
    if (version >= kWithExchangedDomains) {
        for (int i = 0, count = r.Count(); i < count; ++i) {
            sExchanged_Domain pair;
            pair.OldDomain = r.Text();
            pair.NewDomain = r.Text();
            c.Exchanged_Domains.push_back(std::move(pair));
        }
    }
    headers(kWithHeaders15To16, 15, 16);
    headers(kWithHeaders17To20, 17, 20);
    headers(kWithSourceAddresses, 21, 23);

    c.LocalAddresses.clear();
    if (version >= kWithSourceAddresses) {
        c.maxnrinonepass = r.Number();
        c.External_source_IP = r.Text();
        r.Number(); // reserved
        c.Internal_source_IP = r.Text();
        r.Number(); // reserved
        r.Text();   // reserved
        r.Texts(c.LocalAddresses);
    } else {
        c.maxnrinonepass = kOlderMaxInOnePass;
        c.External_source_IP.clear();
        c.Internal_source_IP.clear();
    }
    headers(kWithHeader24, 24, 24);
    headers(kWithLogfileOption, 25, 25);
    c.Logfileoption = version >= kWithLogfileOption ? r.Number() : 0;
    headers(kWithHeader26, 26, 26);
    headers(kWithHeader27, 27, 27);

    if (version >= kWithWordLists) {
        c.RemoveReadReceiptRequests = r.Flag();
        c.React_on_Exchange_Err1 = r.Number();
        c.React_on_Exchange_Err2 = r.Number();
        c.React_on_Exchange_Err3 = r.Number();
        ReadWordLists(r, c.Whitelist);
        ReadWordLists(r, c.Blacklist);
    } else {
        c.RemoveReadReceiptRequests = false;
        c.React_on_Exchange_Err1 = kOlderReactErr1;
        c.React_on_Exchange_Err2 = kOlderReactErr2;
        c.React_on_Exchange_Err3 = kOlderReactErr3;
    }
    c.remove_sensitivity = version >= kWithRemoveSensitivity ? r.Flag() : false;
    headers(kWithHeaders28To29, 28, 29);
    if (version >= kWithArchive) {
        c.ArchiveFolder = r.Text();
        c.ArchiveMode = r.Number();
        c.ArchiveDontArchiveSpam = r.Flag();
    } else {
        c.ArchiveFolder = c.ProgramFolder + kArchiveFolderName;
        c.ArchiveMode = 0;
        c.ArchiveDontArchiveSpam = true;
    }
    headers(kWithHeader30, 30, 30);
    headers(kWithHeaders31To33, 31, 33);
    headers(kWithHeaders34To35, 34, 35);
    headers(kWithHeader36, 36, 36);
    headers(kWithHeader37, 37, 37);
    if (version >= kWithCustomerRules) {
        c.enable = r.Flag();
        c.notification_email = r.Text();
        c.prefix_case_1 = r.Text();
        c.prefix_case_2 = r.Text();
        c.prefix_case_3 = r.Text();
    } else {
        c.enable = false;
        c.notification_email.clear();
        c.prefix_case_1.clear();
        c.prefix_case_2.clear();
        c.prefix_case_3.clear();
    }
    if (version >= kWithMailboxCheck) {
        c.KelsworthDataFilePresent = r.Flag();
        c.CheckMailboxExist = r.Flag();
    } else {
        c.KelsworthDataFilePresent = false;
        c.CheckMailboxExist = true;
    }
    c.enable_Export = version >= kWithExport ? r.Flag() : false;
    headers(kWithHeader38, 38, 38);
    // Whatever follows the last field (the final line feed) is ignored.
}

} // namespace

std::string Zelmor_Configuration::ConfigToText() const
{
    TextWriter w;
    w.Number(kConfigTextVersion);
    w.Text(Server);
    w.Number(Port);
    w.Text(Postmaster);
    w.Texts(Domains);
    w.Number(static_cast<int>(Accounts.size()));
    for (const POP3_IMAP_Properties& account : Accounts)
        WriteAccount(w, account);
    w.Number(Schedule_Mode);
    w.Number(Schedule_Waittime);
    w.Number(static_cast<int>(ScheduleTimes.size()));
    for (const Scheduletime& entry : ScheduleTimes) {
        w.Number(entry.Weekday);
        w.Number(entry.Hour);
        w.Number(entry.Minute);
    }
    w.Flag(Use_Dialup);
    w.Text(DU_Connection);
    w.Text(DU_Password);
    w.Text(DU_Username);
    w.Flag(DU_no_disconnect);
    w.Flag(DU_triger_when_active);
    w.Flag(DU_triger_when_any_active);
    w.Number(DU_min_triger_when_active);
    w.Texts(DialupEntries);
    w.Number(Max_Logfile_Length);
    w.Number(Enable_Antivirus);
    w.Text(Scanner_EXE);
    w.Number(AV_Deliver_or_Divert);
    w.Number(AV_Update);
    w.Number(static_cast<int>(Rules.size()));
    for (const DisRule& rule : Rules)
        w.Raw(rule.ToText());
    w.Number(Timeout);
    w.Flag(Out_SMTP_enable);
    w.Text(Out_SMTP_Server);
    w.Number(Out_SMTP_Port);
    w.Flag(Out_SMTP_needs_Auth);
    w.Text(Out_SMTP_Username);
    w.Text(Out_SMTP_Password);
    w.Flag(Out_SMTP_POP_first);
    w.Flag(Out_SMTP_wait_until_POP);
    w.Number(In_SMTP_Port);
    w.Text(Virus_Operator);
    w.Number(0); // reserved
    w.Text(AV_Current_Version);
    w.Flag(Enable_Antispam);
    w.Number(Antispam_Mode);
    w.Text(Spam_Operator);
    w.Number(static_cast<int>(Spamservers.size()));
    for (const Spamserver_Properties& zone : Spamservers) {
        w.Text(zone.ZoneName);
        w.Text(zone.ZoneName);
        w.Text(zone.ZoneName);
    }
    w.Flag(UseHTTPProxy);
    w.Text(HTTPProxy);
    w.Number(HTTPProxyPort);
    w.Text(HTTPProxyuser);
    w.Text(HTTPProxypassword);
    w.Flag(UseFTPProxy);
    w.Text(FTPProxy);
    w.Number(FTPProxyPort);
    w.Number(0); // reserved
    w.Flag(Enable_Receivedfor);
    w.Flag(Enable_Eventlog);
    w.Flag(Check_DELIVERED_TO);
    w.Flag(Enable_Filter_Recipient_Start);
    w.Text(Filter_Recipient_Start);
    w.Flag(Enable_Filter_Recipient_End);
    w.Text(Filter_Recipient_End);
    w.Number(0); // two condition lists that are no longer kept, both empty
    w.Number(0);
    w.Headers(*this, 3, 14);
    w.Number(static_cast<int>(Exchanged_Domains.size()));
    for (const sExchanged_Domain& pair : Exchanged_Domains) {
        w.Text(pair.OldDomain);
        w.Text(pair.NewDomain);
    }
    w.Headers(*this, 15, 23);
    w.Number(maxnrinonepass);
    w.Text(External_source_IP);
    w.Number(0); // reserved
    w.Text(Internal_source_IP);
    w.Number(0); // reserved
    w.Text(kReservedSourceText);
    w.Texts(LocalAddresses);
    w.Headers(*this, 24, 24);
    w.LineFeed();
    w.Headers(*this, 25, 25);
    w.Number(Logfileoption);
    w.LineFeed();
    w.Headers(*this, 26, 26);
    w.LineFeed();
    w.Headers(*this, 27, 27);
    w.LineFeed();
    w.Flag(RemoveReadReceiptRequests);
    w.Number(React_on_Exchange_Err1);
    w.Number(React_on_Exchange_Err2);
    w.Number(React_on_Exchange_Err3);
    WriteWordLists(w, Whitelist);
    WriteWordLists(w, Blacklist);
    w.Flag(remove_sensitivity);
    w.Headers(*this, 28, 29);
    w.Text(ArchiveFolder);
    w.Number(ArchiveMode);
    w.Flag(ArchiveDontArchiveSpam);
    w.Headers(*this, 30, 37);
    w.Flag(enable);
    w.Text(notification_email);
    w.Text(prefix_case_1);
    w.Text(prefix_case_2);
    w.Text(prefix_case_3);
    w.Flag(KelsworthDataFilePresent);
    w.Flag(CheckMailboxExist);
    w.Flag(enable_Export);
    w.Headers(*this, 38, 38);
    w.LineFeed();
    return w.Take();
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
        *this = std::move(parsed);
        return true;
    } catch (...) {
        // A text that ended early, or any failure of a part reader: the
        // settings stay as they were.
        return false;
    }
}
