#pragma once
// Shared by the service host tests: a program folder, a machine folder (the
// settings store, the live-log socket) and a syslog socket of the test's own;
// the wake-up connection pointed at a closed loopback port; a manual clock on
// the thread's event loop; and an application object whose steps of other
// subsystems record their calls.

#include "ZelmorSrv/host/CZelmorSrvApp.h"
#include "common/ktRegistryHelpers.h"
#include "config/Zelmor_Configuration.h"
#include "platform/eventloop/EventLoop.h"
#include "tests/support/LocalSockets.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramFolderForTest.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class RecordingApp : public CZelmorSrvApp {
public:
    RecordingApp(ServiceControl& control, LogPipeServer& logPipes, TimeSource now)
        : CZelmorSrvApp(control, logPipes, std::move(now),
                        [this](Zelmor_Configuration& settings, Dialog_with_Logfile_and_Trigger& log, TimeSource clock,
                               CycleHooks& hooks) {
                            return std::make_unique<StubCycle>(*this, settings, log, std::move(clock), hooks);
                        })
    {
    }

    std::vector<std::string> calls;
    std::function<void(int mode)> onCycle;
    int cycles = 0;
    // Stands in for the outgoing-relay gate when set.
    std::function<void(bool fromCycle)> onRelayGate;
    // Runs when the queue is loaded, after the call is recorded; may throw.
    std::function<void()> onQueueLoad;

    void StartVirusEngine() override
    {
        calls.emplace_back("StartVirusEngine");
        AV_Current_Version = "engine 1.0";
    }
    void OpenAdministrationSockets() override { calls.emplace_back("OpenAdministrationSockets"); }
    void CloseAdministrationSockets() override { calls.emplace_back("CloseAdministrationSockets"); }

private:
    // The application's cycle: a run and the queue's steps are recorded
    // instead of done; the relay gate is real unless onRelayGate stands in.
    class StubCycle : public CMailCycle {
    public:
        StubCycle(RecordingApp& app, Zelmor_Configuration& settings, Dialog_with_Logfile_and_Trigger& log,
                  TimeSource now, CycleHooks& hooks)
            : CMailCycle(settings, log, std::move(now), hooks), m_App(app)
        {
        }

        void RunMailCycle(int mode) override
        {
            ++m_App.cycles;
            m_App.calls.push_back("RunMailCycle " + std::to_string(mode));
            if (m_App.onCycle)
                m_App.onCycle(mode);
        }
        void SendOutgoingIfDue(bool fromCycle) override
        {
            if (m_App.onRelayGate)
                m_App.onRelayGate(fromCycle);
            else
                CMailCycle::SendOutgoingIfDue(fromCycle);
        }
        void LoadMessageQueue() override
        {
            m_App.calls.emplace_back("LoadMessageQueue");
            if (m_App.onQueueLoad)
                m_App.onQueueLoad();
        }
        void SaveMessageQueue() override { m_App.calls.emplace_back("SaveMessageQueue"); }
        void ClearMessageQueue() override { m_App.calls.emplace_back("ClearMessageQueue"); }
        void LoadIpCache() override { m_App.calls.emplace_back("LoadIpCache"); }

    private:
        RecordingApp& m_App;
    };
};

// A local time as seconds.
inline std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second = 0)
{
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZELMOR_HOME", program.Path().c_str(), 1);
        setenv("ZELMOR_MACHINE_DIR", machine.Path().c_str(), 1);
        setenv("ZELMOR_SYSLOG_SOCKET", syslog.Path().c_str(), 1);
        setenv("ZELMOR_PPPD", (machine.Path() / "no-pppd").c_str(), 1);
        setenv("ZELMOR_PPP_PEERS", (machine.Path() / "peers").c_str(), 1);
        loop.SetClock(clock);
        // The wake-up connection goes to a loopback port where nobody listens.
        SetRegString(kConfigurationKey, "General", "WakeUp_Host", "127.0.0.1");
        SetRegDWORD(kConfigurationKey, "General", "WakeUp_Port", PickFreeLoopbackPorts(1)[0]);
    }

    void TearDown() override
    {
        logPipes.Stop();
        loop.SetClock(platform::SystemClock());
        for (const char* name :
             {"ZELMOR_HOME", "ZELMOR_MACHINE_DIR", "ZELMOR_SYSLOG_SOCKET", "ZELMOR_PPPD", "ZELMOR_PPP_PEERS"})
            unsetenv(name);
    }

    // Runs passes of the main loop for `millis` of clock time.
    void RunFor(platform::Millis millis)
    {
        const platform::Millis end = clock.Now() + millis;
        while (clock.Now() < end) {
            app.RunPass();
            app.WaitForNextPass();
        }
    }

    // The log history lines that contain `text`.
    int LoggedCount(const std::string& text) const
    {
        int count = 0;
        for (const std::string& line : logPipes.History())
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    std::string ProgramFile(const std::string& name) const { return program / name; }

    TempDir program;
    // What a test logs before or without a start lands in the program
    // folder, never in the folder the test runs from.
    const ProgramFolderForTest programFolder{program.Path().string() + "/"};
    TempDir machine;
    TempDir sockets;
    DatagramReceiver syslog{sockets / "syslog"};
    platform::ManualClock clock{0};
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    // Monday, 4 March 2024, 09:58:00 local time.
    std::time_t base = LocalTime(2024, 3, 4, 9, 58);
    ServiceControl control{true};
    LogPipeServer logPipes;
    RecordingApp app{control, logPipes, [this] { return base + static_cast<std::time_t>(clock.Now() / 1000); }};
};
