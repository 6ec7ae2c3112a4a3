#include "platform/eventloop/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace platform {

struct EventLoop::Watcher {
    int fd;
    short interest;
    IoHandler handler;
};

struct EventLoop::TimerEntry {
    Millis due;
    Millis period;
    Task task;
};

// ---- IoWatch and Timer handles ----

IoWatch::IoWatch(IoWatch&& other) noexcept : loop_(other.loop_), id_(other.id_)
{
    other.loop_ = nullptr;
}

IoWatch& IoWatch::operator=(IoWatch&& other) noexcept
{
    if (this != &other) {
        Stop();
        loop_ = other.loop_;
        id_ = other.id_;
        other.loop_ = nullptr;
    }
    return *this;
}

void IoWatch::SetInterest(short events)
{
    if (loop_ != nullptr)
        loop_->SetInterest(id_, events);
}

void IoWatch::Stop()
{
    if (loop_ != nullptr)
        loop_->Unwatch(id_);
    loop_ = nullptr;
}

Timer::Timer(Timer&& other) noexcept : loop_(other.loop_), id_(other.id_)
{
    other.loop_ = nullptr;
}

Timer& Timer::operator=(Timer&& other) noexcept
{
    if (this != &other) {
        Cancel();
        loop_ = other.loop_;
        id_ = other.id_;
        other.loop_ = nullptr;
    }
    return *this;
}

void Timer::Cancel()
{
    if (loop_ != nullptr)
        loop_->CancelTimer(id_);
    loop_ = nullptr;
}

// ---- EventLoop ----

EventLoop& EventLoop::ForThisThread()
{
    thread_local EventLoop loop;
    return loop;
}

EventLoop::EventLoop()
    : clock_(&SystemClock()), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      quitFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (!wakeFd_.Valid() || !quitFd_.Valid())
        throw std::runtime_error(std::string("cannot create the event loop's wake-up descriptors: ") +
                                 std::strerror(errno));
}

EventLoop::~EventLoop() = default;

IoWatch EventLoop::Watch(int fd, short interest, IoHandler handler)
{
    const std::uint64_t id = nextId_++;
    watchers_.emplace(id, std::make_shared<Watcher>(Watcher{fd, interest, std::move(handler)}));
    return IoWatch(this, id);
}

void EventLoop::Unwatch(std::uint64_t id)
{
    watchers_.erase(id);
}

void EventLoop::SetInterest(std::uint64_t id, short events)
{
    auto it = watchers_.find(id);
    if (it != watchers_.end())
        it->second->interest = events;
}

Timer EventLoop::StartTimer(Millis delay, Task task, Millis period)
{
    const std::uint64_t id = nextId_++;
    timers_.emplace(id, std::make_shared<TimerEntry>(
                            TimerEntry{clock_->Now() + std::max<Millis>(delay, 0), period, std::move(task)}));
    return Timer(this, id);
}

void EventLoop::CancelTimer(std::uint64_t id)
{
    timers_.erase(id);
}

void EventLoop::Post(Task task)
{
    {
        std::lock_guard lock(postLock_);
        posted_.push_back(std::move(task));
    }
    Wake();
}

void EventLoop::Quit(int exitCode)
{
    exitCode_ = exitCode;
    quit_ = true;
    // Never read: it stays readable from now on.
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(quitFd_.Get(), &one, sizeof one);
    Wake();
}

void EventLoop::Wake()
{
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) still wakes the loop, so the result needs no check.
    [[maybe_unused]] ssize_t written = write(wakeFd_.Get(), &one, sizeof one);
}

void EventLoop::RunIdle()
{
    if (!idle_)
        return;
    IdleHandler handler = idle_; // the handler may replace itself
    for (long count = 0; handler(count); ++count) {
    }
}

bool EventLoop::RunDueTimers()
{
    const Millis now = clock_->Now();
    std::vector<std::uint64_t> due;
    for (const auto& [id, entry] : timers_)
        if (entry->due <= now)
            due.push_back(id);
    for (std::uint64_t id : due) {
        auto it = timers_.find(id);
        if (it == timers_.end()) // cancelled by an earlier timer
            continue;
        std::shared_ptr<TimerEntry> entry = it->second;
        if (entry->period > 0)
            entry->due = now + entry->period;
        else
            timers_.erase(it);
        entry->task();
    }
    return !due.empty();
}

bool EventLoop::RunPosted()
{
    std::size_t count;
    {
        std::lock_guard lock(postLock_);
        count = posted_.size();
    }
    // Only what was queued at the start runs now: a task that posts itself
    // again waits for the next pump.
    std::size_t ran = 0;
    for (; ran < count; ++ran) {
        Task task;
        {
            std::lock_guard lock(postLock_);
            if (posted_.empty())
                break;
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        task();
    }
    return ran > 0;
}

// Polls once for at most `wait` ms and dispatches the ready descriptors.
// Returns true when a handler ran.
bool EventLoop::PollOnce(Millis wait)
{
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    fds.push_back(pollfd{wakeFd_.Get(), POLLIN, 0});
    ids.push_back(0);
    for (const auto& [id, watcher] : watchers_) {
        if (watcher->interest == 0)
            continue;
        fds.push_back(pollfd{watcher->fd, watcher->interest, 0});
        ids.push_back(id);
    }
    const Millis real = std::clamp<Millis>(clock_->RealBlock(wait), 0, std::numeric_limits<int>::max());
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(real));
    ++pollGeneration_;
    if (ready <= 0) {
        if (ready == 0 || errno != EINTR)
            clock_->Idled(wait);
        return false;
    }
    if (fds[0].revents != 0) {
        std::uint64_t counter;
        [[maybe_unused]] ssize_t got = read(wakeFd_.Get(), &counter, sizeof counter);
    }
    const std::uint64_t generation = pollGeneration_;
    bool dispatched = false;
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0)
            continue;
        auto it = watchers_.find(ids[i]);
        if (it == watchers_.end())
            continue; // removed by an earlier handler
        std::shared_ptr<Watcher> watcher = it->second;
        const auto events = static_cast<short>(fds[i].revents & (watcher->interest | POLLERR | POLLHUP | POLLNVAL));
        if (watcher->interest == 0 || events == 0)
            continue;             // no longer interested
        watcher->handler(events); // the shared owner keeps it alive if the handler unwatches it
        dispatched = true;
        // A nested pump has polled again: the rest of this poll's results may be stale.
        if (pollGeneration_ != generation)
            break;
    }
    return dispatched;
}

bool EventLoop::Pump(Millis maxWait)
{
    const Millis deadline = clock_->Now() + std::max<Millis>(maxWait, 0);
    for (;;) {
        bool ran = RunDueTimers();
        ran = RunPosted() || ran;
        if (ran)
            return true;
        // A quit request ends the wait at once; what is ready is still served.
        if (quit_.load())
            return PollOnce(0);
        const Millis now = clock_->Now();
        Millis wait = std::max<Millis>(deadline - now, 0);
        for (const auto& [id, entry] : timers_)
            wait = std::min(wait, std::max<Millis>(entry->due - now, 0));
        if (PollOnce(wait))
            return true;
        if (clock_->Now() >= deadline) {
            // Posted work or a timer may have become due during the last poll.
            ran = RunDueTimers();
            ran = RunPosted() || ran;
            return ran;
        }
    }
}

} // namespace platform
