/*
 * Decides whether setting values may be kept, going by the settings table and the account field
 * table. A row's kind chooses between text and number, its limits bound a number, and its shape
 * constrains a text as a folder, a host with port or a source address. TextRefused, NumberRefused
 * and the account variants judge one value at a time. SettingsOutOfBounds walks a whole
 * configuration and returns the first refusal, while NumbersOutOfLimits gathers every number out
 * of limits. Each refusal is a text built from a resource string, and std::nullopt means the value
 * passes.
 */
#include "config/SettingsCheck.h"

#include "common/ktFormat.h"
#include "common/ktText.h"
#include "config/ListLimits.h"
#include "config/SettingsTable.h"
#include "config/class_with_saveload_config.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

// What `limits` allow: "1 to 65535", or "0 (off), 1 (one folder), ...".
std::string AllowedText(const SettingLimits& limits)
{
    // Bounds win over choices, and with neither the result is empty; choices {0 off, 1 on} give "0
    // (off), 1 (on)", the separator added only once text holds an entry.
    if (limits.bounds)
        return std::to_string(limits.bounds->min) + " to " + std::to_string(limits.bounds->max);
    std::string text;
    for (const SettingChoice& choice : limits.choices)
        text += (text.empty() ? "" : ", ") + std::to_string(choice.value) + " (" + std::string(choice.name) + ")";
    return text;
}

// Nothing when `limits` allow `value`; otherwise "SECTION\NAME is VALUE;
// allowed are ...".
std::optional<std::string> NumberOutOfLimits(std::string_view section, std::string_view name,
                                             const SettingLimits& limits, int value)
{
    // Acceptance is left to SettingLimits::Allows; only the refusal text is built here.
    if (limits.Allows(value))
        return std::nullopt;
    return FormatResourceString(TextId::OutOfBounds, std::string(section).c_str(), std::string(name).c_str(), value,
                                AllowedText(limits).c_str());
}

