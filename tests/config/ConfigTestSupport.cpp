/*
 * Flattens a settings object into a sorted map from entry name to text, so a test can compare two
 * objects with one equality check and see the names of the entries that differ. A Dumper collects
 * the entries: texts in quotes, flags as true or false, numbers in decimal, and each list as a
 * "name#" size entry followed by one "name[i]" entry per item. DumpRows walks the settings table
 * through VisitSetting, either every row or only those a save writes, and DumpStoredLists adds the
 * lists the store keeps, spelling out accounts, rules and other structured items.
 * DumpConfiguration adds the members the store does not keep, while DumpStoredMembers stops at
 * what a save writes.
 */
#include "tests/config/ConfigTestSupport.h"

#include "config/SettingsTable.h"

namespace {

// Overload resolution on the member's type picks the text form. Quoting texts keeps a text "25"
// apart from the number 25 in the map. Writing a name a second time overwrites the earlier entry.
class Dumper {
public:
    void operator()(const std::string& name, const std::string& value) { out[name] = "\"" + value + "\""; }
    // Without this overload a string literal would bind to the bool overload, because a pointer
    // converts to bool by a standard conversion while building a std::string is a user-defined
    // one.
    void operator()(const std::string& name, const char* value) { (*this)(name, std::string(value)); }
    void operator()(const std::string& name, bool value) { out[name] = value ? "true" : "false"; }
    void operator()(const std::string& name, int value) { out[name] = std::to_string(value); }
    void operator()(const std::string& name, std::int64_t value) { out[name] = std::to_string(value); }
    void operator()(const std::string& name, const std::vector<std::string>& list)
    {
        // The size gets its own entry, so an empty list still leaves "name#" = "0", and two dumps
        // differ whenever only the lengths differ.
        out[name + "#"] = std::to_string(list.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            (*this)(name + "[" + std::to_string(i) + "]", list[i]);
    }
    // Spreads the six lists of a word list under dotted names, e.g. "Whitelist.Sender#" and
    // "Whitelist.Sender[0]".
    void Words(const std::string& name, const sWordLists& w)
    {
        (*this)(name + ".Sender", w.Sender);
        (*this)(name + ".Recipient", w.Recipient);
        (*this)(name + ".Subject", w.Subject);
        (*this)(name + ".Text", w.Text);
        (*this)(name + ".Attachementname", w.Attachementname);
        (*this)(name + ".Header", w.Header);
    }

    // A std::map keeps the names sorted, so two dumps compare equal whatever order their entries
    // were added in.
    std::map<std::string, std::string> out;
};

// The settings of the table's rows, those that a save stores or all.
void DumpRows(Dumper& d, const Zelmor_Configuration& c, bool storedOnly)
{
    // With storedOnly set, every row whose storage is not LoadAndSave is skipped, because a whole
    // save does not write it.
    for (const SettingRow& row : kSettingsTable) {
        if (storedOnly && row.storage != SettingStorage::LoadAndSave)
            continue;
        // The generic lambda receives the member with its real type, so the Dumper overload that
        // matches that type formats it under the row's name.
        VisitSetting(row, c, [&](const auto& member) { d(std::string(row.name), member); });
    }
}

// The lists that the store keeps.
void DumpStoredLists(Dumper& d, const Zelmor_Configuration& c)
{
    d("Domains", c.Domains);
    // Accounts have no Dumper overload, so their count is written directly and each field gets its
    // own entry such as "Accounts[0].Server".
    d.out["Accounts#"] = std::to_string(c.Accounts.size());
    for (std::size_t i = 0; i < c.Accounts.size(); ++i) {
        const auto& a = c.Accounts[i];
        const std::string p = "Accounts[" + std::to_string(i) + "].";
        d(p + "Distribute", a.Distribute);
        d(p + "Leave_Mail_on_Host", a.Leave_Mail_on_Host);
        d(p + "Leave_Mail_on_Host_days", a.Leave_Mail_on_Host_days);
        d(p + "Forward_all_to", a.Forward_all_to);
        d(p + "Password", a.Password);
        d(p + "Port", a.Port);
        d(p + "Server", a.Server);
        d(p + "Username", a.Username);
        d(p + "Timeout", a.Timeout);
        d(p + "Reroute_unknown", a.Reroute_unknown);
        d(p + "Reroute_unknown_to", a.Reroute_unknown_to);
        d(p + "SSL", a.SSL);
        d(p + "Displayname", a.Displayname);
        d(p + "IMAP_not_POP", a.IMAP_not_POP);
        d(p + "Schedule_delay", a.Schedule_delay);
        d(p + "SSL_connect_flags_default", a.SSL_connect_flags_default);
    }
    d.out["ScheduleTimes#"] = std::to_string(c.ScheduleTimes.size());
    // A schedule time becomes one text: the weekday number, a space, then the item's ToText.
    for (std::size_t i = 0; i < c.ScheduleTimes.size(); ++i)
        d("ScheduleTimes[" + std::to_string(i) + "]",
          std::to_string(c.ScheduleTimes[i].Weekday) + " " + c.ScheduleTimes[i].ToText());
    // Rules, zones and exchanged domains also go in as one text per item, so a change to any part
    // of an item shows up in its entry.
    d.out["Rules#"] = std::to_string(c.Rules.size());
    for (std::size_t i = 0; i < c.Rules.size(); ++i)
        d("Rules[" + std::to_string(i) + "]", c.Rules[i].ToText());
    d.out["Spamservers#"] = std::to_string(c.Spamservers.size());
    for (std::size_t i = 0; i < c.Spamservers.size(); ++i)
        d("Spamservers[" + std::to_string(i) + "]", c.Spamservers[i].ZoneName);
    d.Words("Blacklist", c.Blacklist);
    d.Words("Whitelist", c.Whitelist);
    d.out["Exchanged_Domains#"] = std::to_string(c.Exchanged_Domains.size());
    for (std::size_t i = 0; i < c.Exchanged_Domains.size(); ++i)
        d("Exchanged_Domains[" + std::to_string(i) + "]",
          c.Exchanged_Domains[i].OldDomain + " -> " + c.Exchanged_Domains[i].NewDomain);
}

} // namespace

// Gives strings unquoted and everything else through std::to_string, so a bool reads "1" or "0"
// here, unlike the Dumper's "true" and "false".
std::string ValueOf(const SettingRow& row, const Zelmor_Configuration& c)
{
    std::string value;
    VisitSetting(row, c, [&](const auto& member) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, std::string>)
            value = member;
        else
            value = std::to_string(member);
    });
    return value;
}

