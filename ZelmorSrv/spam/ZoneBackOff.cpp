/*
 * Keeps one wait per zone: Silent starts or doubles it, Waiting compares its end with the current
 * time.
 */
#include "ZelmorSrv/spam/ZoneBackOff.h"

#include <algorithm>

bool ZoneBackOff::Waiting(const std::string& zone, platform::Millis now) const
{
    const auto wait = m_Zones.find(zone);
    return wait != m_Zones.end() && now < wait->second.until;
}

platform::Millis ZoneBackOff::Silent(const std::string& zone, platform::Millis now)
{
    Wait& wait = m_Zones[zone];
    // Lengths run 15, 30, 60, 120 and 240 minutes, then stay at 240.
    wait.length = wait.length == 0 ? kFirstBackOff : std::min(2 * wait.length, kMaxBackOff);
    wait.until = now + wait.length;
    return wait.length;
}
