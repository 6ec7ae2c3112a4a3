#pragma once
// The most entries of each list of the settings that a load from the store
// reads. A longer stored list is damage (a load cuts it and says so), so the
// editors (the configuration sheet, zelmor-settings) refuse an addition or an
// import beyond a limit with a message that names it, and nothing they keep
// is ever silently dropped.

#include <cstddef>
#include <optional>
#include <string>

struct ListLimit {
    int max;
    const char* entries; // what the list holds, plural: "accounts"
};

inline constexpr ListLimit kAccountsLimit{1000, "accounts"};
inline constexpr ListLimit kDomainsLimit{1000, "local domains"};
inline constexpr ListLimit kScheduleTimesLimit{7 * 24 * 60, "schedule times"}; // one for every minute of a week
inline constexpr ListLimit kRulesLimit{1000, "rules"};
inline constexpr ListLimit kRuleConditionsLimit{1000, "conditions in a rule"};
inline constexpr ListLimit kWordListLimit{10000, "entries in a word list"};
inline constexpr ListLimit kSpamserversLimit{1000, "DNS blacklist zones"};
inline constexpr ListLimit kExchangedDomainsLimit{1000, "domain replacements"};

// Nothing when a list may grow to `count` entries; otherwise the refusal.
std::optional<std::string> RefuseAddition(const ListLimit& limit, std::size_t count);
// Nothing when `count` entries read from the file `file` may be kept;
// otherwise the refusal.
std::optional<std::string> RefuseImport(const ListLimit& limit, std::size_t count, const std::string& file);
