/*
 * Copies between the settings object and the sheet's page records. Each scalar setting is bound
 * once in kPageBindings, which pairs a settings-table member with read and write accessors for its
 * page field. CopyIn and CopyOut both walk that table, and VisitMember hands each binding the real
 * member, whose type picks the conversion in Show or TakeBack. The lists and header switches are
 * copied by hand after the table. CopyOut also skips bindings gated by a feature flag or outside
 * the sheet's reach.
 */
#include "configui/SheetValues.h"

#include "config/SettingsTable.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace {

using C = Zelmor_Configuration;
using SV = SheetValues;

// A field of one page's values, reached through the sheet's values.
template <class T> struct PageField {
    // Writable access used by CopyIn. It is a plain function pointer, so a capture-free lambda can
    // fill it and the table can stay constexpr.
    T& (*field)(SheetValues&);
    // Read-only access used by CopyOut, which is const and so cannot call the writable one.
    const T& (*read)(const SheetValues&);
};

// Which feature flag lets a page's values come back after OK.
enum class ComesBack { Always, WithVestral, WithKelsworth };

// A setting of the settings table that a page shows, and the field it shows it in.
struct PageBinding {
    // Names the member that VisitMember and SettingOf resolve when the table is walked.
    SettingMember setting;
    // Shows fixes the alternative: string for text settings, int for all others. Show and TakeBack
    // pick it with std::get by the member's type, and the static_assert in Shows keeps the two in
    // step.
    std::variant<PageField<int>, PageField<std::string>> field;
    // Only CopyOut reads this; CopyIn fills every page whatever the flags.
    ComesBack back = ComesBack::Always;
};

// The binding of the setting `Member` to the field `Field` of the page
// `Page`. A text is shown in a string, a number in an int, a flag in the int
// of its check box or two-button radio group.
template <auto Member, auto Page, auto Field> constexpr PageBinding Shows(ComesBack back = ComesBack::Always)
{
    using Setting = std::remove_cvref_t<decltype(std::declval<C&>().*Member)>;
    using Shown = std::remove_cvref_t<decltype((std::declval<SV&>().*Page).*Field)>;
    // Checked at compile time: a std::string setting must land in a std::string field, and any
    // other kind, bool flags included, in an int field, which is what Show and TakeBack assume.
    static_assert(std::is_same_v<Shown, std::conditional_t<std::is_same_v<Setting, std::string>, std::string, int>>,
                  "a text needs a string field, a number or flag an int field");
    // Each lambda is capture-free and specific to this Page and Field, so it converts to
    // PageField's function pointers.
    return {Member,
            PageField<Shown>{[](SV& v) -> Shown& { return (v.*Page).*Field; },
                             [](const SV& v) -> const Shown& { return (v.*Page).*Field; }},
            back};
}

