#pragma once
// The table of the stored settings: one row per scalar setting of
// Zelmor_Configuration, in the order in which a load reads them. A row names
// the setting's section and value in the configuration key, the member that
// holds it, its default when the store holds no value, the bounds or the
// choices the configuration sheet holds it to (where it has any) and the configuration
// text version that first carried it.
//
// Driven from it: the store's load and save (Zelmor_ConfigurationRegistry.cpp),
// the values a new settings object starts with (Zelmor_Configuration.cpp), the
// sheet's range checks and its copy in and out (configui/SheetValues.cpp,
// through a binding per page field) and the configuration tests' dumps. The
// configuration text keeps its own field order (a file format) in its field
// table (Zelmor_ConfigurationText.cpp), which the build holds to this one:
// it carries every row that names a version, at that version, and no other.
// Adding a setting: declare the member and add its row here (a number that
// names choices gets an enumeration of them next to its member); bind it to
// a page field when a page shows it; give it its place in the text's field
// table when the administration program needs it. A program that changes one
// value on its own (a date, a version) stores that value alone through its
// row (StoreSetting); a value it needs before the whole load it reads the
// same way (LoadStoredSetting).
//
// The lists (accounts, schedule, rules, domains, zones, word lists) are records
// with code of their own; their count limits are in ListLimits.h.

#include "config/InstallationDefaults.h"
#include "config/Zelmor_Configuration.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

// ---- Rows -------------------------------------------------------------------

// One of the recipient header switches Enable_Header3 .. Enable_Header38.
struct HeaderSwitch {
    int number;
    bool operator==(const HeaderSwitch&) const = default;
};

// The member a row fills. Its type gives the kind of the stored value:
// std::string a text (REG_SZ); int a number and bool a flag (REG_DWORD, a flag
// written 0 or 1 and any number but 0 read as set); std::int64_t a time in
// seconds, stored as its low 32 bits and read back widened with the sign.
using SettingMember = std::variant<std::string Zelmor_Configuration::*, int Zelmor_Configuration::*,
                                   bool Zelmor_Configuration::*, std::int64_t Zelmor_Configuration::*, HeaderSwitch>;

enum class SettingKind { Text, Number, Flag, Time };

// The value a load gives when the store holds none.
struct SettingDefault {
    enum class Rule {
        Fixed,                  // `number` or `text`
        AlsoForEmpty,           // the same, and a stored 0 or empty text reads as it too
        Postmaster,             // the Postmaster just read
        ArchiveInProgramFolder, // ProgramFolder() followed by "Archive"
    };
    std::int64_t number = 0;
    std::string_view text;
    Rule rule = Rule::Fixed;
};

constexpr SettingDefault Default(int number)
{
    return {number, {}, SettingDefault::Rule::Fixed};
}
constexpr SettingDefault Default(bool flag)
{
    return {flag ? 1 : 0, {}, SettingDefault::Rule::Fixed};
}
constexpr SettingDefault Default(std::string_view text)
{
    return {0, text, SettingDefault::Rule::Fixed};
}
constexpr SettingDefault Default(const char* text)
{
    return Default(std::string_view(text));
}
constexpr SettingDefault DefaultAlsoForEmpty(int number)
{
    return {number, {}, SettingDefault::Rule::AlsoForEmpty};
}
constexpr SettingDefault DefaultAlsoForEmpty(const char* text)
{
    return {0, text, SettingDefault::Rule::AlsoForEmpty};
}
inline constexpr SettingDefault kPostmasterAsDefault{0, {}, SettingDefault::Rule::Postmaster};
inline constexpr SettingDefault kArchiveInProgramFolder{0, {}, SettingDefault::Rule::ArchiveInProgramFolder};

