#pragma once
// A deadline for one wait, on the thread's clock (or one given).

#include "platform/eventloop/Clock.h"

class ktTimeout {
public:
    // Reads as run out until Start is called. The clock must outlive the timer.
    ktTimeout();
    explicit ktTimeout(platform::Clock& clock);

    // Runs out `duration` ms from now.
    void Start(platform::Millis duration);
    // Runs out one duration from now again.
    void Restart();
    bool IsExpired() const;
    platform::Millis GetElapsed() const;
    // Milliseconds left until it runs out; 0 once it has.
    platform::Millis Remaining() const;

    platform::Millis m_nStart;
    platform::Millis m_nDeadline = -1;
    platform::Millis m_nDuration = 0;

private:
    platform::Clock* m_pClock;
};
