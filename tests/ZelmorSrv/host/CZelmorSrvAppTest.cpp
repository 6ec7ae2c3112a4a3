#include "ZelmorSrv/host/EventLog.h"
#include "ZelmorSrv/host/LogFile.h"
#include "ZelmorSrv/host/RunModes.h"
#include "common/ktFormat.h"
#include "common/ktRegistry_Value.h"
#include "common/ktUtil.h"
#include "message/MessageStore.h"
#include "platform/files/Files.h"
#include "platform/net/HostResolver.h"
#include "tests/ZelmorSrv/host/HostTestFixture.h"
#include "tests/support/TestFiles.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <thread>

namespace {

using ::testing::ElementsAre;

std::string Stored(const char* section, const char* name)
{
    return std::to_string(GetRegDWORD(kConfigurationKey, section, name, 999999));
}

TEST_F(HostTest, StartUpCreatesFoldersLoadsSettingsAndRunsItsStepsInOrder)
{
    SetRegDWORD(kConfigurationKey, "Schedule", "Schedule_Waittime", 7);
    SetRegDWORD(kConfigurationKey, "Antivirus", "Enable_Antivirus", 2);
    // The wake-up connection reaches a listener of ours.
    platform::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.Get(), 5), 0);
    ASSERT_EQ(getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    SetRegDWORD(kConfigurationKey, "General", "WakeUp_Port", ntohs(address.sin_port));

    const std::filesystem::path current = std::filesystem::current_path();
    app.StartUp();

    for (const char* folder : {"badmail", "pickup", "toolarge", "Archive"})
        EXPECT_TRUE(std::filesystem::is_directory(ProgramFile(folder))) << folder;
    EXPECT_TRUE(std::filesystem::is_directory(app.ArchiveFolder)) << "the default archive folder is the one made";
    EXPECT_EQ(std::filesystem::current_path(), current) << "the current folder is left as it is";
    EXPECT_EQ(app.ProgramFolder(), program.Path().string() + "/");
    EXPECT_EQ(TheMessageStore().PathOf("x.msg"), ProgramFile("x.msg"));
    EXPECT_EQ(app.Schedule_Waittime, 7);

    std::vector<std::string> expected = {"LoadMessageQueue", "LoadIpCache", "StartVirusEngine"};
    if (!app.m_LocalAddresses.empty())
        expected.emplace_back("OpenAdministrationSockets");
    expected.insert(expected.end(), {"SaveMessageQueue", "ClearMessageQueue"});
    EXPECT_EQ(app.calls, expected);
    EXPECT_LE(app.m_LocalAddresses.size(), CZelmorSrvApp::kMaxLocalAddresses);
    EXPECT_EQ(GetRegString(kConfigurationKey, "Antivirus", "AV_Current_Version", ""), "engine 1.0");
    EXPECT_TRUE(app.m_bIdle);
    EXPECT_TRUE(app.Cycle().m_bFirstCycle);
    EXPECT_EQ(app.Cycle().m_nCycleCounter, 10000);
    EXPECT_EQ(app.m_LastCycle, base);

    // The log: the first line, in the file and the history, and the stored date.
    const auto history = logPipes.History();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front(), MakeLogLine(LocalDateTimeText(base), "Starting Zelmor") + "\n");
    EXPECT_NE(ReadTextFile(ProgramFile(kLogFileName)).find(": Starting Zelmor\n"), std::string::npos);
    EXPECT_EQ(GetRegString(kConfigurationKey, "General", "Current_Logfile_Date", ""), GetDateStamp(base));
    EXPECT_TRUE(syslog.ReceiveContaining("ZelmorSrv service started"));

    const int wakeUp = accept(listener.Get(), nullptr, nullptr);
    ASSERT_GE(wakeUp, 0);
    platform::UniqueFd connection(wakeUp);
    char received[16] = {};
    EXPECT_EQ(recv(wakeUp, received, sizeof received, 0), 6);
    EXPECT_STREQ(received, "QUIT\r\n");
}