// clang-format off
constexpr PageBinding kPageBindings[] = {
    Shows<&C::Postmaster,                    &SV::General,    &GeneralPageValues::Postmaster>(),
    Shows<&C::Logfileoption,                 &SV::General,    &GeneralPageValues::Logfileoption>(),
    Shows<&C::Max_Logfile_Length,            &SV::General,    &GeneralPageValues::Max_Logfile_Length>(),
    Shows<&C::maxnrinonepass,                &SV::POP3,       &POP3PageValues::maxnrinonepass>(),
    Shows<&C::Server,                        &SV::SMTP,       &SMTPPageValues::Server>(),
    Shows<&C::Port,                          &SV::SMTP,       &SMTPPageValues::Port>(),
    Shows<&C::Timeout,                       &SV::SMTP,       &SMTPPageValues::Timeout>(),
    Shows<&C::React_on_Exchange_Err1,        &SV::SMTP,       &SMTPPageValues::React_on_Exchange_Err1>(),
    Shows<&C::React_on_Exchange_Err2,        &SV::SMTP,       &SMTPPageValues::React_on_Exchange_Err2>(),
    Shows<&C::React_on_Exchange_Err3,        &SV::SMTP,       &SMTPPageValues::React_on_Exchange_Err3>(),
    Shows<&C::Use_Dialup,                    &SV::Connection, &ConnectionPageValues::Use_Dialup>(),
    Shows<&C::DU_Connection,                 &SV::Connection, &ConnectionPageValues::DU_Connection>(),
    Shows<&C::DU_no_disconnect,              &SV::Connection, &ConnectionPageValues::DU_no_disconnect_Box>(),
    Shows<&C::DU_Username,                   &SV::Connection, &ConnectionPageValues::DU_Username>(),
    Shows<&C::DU_Password,                   &SV::Connection, &ConnectionPageValues::DU_Password>(),
    Shows<&C::DU_triger_when_active,         &SV::Connection, &ConnectionPageValues::DU_triger_when_active>(),
    Shows<&C::DU_triger_when_any_active,     &SV::Connection, &ConnectionPageValues::DU_triger_when_any_active>(),
    Shows<&C::DU_min_triger_when_active,     &SV::Connection, &ConnectionPageValues::DU_min_triger_when_active>(),
    Shows<&C::UseHTTPProxy,                  &SV::Connection, &ConnectionPageValues::UseHTTPProxy>(),
    Shows<&C::HTTPProxy,                     &SV::Connection, &ConnectionPageValues::HTTPProxy>(),
    Shows<&C::HTTPProxyPort,                 &SV::Connection, &ConnectionPageValues::HTTPProxyPort>(),
    Shows<&C::HTTPProxyuser,                 &SV::Connection, &ConnectionPageValues::HTTPProxyuser>(),
    Shows<&C::HTTPProxypassword,             &SV::Connection, &ConnectionPageValues::HTTPProxypassword>(),
    Shows<&C::UseFTPProxy,                   &SV::Connection, &ConnectionPageValues::UseFTPProxy>(),
    Shows<&C::FTPProxy,                      &SV::Connection, &ConnectionPageValues::FTPProxy>(),
    Shows<&C::FTPProxyPort,                  &SV::Connection, &ConnectionPageValues::FTPProxyPort>(),
    Shows<&C::Schedule_Mode,                 &SV::Schedule,   &SchedulePageValues::Schedule_Mode>(),
    Shows<&C::Schedule_Waittime,             &SV::Schedule,   &SchedulePageValues::Schedule_Waittime>(),
    Shows<&C::Enable_Antivirus,              &SV::Antivirus,  &AntivirusPageValues::Enable_Antivirus>(),
    Shows<&C::AV_Deliver_or_Divert,          &SV::Antivirus,  &AntivirusPageValues::AV_Deliver_or_Divert>(),
    Shows<&C::AV_Update,                     &SV::Antivirus,  &AntivirusPageValues::AV_Update>(),
    Shows<&C::Virus_Operator,                &SV::Antivirus,  &AntivirusPageValues::Virus_Operator>(),
    Shows<&C::AV_Update_Server,              &SV::Antivirus,  &AntivirusPageValues::AV_Update_Server>(),
    Shows<&C::AV_Database_Folder,            &SV::Antivirus,  &AntivirusPageValues::AV_Database_Folder>(),
    Shows<&C::Enable_Antispam,               &SV::Spam,       &SpamPageValues::Enable_Antispam>(),
    Shows<&C::Antispam_Mode,                 &SV::Spam,       &SpamPageValues::Antispam_Mode>(),
    Shows<&C::Spam_Operator,                 &SV::Spam,       &SpamPageValues::Spam_Operator>(),
    Shows<&C::ArchiveFolder,                 &SV::Archive,    &ArchivePageValues::ArchiveFolder>(),
    Shows<&C::ArchiveMode,                   &SV::Archive,    &ArchivePageValues::ArchiveMode>(),
    Shows<&C::ArchiveDontArchiveSpam,        &SV::Archive,    &ArchivePageValues::ArchiveDontArchiveSpam>(),
    Shows<&C::Enable_Eventlog,               &SV::Advanced,   &AdvancedPageValues::Enable_Eventlog>(),
    Shows<&C::Enable_Filter_Recipient_Start, &SV::Advanced,   &AdvancedPageValues::Enable_Filter_Recipient_Start>(),
    Shows<&C::Filter_Recipient_Start,        &SV::Advanced,   &AdvancedPageValues::Filter_Recipient_Start>(),
    Shows<&C::Enable_Filter_Recipient_End,   &SV::Advanced,   &AdvancedPageValues::Enable_Filter_Recipient_End>(),
    Shows<&C::Filter_Recipient_End,          &SV::Advanced,   &AdvancedPageValues::Filter_Recipient_End>(),
    Shows<&C::Enable_Receivedfor,            &SV::Advanced,   &AdvancedPageValues::Enable_Receivedfor>(),
    Shows<&C::Check_DELIVERED_TO,            &SV::Advanced,   &AdvancedPageValues::Check_DELIVERED_TO>(),
    Shows<&C::RemoveReadReceiptRequests,     &SV::Advanced,   &AdvancedPageValues::RemoveReadReceiptRequests>(),
    Shows<&C::remove_sensitivity,            &SV::Advanced,   &AdvancedPageValues::remove_sensitivity>(),
    Shows<&C::External_source_IP,            &SV::Advanced,   &AdvancedPageValues::External_source_IP>(),
    Shows<&C::Internal_source_IP,            &SV::Advanced,   &AdvancedPageValues::Internal_source_IP>(),
    Shows<&C::notification_email,            &SV::Vestral,    &VestralPageValues::notification_email>(ComesBack::WithVestral),
    Shows<&C::prefix_case_1,                 &SV::Vestral,    &VestralPageValues::prefix_case_1>(ComesBack::WithVestral),
    Shows<&C::prefix_case_2,                 &SV::Vestral,    &VestralPageValues::prefix_case_2>(ComesBack::WithVestral),
    Shows<&C::prefix_case_3,                 &SV::Vestral,    &VestralPageValues::prefix_case_3>(ComesBack::WithVestral),
    Shows<&C::enable_Export,                 &SV::Vestral,    &VestralPageValues::enable_Export>(ComesBack::WithVestral),
    Shows<&C::CheckMailboxExist,             &SV::Kelswor,    &KelsworPageValues::CheckMailboxExist>(ComesBack::WithKelsworth),
    Shows<&C::Out_SMTP_enable,               &SV::Send,       &SendPageValues::Out_SMTP_enable>(),
    Shows<&C::Out_SMTP_Server,               &SV::Send,       &SendPageValues::Out_SMTP_Server>(),
    Shows<&C::Out_SMTP_Port,                 &SV::Send,       &SendPageValues::Out_SMTP_Port>(),
    Shows<&C::Out_SMTP_needs_Auth,           &SV::Send,       &SendPageValues::Out_SMTP_needs_Auth>(),
    Shows<&C::Out_SMTP_Username,             &SV::Send,       &SendPageValues::Out_SMTP_Username>(),
    Shows<&C::Out_SMTP_Password,             &SV::Send,       &SendPageValues::Out_SMTP_Password>(),
    Shows<&C::Out_SMTP_POP_first,            &SV::Send,       &SendPageValues::Out_SMTP_POP_first>(),
    Shows<&C::Out_SMTP_wait_until_POP,       &SV::Send,       &SendPageValues::Out_SMTP_wait_until_POP>(),
    Shows<&C::In_SMTP_Port,                  &SV::Send,       &SendPageValues::In_SMTP_Port>(),
    Shows<&C::Out_SMTP_TLS,                  &SV::Send,       &SendPageValues::Out_SMTP_TLS>(),
};
// clang-format on

