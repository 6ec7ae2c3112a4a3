#pragma once
// The rules of the Connection page: the dial-up connection list, which
// choice the radio group can show, which controls are enabled, and what goes
// back into the page's values.
//
// - The list shows the machine's dial-up phone-book entries, sorted without
//   regard to case; the entry selected is the first whose name begins with
//   the stored connection name (letter case ignored).
// - A machine without entries cannot dial: the page shows the stored choice
//   and dial-up values, but the radio group and the dial-up controls are
//   disabled. The stored choice and connection name are then kept as they
//   are, so opening the page on such a machine (an administrator's desktop,
//   say) neither hides nor switches off a service's dial-up. For the same
//   reason a list without a selection keeps the stored name.
// - Dial-up chosen: the list, user name, password, the stay-online box, the
//   trigger box and its minutes are enabled, the "any connection" box only
//   while the trigger box is checked; direct: all of them are disabled.
// - Proxy host, port, user and password are enabled while their proxy's box
//   is checked. Disabled fields keep their values.

#include "configui/SheetValues.h"

#include <string>
#include <vector>

// What the reactions read from the page's controls.
struct ConnectionChoices {
    int radio = 0; // 0 direct, 1 dial-up, as the radio group shows it
    bool triggerEach = false;
    bool httpProxy = false;
    bool ftpProxy = false;
};

// Which controls are enabled.
struct ConnectionEnables {
    bool mode = false;       // the radio group
    bool dialup = false;     // list, user name, password, stay online, trigger box, minutes
    bool triggerAny = false; // "Trigger mail retrieval when ANY dial-up connection is active"
    bool httpProxy = false;  // HTTP proxy host, port, user, password
    bool ftpProxy = false;   // FTP proxy host and port
};

class ConnectionPageRules {
public:
    explicit ConnectionPageRules(std::vector<std::string> dialupEntries);

    // The entries as the list shows them.
    const std::vector<std::string>& Entries() const { return m_Entries; }
    bool CanDial() const { return !m_Entries.empty(); }

    // The list line selected for `connection`; -1 for none.
    int EntryToSelect(const std::string& connection) const;
    // Which controls are enabled for what the page shows.
    ConnectionEnables Enables(const ConnectionChoices& shown) const;

    // Takes the radio group's index and the selected list line (-1 for none)
    // into `values`, keeping the stored choice and name where the page could
    // not show them.
    void Store(ConnectionPageValues& values, int radio, int selectedEntry) const;

private:
    std::vector<std::string> m_Entries;
};
