// The built service in its console mode under libfaketime, its wall clock
// moved while it runs (the offset read from a file at every clock reading,
// the steady clock left alone, as a real clock change leaves it): set back
// 2 h after a cycle, the interval schedule must go on as before and the log
// must say that the clock changed. Where libfaketime is not installed the
// test skips and says why.

#include "common/ktRegistryHelpers.h"
#include "config/Zelmor_Configuration.h"
#include "tests/e2e/ServiceEnvironment.h"
#include "tests/support/LocalSockets.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr const char* kLibFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr int kSetBack = 2 * 3600;
// Seconds: one interval of the schedule and a little more.
constexpr int kPastInterval = 61;

class ClockChangeE2ETest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetRegString(kConfigurationKey, "Advanced", "Internal_source_IP", "127.0.0.1");
        SetRegDWORD(kConfigurationKey, "Schedule", "Schedule_Mode", 0);
        SetRegDWORD(kConfigurationKey, "Schedule", "Schedule_Waittime", 1);
    }

    void TearDown() override
    {
        const pid_t pid = service.Pid();
        service.Stop();
        // libfaketime's shared state of the service, left when it did not end by itself.
        if (pid > 0)
            for (const char* name : {"/dev/shm/faketime_shm_", "/dev/shm/sem.faketime_sem_"})
                std::filesystem::remove(name + std::to_string(pid));
    }

    // Moves the service's wall clock to `seconds` from the real time.
    void SetClockOffset(int seconds) const
    {
        WriteTextFile(offsetFile, (seconds < 0 ? "" : "+") + std::to_string(seconds) + "\n");
    }

    void StartUnderFaketime()
    {
        SetClockOffset(0);
        const std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        const std::vector<std::pair<std::string, std::string>> variables = {
            {"LD_PRELOAD", kLibFaketime},
            {"FAKETIME_TIMESTAMP_FILE", offsetFile},
            {"FAKETIME_NO_CACHE", "1"},
            {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
            // The preloaded library comes before the sanitizer's run-time in a sanitizer build.
            {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"}};
        for (const auto& [name, value] : variables)
            setenv(name.c_str(), value.c_str(), 1);
        service.Start({ZELMOR_SRV_BINARY, "-debug"}, output);
        for (const auto& [name, value] : variables)
            unsetenv(name.c_str());
        if (!asan.empty())
            setenv("ASAN_OPTIONS", asan.c_str(), 1);
    }

    std::string LogFile() const { return ReadTextFile(root / "program/ZelmorSrv.log"); }

    // Waits until the log holds `needle` `count` times.
    bool LogShows(const std::string& needle, int count = 1) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (CountOf(LogFile(), needle) < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    TempDir root;
    ServiceEnvironment environment{root.Path()};
    DatagramReceiver syslog{root / "syslog"};
    std::string output = root / "console.txt";
    std::string offsetFile = root / "faketime.rc";
    ChildProcess service;
};

TEST_F(ClockChangeE2ETest, ClockSetBackTwoHoursKeepsTheIntervalAndIsLogged)
{
    if (!std::filesystem::exists(kLibFaketime))
        GTEST_SKIP() << "libfaketime is not installed (Debian package libfaketime, see scripts/install-deps.sh)";
    StartUnderFaketime();
    ASSERT_TRUE(syslog.ReceiveContaining("ZelmorSrv service started", 30s)) << ReadTextFile(output);

    // A cycle on request; the one-minute interval counts from its end.
    service.Signal(SIGUSR1);
    ASSERT_TRUE(LogShows("Mail cycle ended")) << LogFile();

    // Set back 2 h, as an administrator or a time server would.
    SetClockOffset(-kSetBack);
    EXPECT_TRUE(LogShows("The clock was set back by")) << LogFile();
    const std::string log = LogFile();
    if (std::smatch match; std::regex_search(log, match, std::regex("The clock was set back by ([0-9]+) seconds"))) {
        EXPECT_NEAR(std::stoi(match[1].str()), kSetBack, 1) << log;
    }

    // A minute after the first cycle, by the changed clock, the next one comes.
    SetClockOffset(kPastInterval - kSetBack);
    EXPECT_TRUE(LogShows("Mail cycle ended", 2)) << LogFile();
}

} // namespace
