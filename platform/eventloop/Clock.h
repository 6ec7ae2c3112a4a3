#pragma once
// Monotonic millisecond clocks for every wait in the system.
//
// Waits never read the system time directly: they take a Clock, so tests can
// run a 300-second time-out in a few milliseconds with a ManualClock.

#include <atomic>
#include <cstdint>

namespace platform {

using Millis = std::int64_t;

class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since an arbitrary fixed start; never wraps, never jumps back.
    virtual Millis Now() const = 0;

    // How long a wait that wants to block for `wanted` ms may really block.
    virtual Millis RealBlock(Millis wanted) const = 0;

    // Called when a wait of `wanted` ms ended with nothing ready, so a manual
    // clock can move on by that time.
    virtual void Idled(Millis wanted) = 0;

    // A plain pause (no events served).
    virtual void Sleep(Millis ms) = 0;
};

// The real monotonic clock (CLOCK_MONOTONIC); counts from the start of the process.
class SteadyClock final : public Clock {
public:
    Millis Now() const override;
    Millis RealBlock(Millis wanted) const override { return wanted; }
    void Idled(Millis) override {}
    void Sleep(Millis ms) override;
};

// A clock for tests: time moves only when a wait idles or Advance is called.
// A wait blocks for real at most `realSlice` ms, so data from another thread
// still has a moment to arrive before the clock jumps.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Millis start = 0, Millis realSlice = 0) : now_(start), realSlice_(realSlice) {}
    Millis Now() const override { return now_.load(); }
    Millis RealBlock(Millis wanted) const override { return wanted < realSlice_ ? wanted : realSlice_; }
    void Idled(Millis wanted) override { now_ += wanted; }
    void Sleep(Millis ms) override { now_ += ms; }
    void Advance(Millis ms) { now_ += ms; }

private:
    std::atomic<Millis> now_;
    Millis realSlice_;
};

// The process-wide real clock.
Clock& SystemClock();

} // namespace platform
