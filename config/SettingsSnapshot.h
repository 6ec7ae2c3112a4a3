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
// what the store holds now, `saved` what the editor saves. A value goes into
// `write` when the editor changed it against what it loaded, or when the
// store lacks it (a save leaves no value of its layout out); every other value
// keeps what is stored, so a change that another program stored meanwhile
// stays. `overwritten` names the values that both changed, differently: the
// later save, the editor's, wins.
struct SettingsMerge {
    SettingsSnapshot write;
    std::vector<std::string> overwritten;
};
SettingsMerge MergeSettings(const SettingsSnapshot& loaded, const SettingsSnapshot& stored,
                            const SettingsSnapshot& saved);

// Writes `values` below SOFTWARE\<keyName>, creating the keys they need.
platform::RegistryStatus WriteSettings(const std::string& keyName, const SettingsSnapshot& values);
