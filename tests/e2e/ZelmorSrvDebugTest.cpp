// The built service program in its console mode: start-up in a fresh program
// folder, the live log with its replay on control 129, the event log, and
// the clean end on Ctrl+C and on SIGTERM.

#include "common/ktRegistryHelpers.h"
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
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class ZelmorSrvDebugTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The administration endpoints answer on loopback only.
        SetRegString("Zelmor", "Advanced", "Internal_source_IP", "127.0.0.1");
    }

    void TearDown() override { service.Stop(); }

    void StartService()
    {
        service.Start({ZELMOR_SRV_BINARY, "-debug"}, output);
        ASSERT_TRUE(syslog.ReceiveContaining("ZelmorSrv service started", 30s)) << ReadTextFile(output);
    }

    std::string LogFile() const { return ReadTextFile(root / "program/ZelmorSrv.log"); }

    TempDir root;
    ServiceEnvironment environment{root.Path()};
    DatagramReceiver syslog{root / "syslog"};
    std::string output = root / "console.txt";
    ChildProcess service;
};

TEST_F(ZelmorSrvDebugTest, StartsInAFreshFolderReplaysTheLogAndEndsOnCtrlC)
{
    StartService();
    for (const char* folder : {"badmail", "pickup", "toolarge", "Archive"})
        EXPECT_TRUE(std::filesystem::is_directory(root / ("program/" + std::string(folder)))) << folder;
    EXPECT_NE(LogFile().find(": Starting Zelmor\n"), std::string::npos);

    StreamClient live(root / "machine/ZelmorLogPipe");
    ASSERT_TRUE(live.ReadUntil(": Starting Zelmor\n"));
    service.Signal(SIGUSR2);
    EXPECT_TRUE(live.ReadUntil(": Starting Zelmor\n", 2));

    service.Signal(SIGINT);
    EXPECT_EQ(service.WaitForExit(20s), 0);
    EXPECT_TRUE(syslog.ReceiveContaining("ZelmorSrv service terminated"));
    const std::string console = ReadTextFile(output);
    EXPECT_NE(console.find("Debugging Zelmor: Exchg-POP3 connector.\n"), std::string::npos) << console;
    EXPECT_NE(console.find("Stopping Zelmor: Exchg-POP3 connector.\n"), std::string::npos) << console;
    EXPECT_FALSE(std::filesystem::exists(root / "machine/ZelmorLogPipe"));
}

TEST_F(ZelmorSrvDebugTest, RunNowStartsACycleAndSigtermEndsCleanly)
{
    StartService();
    service.Signal(SIGUSR1);
    StreamClient live(root / "machine/ZelmorLogPipe");
    EXPECT_TRUE(live.ReadUntil("Mail cycle ended", 1, 20s)) << live.Received();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitForExit(20s), 0);
    EXPECT_TRUE(syslog.ReceiveContaining("ZelmorSrv service terminated"));
    EXPECT_EQ(ReadTextFile(output).find("Stopping"), std::string::npos);
}

TEST_F(ZelmorSrvDebugTest, ServiceModeReportsItsStatesToTheManager)
{
    DatagramReceiver manager(root / "notify");
    setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1);
    service.Start({ZELMOR_SRV_BINARY, "-service"}, output);
    unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(manager.Receive(20s).value_or(""), "STATUS=Starting (step 1)\nEXTEND_TIMEOUT_USEC=3000000");
    EXPECT_EQ(manager.Receive(20s).value_or(""), "READY=1\nSTATUS=Running");
    ASSERT_TRUE(syslog.ReceiveContaining("ZelmorSrv service started", 30s));
    service.Signal(SIGUSR1); // a control code reports the state again
    EXPECT_EQ(manager.Receive(20s).value_or(""), "READY=1\nSTATUS=Running");
    service.Signal(SIGTERM);
    EXPECT_EQ(manager.Receive(20s).value_or(""), "STOPPING=1\nSTATUS=Stopping (step 2)");
    EXPECT_EQ(manager.Receive(20s).value_or(""), "STATUS=Stopped");
    EXPECT_EQ(service.WaitForExit(20s), 0);
}