TEST_F(HostTest, EventLogSwitchHoldsBackInformationButNotErrors)
{
    SetRegDWORD(kConfigurationKey, "Advanced", "Enable_Eventlog", 0);
    app.StartUp();
    app.ShutDown();
    LogError("marker");
    // Nothing came before the marker: neither the start nor the end event.
    const auto first = syslog.Receive();
    ASSERT_TRUE(first);
    EXPECT_NE(first->find("<27>"), std::string::npos);
    EXPECT_NE(first->find("ZelmorSrv["), std::string::npos);
    EXPECT_NE(first->find("]: marker"), std::string::npos);
}

TEST_F(HostTest, UpdatedFlagGivesOneReloadWithinASecond)
{
    app.StartUp();
    RunFor(2000);
    SetRegDWORD(kConfigurationKey, "General", "Max_Logfile_Length", 77);
    SetRegBool(kConfigurationKey, "General", "Updated", true);
    RunFor(1100);
    EXPECT_EQ(LoggedCount("Updated configuration loaded."), 1);
    EXPECT_EQ(app.Max_Logfile_Length, 77);
    EXPECT_FALSE(GetRegBool(kConfigurationKey, "General", "Updated", true));
    RunFor(3000);
    EXPECT_EQ(LoggedCount("Updated configuration loaded."), 1);
}

TEST_F(HostTest, RunNowDuringACycleGivesExactlyOneCycleAfterIt)
{
    SetRegDWORD(kConfigurationKey, "Schedule", "Schedule_Waittime", 60);
    app.StartUp();
    app.onCycle = [&](int) {
        if (app.cycles == 1) {
            app.m_bRunNow = true; // control 128 while the cycle runs
            app.Trigger(1);       // an administration trigger is dropped meanwhile
            clock.Advance(5000);
        }
    };
    app.m_bRunNow = true;
    app.RunPass();
    EXPECT_EQ(app.cycles, 1);
    EXPECT_TRUE(app.m_bRunNow);
    app.RunPass(); // the next pass, without waiting for a new second
    EXPECT_EQ(app.cycles, 2);
    EXPECT_FALSE(app.m_bRunNow);
    RunFor(10000);
    EXPECT_EQ(app.cycles, 2);
    EXPECT_EQ(LoggedCount("Mail cycle started"), 2);
    EXPECT_EQ(LoggedCount("Mail cycle ended"), 2);
    EXPECT_THAT(app.calls, ::testing::Contains("RunMailCycle 0").Times(2));
}

TEST_F(HostTest, RunNowRequestEndsThePauseBetweenPasses)
{
    app.StartUp();
    while (loop.Pump(0)) {
    }
    // Control 128 arrives on the control thread while the body pauses.
    std::thread([&] { ServiceCtrlHandler(control, app, SERVICE_CONTROL_MAILCYCLE); }).join();
    const platform::Millis before = clock.Now();
    EXPECT_TRUE(loop.Pump(CZelmorSrvApp::kPassMillis)); // woken, not timed out
    EXPECT_EQ(clock.Now(), before);
    app.RunPass();
    EXPECT_EQ(app.cycles, 1);
}

// A trigger runs its cycle in the pass that serves it, without waiting for
// a new second; one given before the start-up is dropped.
TEST_F(HostTest, TriggerRunsACycleInThePassOnlyWhileIdle)
{
    app.Trigger(0); // before the start-up: not idle
    app.StartUp();
    app.RunPass();
    EXPECT_EQ(app.cycles, 0);
    app.Trigger(1);
    app.RunPass();
    EXPECT_EQ(app.cycles, 1);
    EXPECT_EQ(app.calls.back(), "RunMailCycle 1");
    EXPECT_TRUE(app.m_bIdle);
}

