// The service's dial-up decisions against a fake pppd: a script that records
// its arguments, the descriptors it was given and the password on its
// password descriptor, and answers as each case tells it.

#include "HostTestFixture.h"

#include "ZelmorSrv/host/RunModes.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <thread>

namespace {

// Answers (FAKE_PPPD_ANSWER): "up IFACE" starts a stand-in link process and
// names it with IFACE in the link pidfile; "fail CODE" ends with CODE;
// "hang" never returns.
constexpr const char* kFakePppd = R"sh(#!/bin/sh
run="$ZELMOR_PPP_RUN"
fds=""
for n in 0 1 2 3 4 5 6 7 8 9; do [ -e /proc/$$/fd/$n ] && fds="$fds $n"; done
{
  echo "args: $*"
  echo "fds:$fds"
  [ -e /proc/$$/fd/3 ] && echo "password: $(cat <&3)"
} >> "$run/calls"
link=""
while [ $# -gt 0 ]; do [ "$1" = linkname ] && link="$2"; shift; done
set -- $FAKE_PPPD_ANSWER
case "$1" in
  up) sleep 60 </dev/null >/dev/null 2>&1 &
      printf '%s\n%s\n' "$!" "$2" > "$run/ppp-$link.pid"
      exit 0 ;;
  fail) echo "pppd: connect script failed" >&2; exit "$2" ;;
  hang) exec sleep 60 ;;
esac
)sh";

class DialupTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        std::filesystem::create_directories(run);
        std::filesystem::create_directories(peers);
        setenv("ZELMOR_PPP_RUN", run.c_str(), 1);
        for (const char* entry : {"isp", "vpn"})
            std::ofstream(peers / entry) << "noauth\n";
        std::ofstream(pppd) << kFakePppd;
        std::filesystem::permissions(pppd, std::filesystem::perms::owner_all);
        app.Use_Dialup = true;
        app.Enable_Eventlog = true;
        app.DU_Connection = "isp";
    }

    void TearDown() override
    {
        ClearRun();
        unsetenv("ZELMOR_PPP_RUN");
        unsetenv("FAKE_PPPD_ANSWER");
        HostTest::TearDown();
    }

    // Ends the stand-in link processes left running and empties the run folder.
    void ClearRun()
    {
        for (const auto& file : std::filesystem::directory_iterator(run)) {
            if (file.path().filename().string().starts_with("ppp-"))
                if (const pid_t pid = PidIn(file.path()); pid > 0)
                    ::kill(pid, SIGKILL);
            std::filesystem::remove(file.path());
        }
        others.clear();
    }

    // Alive and not a zombie (an ended link process may wait for a reaper).
    static bool Lives(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        const std::size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    }

    static pid_t PidIn(const std::filesystem::path& pidfile)
    {
        pid_t pid = 0;
        std::ifstream(pidfile) >> pid;
        return pid;
    }

    // A connection that someone else made: a live process named in a link pidfile.
    void OtherConnection(const std::string& entry, const std::string& interface)
    {
        others.emplace_back(std::make_unique<ChildProcess>());
        others.back()->Start({"sleep", "60"}, machine / "others.log");
        std::ofstream(run / ("ppp-" + entry + ".pid")) << others.back()->Pid() << "\n" << interface << "\n";
    }

    std::string Calls() const
    {
        std::ifstream in(run / "calls");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    const std::filesystem::path run = machine / "run";
    const std::filesystem::path peers = machine / "peers";
    const std::filesystem::path pppd = machine / "no-pppd";
    std::vector<std::unique_ptr<ChildProcess>> others;
};