// The text `value` gives a text setting of `settings`, whose Postmaster is
// the one read so far; the archive folder's default lies in the program folder.
inline std::string DefaultTextOf(const SettingDefault& value, const Zelmor_Configuration& settings)
{
    switch (value.rule) {
    case SettingDefault::Rule::Postmaster:
        return settings.Postmaster;
    case SettingDefault::Rule::ArchiveInProgramFolder:
        return settings.ProgramFolder() + kArchiveFolderName;
    case SettingDefault::Rule::Fixed:
    case SettingDefault::Rule::AlsoForEmpty:
        break;
    }
    return std::string(value.text);
}

// The range that the configuration sheet accepts for a number.
struct SettingBounds {
    int min;
    int max;
    bool operator==(const SettingBounds&) const = default;
};

// One value of a number that names choices, and what it means.
struct SettingChoice {
    int value;
    std::string_view name;
};

// What a number may hold: the range of an edit field, the values of a radio
// group or a list (the only ones the service acts on), or, with neither, any
// number.
struct SettingLimits {
    std::optional<SettingBounds> bounds;
    std::span<const SettingChoice> choices;

    constexpr SettingLimits() = default;
    constexpr SettingLimits(SettingBounds range) : bounds(range) {}
    template <std::size_t N> constexpr SettingLimits(const SettingChoice (&named)[N]) : choices(named) {}

    constexpr bool Allows(int value) const
    {
        if (bounds)
            return value >= bounds->min && value <= bounds->max;
        for (const SettingChoice& choice : choices)
            if (choice.value == value)
                return true;
        return choices.empty();
    }
};

// Every TCP port the settings name: the ports of the table, an account's port.
inline constexpr SettingBounds kPortBounds{1, 65535};

// What a text must look like where the sheet or the service relies on more
// than any text.
enum class SettingShape {
    Any,
    // A folder: empty (none chosen), or an absolute path with no ".." component
    // and no control characters. An uploaded configuration is refused
    // otherwise, so a remote administrator cannot point the service at a
    // folder relative to wherever it runs, or climb out of a named one.
    AbsoluteFolder,
    // A server: empty (none), or a host name (letters, digits and "-" in
    // labels joined by ".") with an optional ":" and a port in kPortBounds.
    // It becomes part of a request line, so nothing else may be in it.
    HostAndPort,
    // A local address to connect or listen from (SourceAddress.h): empty,
    // "Default" or "Automatic" in any case, or an address of this machine in
    // dotted form (a loopback address or one the machine lists in
    // LocalAddresses). A socket bound to any other address cannot be made: a
    // typing error would stop delivery and close the administration port at
    // the next start.
    SourceAddress,
};

// Which of load and save touch the value.
enum class SettingStorage {
    LoadAndSave,
    LoadOnly, // read by the load; written only by the rule that sets it
};

// Configuration text versions of a row: every text carries it, or none does.
inline constexpr int kInEveryText = 0;
inline constexpr int kNotInText = -1;

struct SettingRow {
    std::string_view section;
    std::string_view name; // the value's name, which is also the member's name
    SettingMember member;
    SettingDefault fallback;
    SettingLimits limits; // of a number; none for a text, a flag or a time
    int textVersion;      // the first configuration text version that carries it
    SettingStorage storage = SettingStorage::LoadAndSave;
    SettingShape shape = SettingShape::Any; // for a text

    constexpr SettingKind Kind() const
    {
        if (std::holds_alternative<std::string Zelmor_Configuration::*>(member))
            return SettingKind::Text;
        if (std::holds_alternative<int Zelmor_Configuration::*>(member))
            return SettingKind::Number;
        if (std::holds_alternative<std::int64_t Zelmor_Configuration::*>(member))
            return SettingKind::Time;
        return SettingKind::Flag; // a bool member or a header switch
    }
};

// ---- The table ------------------------------------------------------------------