// A configuration sent with the trigger during the send is applied before
// the cycle runs.
TEST_F(HostTest, TriggerWhileTheRelaySendsRunsOnceWhenTheSendEnds)
{
    app.StartUp();
    Zelmor_Configuration changed;
    changed.Max_Logfile_Length = 1234;
    std::vector<int> logLengths;
    app.onCycle = [&](int) { logLengths.push_back(app.Max_Logfile_Length); };
    int sends = 0;
    app.onRelayGate = [&](bool) {
        if (++sends > 1)
            return;
        // The administrator sends a configuration while the relay waits for
        // its server, asks for a cycle and asks again: one request.
        app.m_ConfigTransfer.m_PendingConfigText = changed.ConfigToText();
        app.m_ConfigTransfer.m_bConfigPending = true;
        app.Trigger(1);
        app.Trigger(0);
        EXPECT_EQ(app.cycles, 0);
        app.calls.emplace_back("relay sent");
    };
    clock.Advance(1000);
    app.RunPass();
    const auto sent = std::find(app.calls.begin(), app.calls.end(), "relay sent");
    EXPECT_NE(std::find(sent, app.calls.end(), "RunMailCycle 1"), app.calls.end()); // after the send
    EXPECT_EQ(app.cycles, 1);
    EXPECT_TRUE(app.m_bIdle);
    RunFor(3000); // held once, run once
    EXPECT_GT(sends, 1);
    EXPECT_EQ(app.cycles, 1);
    EXPECT_EQ(LoggedCount("Mail cycle started"), 1);
    EXPECT_EQ(logLengths, std::vector<int>{1234});
}

TEST_F(HostTest, HeldConfigurationIsAppliedOnlyAfterTheCycle)
{
    Zelmor_Configuration changed;
    changed.Max_Logfile_Length = 1234;
    struct Case {
        std::string text;
        int value;
        bool saved;
    };
    for (const Case& c : {Case{"garbage", 4321, false}, Case{changed.ConfigToText(), 1234, true}}) {
        SCOPED_TRACE(c.value);
        std::vector<std::string> order;
        app.StartUp();
        app.onCycle = [&](int) {
            order.emplace_back("cycle");
            // What a configuration upload during the cycle leaves behind.
            app.m_ConfigTransfer.m_PendingConfigText = c.text;
            app.m_ConfigTransfer.m_bConfigPending = true;
            app.RunPass(); // a pass inside the cycle must not apply it
            order.emplace_back(app.m_ConfigTransfer.m_bConfigPending ? "held" : "applied");
        };
        app.m_bRunNow = true;
        app.RunPass();
        RunFor(1000);
        EXPECT_THAT(order, ElementsAre("cycle", "held"));
        EXPECT_FALSE(app.m_ConfigTransfer.m_bConfigPending);
        EXPECT_EQ(Stored("General", "Max_Logfile_Length") == std::to_string(c.value), c.saved);
        EXPECT_EQ(app.Max_Logfile_Length == c.value, c.saved);
    }
}

TEST_F(HostTest, IntervalScheduleCountsFromTheEndOfTheLastCycle)
{
    SetRegDWORD(kConfigurationKey, "Schedule", "Schedule_Waittime", 1);
    app.StartUp();
    app.onCycle = [&](int) { clock.Advance(30000); };
    RunFor(59000);
    EXPECT_EQ(app.cycles, 0);
    RunFor(2000);
    EXPECT_EQ(app.cycles, 1); // at 1:00, ending at 1:30
    RunFor(58000);
    EXPECT_EQ(app.cycles, 1);
    RunFor(2000);
    EXPECT_EQ(app.cycles, 2); // at 2:30
}

// The wall clock set back 2 h, between passes and then while a cycle runs:
// each time the next cycle comes when it would have come, and the log says why.
TEST_F(HostTest, ClockSetBackKeepsTheIntervalAndIsLogged)
{
    constexpr std::time_t kSetBack = 2 * 3600;
    const std::string logged = "The clock was set back by 7200 seconds; the mail cycles follow the new time.";
    SetRegDWORD(kConfigurationKey, "Schedule", "Schedule_Waittime", 10);
    app.StartUp();
    app.onCycle = [&](int) {
        clock.Advance(60000);
        if (app.cycles == 2)
            base -= kSetBack; // while the second cycle runs
    };
    RunFor(10 * 60 * 1000 + 500); // the first cycle at 10:08, ending a minute later
    ASSERT_EQ(app.cycles, 1);
    RunFor(4 * 60 * 1000);
    base -= kSetBack;
    RunFor(6 * 60 * 1000 - 1000);
    EXPECT_EQ(app.cycles, 1);
    EXPECT_EQ(LoggedCount(logged), 1);
    RunFor(2000);
    EXPECT_EQ(app.cycles, 2); // ten minutes after the first one ended
    EXPECT_EQ(LoggedCount(logged), 2);
    RunFor(10 * 60 * 1000 - 2000);
    EXPECT_EQ(app.cycles, 2);
    RunFor(2000);
    EXPECT_EQ(app.cycles, 3); // ten minutes after the second one ended
    EXPECT_EQ(LoggedCount(logged), 2);
}