TEST_F(DialupTest, TheWatchTriggersOnTheEntryOrOnAnyConnection)
{
    struct Case {
        const char* name;
        bool useDialup, whenActive, whenAnyActive;
        const char* connected; // entry of another connection, "" for none
        bool fires;
    };
    const Case cases[] = {
        {"dial-up off", false, true, true, "isp", false},
        {"the entry is up", true, true, false, "isp", true},
        {"only the case differs", true, true, false, "ISP", false},
        {"another entry is up", true, true, false, "vpn", false},
        {"any connection, another entry", true, false, true, "vpn", true},
        {"no connection", true, true, true, "", false},
        {"neither trigger set", true, false, false, "isp", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRun();
        if (*c.connected)
            OtherConnection(c.connected, "lo");
        app.Use_Dialup = c.useDialup;
        app.DU_triger_when_active = c.whenActive;
        app.DU_triger_when_any_active = c.whenAnyActive;
        EXPECT_EQ(app.CheckDialupTrigger(), c.fires);
    }
    // A link whose interface is down, or whose process has ended, is no connection.
    app.DU_triger_when_any_active = true;
    OtherConnection("isp", "zz-no-such-if");
    EXPECT_FALSE(app.CheckDialupTrigger());
    const pid_t ended = others.back()->Pid();
    others.back()->Stop();
    std::ofstream(run / "ppp-isp.pid", std::ios::trunc) << ended << "\nlo\n";
    EXPECT_FALSE(app.CheckDialupTrigger());
    EXPECT_TRUE(Calls().empty()) << "the watch never dials";
}

TEST_F(DialupTest, AConnectionThatStaysUpStartsACycleEveryIntervalAfterTheLast)
{
    app.Schedule_Mode = 0;
    app.Schedule_Waittime = 1000; // the interval never comes due here
    app.DU_triger_when_any_active = true;
    app.DU_min_triger_when_active = 10;
    app.m_bIdle = true;
    app.m_LastCycle = app.m_LastPass = base;
    OtherConnection("vpn", "lo");
    RunFor(9 * 60 * 1000);
    EXPECT_EQ(app.cycles, 0);
    RunFor(2 * 60 * 1000);
    EXPECT_EQ(app.cycles, 1);
    RunFor(10 * 60 * 1000);
    EXPECT_EQ(app.cycles, 2);
}

TEST_F(DialupTest, DialAndHangUpAroundACycle)
{
    struct Case {
        const char* name;
        const char* answer; // what the fake pppd does
        const char* other;  // a connection up before the cycle, "" for none
        bool noDisconnect;
        bool cycleRuns;
        const char* argsLogged;    // "" when pppd must not run
        const char* failureLogged; // the reason logged after "Internet dial-up failed"
    };
    const Case cases[] = {
        {"dial, then hang up", "up lo", "", false, true,
         "args: call isp linkname isp updetach user dial-user plugin passwordfd.so passwordfd 3", ""},
        {"another connection is up: no dial", "up lo", "vpn", false, true, "", ""},
        {"no disconnect keeps the line", "up lo", "", true, true, "args: call isp", ""},
        {"pppd fails", "fail 8", "", false, false, "args: call isp",
         "pppd ended with exit code 8 (the connect script failed): pppd: connect script failed"},
        {"link up but its interface is not", "up zz-no-such-if", "", false, false, "args: call isp",
         "interface zz-no-such-if is not up"},
        {"pppd never returns", "hang", "", false, false, "args: call isp", "did not bring the link up"},
    };
    app.DU_Username = "dial-user";
    app.DU_Password = "pass word \"secret\"";
    app.m_DialTimeoutMs = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRun();
        if (*c.other)
            OtherConnection(c.other, "lo");
        setenv("FAKE_PPPD_ANSWER", c.answer, 1);
        app.DU_no_disconnect = c.noDisconnect;
        const int failuresBefore = LoggedCount("Internet dial-up failed");
        const int dialsBefore = LoggedCount("Dialling isp.");
        const int hangUpsBefore = LoggedCount("Hung up isp.");

        EXPECT_EQ(app.DialUpForCycle(), c.cycleRuns);
        const std::string calls = Calls();
        if (*c.argsLogged) {
            EXPECT_NE(calls.find(c.argsLogged), std::string::npos) << calls;
            // Standard input, output and error, and the password on descriptor 3 only.
            EXPECT_NE(calls.find("fds: 0 1 2 3\n"), std::string::npos) << calls;
            EXPECT_NE(calls.find("password: pass word \"secret\"\n"), std::string::npos) << calls;
        } else {
            EXPECT_EQ(calls, "");
        }
        EXPECT_EQ(LoggedCount("Internet dial-up failed"), failuresBefore + (c.cycleRuns ? 0 : 1));
        const bool dials = *c.argsLogged != '\0';
        EXPECT_EQ(LoggedCount("Dialling isp."), dialsBefore + (dials ? 1 : 0));
        if (*c.failureLogged) {
            EXPECT_EQ(LoggedCount(c.failureLogged), 1);
        }

        // What the dial started ends with the hang-up (or, failed, at once);
        // with DU_no_disconnect, or when another connection served, it stays.
        const pid_t link = PidIn(run / "ppp-isp.pid");
        app.HangUpAfterCycle();
        if (link > 0) {
            EXPECT_EQ(Lives(link), c.noDisconnect) << "link process " << link;
        }
        if (*c.other) {
            EXPECT_TRUE(others.back()->Running()) << "another's connection is never hung up";
        }
        EXPECT_FALSE(app.m_RasConnection.Dialled());
        EXPECT_EQ(LoggedCount("Hung up isp."), hangUpsBefore + (dials && c.cycleRuns && !c.noDisconnect ? 1 : 0));
    }
    EXPECT_EQ(LoggedCount("Internet connection hang-up failed!"), 0);
    EXPECT_EQ(LoggedCount("secret"), 0) << "the password is never logged";
}

