#pragma once
// The DNS blacklist zones that did not answer in time, kept for the life of
// the process: such a zone is not asked (not even by the self-test) for
// kFirstBackOff, then for twice as long after each further silence, up to
// kMaxBackOff; any answer ends its back-off. So a zone whose server is gone
// costs its time limit once per back-off, not in every mail cycle.
//
// Times are those of the service thread's event loop clock. Threads: the
// service thread.

#include "platform/eventloop/Clock.h"

#include <map>
#include <string>

class ZoneBackOff {
public:
    static constexpr platform::Millis kFirstBackOff = 15 * 60 * 1000;
    static constexpr platform::Millis kMaxBackOff = 4 * 60 * 60 * 1000;

    // True while `zone` is not to be asked at `now`.
    bool Waiting(const std::string& zone, platform::Millis now) const;
    // Starts or doubles the back-off of `zone` at `now`; gives its length.
    platform::Millis Silent(const std::string& zone, platform::Millis now);
    void Answered(const std::string& zone) { m_Zones.erase(zone); }

private:
    struct Wait {
        platform::Millis until = 0;
        platform::Millis length = 0;
    };
    std::map<std::string, Wait> m_Zones;
};