// Two real processes on one machine folder: the second names the first and
// ends; once the first has ended, a new start runs.
TEST_F(ZelmorSrvDebugTest, OneInstancePerMachineFolder)
{
    StartService();
    const std::string pidfile = ReadTextFile(root / "machine/ZelmorSrv.pid");
    EXPECT_EQ(pidfile, std::to_string(service.Pid()) + "\n");
    for (const char* mode : {"-debug", "-service"}) {
        SCOPED_TRACE(mode);
        const std::string secondOutput = root / "second.txt";
        ChildProcess second;
        second.Start({ZELMOR_SRV_BINARY, mode}, secondOutput);
        EXPECT_EQ(second.WaitForExit(20s), 1);
        EXPECT_NE(ReadTextFile(secondOutput).find("(process " + std::to_string(service.Pid())), std::string::npos)
            << ReadTextFile(secondOutput);
    }
    EXPECT_TRUE(service.Running());
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitForExit(20s), 0);

    ChildProcess next;
    next.Start({ZELMOR_SRV_BINARY, "-debug"}, output);
    EXPECT_TRUE(syslog.ReceiveContaining("ZelmorSrv service started", 30s));
    next.Signal(SIGTERM);
    EXPECT_EQ(next.WaitForExit(20s), 0);
}

// Under its unit the program's own folder is read-only: a crash is reported
// in the folder the service works in (ZELMOR_HOME) and on standard error (the
// journal), never beside the program file.
TEST_F(ZelmorSrvDebugTest, ACrashIsReportedInTheWorkingFolderWhenTheProgramsFolderIsReadOnly)
{
    if (::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "unshare is not installed (Debian package util-linux)";
    const std::string programsFolder = std::filesystem::path(ZELMOR_SRV_BINARY).parent_path();
    // The folder is read-only in a mount namespace of this run alone.
    service.Start({"unshare", "--mount", "--", "sh", "-c",
                   "mount --bind -o ro \"$1\" \"$1\" && ulimit -c 0 && exec \"$2\" -debug", "sh", programsFolder,
                   ZELMOR_SRV_BINARY},
                  output);
    if (!syslog.ReceiveContaining("ZelmorSrv service started", 30s)) {
        if (ReadTextFile(output).starts_with("unshare:"))
            GTEST_SKIP() << "cannot make a mount namespace: " << ReadTextFile(output);
        FAIL() << ReadTextFile(output);
    }
    const pid_t pid = service.Pid();
    ASSERT_TRUE(service.Signal(SIGSEGV));
    EXPECT_EQ(service.WaitForExit(20s), -1);
    const std::string crashed = "Fatal signal " + std::to_string(SIGSEGV) + " in process " + std::to_string(pid);
    EXPECT_NE(ReadTextFile(root / "program/ZelmorSrv.exp.log").find(crashed), std::string::npos)
        << ReadTextFile(output);
    EXPECT_NE(ReadTextFile(output).find(crashed), std::string::npos) << ReadTextFile(output);
}

// A program folder that cannot be written is said once at the start: in
// syslog and as the service's status (there is no log file to read).
TEST_F(ZelmorSrvDebugTest, AReadOnlyProgramFolderIsReportedAtTheStart)
{
    if (::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "unshare is not installed (Debian package util-linux)";
    DatagramReceiver manager(root / "notify");
    setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1);
    // The folder is read-only in a mount namespace of this run alone.
    service.Start({"unshare", "--mount", "--", "sh", "-c", "mount --bind -o ro \"$1\" \"$1\" && exec \"$2\" -service",
                   "sh", (root / "program"), ZELMOR_SRV_BINARY},
                  output);
    unsetenv("NOTIFY_SOCKET");
    const std::string said = "The program folder " + (root / "program") + "/ cannot be written (";
    if (!syslog.ReceiveContaining(said, 30s)) {
        if (ReadTextFile(output).starts_with("unshare:"))
            GTEST_SKIP() << "cannot make a mount namespace: " << ReadTextFile(output);
        FAIL() << ReadTextFile(output);
    }
    ASSERT_TRUE(syslog.ReceiveContaining("ZelmorSrv service started", 30s)) << ReadTextFile(output);
    std::string reports;
    while (reports.find(said) == std::string::npos)
        if (const auto report = manager.Receive(20s); report)
            reports += *report + "\n";
        else
            break;
    EXPECT_NE(reports.find("STATUS=Running"), std::string::npos) << reports;
    EXPECT_NE(reports.find(said), std::string::npos) << reports;
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitForExit(20s), 0);
    EXPECT_FALSE(syslog.ReceiveContaining(said, 1s)) << "said once";
    EXPECT_TRUE(std::filesystem::is_empty(root / "program"));
}

