#pragma once
// The plain records that the lists of the settings object hold: mailbox
// accounts, schedule entries, DNS blacklist zones, domain replacements, the
// entries of the customer rules file and the sender replacements. They are
// values: a list of them is a std::vector that owns its records.

#include <algorithm>
#include <string>

// The choices of an account's Distribute. The member keeps the stored number
// (an int), so a number no choice names travels and is stored unchanged.
enum AccountDistribution : int {
    kSingleUserMailbox = 0, // every mail goes to Forward_all_to
    kCatchAllMailbox = 1,   // the recipients come from the headers
};
// The choices of an account's Leave_Mail_on_Host (an int, as Distribute).
enum MailKeeping : int {
    kDeleteAfterDownload = 0, // fetched mail is deleted on the server
    kKeepOnHost = 1,          // it stays there
    kKeepForDays = 2,         // it stays there Leave_Mail_on_Host_days days
};

// One polled mailbox account, with the values a new account starts with.
struct POP3_IMAP_Properties {
    int Distribute = kCatchAllMailbox;             // an AccountDistribution
    int Leave_Mail_on_Host = kDeleteAfterDownload; // a MailKeeping
    int Leave_Mail_on_Host_days = 30;
    std::string Forward_all_to;
    std::string Password; // plain text in memory; scrambled only in the store
    int Port = 110;
    std::string Server;
    std::string Username;
    int Timeout = 180; // seconds
    bool Reroute_unknown = false;
    std::string Reroute_unknown_to;
    bool SSL = false;
    std::string Displayname;
    bool IMAP_not_POP = false;
    int Schedule_delay = 1;            // takes part in every n-th cycle
    int SSL_connect_flags_default = 0; // TLS connection variant tried first, 0 to 5
    // Names the account for good, wherever it stands in the list, so that
    // edits made at the same time apply to the account they were made on
    // (MergeSettings); given by the save that first stores the account.
    std::string Identity;

    // Assigns all seventeen fields.
    POP3_IMAP_Properties& CopyFrom(const POP3_IMAP_Properties& other)
    {
        *this = other;
        return *this;
    }
};

// An account is switched off by a "!" in front of its stored server name;
// the editors show the mark as a check box and the name without it.
inline constexpr char kAccountSwitchedOff = '!';
inline bool IsSwitchedOff(const std::string& storedServer)
{
    return !storedServer.empty() && storedServer.front() == kAccountSwitchedOff;
}
// The server name without the mark.
inline std::string ServerWithoutMark(const std::string& storedServer)
{
    return IsSwitchedOff(storedServer) ? storedServer.substr(1) : storedServer;
}
// The stored form of `server` (any marks typed in front dropped) switched on or off.
inline std::string StoredServer(const std::string& server, bool switchedOff)
{
    const std::string name = server.substr(std::min(server.find_first_not_of(kAccountSwitchedOff), server.size()));
    return switchedOff ? kAccountSwitchedOff + name : name;
}

// One DNS blacklist zone.
struct Spamserver_Properties {
    std::string ZoneName;
};

// One recipient domain replacement: mail to OldDomain goes to the same name in NewDomain.
struct sExchanged_Domain {
    std::string OldDomain;
    std::string NewDomain;
};

// One entry of the customer rules file.
struct sVESTRAL_forward {
    std::string Pattern; // a sender address or its end, typically "@domain"
    std::string Target;  // empty, or the address such mail is redirected to
};

// One sender replacement pair.
struct sFROM_replacement {
    std::string FromText;    // looked for in the From header
    std::string DisplayName; // put in front of the rebuilt From header
};
