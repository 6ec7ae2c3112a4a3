#pragma once
// What the settings store holds below one configuration key, value by value,
// so that a change of the whole configuration (an upload by an administrator)
// can say which settings it changed. Names are the paths below the key, for
// example "General\Postmaster" or "POP3\Account1\Port"; values are compared
// as stored bytes and never shown, so a secret never reaches a log.
//
// Threads: any; each call reads the store once.

#include <map>
#include <string>
#include <vector>

using SettingsSnapshot = std::map<std::string, std::string>;

// Every value below SOFTWARE\<keyName>; empty when the store cannot be read.
SettingsSnapshot TakeSettingsSnapshot(const std::string& keyName);

// The names whose value differs between the two, or that only one holds, in
// name order.
std::vector<std::string> ChangedSettingNames(const SettingsSnapshot& before, const SettingsSnapshot& after);