TEST_F(ZelmorSrvDebugTest, UnknownArgumentsPrintTheUsage)
{
    for (const char* argument : {"--help", "-installs", "menu"}) {
        SCOPED_TRACE(argument);
        ChildProcess wrong;
        wrong.Start({ZELMOR_SRV_BINARY, argument}, output);
        EXPECT_EQ(wrong.WaitForExit(20s), 2);
    }
    // Every mode the program takes is named.
    const std::string usage = ReadTextFile(output);
    EXPECT_NE(usage.find("Usage: ZelmorSrv [-service | -debug | -menu | -password | -install | -remove]"),
              std::string::npos)
        << usage;
    for (const char* mode : {"\n  -password  ", "\n  -install   ", "\n  -remove    "})
        EXPECT_NE(usage.find(mode), std::string::npos) << mode << usage;
    EXPECT_FALSE(std::filesystem::exists(root / "program/ZelmorSrv.log"));
}

// The set-up mode is the program beside the service: what it says and its
// exit code come through; without it, -menu says what is missing. A display
// that is named but cannot be reached is said as such (Qt would abort).
TEST_F(ZelmorSrvDebugTest, MenuWithoutADisplayOrSetUpProgramSaysWhyAndFails)
{
    const std::filesystem::path alone = root / "alone/ZelmorSrv";
    std::filesystem::create_directories(alone.parent_path());
    std::filesystem::copy_file(ZELMOR_SRV_BINARY, alone);
    // No X server listens on a display number this high.
    const char* unreachable = "DISPLAY=:59999";
    const struct {
        std::string program;
        std::vector<std::string> display; // what the environment names
        std::string said;
    } cases[] = {
        {ZELMOR_SRV_BINARY, {}, "The set-up mode shows a dialog and needs a display, but neither"},
        {ZELMOR_SRV_BINARY,
         {"QT_QPA_PLATFORM=xcb", unreachable},
         "The set-up mode shows a dialog and needs a display, but it cannot show one here (QT_QPA_PLATFORM=xcb, " +
             std::string(unreachable) + ")"},
        {alone, {}, "Cannot start the set-up program "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + (c.display.empty() ? "" : c.display.back()));
        std::vector<std::string> command = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
        command.insert(command.end(), c.display.begin(), c.display.end());
        command.insert(command.end(), {c.program, "-menu"});
        ChildProcess menu;
        menu.Start(command, output);
        EXPECT_EQ(menu.WaitForExit(20s), 1);
        EXPECT_NE(ReadTextFile(output).find(c.said), std::string::npos) << ReadTextFile(output);
    }
    EXPECT_NE(ReadTextFile(output).find((alone.parent_path() / "zelmor-setup").string() + ": No such file"),
              std::string::npos)
        << ReadTextFile(output);
}

} // namespace