namespace settings_table_detail {
using C = Zelmor_Configuration;

// The choices of the numbers that name them, as the sheet's radio groups and
// lists offer them.
inline constexpr SettingChoice kScheduleModes[] = {{kScheduleInterval, "every few minutes"},
                                                   {kScheduleWeekly, "at the times of the week"}};
inline constexpr SettingChoice kAntivirusModes[] = {
    {kAntivirusOff, "off"}, {kAntivirusExternal, "external scanner"}, {kAntivirusIntegrated, "integrated engine"}};
inline constexpr SettingChoice kVirusActions[] = {{kVirusDivertToOperator, "to the virus operator only"},
                                                  {kVirusDeliverWrapped, "to the recipients"},
                                                  {kVirusCopyToOperator, "to the recipients and the virus operator"},
                                                  {kVirusDelete, "deleted"}};
inline constexpr SettingChoice kSignatureCheckIntervals[] = {{kAvUpdateHourly, "hourly"}, {kAvUpdateDaily, "daily"}};
inline constexpr SettingChoice kSpamActions[] = {{kSpamDivertToOperator, "to the spam operator only"},
                                                 {kSpamTagSubject, "subject tagged, to the recipients"},
                                                 {kSpamDelete, "deleted"}};
inline constexpr SettingChoice kLogFileModes[] = {{kOneLimitedLogFile, "one log file of limited length"},
                                                  {kDailyLogFiles, "a log file per day"}};
inline constexpr SettingChoice kRefusedRecipientReactions[] = {
    {kReactRetry, "retry"}, {kReactDelete, "delete"}, {kReactBadmail, "move to BADMAIL"}, {kReactReroute, "reroute"}};
inline constexpr SettingChoice kRefusedMailReactions[] = {
    {kReactRetry, "retry"}, {kReactDelete, "delete"}, {kReactBadmail, "move to BADMAIL"}};
inline constexpr SettingChoice kNoSenderReactions[] = {
    {kReactReplaceSender, "unknown sender"}, {kReactDelete, "delete"}, {kReactBadmail, "move to BADMAIL"}};
inline constexpr SettingChoice kArchiveLayouts[] = {{kArchiveOff, "off"},
                                                    {kArchiveOneFolder, "one folder"},
                                                    {kArchivePerDay, "a folder per day"},
                                                    {kArchivePerMonth, "a folder per month"},
                                                    {kArchivePerAccount, "a folder per account"}};

// Columns: section, value name, member, default of an empty store, bounds or
// choices on the sheet ({} where it has none), first configuration text version, the
// storage where it is not load and save, and the shape of a text that has one.
// clang-format off
inline constexpr SettingRow kRows[] = {
    {"SMTP",       "Server",                         &C::Server,                         Default(""),                    {},                         kInEveryText},
    {"SMTP",       "Port",                           &C::Port,                           Default(25),                    kPortBounds,                kInEveryText},
    {"SMTP",       "Timeout",                        &C::Timeout,                        Default(300),                   SettingBounds{60, 5000},    6},
    {"SMTP",       "Postmaster",                     &C::Postmaster,                     Default(""),                    {},                         kInEveryText},
    {"POP3",       "maxnrinonepass",                 &C::maxnrinonepass,                 Default(200),                   {},                         22},
    {"Schedule",   "Schedule_Mode",                  &C::Schedule_Mode,                  Default(kScheduleInterval),     kScheduleModes,             kInEveryText},
    {"Schedule",   "Schedule_Waittime",              &C::Schedule_Waittime,              Default(30),                    SettingBounds{0, 10000},    kInEveryText},
    {"Connection", "Use_Dialup",                     &C::Use_Dialup,                     Default(false),                 {},                         kInEveryText},
    {"Connection", "DU_Connection",                  &C::DU_Connection,                  Default(""),                    {},                         kInEveryText},
    {"Connection", "DU_Password",                    &C::DU_Password,                    Default(""),                    {},                         kInEveryText},
    {"Connection", "DU_Username",                    &C::DU_Username,                    Default(""),                    {},                         kInEveryText},
    {"Connection", "DU_no_disconnect",               &C::DU_no_disconnect,               Default(false),                 {},                         kInEveryText},
    {"Connection", "DU_triger_when_active",          &C::DU_triger_when_active,          Default(false),                 {},                         kInEveryText},
    {"Connection", "DU_triger_when_any_active",      &C::DU_triger_when_any_active,      Default(false),                 {},                         kInEveryText},
    {"Connection", "DU_min_triger_when_active",      &C::DU_min_triger_when_active,      DefaultAlsoForEmpty(1),         {},                         kInEveryText},
    {"General",    "Max_Logfile_Length",             &C::Max_Logfile_Length,             Default(2000),                  SettingBounds{100, 100000}, 5},
    {"POP3",       "Enable_Receivedfor",             &C::Enable_Receivedfor,             Default(true),                  {},                         14},
    {"POP3",       "Check_DELIVERED_TO",             &C::Check_DELIVERED_TO,             Default(false),                 {},                         14},
    {"POP3",       "Enable_Header3",                 HeaderSwitch{3},                    Default(true),                  {},                         16},
    {"POP3",       "Enable_Header4",                 HeaderSwitch{4},                    Default(true),                  {},                         16},
    {"POP3",       "Enable_Header5",                 HeaderSwitch{5},                    Default(true),                  {},                         16},
    {"POP3",       "Enable_Header6",                 HeaderSwitch{6},                    Default(true),                  {},                         16},
    {"POP3",       "Enable_Header7",                 HeaderSwitch{7},                    Default(true),                  {},                         16},
    {"POP3",       "Enable_Header8",                 HeaderSwitch{8},                    Default(true),                  {},                         16},
    {"POP3",       "Enable_Header9",                 HeaderSwitch{9},                    Default(true),                  {},                         16},
    {"POP3",       "Enable_Header10",                HeaderSwitch{10},                   Default(true),                  {},                         16},
    {"POP3",       "Enable_Header11",                HeaderSwitch{11},                   Default(true),                  {},                         16},
    {"POP3",       "Enable_Header12",                HeaderSwitch{12},                   Default(true),                  {},                         16},
    {"POP3",       "Enable_Header13",                HeaderSwitch{13},                   Default(true),                  {},                         16},
    {"POP3",       "Enable_Header14",                HeaderSwitch{14},                   Default(true),                  {},                         16},
    {"POP3",       "Enable_Header15",                HeaderSwitch{15},                   Default(true),                  {},                         18},
    {"POP3",       "Enable_Header16",                HeaderSwitch{16},                   Default(true),                  {},                         18},
    {"POP3",       "Enable_Header17",                HeaderSwitch{17},                   Default(true),                  {},                         19},
    {"POP3",       "Enable_Header18",                HeaderSwitch{18},                   Default(true),                  {},                         19},
    {"POP3",       "Enable_Header19",                HeaderSwitch{19},                   Default(true),                  {},                         19},
    {"POP3",       "Enable_Header20",                HeaderSwitch{20},                   Default(true),                  {},                         19},
    {"POP3",       "Enable_Header21",                HeaderSwitch{21},                   Default(true),                  {},                         22},
    {"POP3",       "Enable_Header22",                HeaderSwitch{22},                   Default(true),                  {},                         22},
    {"POP3",       "Enable_Header23",                HeaderSwitch{23},                   Default(true),                  {},                         22},
    {"POP3",       "Enable_Header24",                HeaderSwitch{24},                   Default(true),                  {},                         23},
    {"POP3",       "Enable_Header25",                HeaderSwitch{25},                   Default(true),                  {},                         24},
    {"POP3",       "Enable_Header26",                HeaderSwitch{26},                   Default(true),                  {},                         25},
    {"POP3",       "Enable_Header27",                HeaderSwitch{27},                   Default(true),                  {},                         26},
    {"POP3",       "Enable_Header28",                HeaderSwitch{28},                   Default(true),                  {},                         30},
    {"POP3",       "Enable_Header29",                HeaderSwitch{29},                   Default(true),                  {},                         30},
    {"POP3",       "Enable_Header30",                HeaderSwitch{30},                   Default(true),                  {},                         32},
    {"POP3",       "Enable_Header31",                HeaderSwitch{31},                   Default(true),                  {},                         33},
    {"POP3",       "Enable_Header32",                HeaderSwitch{32},                   Default(true),                  {},                         33},
    {"POP3",       "Enable_Header33",                HeaderSwitch{33},                   Default(true),                  {},                         33},
    {"POP3",       "Enable_Header34",                HeaderSwitch{34},                   Default(true),                  {},                         34},
    {"POP3",       "Enable_Header35",                HeaderSwitch{35},                   Default(true),                  {},                         34},
    {"POP3",       "Enable_Header36",                HeaderSwitch{36},                   Default(true),                  {},                         35},
    {"POP3",       "Enable_Header37",                HeaderSwitch{37},                   Default(true),                  {},                         36},
    {"POP3",       "Enable_Header38",                HeaderSwitch{38},                   Default(true),                  {},                         40},
    {"Antivirus",  "Enable_Antivirus",               &C::Enable_Antivirus,               Default(kAntivirusOff),         kAntivirusModes,            6},
    {"Antivirus",  "Scanner_EXE",                    &C::Scanner_EXE,                    Default(""),                    {},                         6},
    {"Antivirus",  "AV_Deliver_or_Divert",           &C::AV_Deliver_or_Divert,           Default(kVirusDeliverWrapped),  kVirusActions,              6},
    {"Antivirus",  "AV_Update",                      &C::AV_Update,                      Default(kAvUpdateHourly),       kSignatureCheckIntervals,   8},
    {"Antivirus",  "Virus_Operator",                 &C::Virus_Operator,                 kPostmasterAsDefault,           {},                         11},
    {"Antivirus",  "Last_Update",                    &C::Last_Update,                    Default(0),                     {},                         kNotInText},
    {"Antivirus",  "AV_Current_Version",             &C::AV_Current_Version,             Default(""),                    {},                         12,           SettingStorage::LoadOnly},
    {"Send",       "Out_SMTP_enable",                &C::Out_SMTP_enable,                Default(false),                 {},                         10},
    {"Send",       "Out_SMTP_Server",                &C::Out_SMTP_Server,                Default(""),                    {},                         10},
    {"Send",       "Out_SMTP_Port",                  &C::Out_SMTP_Port,                  Default(8025),                  kPortBounds,                10},
    {"Send",       "Out_SMTP_needs_Auth",            &C::Out_SMTP_needs_Auth,            Default(false),                 {},                         10},
    {"Send",       "Out_SMTP_Username",              &C::Out_SMTP_Username,              Default(""),                    {},                         10},
    {"Send",       "Out_SMTP_Password",              &C::Out_SMTP_Password,              Default(""),                    {},                         10},
    {"Send",       "Out_SMTP_POP_first",             &C::Out_SMTP_POP_first,             Default(false),                 {},                         10},
    {"Send",       "Out_SMTP_wait_until_POP",        &C::Out_SMTP_wait_until_POP,        Default(true),                  {},                         10},
    {"Send",       "In_SMTP_Port",                   &C::In_SMTP_Port,                   Default(1025),                  kPortBounds,                10},
    {"Spam",       "Enable_Antispam",                &C::Enable_Antispam,                Default(true),                  {},                         13},
    {"Spam",       "Antispam_Mode",                  &C::Antispam_Mode,                  Default(kSpamTagSubject),       kSpamActions,               13},
    {"Spam",       "Spam_Operator",                  &C::Spam_Operator,                  kPostmasterAsDefault,           {},                         13},
    {"Connection", "UseHTTPProxy",                   &C::UseHTTPProxy,                   Default(false),                 {},                         14},
    {"Connection", "HTTPProxy",                      &C::HTTPProxy,                      Default(""),                    {},                         14},
    {"Connection", "HTTPProxyPort",                  &C::HTTPProxyPort,                  Default(8080),                  kPortBounds,                14},
    {"Connection", "HTTPProxyuser",                  &C::HTTPProxyuser,                  Default(""),                    {},                         39},
    {"Connection", "HTTPProxypassword",              &C::HTTPProxypassword,              Default(""),                    {},                         39},
    {"Connection", "UseFTPProxy",                    &C::UseFTPProxy,                    Default(false),                 {},                         14},
    {"Connection", "FTPProxy",                       &C::FTPProxy,                       Default(""),                    {},                         14},
    {"Connection", "FTPProxyPort",                   &C::FTPProxyPort,                   Default(8080),                  kPortBounds,                14},
    {"Advanced",   "Enable_Eventlog",                &C::Enable_Eventlog,                Default(true),                  {},                         14},
    {"Advanced",   "Enable_Filter_Recipient_Start",  &C::Enable_Filter_Recipient_Start,  Default(false),                 {},                         14},
    {"Advanced",   "Filter_Recipient_Start",         &C::Filter_Recipient_Start,         Default(""),                    {},                         14},
    {"Advanced",   "Enable_Filter_Recipient_End",    &C::Enable_Filter_Recipient_End,    Default(false),                 {},                         14},
    {"Advanced",   "Filter_Recipient_End",           &C::Filter_Recipient_End,           Default(""),                    {},                         14},
    {"Advanced",   "External_source_IP",             &C::External_source_IP,             DefaultAlsoForEmpty("Default"), {},                         22,           SettingStorage::LoadAndSave, SettingShape::SourceAddress},
    {"Advanced",   "Internal_source_IP",             &C::Internal_source_IP,             DefaultAlsoForEmpty("Default"), {},                         22,           SettingStorage::LoadAndSave, SettingShape::SourceAddress},
    {"Advanced",   "inform_postmaster_nosender",     &C::inform_postmaster_nosender,     Default(false),                 {},                         kNotInText},
    {"Advanced",   "inform_postmaster_badmail",      &C::inform_postmaster_badmail,      Default(false),                 {},                         kNotInText},
    {"General",    "Logfileoption",                  &C::Logfileoption,                  Default(kOneLimitedLogFile),    kLogFileModes,              24},
    {"General",    "Current_Logfile_Date",           &C::Current_Logfile_Date,           Default(kNoLogfileDate),        {},                         kNotInText},
    {"General",    "WakeUp_Host",                    &C::WakeUp_Host,                    Default(""),                    {},                         kNotInText,   SettingStorage::LoadOnly},
    {"General",    "WakeUp_Port",                    &C::WakeUp_Port,                    Default(kDefaultWakeUpPort),    kPortBounds,                kNotInText,   SettingStorage::LoadOnly},
    {"Advanced",   "RemoveReadReceiptRequests",      &C::RemoveReadReceiptRequests,      Default(false),                 {},                         27},
    {"Advanced",   "remove_sensitivity",             &C::remove_sensitivity,             Default(false),                 {},                         29},
    {"SMTP",       "React_on_Exchange_Err1",         &C::React_on_Exchange_Err1,         Default(kReactReroute),         kRefusedRecipientReactions, 27},
    {"SMTP",       "React_on_Exchange_Err2",         &C::React_on_Exchange_Err2,         Default(kReactBadmail),         kRefusedMailReactions,      27},
    {"SMTP",       "React_on_Exchange_Err3",         &C::React_on_Exchange_Err3,         Default(kReactReplaceSender),   kNoSenderReactions,         27},
    {"SMTP",       "RefusedCyclesToBadmail",         &C::RefusedCyclesToBadmail,         Default(3),                     {},                         kNotInText},
    {"Spam",       "SpamSubjectTag",                 &C::SpamSubjectTag,                 Default("[SPAM]"),              {},                         kNotInText},
    {"SMTP",       "RerouteSubjectTag",              &C::RerouteSubjectTag,              Default(""),                    {},                         kNotInText},
    {"Archive",    "ArchiveMode",                    &C::ArchiveMode,                    Default(kArchiveOff),           kArchiveLayouts,            31},
    {"Archive",    "ArchiveFolder",                  &C::ArchiveFolder,                  kArchiveInProgramFolder,        {},                         31,           SettingStorage::LoadAndSave, SettingShape::AbsoluteFolder},
    {"Archive",    "ArchiveDontArchiveSpam",         &C::ArchiveDontArchiveSpam,         Default(true),                  {},                         31},
    {"Advanced",   "ReplaceInvalidchars",            &C::ReplaceInvalidchars,            Default(false),                 {},                         kNotInText},
    {"Advanced",   "unknown_user_string",            &C::unknown_user_string,            Default(kDefaultUnknownUser),   {},                         kNotInText},
    {"VESTRAL",    "enable",                         &C::enable,                         Default(false),                 {},                         37,           SettingStorage::LoadOnly},
    {"VESTRAL",    "notification_email",             &C::notification_email,             Default(""),                    {},                         37},
    {"VESTRAL",    "prefix_case_1",                  &C::prefix_case_1,                  Default(""),                    {},                         37},
    {"VESTRAL",    "prefix_case_2",                  &C::prefix_case_2,                  Default(""),                    {},                         37},
    {"VESTRAL",    "prefix_case_3",                  &C::prefix_case_3,                  Default(""),                    {},                         37},
    {"VESTRAL",    "enable_Export",                  &C::enable_Export,                  Default(false),                 {},                         39},
    {"Kelsworth",  "CheckMailboxExist",              &C::CheckMailboxExist,              Default(true),                  {},                         38},
    {"Advanced",   "HELO_Domain",                    &C::HELO_Domain,                    Default(kDefaultHeloDomain),    {},                         kNotInText},
    {"Advanced",   "JustIgnoreIfMailboxDoesntExist", &C::JustIgnoreIfMailboxDoesntExist, Default(false),                 {},                         kNotInText},
    {"Advanced",   "SourceProbeHost",                &C::SourceProbeHost,                Default(""),                    {},                         kNotInText},
    {"Antivirus",  "AV_Update_Server",               &C::AV_Update_Server,               Default(""),                    {},                         kNotInText,   SettingStorage::LoadAndSave, SettingShape::HostAndPort},
    {"Antivirus",  "AV_Database_Folder",             &C::AV_Database_Folder,             Default(""),                    {},                         kNotInText,   SettingStorage::LoadAndSave, SettingShape::AbsoluteFolder},
    {"Advanced",   "MessageIdSenders",               &C::MessageIdSenders,               Default(""),                    {},                         kNotInText},
    {"Spam",       "SpamServerListHost",             &C::SpamServerListHost,             Default(""),                    {},                         kNotInText},
    {"Send",       "Out_SMTP_TLS",                   &C::Out_SMTP_TLS,                   Default(false),                 {},                         kNotInText},
};
// clang-format on
} // namespace settings_table_detail

