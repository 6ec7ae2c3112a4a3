#pragma once
// The rules of the account dialog ("POP3/IMAP account configuration") without
// its window: the values of its fields, how an account fills them and how
// they go back into the account, the enable rules, the port that follows the
// server type, the display name that follows user name and server, and the
// choices of "Download from this account during every ... mail cycle".
//
// Server types (radio index): 0 POP3, 1 POP3 with TLS, 2 IMAP, 3 IMAP with
// TLS; stored as IMAP_not_POP (2, 3) and SSL (1, 3).
//
// Hostile input: what the user typed; numbers are read with range checks by
// the dialog's data exchange (time-out 10 to 3600 seconds, a cycle interval
// of 1 or more).
//
// Threads: the GUI thread.

#include "config/ConfigRecords.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The dialog's fields, as its controls show them.
struct AccountForm {
    int ServerType = 0;
    std::string Server; // without the switched-off mark
    int Active = 1;     // check box: 0 the account is switched off (stored as "!" before the server)
    std::string Username;
    std::string Password; // shown masked, taken as typed
    int Port = 110;
    int Timeout = 180;
    std::string Displayname;
    int Distribution = 0; // 0 catch-all (Distribute true), 1 single user
    std::string Forward_all_to;
    int Reroute_unknown = 0;
    std::string Reroute_unknown_to;
    int Keep = 0; // Leave_Mail_on_Host: 0 delete, 1 keep, 2 keep for Days days
    int Days = 30;
    int Schedule_delay = 1;

    // The fields of `account`; an empty display name becomes user name "/" server.
    static AccountForm FromAccount(const POP3_IMAP_Properties& account);
    // Writes the fields into `account` (server, user name and both addresses
    // trimmed of white space at both ends); fields the dialog does not show
    // (the TLS variant) are left as they are.
    void ToAccount(POP3_IMAP_Properties& account) const;
};

int ServerTypeIndex(bool imap, bool tls);
// 110, 995, 143 or 993.
int StandardPort(int serverType);
// The port after choosing `serverType`: a standard port of any type becomes
// the chosen type's standard port; any other port stays.
int PortForServerType(int port, int serverType);

std::string DefaultDisplayName(std::string_view username, std::string_view server);

// Which fields take input.
struct AccountEnables {
    bool forwardTo; // 1008, single user only
    bool reroute;   // 1031, catch-all only
    bool rerouteTo; // 1033, catch-all with 1031 checked
    bool keepDays;  // 1032, keep for a number of days
    bool operator==(const AccountEnables&) const = default;
};
AccountEnables AccountEnablesFor(int distribution, bool reroute, int keep);

// The display name follows user name and server while it still reads as they
// made it: given the display name and the user name and server as they stand
// now, the new display name, or nothing when the user worded it otherwise.
class DisplayNameFollower {
public:
    // The user name and server as the fields were last exchanged.
    void Start(std::string username, std::string server);
    std::optional<std::string> OnChange(std::string_view displayname, const std::string& username,
                                        const std::string& server);

private:
    std::string m_Username;
    std::string m_Server;
};

// The choices of the cycle interval, in the order shown.
inline constexpr std::array<int, 9> kScheduleDelayChoices = {1, 2, 3, 4, 5, 10, 20, 50, 100};
// "%d." of the number.
std::string ScheduleDelayText(int delay);
// The index of the choice showing `delay`, -1 when none does.
int ScheduleDelayChoice(int delay);
// A typed interval: a whole number of 1 or more, with or without the ".".
std::optional<int> ParseScheduleDelay(std::string_view text);
