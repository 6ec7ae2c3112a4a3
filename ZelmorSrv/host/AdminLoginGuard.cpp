/*
 * Holds per-source counts of consecutive failed logins, with the time each source's next check is
 * allowed, plus one shared deque of recent failure times. Failed updates both, NextCheck returns
 * the later of the two limits, Succeeded forgets the source, and LogRefusal spaces out log lines.
 * Entry creates entries and evicts the least recently seen one when the map is full.
 */
#include "ZelmorSrv/host/AdminLoginGuard.h"

#include <algorithm>

namespace {

constexpr platform::Millis kMinute = 60000;

} // namespace

platform::Millis AdminLoginGuard::DelayAfter(int failures)
{
    if (failures <= 0)
        return 0;
    platform::Millis delay = kFirstDelayMillis;
    // The delay doubles once per failure after the first and stops doubling at the cap: 3 failures
    // give 4000, and 7 give 64000, clamped to 60000.
    for (int i = 1; i < failures && delay < kMaxDelayMillis; ++i)
        delay *= 2;
    return std::min(delay, kMaxDelayMillis);
}

platform::Millis AdminLoginGuard::NextCheck(const std::string& source, platform::Millis now) const
{
    platform::Millis next = now;
    if (const auto found = m_Sources.find(source); found != m_Sources.end())
        next = std::max(next, found->second.nextCheck);
    // The minute's failures in all: wait until the oldest leaves the minute.
    if (m_RecentFailures.size() >= kMaxFailuresPerMinute)
        next = std::max(next, m_RecentFailures[m_RecentFailures.size() - kMaxFailuresPerMinute] + kMinute);
    return next;
}

int AdminLoginGuard::Failed(const std::string& source, platform::Millis now)
{
    // Drops failures older than a minute, then caps the deque so its size stays bounded under any
    // load.
    while (!m_RecentFailures.empty() && m_RecentFailures.front() + kMinute <= now)
        m_RecentFailures.pop_front();
    m_RecentFailures.push_back(now);
    while (m_RecentFailures.size() > kMaxFailuresPerMinute)
        m_RecentFailures.pop_front();
    Source& entry = Entry(source, now);
    ++entry.failures;
    entry.nextCheck = now + DelayAfter(entry.failures);
    return entry.failures;
}

void AdminLoginGuard::Succeeded(const std::string& source)
{
    m_Sources.erase(source);
}

bool AdminLoginGuard::LogRefusal(const std::string& source, platform::Millis now)
{
    Source& entry = Entry(source, now);
    // refusalLogged starts at -kRefusalLogGapMillis, so a new source's first refusal at any time
    // from 0 on is logged.
    if (now - entry.refusalLogged < kRefusalLogGapMillis)
        return false;
    entry.refusalLogged = now;
    return true;
}

AdminLoginGuard::Source& AdminLoginGuard::Entry(const std::string& source, platform::Millis now)
{
    // Only a lookup of a new source evicts. The scan for the smallest seen time is linear in the
    // map size.
    if (m_Sources.size() >= kMaxSources && m_Sources.find(source) == m_Sources.end()) {
        const auto stalest = std::min_element(m_Sources.begin(), m_Sources.end(), [](const auto& a, const auto& b) {
            return a.second.seen < b.second.seen;
        });
        m_Sources.erase(stalest);
    }
    Source& entry = m_Sources[source];
    entry.seen = now;
    return entry;
}
