/*
 * Implements the real monotonic clock. It counts milliseconds from a start value taken when the
 * process initialises its statics.
 */
#include "platform/eventloop/Clock.h"

#include <ctime>

namespace platform {
namespace {

Millis MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Millis>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const Millis processStart = MonotonicMs();

} // namespace

Millis SteadyClock::Now() const
{
    return MonotonicMs() - processStart;
}

void SteadyClock::Sleep(Millis ms)
{
    if (ms <= 0)
        return;
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    // On an interruption, nanosleep writes the time still left back into ts, so the loop sleeps
    // only the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

Clock& SystemClock()
{
    static SteadyClock clock;
    return clock;
}

} // namespace platform
