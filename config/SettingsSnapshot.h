#pragma once
// What the settings store holds below one configuration key, value by value,
// so that a change of the whole configuration (an upload by an administrator,
// the save of the configuration sheet) can say which settings it changed and
// can be merged with what others stored meanwhile. Names are the paths below
// the key, for example "General\Postmaster" or "POP3\Account1\Port"; values
// are compared as stored bytes and never shown, so a secret never reaches a log.
//
// Threads: any; each call reads or writes the store once (inside the
// caller's transaction when it holds one).

#include "platform/registry/Registry.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct StoredSetting {
    std::uint32_t type = 0;
    std::string data;
    friend bool operator==(const StoredSetting&, const StoredSetting&) = default;
};

using SettingsSnapshot = std::map<std::string, StoredSetting>;

// Every value below SOFTWARE\<keyName>; empty when the store cannot be read.
SettingsSnapshot TakeSettingsSnapshot(const std::string& keyName);

// The names whose value differs between the two, or that only one holds, in
// name order.
std::vector<std::string> ChangedSettingNames(const SettingsSnapshot& before, const SettingsSnapshot& after);

// `names` for a log line: "a, b, c", the first 40 of a longer list and how
// many more there are.
std::string SettingNamesText(const std::vector<std::string>& names);

// The three-way merge of a save: `loaded` is what the editor loaded, `stored`
// what the store holds now, `saved` what the editor saves.
//
// A value outside the lists goes into `write` when the editor changed it
// against what it loaded, or when the store lacks it (a save leaves no value
// of its layout out); every other value keeps what is stored, so a change that
// another program stored meanwhile stays.
//
// The items of a list (accounts, rules, schedule times, local domains, DNS
// blacklist zones, domain replacements, the word lists) are known by what they
// are, not where they stand: an account or a rule by its Identity value, a
// schedule time by its values, every other item by its text (a domain or a
// zone without regard to case). The editor's additions, deletions and changes
// are applied to the items they name, inside each item value by value as
// above; what another program added, deleted or changed meanwhile stays, and
// the list is laid out again in the store's order (in the editor's where only
// the editor reordered it), the editor's additions at the end. The values of
// an item that leaves the list, and values lying beyond a list's count, go
// into `remove`.
//
// `overwritten` names the values that both changed, differently: the later
// save, the editor's, wins. Where the edit cannot be applied without guessing
// (an item one side deleted and the other changed, a list both reordered),
// `refusal` says why, and `write` and `remove` are empty.
struct SettingsMerge {
    SettingsSnapshot write;
    std::vector<std::string> remove;
    std::vector<std::string> overwritten;
    std::string refusal;
};
SettingsMerge MergeSettings(const SettingsSnapshot& loaded, const SettingsSnapshot& stored,
                            const SettingsSnapshot& saved);

// The names of the list values in `snapshot` that lie beyond their list's
// count: left by a save of a longer list, read by nobody.
std::vector<std::string> ListLeftovers(const SettingsSnapshot& snapshot);

// The name of the value that holds the identity of an account or a rule.
inline constexpr const char* kItemIdentityValue = "Identity";

// Writes `values` below SOFTWARE\<keyName>, creating the keys they need.
platform::RegistryStatus WriteSettings(const std::string& keyName, const SettingsSnapshot& values);

// Deletes the values `names` below SOFTWARE\<keyName>, and each key that is
// left empty by it; a value or key already missing is no failure.
platform::RegistryStatus RemoveSettings(const std::string& keyName, const std::vector<std::string>& names);