// A flag as its check box or two-button radio group shows it.
int ToBox(bool value)
{
    return value ? 1 : 0;
}

// A check box or two-button radio group's value as a flag.
bool FromBox(int value)
{
    // Any nonzero value counts as set, so a 2 coming from a page still gives true.
    return value != 0;
}

// Puts the setting of `binding` into its page field.
template <class Member> void Show(const PageBinding& binding, const Member& member, SheetValues& v)
{
    // The member's type picks the branch at compile time: texts are copied as they are, bools go
    // through ToBox, and any other kind is converted to int with static_cast, so a stored 3 shows
    // as 3.
    if constexpr (std::is_same_v<Member, std::string>)
        std::get<PageField<std::string>>(binding.field).field(v) = member;
    else if constexpr (std::is_same_v<Member, bool>)
        std::get<PageField<int>>(binding.field).field(v) = ToBox(member);
    else
        std::get<PageField<int>>(binding.field).field(v) = static_cast<int>(member);
}

// Takes the setting of `binding` back from its page field.
template <class Member> void TakeBack(const PageBinding& binding, Member& member, const SheetValues& v)
{
    // Mirrors Show. The last branch assigns the int directly, so the member's type must accept an
    // int.
    if constexpr (std::is_same_v<Member, std::string>)
        member = std::get<PageField<std::string>>(binding.field).read(v);
    else if constexpr (std::is_same_v<Member, bool>)
        member = FromBox(std::get<PageField<int>>(binding.field).read(v));
    else
        member = std::get<PageField<int>>(binding.field).read(v);
}

// True when the setting of `binding` cannot go where the sheet's values go.
bool OutOfReach(const PageBinding& binding, SheetReach reach)
{
    // Only a ConfigurationText sheet can leave a setting out, and every binding is in reach on a
    // Store sheet. A setting whose table entry has textVersion kNotInText is skipped both ways.
    // Its page field keeps the record's initializer (SMTP Port starts at 25), and the setting
    // keeps its own value.
    return reach == SheetReach::ConfigurationText && SettingOf(binding.setting).textVersion == kNotInText;
}

} // namespace

