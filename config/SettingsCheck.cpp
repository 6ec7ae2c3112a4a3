#include "config/SettingsCheck.h"

#include "common/ktFormat.h"
#include "config/ListLimits.h"
#include "config/SettingsTable.h"

namespace {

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

std::optional<std::string> SettingsOutOfBounds(const Zelmor_Configuration& settings)
{
    for (const SettingRow& row : kSettingsTable) {
        if (!row.bounds)
            continue;
        std::optional<std::string> refusal;
        VisitSetting(row, settings, [&](const auto& value) {
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, int>)
                if (value < row.bounds->min || value > row.bounds->max)
                    refusal =
                        FormatResourceString(TextId::OutOfBounds, std::string(row.section).c_str(),
                                             std::string(row.name).c_str(), value, row.bounds->min, row.bounds->max);
        });
        if (refusal)
            return refusal;
    }
    for (auto refusal :
         {ListTooLong(kAccountsLimit, settings.Accounts.size()), ListTooLong(kDomainsLimit, settings.Domains.size()),
          ListTooLong(kScheduleTimesLimit, settings.ScheduleTimes.size()),
          ListTooLong(kRulesLimit, settings.Rules.size()), ListTooLong(kSpamserversLimit, settings.Spamservers.size()),
          ListTooLong(kExchangedDomainsLimit, settings.Exchanged_Domains.size()), WordListsTooLong(settings.Blacklist),
          WordListsTooLong(settings.Whitelist)})
        if (refusal)
            return refusal;
    return std::nullopt;
}