TEST_F(HostTest, WeeklyTimeRunsOnceInItsMinuteAndAgainNextDay)
{
    SetRegDWORD(kConfigurationKey, "Schedule", "Schedule_Mode", 1);
    app.StartUp();
    // Every day at 10:00 (entries for all seven weekdays).
    for (int weekday = 0; weekday < 7; ++weekday)
        app.ScheduleTimes.push_back(Scheduletime{weekday, 10, 0});
    RunFor(3 * 60 * 1000); // 09:58 to 10:01
    EXPECT_EQ(app.cycles, 1);
    clock.Advance((24 * 60 - 3) * 60 * 1000); // 09:58 the next day
    RunFor(3 * 60 * 1000);
    EXPECT_EQ(app.cycles, 2);
}

TEST_F(HostTest, LogIsTrimmedOnTheFirstPassAndThenOncePerDay)
{
    base = LocalTime(2024, 3, 4, 23, 59);
    SetRegDWORD(kConfigurationKey, "General", "Max_Logfile_Length", 1);
    std::string big;
    for (int i = 0; i < 100; ++i)
        big += "old line " + std::to_string(i) + " ------------------------------------------\n";
    ASSERT_TRUE(platform::ReplaceFileAtomically(ProgramFile(kLogFileName), big, 0640));
    app.StartUp();
    app.RunPass();
    const auto afterFirst = std::filesystem::file_size(ProgramFile(kLogFileName));
    EXPECT_LE(afterFirst, 1024u);
    for (int i = 0; i < 40; ++i)
        app.WriteLogLine("padding line to grow the log beyond its limit again");
    RunFor(30000); // still the same day
    const auto sameDay = std::filesystem::file_size(ProgramFile(kLogFileName));
    EXPECT_GT(sameDay, 1024u);
    RunFor(60000); // past midnight
    EXPECT_LE(std::filesystem::file_size(ProgramFile(kLogFileName)), 1024u + 200u);
}

TEST_F(HostTest, FailedTrimIsLoggedAndLinesStillReachTheLiveLog)
{
    app.StartUp();
    // Something that is not a file stands where the log should be.
    std::filesystem::remove(ProgramFile(kLogFileName));
    std::filesystem::create_directory(ProgramFile(kLogFileName));
    app.TrimFile(kLogFileName, 1);
    EXPECT_EQ(LoggedCount(": WARNING: Error reading or writing file ZelmorSrv.log!\n"), 1);
    EXPECT_TRUE(std::filesystem::is_directory(ProgramFile(kLogFileName)));
}

// A kill in the middle of a replace leaves "NAME.XXXXXX" beside the file; the
// next start removes those of the service's own files, and nothing else.
TEST_F(HostTest, TheStartRemovesTheTemporaryFilesThatAKillLeft)
{
    struct Case {
        const char* name;
        bool removed;
    };
    const Case cases[] = {
        {"Messages.tmp.a1B2c3", true},  {"ZelmorSrv.log.Zz09Yy", true},  {"msguids.tmp.AAAAAA", true},
        {"Messages.tmp.a1B2c", false},  {"Messages.tmp.a1B2c3d", false}, {"Messages.tmp.a1-2c3", false},
        {"mailfile.eml.a1B2c3", false}, {"Messages.tmpXa1B2c3", false},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(platform::ReplaceFileAtomically(ProgramFile(c.name), "left\n", 0600));
    std::filesystem::create_directories(ProgramFile("ipcache.tmp.Folder"));
    std::filesystem::create_directories(ProgramFile("badmail"));
    ASSERT_TRUE(platform::ReplaceFileAtomically(ProgramFile("badmail/Messages.tmp.a1B2c3"), "left\n", 0600));

    app.StartUp();
    for (const Case& c : cases)
        EXPECT_EQ(std::filesystem::exists(ProgramFile(c.name)), !c.removed) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(ProgramFile("ipcache.tmp.Folder")));
    EXPECT_EQ(ReadTextFile(ProgramFile("badmail/Messages.tmp.a1B2c3")), "left\n") << "only in the program folder";
}