inline constexpr const auto& kSettingsTable = settings_table_detail::kRows;

// The ranges that the account dialog and the check of an uploaded
// configuration hold every account's numbers to (accounts are list records,
// without rows of their own).
inline constexpr SettingBounds kAccountPortBounds = kPortBounds;
inline constexpr SettingBounds kAccountTimeoutBounds{10, 3600};
inline constexpr SettingBounds kAccountKeepDaysBounds{0, 3650}; // ten years
inline constexpr SettingBounds kAccountScheduleDelayBounds{1, std::numeric_limits<int>::max()};
inline constexpr SettingBounds kAccountTlsVariantBounds{0, 5};
inline constexpr SettingChoice kMailKeepings[] = {{kDeleteAfterDownload, "delete after download"},
                                                  {kKeepOnHost, "keep on the server"},
                                                  {kKeepForDays, "keep for Leave_Mail_on_Host_days days"}};
inline constexpr SettingChoice kAccountDistributions[] = {{kSingleUserMailbox, "single user mailbox"},
                                                          {kCatchAllMailbox, "catch-all mailbox"}};

// One value of an account's key (POP3\0, POP3\1, ...) that a program may
// set on its own: its name, the member that holds it and, for a number, what
// it may hold. The password is not among them: it is stored scrambled.
struct AccountField {
    using Member =
        std::variant<std::string POP3_IMAP_Properties::*, int POP3_IMAP_Properties::*, bool POP3_IMAP_Properties::*>;
    std::string_view name;
    Member member;
    SettingLimits limits;

