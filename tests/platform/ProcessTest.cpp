#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// How a run ended, as the status and the description say it: a program that
// runs to its own end has no failure, whatever its exit code; one that cannot
// start, outlives its time-out or meets the caller's stop has one.
TEST(RunProgram, TheStatusSaysHowTheRunEnded)
{
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::write(stop[1], "x", 1), 1); // the stop is asked for before the run
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        platform::RunOptions options;
        platform::RunFailure failure;
        int error;
        bool temporary;
        std::string described;
    };
    const Case cases[] = {
        {"success", {"true"}, {}, platform::RunFailure::None, 0, false, "exit code 0"},
        {"exit code", {"sh", "-c", "exit 3"}, {}, platform::RunFailure::None, 0, false, "exit code 3"},
        {"missing",
         {"/nonexistent/program"},
         {},
         platform::RunFailure::NotStarted,
         ENOENT,
         false,
         "/nonexistent/program: " + platform::ErrnoText(ENOENT)},
        {"no program", {}, {}, platform::RunFailure::NotStarted, EINVAL, false, "no program given"},
        {"time-out", {"sleep", "30"}, {{}, 50, -1}, platform::RunFailure::TimedOut, 0, true, "time-out"},
        {"stopped", {"sleep", "30"}, {{}, 0, stop[0]}, platform::RunFailure::Stopped, 0, true, "stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::RunResult run = platform::RunProgram(c.argv, c.options);
        EXPECT_EQ(run.failure.code, c.failure);
        EXPECT_EQ(run.failure.error, c.error);
        EXPECT_EQ(run.failure.Temporary(), c.temporary);
        EXPECT_EQ(run.Started(), c.failure != platform::RunFailure::NotStarted);
        EXPECT_EQ(run.Describe(), c.described);
        EXPECT_EQ(run.Succeeded(), c.described == "exit code 0");
    }
    ::close(stop[0]);
    ::close(stop[1]);
}

constexpr std::uint64_t kSignals1To31 = (std::uint64_t{1} << 31) - 1;

// A signal set of /proc/PID/status (`field` "SigBlk", "SigIgn"): bit n-1 is signal n.
std::uint64_t SignalSet(const std::string& status, const std::string& field)
{
    const std::size_t at = status.find("\n" + field + ":\t");
    return at == std::string::npos ? ~std::uint64_t{0}
                                   : std::stoull(status.substr(at + field.size() + 3, 16), nullptr, 16);
}

// The program starts with nothing blocked and every signal at its default
// action, whatever the starting thread blocks (the service blocks its control
// signals) or ignores.
TEST(RunProgram, TheProgramStartsWithDefaultSignals)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2})
        sigaddset(&blocked, signalNumber);
    sigset_t maskBefore;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &maskBefore), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction hupBefore {};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &hupBefore), 0);

    const platform::RunResult run = platform::RunProgram({"cat", "/proc/self/status"});

    ::sigaction(SIGHUP, &hupBefore, nullptr);
    pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
    ASSERT_TRUE(run.Succeeded()) << run.Describe();
    EXPECT_EQ(SignalSet(run.output, "SigBlk"), 0U) << run.output;
    // glibc's spawn leaves its own two real-time signals (32, 33) ignored.
    EXPECT_EQ(SignalSet(run.output, "SigIgn") & kSignals1To31, 0U) << run.output;
}

} // namespace