// Dumps every table row, then the stored lists, then the members the store does not keep.
std::map<std::string, std::string> DumpConfiguration(const Zelmor_Configuration& c)
{
    Dumper d;
    DumpRows(d, c, false);
    DumpStoredLists(d, c);
    // The program folder that the settings read their files from (the
    // process's, never a member), and the members that the store does not keep.
    d("ProgramFolder", c.ProgramFolder());
    d("AV_Current_Version", c.AV_Current_Version);
    d("LocalAddresses", c.LocalAddresses);
    d("AutoExternalAddress", c.AutoExternalAddress);
    d("AutoInternalAddress", c.AutoInternalAddress);
    d("DialupEntries", c.DialupEntries);
    // For the forwards and the sender replacements only the count is recorded, not the items.
    d.out["VestralForwards#"] = std::to_string(c.VestralForwards.size());
    d("RulesFileErrorNotified", c.RulesFileErrorNotified);
    d("VestralWhitelist", c.VestralWhitelist);
    d("KelsworthDataFilePresent", c.KelsworthDataFilePresent);
    d.out["FromReplacements#"] = std::to_string(c.FromReplacements.size());
    return d.out;
}

// Same layout as DumpConfiguration, limited to what a save writes, so a saved object and its
// reload can be compared with no unstored member getting in the way.
std::map<std::string, std::string> DumpStoredMembers(const Zelmor_Configuration& c)
{
    Dumper d;
    DumpRows(d, c, true);
    DumpStoredLists(d, c);
    return d.out;
}