    constexpr SettingKind Kind() const
    {
        if (std::holds_alternative<std::string POP3_IMAP_Properties::*>(member))
            return SettingKind::Text;
        return std::holds_alternative<int POP3_IMAP_Properties::*>(member) ? SettingKind::Number : SettingKind::Flag;
    }
};

namespace settings_table_detail {
using A = POP3_IMAP_Properties;
// clang-format off
inline constexpr AccountField kAccountFieldRows[] = {
    {"Server",                    &A::Server,                    {}},
    {"Port",                      &A::Port,                      kAccountPortBounds},
    {"Username",                  &A::Username,                  {}},
    {"Timeout",                   &A::Timeout,                   kAccountTimeoutBounds},
    {"IMAP_not_POP",              &A::IMAP_not_POP,              {}},
    {"SSL",                       &A::SSL,                       {}},
    {"Displayname",               &A::Displayname,               {}},
    {"Distribute",                &A::Distribute,                kAccountDistributions},
    {"Forward_all_to",            &A::Forward_all_to,            {}},
    {"Leave_Mail_on_Host",        &A::Leave_Mail_on_Host,        kMailKeepings},
    {"Leave_Mail_on_Host_days",   &A::Leave_Mail_on_Host_days,   kAccountKeepDaysBounds},
    {"Reroute_unknown",           &A::Reroute_unknown,           {}},
    {"Reroute_unknown_to",        &A::Reroute_unknown_to,        {}},
    {"Schedule_delay",            &A::Schedule_delay,            kAccountScheduleDelayBounds},
    {"SSL_connect_flags_default", &A::SSL_connect_flags_default, kAccountTlsVariantBounds},
};
// clang-format on
} // namespace settings_table_detail