DisRule CopyRuleWithConditions(const DisRule& rule)
{
    // Relies on DisRule::DeepCopy to duplicate the conditions, so the sheet and the settings share
    // no condition objects.
    return rule.DeepCopy();
}

SheetValues SheetValues::CopyIn(const Zelmor_Configuration& settings, SheetReach reach)
{
    // Starts from default-constructed page records, so a field whose binding is skipped keeps its
    // initializer.
    SheetValues v;
    // Recorded because CopyOut gets only the target settings and must know the flags as they were
    // at copy-in.
    v.VestralFlag = settings.enable;
    v.KelsworthFlag = settings.KelsworthDataFilePresent;
    v.Reach = reach;
    v.Antivirus.SignatureSourceEditable = reach == SheetReach::Store;

    // Customer bindings are filled here even when their flag is off; only reach filters on the way
    // in.
    for (const PageBinding& binding : kPageBindings)
        if (!OutOfReach(binding, reach))
            VisitMember(binding.setting, settings, [&](const auto& member) { Show(binding, member, v); });
    // Walks the page array's length and indexes the settings' switches with the same i, so both
    // must hold kHeaderSwitches entries.
    for (std::size_t i = 0; i < v.Advanced.Enable_Header.size(); ++i)
        v.Advanced.Enable_Header[i] = ToBox(settings.Enable_Header[i]);

    // The lists below are copied in whatever the reach, unlike the bound scalars.
    v.POP3.Accounts = settings.Accounts;
    v.POP3.Domains = settings.Domains;
    v.Connection.DialupEntries = settings.DialupEntries;
    // ProgramFolder comes from a call rather than a stored value, and CopyOut never writes it
    // back.
    v.Archive.ProgramFolder = settings.ProgramFolder();
    v.Schedule.ScheduleTimes = settings.ScheduleTimes;
    // Each rule goes through CopyRuleWithConditions, so editing a rule's conditions on the page
    // cannot touch the settings before OK.
    for (const DisRule& rule : settings.Rules)
        v.Rules.Rules.push_back(CopyRuleWithConditions(rule));
    v.Spam.Spamservers = settings.Spamservers;
    v.Spam.Whitelist = settings.Whitelist;
    v.Spam.Blacklist = settings.Blacklist;
    v.Advanced.Exchanged_Domains = settings.Exchanged_Domains;
    v.Advanced.LocalAddresses = settings.LocalAddresses;
    return v;
}

void SheetValues::CopyOut(Zelmor_Configuration& settings) const
{
    // Uses the same table as CopyIn with two more gates. A customer binding whose flag was off at
    // copy-in leaves its setting untouched, and so does a binding out of reach.
    for (const PageBinding& binding : kPageBindings) {
        if ((binding.back == ComesBack::WithVestral && !VestralFlag) ||
            (binding.back == ComesBack::WithKelsworth && !KelsworthFlag) || OutOfReach(binding, Reach))
            continue;
        // The lambda takes a non-const member here, so TakeBack overwrites the setting in place.
        VisitMember(binding.setting, settings, [&](auto& member) { TakeBack(binding, member, *this); });
    }
    // As in CopyIn, both arrays must have the same length.
    for (std::size_t i = 0; i < Advanced.Enable_Header.size(); ++i)
        settings.Enable_Header[i] = FromBox(Advanced.Enable_Header[i]);

    // Each Clear call runs before its matching assignment. Domains and LocalAddresses are replaced
    // by assignment alone.
    settings.ClearAccounts();
    settings.Accounts = POP3.Accounts;
    settings.Domains = POP3.Domains;
    settings.ClearSchedule();
    settings.ScheduleTimes = Schedule.ScheduleTimes;
    // Rules are rebuilt by appending fresh deep copies after ClearRules, in the page's order.
    settings.ClearRules();
    for (const DisRule& rule : Rules.Rules)
        settings.Rules.push_back(CopyRuleWithConditions(rule));
    settings.ClearSpamservers();
    settings.Spamservers = Spam.Spamservers;
    settings.ClearWhitelistWords();
    settings.Whitelist = Spam.Whitelist;
    settings.ClearBlacklistWords();
    settings.Blacklist = Spam.Blacklist;
    settings.ClearExchangedDomains();
    settings.Exchanged_Domains = Advanced.Exchanged_Domains;
    // DialupEntries and ProgramFolder are not written back, so the settings keep their own.
    settings.LocalAddresses = Advanced.LocalAddresses;
}
