/*
 * A millisecond deadline on a clock that is held by pointer. Start sets the duration and Restart
 * measures both the start and the deadline from now. The queries read the clock anew on each call.
 */
#include "common/ktTimeout.h"

#include "platform/eventloop/EventLoop.h"

#include <algorithm>

ktTimeout::ktTimeout() : ktTimeout(platform::EventLoop::ForThisThread().GetClock()) {}

ktTimeout::ktTimeout(platform::Clock& clock) : m_nStart(clock.Now()), m_pClock(&clock) {}

void ktTimeout::Start(platform::Millis duration)
{
    m_nDuration = duration;
    Restart();
}

void ktTimeout::Restart()
{
    m_nStart = m_pClock->Now();
    m_nDeadline = m_nStart + m_nDuration;
}

bool ktTimeout::IsExpired() const
{
    return m_pClock->Now() >= m_nDeadline;
}

platform::Millis ktTimeout::GetElapsed() const
{
    return m_pClock->Now() - m_nStart;
}

platform::Millis ktTimeout::Remaining() const
{
    // The deadline may already lie in the past; the clamp keeps the result at 0 instead of going
    // negative.
    return std::max<platform::Millis>(m_nDeadline - m_pClock->Now(), 0);
}