// The start switches the stamps to the machine's regional format: a line
// written in the same second after it no longer shows the format before.
TEST_F(HostTest, StampsTakeTheRegionalFormatAtTheStart)
{
    if (std::getenv("LC_ALL") != nullptr || std::setlocale(LC_TIME, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "no German locale to tell the formats apart";
    const std::string regional = LocalDateTimeText(base);
    std::setlocale(LC_TIME, "C");
    const std::string plain = LocalDateTimeText(base);
    ASSERT_NE(regional, plain);
    setenv("LC_TIME", "de_DE.UTF-8", 1);

    app.WriteLogLine("before the start");
    app.StartUp();
    app.WriteLogLine("after the start");

    std::setlocale(LC_TIME, "C");
    unsetenv("LC_TIME");
    EXPECT_EQ(LoggedCount(plain + ": before the start\n"), 1);
    EXPECT_EQ(LoggedCount(regional + ": after the start\n"), 1);
}

TEST_F(HostTest, DatedLogFilesMoveTheLogAwayWithoutReplacingOne)
{
    struct Case {
        bool datedExists;
    };
    for (const Case& c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.datedExists);
        TempDir fresh;
        setenv("ZELMOR_HOME", fresh.Path().c_str(), 1);
        SetRegDWORD(kConfigurationKey, "General", "Logfileoption", 1);
        SetRegString(kConfigurationKey, "General", "Current_Logfile_Date", "old");
        ASSERT_TRUE(platform::ReplaceFileAtomically(fresh / kLogFileName, "before\n", 0640));
        if (c.datedExists) {
            ASSERT_TRUE(platform::ReplaceFileAtomically(fresh / "ZelmorSrvold.log", "keep\n", 0640));
        }
        LogPipeServer pipes;
        RecordingApp fresher(control, pipes, [this] { return base; });
        fresher.StartUp();
        EXPECT_EQ(ReadTextFile(fresh / "ZelmorSrvold.log"), c.datedExists ? "keep\n" : "before\n");
        const std::string current = ReadTextFile(fresh / kLogFileName);
        EXPECT_EQ(current.rfind("before\n", 0) == 0, c.datedExists);
        EXPECT_NE(current.find(": Starting Zelmor\n"), std::string::npos);
        EXPECT_EQ(GetRegString(kConfigurationKey, "General", "Current_Logfile_Date", ""), GetDateStamp(base));
        // The log is not trimmed in this mode.
        fresher.TrimFile(kLogFileName, 0);
        EXPECT_EQ(ReadTextFile(fresh / kLogFileName), current);
    }
}

TEST_F(HostTest, StopDuringACycleLetsTheCycleFinishThenShutsDown)
{
    std::thread stopper;
    app.onCycle = [&](int) {
        stopper = std::thread([&] { control.RequestServiceStop(); });
        while (!control.StopRequested())
            std::this_thread::yield();
        clock.Advance(1000);
    };
    app.m_bRunNow = true;
    std::thread service([&] {
        platform::ManualClock serviceClock{0};
        platform::EventLoop::ForThisThread().SetClock(serviceClock);
        app.ServiceMainRoutine();
        control.MarkRoutineFinished();
    });
    service.join();
    stopper.join();
    EXPECT_EQ(app.cycles, 1);
    EXPECT_EQ(LoggedCount("Mail cycle ended"), 1);
    EXPECT_EQ(app.calls.back(), "CloseAdministrationSockets");
    EXPECT_TRUE(app.Accounts.empty());
    EXPECT_TRUE(syslog.ReceiveContaining("ZelmorSrv service terminated"));
}

// A settings store that cannot be read: the service runs on its defaults,
// and says so in its log, as an error event and in its status; the log gives
// that as the reason the administration ports stay closed.
TEST_F(HostTest, UnreadableStoreIsReportedAsAnErrorEventAndInTheStatus)
{
    // No name is resolved: the default wake-up host stays unreached.
    struct NoNames final : platform::ImmediateHostResolver {
        std::optional<std::uint32_t> ResolveIPv4(const std::string&) override { return std::nullopt; }
    } noNames;
    platform::SetThreadResolver(noNames);
    TempDir broken;
    ASSERT_TRUE(platform::ReplaceFileAtomically(broken / "registry.db", std::string(4096, 'x'), 0600));
    setenv("ZELMOR_MACHINE_DIR", broken.Path().c_str(), 1);
    DatagramReceiver manager(sockets / "notify");
    setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1);
    ServiceControl service(false);
    LogPipeServer pipes;
    RecordingApp fresh(service, pipes, [this] { return base; });

    fresh.StartUp();
    unsetenv("NOTIFY_SOCKET");
    platform::SetThreadResolver(platform::SystemResolver());
    const std::string text = "WARNING: the settings could not be loaded or stored: ";
    int logged = 0;
    for (const std::string& line : pipes.History())
        logged += line.find(text) != std::string::npos ? 1 : 0;
    EXPECT_EQ(logged, 1);
    const std::vector<std::string> history = pipes.History();
    const auto logs = [&](const std::string& part) {
        return std::any_of(history.begin(), history.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(logs("Administration port 22773 and discovery port 22772 not opened: the settings store could not "
                     "be read, so the administration password cannot be checked."));
    EXPECT_FALSE(logs("besides loopback"));
    const auto event = syslog.ReceiveContaining(text);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->rfind("<27>", 0), 0u) << *event; // an error event
    const auto status = manager.Receive();
    ASSERT_TRUE(status);
    EXPECT_NE(status->find(text), std::string::npos) << *status;
    EXPECT_TRUE(fresh.m_bIdle);
    EXPECT_EQ(fresh.Schedule_Waittime, 30);
}

// Another process holds the settings store while the service starts: the
// load fails at once (nothing applied, reported), and a stop ends the wait of
// the log writer's store write instead of letting it run to the busy time-out.
TEST_F(HostTest, HeldStoreFailsTheLoadAtOnceAndAStopEndsTheWait)
{
    SetRegBool(kConfigurationKey, "General", "Updated", true);
    auto store = platform::Registry::Machine();
    ASSERT_TRUE(store);
    auto other = platform::Registry::Open((*store)->Path());
    ASSERT_TRUE(other);
    auto held = (*other)->Begin();
    ASSERT_TRUE(held);

    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        control.RequestServiceStop();
    });
    const auto started = std::chrono::steady_clock::now();
    app.StartUp();
    const auto took = std::chrono::steady_clock::now() - started;
    control.MarkRoutineFinished();
    stopper.join();
    EXPECT_LT(took, std::chrono::milliseconds(platform::kBusyTimeoutMs / 2));
    EXPECT_EQ(LoggedCount("WARNING: the settings could not be loaded or stored: "), 1);
    EXPECT_TRUE(held->Rollback());
    EXPECT_TRUE(GetRegBool(kConfigurationKey, "General", "Updated", false)); // left for the next pass
}

