#pragma once
// One poll(2) event loop per thread: the thread's message queue.
//
// What it serves, each time the thread pumps it:
//  - descriptor watchers: a callback for the poll(2) events a descriptor is
//    interested in (POLLIN, POLLOUT, POLLPRI, POLLRDHUP); POLLERR, POLLHUP and
//    POLLNVAL are always passed on. A watcher with no interest is not polled.
//  - posted messages: callables handed in by any thread with Post, run in order
//    on the loop's thread; Post wakes a pump that is waiting (eventfd).
//  - timers: one-shot or periodic callbacks on the loop's Clock.
//  - a quit request (from any thread), which stays set once made.
//  - idle processing: a handler run by RunIdle after the pending work.
//
// Re-entrancy: a handler may pump the loop again (a socket that waits for its
// reply inside another socket's notification), and may cancel, unwatch or
// destroy its own watcher or timer, or any other, during dispatch: the loop
// keeps what it is running alive until the call returns and never delivers an
// event to a watcher that is gone or no longer interested.
//
// Threads: everything but Post and Quit is for the loop's own thread.

#include "platform/eventloop/Clock.h"
#include "platform/files/Files.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

class EventLoop;

// Owner of a descriptor watch; the destructor stops it. Move-only.
class IoWatch {
public:
    IoWatch() = default;
    IoWatch(IoWatch&& other) noexcept;
    IoWatch& operator=(IoWatch&& other) noexcept;
    IoWatch(const IoWatch&) = delete;
    IoWatch& operator=(const IoWatch&) = delete;
    ~IoWatch() { Stop(); }

    // Sets the poll(2) events of interest; 0 takes the descriptor out of the poll set.
    void SetInterest(short events);
    void Stop();
    bool Active() const { return loop_ != nullptr; }

private:
    friend class EventLoop;
    IoWatch(EventLoop* loop, std::uint64_t id) : loop_(loop), id_(id) {}
    EventLoop* loop_ = nullptr;
    std::uint64_t id_ = 0;
};

// Owner of a timer; the destructor cancels it. Move-only.
class Timer {
public:
    Timer() = default;
    Timer(Timer&& other) noexcept;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { Cancel(); }

    void Cancel();

private:
    friend class EventLoop;
    Timer(EventLoop* loop, std::uint64_t id) : loop_(loop), id_(id) {}
    EventLoop* loop_ = nullptr;
    std::uint64_t id_ = 0;
};

class EventLoop {
public:
    using IoHandler = std::function<void(short revents)>;
    using Task = std::function<void()>;
    using IdleHandler = std::function<bool(long count)>;

    // The calling thread's loop, created on first use; it lives until the thread ends.
    static EventLoop& ForThisThread();

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The clock of every wait on this loop (default: the system clock). The
    // clock must outlive its use; tests set a ManualClock and set it back.
    void SetClock(Clock& clock) { clock_ = &clock; }
    Clock& GetClock() const { return *clock_; }

    // Calls `handler` with the received events whenever `fd` is ready for one of
    // `interest`. The descriptor stays owned by the caller.
    [[nodiscard]] IoWatch Watch(int fd, short interest, IoHandler handler);

    // Runs `task` once after `delay` ms, then every `period` ms when period > 0.
    [[nodiscard]] Timer StartTimer(Millis delay, Task task, Millis period = 0);

    // Queues `task` to run on the loop's thread. Safe from any thread.
    void Post(Task task);

    // Asks the loop's owner to end. Safe from any thread.
    void Quit(int exitCode = 0);
    bool IsQuitting() const { return quit_.load(); }
    // A descriptor that turns readable when a quit is requested and stays so,
    // for a wait of this thread outside the loop (a program it runs) to poll.
    int QuitFd() const { return quitFd_.Get(); }
    int ExitCode() const { return exitCode_.load(); }

    // Dispatches what is ready: due timers, posted messages, ready descriptors.
    // Waits at most `maxWait` ms for something to happen (through the clock, so a
    // manual clock makes long waits take no real time). Returns true as soon as
    // something was dispatched, false when `maxWait` passed with nothing. Once
    // a quit is requested (before or during the wait), it serves what is
    // ready and returns without waiting.
    bool Pump(Millis maxWait);

    // Idle processing: calls the idle handler with the counts 0, 1, 2, ... until it returns false.
    void SetIdleHandler(IdleHandler handler) { idle_ = std::move(handler); }
    void RunIdle();

private:
    friend class IoWatch;
    friend class Timer;
    struct Watcher;
    struct TimerEntry;

    void Unwatch(std::uint64_t id);
    void SetInterest(std::uint64_t id, short events);
    void CancelTimer(std::uint64_t id);
    void Wake();
    bool RunDueTimers();
    bool RunPosted();
    bool PollOnce(Millis wait);

    Clock* clock_;
    UniqueFd wakeFd_;
    UniqueFd quitFd_;
    std::uint64_t nextId_ = 1;
    std::uint64_t pollGeneration_ = 0;
    std::map<std::uint64_t, std::shared_ptr<Watcher>> watchers_;
    std::map<std::uint64_t, std::shared_ptr<TimerEntry>> timers_;
    std::mutex postLock_;
    std::deque<Task> posted_;
    std::atomic<bool> quit_{false};
    std::atomic<int> exitCode_{0};
    IdleHandler idle_;
};

} // namespace platform
