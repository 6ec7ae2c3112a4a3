#pragma once
// Whether a whole set of settings keeps to the bounds that the configuration
// sheet holds them to: every number of the settings table within its bounds
// or among its choices (SettingsTable.h), every account's number within its
// limits, every list within its limit (ListLimits.h), which a load would
// otherwise cut, and the whole configuration within what the exchange
// carries; and whether every text of the table has the shape its row asks
// for (SettingShape). A
// configuration text sent over the administration connection is checked with
// it before anything is applied or stored.
//
// Hostile input: the settings may come from a text that anyone who knows the
// administration password sent; nothing in them is trusted.

#include "config/SettingsTable.h"
#include "config/Zelmor_Configuration.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Nothing when the configuration text of `settings` fits into the exchange
// (kMaxConfigText); otherwise what is allowed. With `current`, a text that is
// not longer than the current one passes: only an edit that makes it longer
// is refused.
std::optional<std::string> ConfigurationTooLong(const Zelmor_Configuration& settings,
                                                const Zelmor_Configuration* current = nullptr);

// Nothing when `settings` keep to every bound; otherwise what the first
// setting that does not is, and what is allowed. With `current` (the settings
// in use), a setting or account value that equals its current value is not
// checked: an edit is refused only for what it changes, so a value out of
// bounds that no page shows (or that a page shows unopened) passes through.
// A source address is held to the addresses that `current` (else `settings`)
// lists in LocalAddresses: those of the machine that runs the service.
std::optional<std::string> SettingsOutOfBounds(const Zelmor_Configuration& settings,
                                               const Zelmor_Configuration* current = nullptr);

// Nothing when the text `value` has the shape that `row` asks for (any text
// when it asks for none); otherwise what is allowed. The configuration sheet
// and the command line check a text setting with it before they store it.
// `machineAddresses` are the addresses of this machine that a source address
// may name besides loopback (as LocalAddresses lists them, the two choices
// among them or not); no other shape looks at them.
std::optional<std::string> TextOutOfShape(const SettingRow& row, const std::string& value,
                                          std::span<const std::string> machineAddresses = {});

// Nothing when the text `value` may be stored as the value of `row`: a text
// setting of the shape it asks for; otherwise why not, naming what is allowed
// (a number's range, a flag's 0 and 1). zelmor-settings checks with it.
std::optional<std::string> TextRefused(const SettingRow& row, const std::string& value,
                                       std::span<const std::string> machineAddresses);
// The same for the number `value`: a number within the row's bounds or among
// its choices (any when it has neither), a flag 0 or 1, a time; a text
// setting refuses every number.
std::optional<std::string> NumberRefused(const SettingRow& row, int value);

// The same for a value of an account, whose key is `section` (POP3\1, ...):
// a text for a text field, and a number within the field's limits or a flag
// 0 or 1 for the others.
std::optional<std::string> AccountTextRefused(const AccountField& field, std::string_view section);
std::optional<std::string> AccountNumberRefused(const AccountField& field, std::string_view section, int value);

// Every number of the settings table and of the accounts that lies outside
// its bounds or choices, as "SECTION\NAME is VALUE; allowed are ...": a value
// that no page of the sheet can set, and that the service may not be able to
// act on. A load names each through the warning sink.
std::vector<std::string> NumbersOutOfLimits(const Zelmor_Configuration& settings);

// Nothing when `domain` is a mail domain (a host name: letters, digits and
// "-" in labels joined by "."); otherwise what is allowed.
std::optional<std::string> MailDomainRefused(const std::string& domain);
// The same for the name of a DNS blacklist zone.
std::optional<std::string> ZoneNameRefused(const std::string& zone);
// The same for the server of an account: a host name, which takes in an
// IPv4 address as well.
std::optional<std::string> MailServerRefused(const std::string& server);

// The row of the value `name` in the section `section`, both compared
// without regard to case; null when the table has none.
const SettingRow* FindSettingRow(std::string_view section, std::string_view name);
// The field of an account named `name`, compared without regard to case; null
// when there is none.
const AccountField* FindAccountField(std::string_view name);
