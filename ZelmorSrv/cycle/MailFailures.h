#pragma once
// The mails whose retrieval failed in the last cycles, so that one mail that
// fails every time (a line too long for the connection, a refusal of the
// server, a mail never properly ended) does not block its mailbox: a mail that
// failed in kStuckAfter cycles in a row is stuck, reported once, left on the
// server and not asked for until kRetryAfterSeconds have passed since its last
// failure. Then it gets one try: a failure makes it stuck for another
// kRetryAfterSeconds (without a new report), a success clears its count.
//
// A mail is named by its UID key; without one, by its account, number and
// listed size (FailedMailName). The counts live as long as the service runs:
// after a restart a stuck mail is tried kStuckAfter more times.
//
// Threads: the cycle's thread only.

#include "ZelmorSrv/cycle/CycleRecords.h"

#include <ctime>
#include <map>
#include <string>
#include <vector>

class MailFailures {
public:
    // Failed cycles in a row after which a mail is stuck.
    static constexpr int kStuckAfter = 3;
    // Seconds after its last failure at which a stuck mail is tried again.
    static constexpr std::time_t kRetryAfterSeconds = 86400;

    // True when the mail named `name` failed in the last cycle it was tried.
    bool HasFailed(const std::string& name) const { return m_Counts.contains(name); }
    // True when the mail named `name` is stuck at the time `now` (a `now`
    // before its last failure, a clock set back, counts as past the wait).
    bool IsStuck(const std::string& name, std::time_t now) const;
    // Counts one more failure at the time `now`; true when this failure made
    // the mail stuck (once per mail, not again after a failed retry).
    bool Failed(const std::string& name, std::time_t now);
    // The mail was fetched: its count goes.
    void Succeeded(const std::string& name);
    // Forgets the mails of the account with UID-key prefix `accountPrefix`
    // that are not in `listing` (gone from the server). Costs no memory per
    // listed mail: only the names of the account's counted mails are kept.
    void KeepOnly(const std::string& accountPrefix, const std::vector<cPOP_Message>& listing);

private:
    struct Count {
        int failures = 0;
        std::time_t lastFailure = 0;
    };
    std::map<std::string, Count, std::less<>> m_Counts;
};

// The name of a listed mail for MailFailures: its UID key, or, without one,
// `accountPrefix` followed by "#", its number, "/" and its listed size.
std::string FailedMailName(const cPOP_Message& entry, const std::string& accountPrefix);