// Empty, or absolute with no ".." component and no control character.
bool IsSoundFolder(std::string_view folder)
{
    // An empty value passes as unset; any other must start at the root and hold no control
    // character or DEL.
    if (folder.empty())
        return true;
    if (folder.front() != '/')
        return false;
    for (const char c : folder)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    // Splits at each "/" and refuses a component that is exactly "..": "/srv/../etc" fails, while
    // "/srv/..." and "/srv/./x" pass, and a trailing "/" ends the loop without an extra component.
    for (std::size_t start = 0; start < folder.size();) {
        const std::size_t end = std::min(folder.find('/', start), folder.size());
        if (folder.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// A label of a host name: letters, digits and "-", not at either end.
bool IsHostLabel(std::string_view label)
{
    constexpr std::size_t kMaxLabel = 63;
    // A hyphen may sit only inside a label: "mail-1" passes, "-mail" and "mail-" fail.
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-')
        return false;
    return std::all_of(label.begin(), label.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; });
}

// Labels joined by ".".
bool IsHostName(std::string_view host)
{
    constexpr std::size_t kMaxHostName = 253;
    if (host.empty() || host.size() > kMaxHostName)
        return false;
    for (std::size_t start = 0; start <= host.size();) {
        const std::size_t end = std::min(host.find('.', start), host.size());
        if (!IsHostLabel(host.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

// Empty, or a host name with an optional ":" and a port in kPortBounds.
bool IsSoundHost(std::string_view server)
{
    constexpr std::size_t kMaxPortDigits = 5;
    if (server.empty())
        return true;
    std::string_view host = server;
    // Only the first colon splits, so a second one lands among the digits and fails; five digits
    // at most keep the sum within an int before kPortBounds is applied: "mail.example:995" passes
    // its digit test, "mail.example:" and "mail.example:123456" fail.
    if (const std::size_t colon = server.find(':'); colon != std::string_view::npos) {
        const std::string_view digits = server.substr(colon + 1);
        if (digits.empty() || digits.size() > kMaxPortDigits ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        int port = 0;
        for (const char c : digits)
            port = port * 10 + (c - '0');
        if (port < kPortBounds.min || port > kPortBounds.max)
            return false;
        // The part before the colon must still be a host name, so ":995" alone fails.
        host = server.substr(0, colon);
    }
    return IsHostName(host);
}

// An IPv4 address in dotted form that this machine holds: a loopback address
// or one of `machineAddresses`.
bool IsMachineAddress(const std::string& value, std::span<const std::string> machineAddresses)
{
    constexpr std::uint32_t kLoopbackNet = 127;
    constexpr int kNetShift = 24;
    in_addr address{};
    if (value.find('\0') != std::string::npos || inet_pton(AF_INET, value.c_str(), &address) != 1)
        return false;
    // Any address whose first octet is 127 counts as loopback; any other must appear in
    // machineAddresses character for character.
    return ntohl(address.s_addr) >> kNetShift == kLoopbackNet ||
           std::find(machineAddresses.begin(), machineAddresses.end(), value) != machineAddresses.end();
}

bool IsSoundSourceAddress(const std::string& value, std::span<const std::string> machineAddresses)
{
    // Only a value that ReadSourceChoice reads as an address is held to this machine's addresses;
    // every other choice passes.
    return ReadSourceChoice(value) != SourceChoice::Address || IsMachineAddress(value, machineAddresses);
}

// The addresses a source address may name, for a refusal: "127.0.0.1" and the
// addresses among `machineAddresses`.
std::string MachineAddressList(std::span<const std::string> machineAddresses)
{
    // Stands for the whole loopback range in the message; list entries that are choices rather
    // than addresses are left out.
    std::string list = "127.0.0.1";
    for (const std::string& address : machineAddresses)
        if (ReadSourceChoice(address) == SourceChoice::Address)
            list += ", " + address;
    return list;
}

} // namespace

std::optional<std::string> TextOutOfShape(const SettingRow& row, const std::string& value,
                                          std::span<const std::string> machineAddresses)
{
    // The value is not quoted: it may hold the control characters refused.
    const std::string section(row.section);
    const std::string name(row.name);
    // SettingShape::Any accepts every text; a host refusal also names the allowed port range.
    switch (row.shape) {
    case SettingShape::Any:
        break;
    case SettingShape::AbsoluteFolder:
        if (!IsSoundFolder(value))
            return FormatResourceString(TextId::NotAFolder, section.c_str(), name.c_str());
        break;
    case SettingShape::HostAndPort:
        if (!IsSoundHost(value))
            return FormatResourceString(TextId::NotAHost, section.c_str(), name.c_str(), kPortBounds.min,
                                        kPortBounds.max);
        break;
    case SettingShape::SourceAddress:
        if (!IsSoundSourceAddress(value, machineAddresses))
            return FormatResourceString(TextId::NotASourceAddress, section.c_str(), name.c_str(),
                                        MachineAddressList(machineAddresses).c_str());
        break;
    }
    return std::nullopt;
}

namespace {

// The numbers a flag may be stored as.
constexpr SettingLimits kFlagLimits(SettingBounds{0, 1});

// What a value of `kind` within `limits` may hold, for a number refused:
// " from MIN to MAX" where it has bounds, else "".
std::string RangeText(SettingKind kind, const SettingLimits& limits)
{
    // A flag is held to 0 and 1 whatever its row's limits say; limits with choices but no bounds
    // give an empty range.
    const std::optional<SettingBounds> bounds = kind == SettingKind::Flag ? kFlagLimits.bounds : limits.bounds;
    return bounds ? FormatResourceString(TextId::RangeText, bounds->min, bounds->max) : std::string();
}

std::optional<std::string> KindRefusesText(std::string_view section, std::string_view name, SettingKind kind,
                                           const SettingLimits& limits)
{
    // Flags, numbers and times all refuse a text, so in these checks a time can be given only as a
    // number.
    if (kind == SettingKind::Text)
        return std::nullopt;
    return FormatResourceString(TextId::HoldsANumber, std::string(section).c_str(), std::string(name).c_str(),
                                RangeText(kind, limits).c_str());
}

std::optional<std::string> NumberRefused(std::string_view section, std::string_view name, SettingKind kind,
                                         const SettingLimits& limits, int value)
{
    // A time accepts every number here; a text row refuses any number, a flag takes only 0 or 1,
    // and a number goes by the row's bounds or choices.
    switch (kind) {
    case SettingKind::Text:
        return FormatResourceString(TextId::HoldsAText, std::string(section).c_str(), std::string(name).c_str());
    case SettingKind::Flag:
        return NumberOutOfLimits(section, name, kFlagLimits, value);
    case SettingKind::Number:
        return NumberOutOfLimits(section, name, limits, value);
    case SettingKind::Time:
        break;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> TextRefused(const SettingRow& row, const std::string& value,
                                       std::span<const std::string> machineAddresses)
{
    // The kind is tested first, so the shape is looked at only for a text row.
    if (auto refusal = KindRefusesText(row.section, row.name, row.Kind(), row.limits))
        return refusal;
    return TextOutOfShape(row, value, machineAddresses);
}

std::optional<std::string> NumberRefused(const SettingRow& row, int value)
{
    return NumberRefused(row.section, row.name, row.Kind(), row.limits, value);
}

std::optional<std::string> AccountTextRefused(const AccountField& field, std::string_view section)
{
    // An account field's text has no shape to keep; only its kind is tested.
    return KindRefusesText(section, field.name, field.Kind(), field.limits);
}

std::optional<std::string> AccountNumberRefused(const AccountField& field, std::string_view section, int value)
{
    return NumberRefused(section, field.name, field.Kind(), field.limits, value);
}

std::optional<std::string> MailDomainRefused(const std::string& domain)
{
    // A domain gets the host-name test with no port allowed: "example.org:25" fails.
    if (IsHostName(domain))
        return std::nullopt;
    return FormatResourceString(TextId::NotAMailDomain, domain.c_str());
}

std::optional<std::string> ZoneNameRefused(const std::string& zone)
{
    if (IsHostName(zone))
        return std::nullopt;
    return FormatResourceString(TextId::NotAZoneName, zone.c_str());
}

std::optional<std::string> MailServerRefused(const std::string& server)
{
    // Unlike a HostAndPort setting, an account server may not carry a ":port".
    if (IsHostName(server))
        return std::nullopt;
    return FormatResourceString(TextId::NotAMailServer, server.c_str());
}

const AccountField* FindAccountField(std::string_view name)
{
    // Linear search in table order; the first name equal without regard to case wins.
    for (const AccountField& field : kAccountFields)
        if (EqualsNoCase(field.name, name))
            return &field;
    return nullptr;
}

const SettingRow* FindSettingRow(std::string_view section, std::string_view name)
{
    // Both section and name must match; the first such row is returned.
    for (const SettingRow& row : kSettingsTable)
        if (EqualsNoCase(row.section, section) && EqualsNoCase(row.name, name))
            return &row;
    return nullptr;
}

namespace {

// The number `field` holds in `account`; nothing for a text or a flag.
std::optional<int> AccountNumber(const AccountField& field, const POP3_IMAP_Properties& account)
{
    // Only a field held as an int member yields a number; any other alternative of the member
    // variant gives nothing.
    if (const auto* number = std::get_if<int POP3_IMAP_Properties::*>(&field.member))
        return account.**number;
    return std::nullopt;
}

// The first number of an account outside its limits, in "Account N: NAME is
// VALUE; allowed are ..."; with `current` of the same length, a number that
// equals its current value passes.
std::optional<std::string> AccountOutOfBounds(const std::vector<POP3_IMAP_Properties>& accounts,
                                              const std::vector<POP3_IMAP_Properties>* current)
{
    int number = 0;
    for (const POP3_IMAP_Properties& account : accounts) {
        ++number;
        // Accounts are paired with the current ones by position, and only when both lists are
        // equally long: after an account is added or removed, every account is checked in full.
        const POP3_IMAP_Properties* before =
            current != nullptr && accounts.size() == current->size() ? &(*current)[number - 1] : nullptr;
        for (const AccountField& field : kAccountFields) {
            const std::optional<int> value = AccountNumber(field, account);
            // A value passes when its limits allow it or when it equals the paired current value;
            // the first other value ends the walk, counted from 1.
            if (!value || field.limits.Allows(*value) || (before != nullptr && AccountNumber(field, *before) == value))
                continue;
            return FormatResourceString(TextId::AccountOutOfBounds, number, std::string(field.name).c_str(), *value,
                                        AllowedText(field.limits).c_str());
        }
    }
    return std::nullopt;
}

// Whether `row` holds the same value in both settings.
bool SameSetting(const SettingRow& row, const Zelmor_Configuration& one, const Zelmor_Configuration& other)
{
    // Stays false when the two visits yield values of different types or when VisitSetting calls
    // nothing, so such a row is never skipped by the caller.
    bool same = false;
    VisitSetting(row, one, [&](const auto& value) {
        VisitSetting(row, other, [&](const auto& otherValue) {
            if constexpr (std::is_same_v<decltype(value), decltype(otherValue)>)
                same = value == otherValue;
        });
    });
    return same;
}

std::optional<std::string> ListTooLong(const ListLimit& limit, std::size_t count)
{
    // The same test as RefuseAddition, with a message that gives the count found.
    if (count <= static_cast<std::size_t>(limit.max))
        return std::nullopt;
    return FormatResourceString(TextId::TooManyEntries, static_cast<int>(count), limit.entries, limit.max);
}

std::optional<std::string> WordListsTooLong(const sWordLists& lists)
{
    // The six lists are tested in this order, and the first one over kWordListLimit is reported.
    for (const auto* list :
         {&lists.Sender, &lists.Recipient, &lists.Subject, &lists.Text, &lists.Attachementname, &lists.Header})
        if (auto refusal = ListTooLong(kWordListLimit, list->size()))
            return refusal;
    return std::nullopt;
}

} // namespace

std::optional<std::string> ConfigurationTooLong(const Zelmor_Configuration& settings,
                                                const Zelmor_Configuration* current)
{
    // The text is built in full to measure it, and with current the current text is built too;
    // when the current text is already over kMaxConfigText, an edit that shortens it passes and
    // one that adds a single character is refused.
    const std::size_t length = settings.ConfigToText().size();
    if (length <= kMaxConfigText || (current != nullptr && length <= current->ConfigToText().size()))
        return std::nullopt;
    return FormatResourceString(TextId::ConfigurationTooLong, static_cast<int>(length),
                                static_cast<int>(kMaxConfigText));
}

std::optional<std::string> SettingsOutOfBounds(const Zelmor_Configuration& settings,
                                               const Zelmor_Configuration* current)
{
    // With current given, the edited settings' own LocalAddresses are ignored, so an edit cannot
    // widen the list it is checked against in the same step.
    const std::vector<std::string>& machineAddresses = (current != nullptr ? *current : settings).LocalAddresses;
    for (const SettingRow& row : kSettingsTable) {
        // Rows whose value equals the current one are skipped before any test.
        if (current != nullptr && SameSetting(row, settings, *current))
            continue;
        std::optional<std::string> refusal;
        // Every int value is held to the row's limits and every std::string to the row's shape;
        // values of any other type are not tested here.
        VisitSetting(row, settings, [&](const auto& value) {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, int>) {
                refusal = NumberOutOfLimits(row.section, row.name, row.limits, value);
            } else if constexpr (std::is_same_v<Value, std::string>) {
                refusal = TextOutOfShape(row, value, machineAddresses);
            }
        });
        if (refusal)
            return refusal;
    }
    // Every check in the list is evaluated before the loop starts, and the list order sets which
    // refusal wins: account numbers, list lengths, the two word lists, then the text length;
    // unlike rows and account numbers, list lengths are tested even when unchanged.
    for (auto refusal :
         {AccountOutOfBounds(settings.Accounts, current != nullptr ? &current->Accounts : nullptr),
          ListTooLong(kAccountsLimit, settings.Accounts.size()), ListTooLong(kDomainsLimit, settings.Domains.size()),
          ListTooLong(kScheduleTimesLimit, settings.ScheduleTimes.size()),
          ListTooLong(kRulesLimit, settings.Rules.size()), ListTooLong(kSpamserversLimit, settings.Spamservers.size()),
          ListTooLong(kExchangedDomainsLimit, settings.Exchanged_Domains.size()), WordListsTooLong(settings.Blacklist),
          WordListsTooLong(settings.Whitelist), ConfigurationTooLong(settings, current)})
        if (refusal)
            return refusal;
    return std::nullopt;
}

std::vector<std::string> NumbersOutOfLimits(const Zelmor_Configuration& settings)
{
    std::vector<std::string> found;
    // Only rows of kind Number are visited, and every value out of limits is collected rather than
    // just the first; no current settings are compared.
    for (const SettingRow& row : kSettingsTable)
        if (row.Kind() == SettingKind::Number)
            VisitSetting(row, settings, [&](const auto& value) {
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, int>)
                    if (auto refusal = NumberOutOfLimits(row.section, row.name, row.limits, value))
                        found.push_back(std::move(*refusal));
            });
    // Accounts are reported under their 1-based key, the third as section "POP3\3"; fields that
    // hold no int give no value and are skipped.
    for (std::size_t i = 0; i < settings.Accounts.size(); ++i)
        for (const AccountField& field : kAccountFields)
            if (const std::optional<int> value = AccountNumber(field, settings.Accounts[i]))
                if (auto refusal =
                        NumberOutOfLimits("POP3\\" + std::to_string(i + 1), field.name, field.limits, *value))
                    found.push_back(std::move(*refusal));
    return found;
}