// pppd as a program that keeps the signal mask it was started with (a shell
// clears its mask when it starts, which would hide an inherited one): it
// records its blocked signals and, as updetach does, leaves a link process
// behind and names it in the link pidfile.
constexpr const char* kMaskRecordingPppd = R"py(#!/usr/bin/python3
import os, re, sys, time
run = os.environ["ZELMOR_PPP_RUN"]
blocked = re.search(r"^SigBlk:\s*(\S+)", open("/proc/self/status").read(), re.M).group(1)
with open(run + "/calls", "a") as calls:
    calls.write("blocked: " + blocked + "\n")
link = os.fork()
if link == 0:
    quiet = os.open("/dev/null", os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(quiet, fd)
    time.sleep(60)
    os._exit(0)
entry = sys.argv[sys.argv.index("linkname") + 1]
with open(run + "/ppp-" + entry + ".pid", "w") as pidfile:
    pidfile.write("%d\nlo\n" % link)
)py";

// Puts the thread's signal mask back as it was.
class SignalMaskGuard {
public:
    SignalMaskGuard() { pthread_sigmask(SIG_SETMASK, nullptr, &before_); }
    ~SignalMaskGuard() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalMaskGuard(const SignalMaskGuard&) = delete;
    SignalMaskGuard& operator=(const SignalMaskGuard&) = delete;

private:
    sigset_t before_;
};

// The service blocks its control signals in every thread; pppd, and the link
// process it leaves behind, must not inherit that, or the hang-up's SIGTERM
// stays pending and the line stays up.
TEST_F(DialupTest, UnderTheServicesSignalMaskPppdBlocksNothingAndIsHungUp)
{
    const SignalMaskGuard restoreMask;
    std::ofstream(pppd, std::ios::trunc) << kMaskRecordingPppd;
    const platform::ControlSignals serviceSignals = ServiceControlSignals();
    ASSERT_TRUE(app.DialUpForCycle()) << ::testing::PrintToString(logPipes.History());
    const pid_t link = PidIn(run / "ppp-isp.pid");
    ASSERT_GT(link, 0);
    app.HangUpAfterCycle();
    EXPECT_NE(Calls().find("blocked: 0000000000000000\n"), std::string::npos) << Calls();
    EXPECT_FALSE(Lives(link));
    EXPECT_EQ(LoggedCount("Internet connection hang-up failed!"), 0);
}

