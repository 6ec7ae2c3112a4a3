#pragma once
// The administration listener's memory of who tried to log in: it slows
// down password guessing and keeps the refusal lines of a flood short.
//
// Per source address: every failed login in a row makes that source wait
// longer before its next password is checked (DelayAfter: 1 s, 2 s, 4 s, ...
// at most kMaxDelayMillis); a login that succeeds forgets the source. In all:
// at most kMaxFailuresPerMinute failed checks fall into any minute, whatever
// the number of sources, so spreading the guesses over many addresses does
// not make them faster. A refused connection of a source is to be logged at
// most once per kRefusalLogGapMillis.
//
// Hostile input: the source addresses of anyone who reaches the port. At
// most kMaxSources sources are remembered; past that the one seen least
// recently is forgotten.
//
// Times are the event loop's clock (milliseconds), passed in by the caller.
// Threads: the service thread only.

#include "platform/eventloop/Clock.h"

#include <cstddef>
#include <deque>
#include <map>
#include <string>

class AdminLoginGuard {
public:
    static constexpr platform::Millis kFirstDelayMillis = 1000;
    static constexpr platform::Millis kMaxDelayMillis = 60000;
    static constexpr std::size_t kMaxFailuresPerMinute = 30;
    static constexpr platform::Millis kRefusalLogGapMillis = 60000;
    static constexpr std::size_t kMaxSources = 4096;

    // The wait before the next check of a source after `failures` failed
    // logins in a row (0 for none).
    static platform::Millis DelayAfter(int failures);

    // When the next password of `source` may be checked (at `now` or later).
    platform::Millis NextCheck(const std::string& source, platform::Millis now) const;
    // Records a failed login of `source`; returns the failures in a row.
    int Failed(const std::string& source, platform::Millis now);
    // Records a login that succeeded: the source starts afresh.
    void Succeeded(const std::string& source);
    // Whether a refused connection of `source` is to be logged now (and
    // notes that it was).
    bool LogRefusal(const std::string& source, platform::Millis now);

private:
    struct Source {
        int failures = 0;
        platform::Millis nextCheck = 0;
        platform::Millis refusalLogged = -kRefusalLogGapMillis;
        platform::Millis seen = 0;
    };
    Source& Entry(const std::string& source, platform::Millis now);

    std::map<std::string, Source> m_Sources;
    // The times of the failed checks of the last minute, oldest first.
    std::deque<platform::Millis> m_RecentFailures;
};
