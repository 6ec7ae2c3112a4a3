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

std::optional<std::string> NumberOutOfBounds(const SettingRow& row, int value)
{
    if (value >= row.bounds->min && value <= row.bounds->max)
        return std::nullopt;
    return FormatResourceString(TextId::OutOfBounds, std::string(row.section).c_str(), std::string(row.name).c_str(),
                                value, row.bounds->min, row.bounds->max);
}

// Empty, or absolute with no ".." component and no control character.
bool IsSoundFolder(std::string_view folder)
{
    if (folder.empty())
        return true;
    if (folder.front() != '/')
        return false;
    for (const char c : folder)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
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
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-')
        return false;
    return std::all_of(label.begin(), label.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; });
}

// Empty, or a host name with an optional ":" and a port in kPortBounds.
bool IsSoundHost(std::string_view server)
{
    constexpr std::size_t kMaxHostName = 253;
    constexpr std::size_t kMaxPortDigits = 5;
    if (server.empty())
        return true;
    std::string_view host = server;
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
        host = server.substr(0, colon);
    }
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

// An IPv4 address in dotted form that this machine holds: a loopback address
// or one of `machineAddresses`.
bool IsMachineAddress(const std::string& value, std::span<const std::string> machineAddresses)
{
    constexpr std::uint32_t kLoopbackNet = 127;
    constexpr int kNetShift = 24;
    in_addr address{};
    if (value.find('\0') != std::string::npos || inet_pton(AF_INET, value.c_str(), &address) != 1)
        return false;
    return ntohl(address.s_addr) >> kNetShift == kLoopbackNet ||
           std::find(machineAddresses.begin(), machineAddresses.end(), value) != machineAddresses.end();
}

bool IsSoundSourceAddress(const std::string& value, std::span<const std::string> machineAddresses)
{
    return ReadSourceChoice(value) != SourceChoice::Address || IsMachineAddress(value, machineAddresses);
}

// The addresses a source address may name, for a refusal: "127.0.0.1" and the
// addresses among `machineAddresses`.
std::string MachineAddressList(std::span<const std::string> machineAddresses)
{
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
constexpr SettingBounds kFlagBounds{0, 1};

// "from MIN to MAX" where the row of a number or flag has bounds, else "".
std::string RangeText(const SettingRow& row)
{
    const std::optional<SettingBounds> bounds = row.Kind() == SettingKind::Flag ? kFlagBounds : row.bounds;
    return bounds ? FormatResourceString(TextId::RangeText, bounds->min, bounds->max) : std::string();
}

} // namespace

std::optional<std::string> TextRefused(const SettingRow& row, const std::string& value,
                                       std::span<const std::string> machineAddresses)
{
    if (row.Kind() != SettingKind::Text)
        return FormatResourceString(TextId::HoldsANumber, std::string(row.section).c_str(),
                                    std::string(row.name).c_str(), RangeText(row).c_str());
    return TextOutOfShape(row, value, machineAddresses);
}

std::optional<std::string> NumberRefused(const SettingRow& row, int value)
{
    const std::string section(row.section);
    const std::string name(row.name);
    switch (row.Kind()) {
    case SettingKind::Text:
        return FormatResourceString(TextId::HoldsAText, section.c_str(), name.c_str());
    case SettingKind::Flag:
        if (value < kFlagBounds.min || value > kFlagBounds.max)
            return FormatResourceString(TextId::OutOfBounds, section.c_str(), name.c_str(), value, kFlagBounds.min,
                                        kFlagBounds.max);
        break;
    case SettingKind::Number:
        if (row.bounds)
            return NumberOutOfBounds(row, value);
        break;
    case SettingKind::Time:
        break;
    }
    return std::nullopt;
}

const SettingRow* FindSettingRow(std::string_view section, std::string_view name)
{
    for (const SettingRow& row : kSettingsTable)
        if (EqualsNoCase(row.section, section) && EqualsNoCase(row.name, name))
            return &row;
    return nullptr;
}

namespace {

std::optional<std::string> AccountOutOfBounds(const std::vector<POP3_IMAP_Properties>& accounts,
                                              const std::vector<POP3_IMAP_Properties>* current)
{
    int number = 0;
    for (const POP3_IMAP_Properties& account : accounts) {
        ++number;
        const POP3_IMAP_Properties* before =
            current != nullptr && accounts.size() == current->size() ? &(*current)[number - 1] : nullptr;
        const struct {
            const char* name;
            int value;
            SettingBounds bounds;
            bool unchanged;
        } numbers[] = {{"Port", account.Port, kAccountPortBounds, before != nullptr && before->Port == account.Port},
                       {"Timeout", account.Timeout, kAccountTimeoutBounds,
                        before != nullptr && before->Timeout == account.Timeout}};
        for (const auto& n : numbers)
            if (!n.unchanged && (n.value < n.bounds.min || n.value > n.bounds.max))
                return FormatResourceString(TextId::AccountOutOfBounds, number, n.name, n.value, n.bounds.min,
                                            n.bounds.max);
    }
    return std::nullopt;
}

// Whether `row` holds the same value in both settings.
bool SameSetting(const SettingRow& row, const Zelmor_Configuration& one, const Zelmor_Configuration& other)
{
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
    if (count <= static_cast<std::size_t>(limit.max))
        return std::nullopt;
    return FormatResourceString(TextId::TooManyEntries, static_cast<int>(count), limit.entries, limit.max);
}

std::optional<std::string> WordListsTooLong(const sWordLists& lists)
{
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
    const std::size_t length = settings.ConfigToText().size();
    if (length <= kMaxConfigText || (current != nullptr && length <= current->ConfigToText().size()))
        return std::nullopt;
    return FormatResourceString(TextId::ConfigurationTooLong, static_cast<int>(length),
                                static_cast<int>(kMaxConfigText));
}

std::optional<std::string> SettingsOutOfBounds(const Zelmor_Configuration& settings,
                                               const Zelmor_Configuration* current)
{
    const std::vector<std::string>& machineAddresses = (current != nullptr ? *current : settings).LocalAddresses;
    for (const SettingRow& row : kSettingsTable) {
        if (current != nullptr && SameSetting(row, settings, *current))
            continue;
        std::optional<std::string> refusal;
        VisitSetting(row, settings, [&](const auto& value) {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, int>) {
                if (row.bounds)
                    refusal = NumberOutOfBounds(row, value);
            } else if constexpr (std::is_same_v<Value, std::string>) {
                refusal = TextOutOfShape(row, value, machineAddresses);
            }
        });
        if (refusal)
            return refusal;
    }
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