// A stop of the service while pppd never answers ends pppd and the dial at
// once, instead of after the dial's time-out.
TEST_F(DialupTest, AStopDuringADialEndsPppdAtOnce)
{
    setenv("FAKE_PPPD_ANSWER", "hang", 1);
    app.m_DialTimeoutMs = CZelmorSrvApp::kDialTimeoutMs;
    std::thread stopper([&] {
        // The service stops once pppd runs (it has begun to record its call).
        while (!std::filesystem::exists(run / "calls"))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        loop.Quit();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(app.DialUpForCycle());
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    EXPECT_LT(took, std::chrono::milliseconds(CZelmorSrvApp::kDialTimeoutMs / 2));
    EXPECT_EQ(LoggedCount("Dial-up of isp: the dial was ended by a stop"), 1);
    EXPECT_FALSE(app.m_RasConnection.Dialled());
}

TEST_F(DialupTest, NoPasswordNoDescriptorAndAFailedHangUpIsLogged)
{
    setenv("FAKE_PPPD_ANSWER", "up lo", 1);
    ASSERT_TRUE(app.DialUpForCycle());
    EXPECT_NE(Calls().find("args: call isp linkname isp updetach\nfds: 0 1 2\n"), std::string::npos) << Calls();
    // The link's pppd ended by itself: nothing left to hang up, no failure.
    const pid_t link = PidIn(run / "ppp-isp.pid");
    ASSERT_GT(link, 0); // kill(0) or kill(-1) would reach far more than the link
    ::kill(link, SIGKILL);
    app.HangUpAfterCycle();
    EXPECT_EQ(LoggedCount("Internet connection hang-up failed!"), 0);

    // A pppd that ignores the hang-up signal (its link process inherits that).
    ClearRun();
    std::ofstream(pppd, std::ios::trunc) << "#!/bin/sh\ntrap '' TERM\n"
                                         << "sleep 60 </dev/null >/dev/null 2>&1 &\n"
                                         << "printf '%s\\nlo\\n' $! > \"$ZELMOR_PPP_RUN/ppp-isp.pid\"\n";
    ASSERT_TRUE(app.DialUpForCycle());
    app.m_HangUpWaitMs = 50;
    app.HangUpAfterCycle();
    EXPECT_EQ(LoggedCount("Internet connection hang-up failed!"), 1);
    EXPECT_EQ(LoggedCount("Hang-up of isp: pppd (process "), 1);
    EXPECT_TRUE(syslog.ReceiveContaining("Internet connection hang-up failed!"));
}

TEST_F(DialupTest, AMissingPppdIsReportedOncePerChangeAndFailsTheDial)
{
    std::filesystem::remove(pppd);
    app.DU_triger_when_any_active = true;
    const std::string missing = "Could not find the dial-up program pppd (" + pppd.string() + ")";
    // Dial-up off: pppd is not looked for, so nothing is reported.
    app.Use_Dialup = false;
    EXPECT_FALSE(app.CheckDialupTrigger());
    EXPECT_FALSE(syslog.Receive(std::chrono::milliseconds(0)));

    app.Use_Dialup = true;
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_FALSE(app.CheckDialupTrigger());
    EXPECT_TRUE(syslog.ReceiveContaining(missing));
    EXPECT_FALSE(syslog.Receive(std::chrono::milliseconds(0))) << "reported once, not at every pass";

    EXPECT_FALSE(app.DialUpForCycle());
    EXPECT_EQ(LoggedCount("Internet dial-up failed"), 1);
    EXPECT_EQ(LoggedCount("Dial-up of isp: " + missing), 1);
    EXPECT_TRUE(syslog.ReceiveContaining("Internet dial-up failed"));

    // pppd comes back, then goes again: reported again.
    std::ofstream(pppd) << kFakePppd;
    std::filesystem::permissions(pppd, std::filesystem::perms::owner_all);
    EXPECT_FALSE(app.CheckDialupTrigger());
    std::filesystem::remove(pppd);
    EXPECT_FALSE(app.CheckDialupTrigger());
    EXPECT_TRUE(syslog.ReceiveContaining(missing));
}

TEST_F(DialupTest, OnlyListedEntriesAreDialled)
{
    setenv("FAKE_PPPD_ANSWER", "up lo", 1);
    for (const char* entry : {"../isp", "", ".hidden", "unknown"}) {
        SCOPED_TRACE(entry);
        app.DU_Connection = entry;
        EXPECT_FALSE(app.DialUpForCycle());
    }
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(LoggedCount("no pppd peer \"../isp\" in " + peers.string()), 1);
}

} // namespace