// Another program holding the settings store at `path` locked until the
// result goes; empty when the lock could not be taken.
std::unique_ptr<sqlite3, int (*)(sqlite3*)> StoreLockedByAnotherProgram(const std::string& path)
{
    sqlite3* holder = nullptr;
    sqlite3_open(path.c_str(), &holder);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> lock(holder, sqlite3_close);
    if (sqlite3_exec(holder, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT; SELECT count(*) FROM reg_keys;",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        lock.reset();
    return lock;
}

// Short waits for a locked store, for as long as the object lives.
struct ShortStoreWaits {
    ShortStoreWaits() { platform::Registry::SetDefaultBusyTimeout(std::chrono::milliseconds(20)); }
    ~ShortStoreWaits()
    {
        platform::Registry::SetDefaultBusyTimeout(std::chrono::milliseconds(platform::kBusyTimeoutMs));
    }
    ShortStoreWaits(const ShortStoreWaits&) = delete;
    ShortStoreWaits& operator=(const ShortStoreWaits&) = delete;
};
// Another program holds the settings store locked when the service starts
// (SQLite's exclusive locking mode, which stops readers too, held longer than
// the busy time-out): the start and each due cycle say that the store could
// not be read because it was locked, no cycle runs on the defaults, nothing is
// written over the store, and once the lock is gone the next due cycle loads
// the settings and runs.
TEST_F(HostTest, LockedStoreIsNeverTakenForAnEmptyOne)
{
    TempDir locked;
    const std::string path = locked / "registry.db";
    {
        auto seed = platform::Registry::Open(path);
        ASSERT_TRUE(seed);
        auto schedule = (*seed)->CreateKey(platform::RegistryKey::LocalMachine(),
                                           std::string("SOFTWARE\\") + kConfigurationKey + "\\Schedule",
                                           platform::RegistryAccess::ReadWrite);
        ASSERT_TRUE(schedule);
        const std::uint8_t seven[] = {7, 0, 0, 0};
        ASSERT_TRUE((*seed)->SetValue(*schedule, "Schedule_Waittime", REG_DWORD, seven));
    }
    auto lock = StoreLockedByAnotherProgram(path);
    ASSERT_TRUE(lock);
    const ShortStoreWaits shortWaits;
    setenv("ZELMOR_MACHINE_DIR", locked.Path().c_str(), 1);

    app.StartUp();
    app.m_bRunNow = true;
    app.RunPass();
    const std::string text = "WARNING: the settings could not be loaded or stored: ";
    EXPECT_EQ(LoggedCount(text), 2); // at the start and for the cycle
    EXPECT_EQ(LoggedCount("database is locked (another program held the settings store locked"), 2);
    EXPECT_EQ(LoggedCount("No POP3 or IMAP Hosts defined"), 0);
    EXPECT_EQ(app.cycles, 0);
    EXPECT_EQ(app.Schedule_Waittime, 30); // the defaults meanwhile

    lock.reset();
    app.m_bRunNow = true;
    app.RunPass();
    EXPECT_EQ(app.cycles, 1);
    EXPECT_EQ(app.Schedule_Waittime, 7);
    EXPECT_EQ(LoggedCount(text), 2);
}

// A run-now request whose cycle finds the store locked is not used up: once
// the lock is gone the next pass loads the settings and runs the cycle,
// without a new request; the failure is said once, not at every pass.
TEST_F(HostTest, RunNowRequestWaitsForALoadThatSucceeds)
{
    TempDir locked;
    const std::string path = locked / "registry.db";
    ASSERT_TRUE(platform::Registry::Open(path));
    auto lock = StoreLockedByAnotherProgram(path);
    ASSERT_TRUE(lock);
    const ShortStoreWaits shortWaits;
    setenv("ZELMOR_MACHINE_DIR", locked.Path().c_str(), 1);

    app.StartUp();
    app.m_bRunNow = true;
    app.RunPass();
    for (int second = 0; second < 3; ++second) {
        clock.Advance(1000);
        app.RunPass();
    }
    const std::string text = "WARNING: the settings could not be loaded or stored: ";
    EXPECT_EQ(LoggedCount(text), 2); // at the start and for the request
    EXPECT_EQ(app.cycles, 0);

    lock.reset();
    clock.Advance(1000);
    app.RunPass();
    EXPECT_EQ(app.cycles, 1);
    clock.Advance(1000);
    app.RunPass();
    EXPECT_EQ(app.cycles, 1);
    EXPECT_EQ(LoggedCount(text), 2);
}

// Another program stores a new SMTP port with a reload request and then
// holds the store's write lock longer than a load waits. A cycle asked for by
// control 128 and one asked for by the administration trigger wait alike, one
// after the other in the same service: neither runs on the old settings, and
// once the lock is gone the next pass loads the new port and runs the cycle
// asked for, once.
TEST_F(HostTest, AdministrationTriggerWaitsForALoadThatSucceedsAsControl128Does)
{
    struct Case {
        const char* asked;
        std::function<void()> ask;
        int port;
        const char* cycle;
    };
    const Case cases[] = {
        {"control 128", [&] { ServiceCtrlHandler(control, app, SERVICE_CONTROL_MAILCYCLE); }, 2526, "RunMailCycle 0"},
        {"administration trigger", [&] { app.Trigger(1); }, 2527, "RunMailCycle 1"},
    };
    std::vector<int> ports;
    app.onCycle = [&](int) { ports.push_back(app.Port); };
    auto store = platform::Registry::Machine();
    ASSERT_TRUE(store);
    auto other = platform::Registry::Open((*store)->Path());
    ASSERT_TRUE(other);
    (*store)->SetBusyTimeout(std::chrono::milliseconds(20)); // the service's waits, shortened
    app.StartUp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        ports.clear();
        app.calls.clear();
        SetRegDWORD(kConfigurationKey, "SMTP", "Port", static_cast<std::uint32_t>(c.port));
        SetRegBool(kConfigurationKey, "General", "Updated", true);
        auto held = (*other)->Begin();
        ASSERT_TRUE(held);

        c.ask();
        app.RunPass();
        for (int second = 0; second < 3; ++second) {
            clock.Advance(1000);
            app.RunPass();
        }
        EXPECT_EQ(ports, std::vector<int>{});

        ASSERT_TRUE(held->Rollback());
        clock.Advance(1000);
        app.RunPass();
        clock.Advance(1000);
        app.RunPass();
        EXPECT_EQ(ports, std::vector<int>{c.port});
        EXPECT_THAT(app.calls, ::testing::Contains(std::string(c.cycle)));
    }
    (*store)->SetBusyTimeout(std::chrono::milliseconds(platform::kBusyTimeoutMs));
}

// A stored number that no page can set (a choice the service does not know)
// is kept, and the load names it in the log.
TEST_F(HostTest, StoredNumberOutsideItsChoicesIsNamedAtTheLoad)
{
    SetRegDWORD(kConfigurationKey, "Archive", "ArchiveMode", 9);
    app.StartUp();
    EXPECT_EQ(LoggedCount("WARNING: a stored setting lies outside what the configuration sheet allows, and the "
                          "service may not act on it: Archive\\ArchiveMode is 9; allowed are 0 (off), 1 (one "
                          "folder), 2 (a folder per day), 3 (a folder per month), 4 (a folder per account)."),
              1);
    EXPECT_EQ(app.ArchiveMode, 9);
}

// The wake-up host never answers (a loopback listener whose backlog is full
// drops the connection request): a stop ends the wait at once instead of
// after the connection time-out.
TEST_F(HostTest, StopEndsTheWakeUpConnectionAtOnce)
{
    platform::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.Get(), 0), 0);
    ASSERT_EQ(getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<platform::UniqueFd> filling;
    for (int i = 0; i < 3; ++i) {
        filling.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        // Non-blocking: lands in the backlog or stays pending; either way it fills the queue.
        [[maybe_unused]] const int pending =
            connect(filling.back().Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    SetRegDWORD(kConfigurationKey, "General", "WakeUp_Port", ntohs(address.sin_port));

    loop.SetClock(platform::SystemClock());
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        control.RequestServiceStop();
    });
    const auto started = std::chrono::steady_clock::now();
    app.StartUp();
    const auto took = std::chrono::steady_clock::now() - started;
    control.MarkRoutineFinished();
    stopper.join();
    // Ended by the stop, not by the 60 s time-out.
    EXPECT_LT(took, std::chrono::seconds(CZelmorSrvApp::kWakeUpTimeoutSeconds / 2));
    EXPECT_TRUE(app.Cycle().m_bFirstCycle);
}

} // namespace
