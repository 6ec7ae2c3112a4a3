#include "platform/eventloop/EventLoop.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platform::EventLoop;
using platform::ManualClock;

// The thread's loop on a manual clock for one test.
class LoopTest : public testing::Test {
protected:
    LoopTest() { loop.SetClock(clock); }
    ~LoopTest() override { loop.SetClock(platform::SystemClock()); }
    EventLoop& loop = EventLoop::ForThisThread();
    ManualClock clock{0, 5};
};

TEST_F(LoopTest, LongWaitWithNothingTakesNoRealTimeAndReportsNothing)
{
    EXPECT_FALSE(loop.Pump(300000));
    EXPECT_EQ(clock.Now(), 300000);
}

TEST_F(LoopTest, TimersFireInOrderOnTheClockAndPeriodicOnesRepeat)
{
    std::vector<int> fired;
    platform::Timer once = loop.StartTimer(30000, [&] { fired.push_back(1); });
    platform::Timer every = loop.StartTimer(
        20000, [&] { fired.push_back(2); }, 20000);
    platform::Timer cancelled = loop.StartTimer(10000, [&] { fired.push_back(3); });
    cancelled.Cancel();
    while (clock.Now() < 60000)
        loop.Pump(60000 - clock.Now());
    EXPECT_EQ(fired, (std::vector<int>{2, 1, 2, 2}));
}

TEST_F(LoopTest, PostFromAnotherThreadWakesAWaitingPump)
{
    platform::SteadyClock real;
    loop.SetClock(real);
    bool ran = false;
    std::thread poster([&] { loop.Post([&] { ran = true; }); });
    // Without the wake-up this would sleep a minute.
    EXPECT_TRUE(loop.Pump(60000));
    poster.join();
    EXPECT_TRUE(ran);
}

// A loop of its own: the quit request stays, and the thread's loop serves the other tests.
TEST(EventLoopQuit, QuitStaysRequested)
{
    EventLoop loop;
    std::thread([&] { loop.Quit(3); }).join();
    EXPECT_TRUE(loop.IsQuitting());
    EXPECT_EQ(loop.ExitCode(), 3);
}

TEST(EventLoopQuit, QuitEndsAWaitAtOnceButReadyWorkIsStillServed)
{
    ManualClock clock{0, 5};
    EventLoop loop;
    loop.SetClock(clock);

    // Asked before the pump: it does not wait at all.
    loop.Quit();
    EXPECT_FALSE(loop.Pump(300000));
    EXPECT_EQ(clock.Now(), 0);

    // What is ready is still dispatched.
    bool ran = false;
    loop.Post([&] { ran = true; });
    EXPECT_TRUE(loop.Pump(300000));
    EXPECT_TRUE(ran);
    EXPECT_EQ(clock.Now(), 0);
}

TEST(EventLoopQuit, QuitFromAnotherThreadEndsAWaitingPump)
{
    // Each wait blocks for real up to 20 s, so only the wake-up can end it early.
    ManualClock clock{0, 20000};
    EventLoop loop;
    loop.SetClock(clock);
    std::thread quitter([&] { loop.Quit(); });
    EXPECT_FALSE(loop.Pump(300000));
    quitter.join();
    EXPECT_EQ(clock.Now(), 0);
}

TEST_F(LoopTest, IdleHandlerRunsUntilItDeclines)
{
    std::vector<long> counts;
    loop.SetIdleHandler([&](long count) {
        counts.push_back(count);
        return count < 2;
    });
    loop.RunIdle();
    loop.SetIdleHandler({});
    EXPECT_EQ(counts, (std::vector<long>{0, 1, 2}));
}

// A connected pair of stream sockets; the first end is watched.
struct SocketPair {
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd); }
    ~SocketPair()
    {
        close(fd[0]);
        close(fd[1]);
    }
    int fd[2];
};

TEST_F(LoopTest, WatcherMayStopItselfAndOthersDuringDispatch)
{
    SocketPair a;
    SocketPair b;
    int calls = 0;
    platform::IoWatch watchB;
    // Whichever runs first removes both: the other must not be called.
    auto stopBoth = std::make_unique<platform::IoWatch>();
    *stopBoth = loop.Watch(a.fd[0], POLLIN, [&](short) {
        ++calls;
        watchB.Stop();
        stopBoth.reset();
    });
    watchB = loop.Watch(b.fd[0], POLLIN, [&](short) {
        ++calls;
        stopBoth.reset();
        watchB.Stop();
    });
    ASSERT_EQ(write(a.fd[1], "x", 1), 1);
    ASSERT_EQ(write(b.fd[1], "x", 1), 1);
    EXPECT_TRUE(loop.Pump(1000));
    EXPECT_FALSE(loop.Pump(1000));
    EXPECT_EQ(calls, 1);
}

TEST_F(LoopTest, NestedPumpServesOtherWatchersAndOuterSkipsStaleResults)
{
    SocketPair a;
    SocketPair b;
    int bReads = 0;
    // A is watched first, so it is dispatched first when both are ready.
    platform::IoWatch watchA = loop.Watch(a.fd[0], POLLIN, [&](short) {
        char c;
        ASSERT_EQ(read(a.fd[0], &c, 1), 1);
        // A handler that waits: a nested pump serves B if it is still unread.
        loop.Pump(0);
    });
    platform::IoWatch watchB = loop.Watch(b.fd[0], POLLIN, [&](short) {
        char c;
        if (read(b.fd[0], &c, 1) == 1)
            ++bReads;
        else
            ADD_FAILURE() << "B called with nothing to read";
    });
    ASSERT_EQ(write(a.fd[1], "x", 1), 1);
    ASSERT_EQ(write(b.fd[1], "x", 1), 1);
    while (loop.Pump(0)) {
    }
    // Whichever order poll reported them in, B was called exactly once.
    EXPECT_EQ(bReads, 1);
}

TEST_F(LoopTest, InterestZeroTakesTheDescriptorOutOfThePoll)
{
    SocketPair a;
    int calls = 0;
    platform::IoWatch watch = loop.Watch(a.fd[0], POLLIN, [&](short) { ++calls; });
    watch.SetInterest(0);
    ASSERT_EQ(write(a.fd[1], "x", 1), 1);
    EXPECT_FALSE(loop.Pump(1000));
    watch.SetInterest(POLLIN);
    EXPECT_TRUE(loop.Pump(1000));
    EXPECT_EQ(calls, 1);
}

} // namespace