inline constexpr const auto& kAccountFields = settings_table_detail::kAccountFieldRows;

// The row of `member`; a member without a row does not compile where this
// runs at compile time, and throws std::out_of_range otherwise.
constexpr const SettingRow& SettingOf(SettingMember member)
{
    for (const SettingRow& row : kSettingsTable)
        if (row.member == member)
            return row;
    throw std::out_of_range("no row in the settings table");
}

// The sheet's bounds of `member`, which must have some.
constexpr SettingBounds SheetBoundsOf(SettingMember member)
{
    return SettingOf(member).limits.bounds.value();
}

// Reads the one setting `member` of `settings` from the configuration key
// `keyName` of the store (its default when the store holds none), for the
// few values needed before the whole load. Creates nothing. Throws
// std::out_of_range for a member without a row.
void LoadStoredSetting(const std::string& keyName, const SettingMember& member, Zelmor_Configuration& settings);

// Stores the one setting `member` of `settings` into "Zelmor", in one write
// transaction of its own, and nothing else: a program that changed a single
// value (the service after a signature update) stores it without writing its
// older copy of the other settings over what another program stored since.
// Throws std::out_of_range for a member without a row.
platform::RegistryStatus StoreSetting(const SettingMember& member, const Zelmor_Configuration& settings);

// Calls `visit` with a reference to `member` in `settings` (std::string&,
// int&, bool& or std::int64_t&, const when `settings` is).
template <class Settings, class Visitor>
void VisitMember(const SettingMember& member, Settings& settings, Visitor&& visit)
{
    std::visit(
        [&](auto named) {
            if constexpr (std::is_same_v<decltype(named), HeaderSwitch>)
                visit(settings.Enable_Header[static_cast<std::size_t>(named.number -
                                                                      Zelmor_Configuration::kFirstHeaderSwitch)]);
            else
                visit(settings.*named);
        },
        member);
}

// The same for the member that `row` names.
template <class Settings, class Visitor> void VisitSetting(const SettingRow& row, Settings& settings, Visitor&& visit)
{
    VisitMember(row.member, settings, std::forward<Visitor>(visit));
}
