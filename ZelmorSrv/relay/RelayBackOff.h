#pragma once
// How long the main loop's relay gate leaves a failing relay server alone.
// The gate looks once a second; after a send that left outgoing mail behind
// (the server could not be reached, refused the session, or refused a mail)
// it waits kFirstWait seconds, then twice as long after each further failure,
// up to kLongestWait. A send that left nothing outgoing ends the waiting, and
// so does a change of any relay setting (the rows of section "Send" of the
// settings table), so that a corrected server, port or password is tried at
// once. A clock set back before the last failure ends the waiting too.
//
// The wait only delays: the mail stays in the queue, and the mail cycle's own
// send does not ask. Threads: the service thread.

#include <ctime>
#include <string>
#include <vector>

class Zelmor_Configuration;

class RelayBackOff {
public:
    static constexpr std::time_t kFirstWait = 2; // twice the gate's own pace
    static constexpr std::time_t kLongestWait = 300;

    // True when the gate may send at `now` with `settings`.
    bool Due(std::time_t now, const Zelmor_Configuration& settings) const;
    // A send at `now` with `settings` left outgoing mail behind.
    void Failed(std::time_t now, const Zelmor_Configuration& settings);
    // A send left nothing outgoing.
    void Succeeded();

private:
    std::time_t m_Wait = 0; // 0 while no failure is waited out
    std::time_t m_LastFailure = 0;
    // The relay settings of the last failure (in memory only, never logged).
    std::vector<std::string> m_FailedWith;
};
