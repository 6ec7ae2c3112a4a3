#include "platform/service/ControlSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs in a forked child of its own, so no other thread of the test program
// can take the signals; exits 0 when the handler saw each signal in order,
// on a thread other than the one that made the object.
[[noreturn]] void RunSignalsInChild()
{
    std::mutex lock;
    std::vector<int> seen;
    bool onOtherThread = true;
    const auto mainThread = std::this_thread::get_id();
    auto last = [&] {
        std::lock_guard guard(lock);
        return seen.empty() ? 0 : seen.back();
    };
    {
        platform::ControlSignals signals({SIGTERM, SIGUSR1, SIGUSR2});
        signals.Start([&](int signalNumber) {
            std::lock_guard guard(lock);
            seen.push_back(signalNumber);
            onOtherThread = onOtherThread && std::this_thread::get_id() != mainThread;
        });
        for (int signalNumber : {SIGUSR1, SIGUSR2, SIGTERM, SIGUSR1}) {
            kill(getpid(), signalNumber);
            // One at a time: pending signals of one kind would merge into one.
            for (int i = 0; i < 1000 && last() != signalNumber; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::_Exit(seen == std::vector<int>{SIGUSR1, SIGUSR2, SIGTERM, SIGUSR1} && onOtherThread ? 0 : 1);
}

TEST(ControlSignalsDeathTest, SignalsReachTheHandlerOnItsThreadInOrderAndDoNotKill)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunSignalsInChild(), ::testing::ExitedWithCode(0), "");
}

} // namespace
