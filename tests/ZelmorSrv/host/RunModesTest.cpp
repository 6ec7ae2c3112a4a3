/*
 * Checks how the service host is driven: which run mode the command line picks, which control code
 * each POSIX signal stands for, and what the control and console handlers do to a ServiceControl
 * and the app it runs. The handler tests follow the order a real run needs: report StartPending,
 * then Running, then send control codes, with a thread standing in for the service body that waits
 * for StopRequested and then calls MarkRoutineFinished. RunAsService is checked for turning a
 * body's exception into a non-zero exit code and a syslog line.
 */
#include "ZelmorSrv/host/RunModes.h"

#include "tests/ZelmorSrv/host/HostTestFixture.h"

#include <csignal>
#include <stdexcept>
#include <thread>

namespace {

// The table shows the matching rule: only argv[1] counts, it needs one leading '-' or '/' and then
// a whole mode word in any letter case; "--debug", a bare word, a longer word such as "-installs"
// or a lone "-" all give Usage, and no argument at all gives Service.
TEST(RunModesTest, OnlyTheWholeFirstArgumentChoosesTheMode)
{
    struct Case {
        std::vector<const char*> args;
        RunMode mode;
    };
    const Case cases[] = {
        {{"ZelmorSrv"}, RunMode::Service},
        {{"ZelmorSrv", "-service"}, RunMode::Service},
        {{"ZelmorSrv", "-debug"}, RunMode::Debug},
        {{"ZelmorSrv", "/DEBUG"}, RunMode::Debug},
        {{"ZelmorSrv", "--debug"}, RunMode::Usage},
        {{"ZelmorSrv", "debug"}, RunMode::Usage},
        {{"ZelmorSrv", "--help"}, RunMode::Usage},
        {{"ZelmorSrv", "-install"}, RunMode::Install},
        {{"ZelmorSrv", "/REMOVE"}, RunMode::Remove},
        {{"ZelmorSrv", "-installs"}, RunMode::Usage},
        {{"ZelmorSrv", "remove"}, RunMode::Usage},
        {{"ZelmorSrv", "menu"}, RunMode::Usage},
        {{"ZelmorSrv", "/Service"}, RunMode::Service},
        {{"ZelmorSrv", "-service", "debug"}, RunMode::Service},
        {{"ZelmorSrv", "-Menu", "x"}, RunMode::Menu},
        {{"ZelmorSrv", "/MENU"}, RunMode::Menu},
        {{"ZelmorSrv", "/Password"}, RunMode::Password},
        {{"ZelmorSrv", "-password", "secret"}, RunMode::Password},
        {{"ZelmorSrv", "-menu2"}, RunMode::Usage},
        {{"ZelmorSrv", "-"}, RunMode::Usage},
        {{"ZelmorSrv", ""}, RunMode::Usage},
    };
    // argc is the vector's size; streaming argv[1] names the failing case in the output.
    for (const Case& c : cases)
        EXPECT_EQ(ChooseRunMode(static_cast<int>(c.args.size()), c.args.data()), c.mode)
            << (c.args.size() > 1 ? c.args[1] : "(none)");
}

TEST(RunModesTest, SignalsStandForControlCodes)
{
    EXPECT_EQ(ControlCodeForSignal(SIGTERM), SERVICE_CONTROL_STOP);
    EXPECT_EQ(ControlCodeForSignal(SIGINT), SERVICE_CONTROL_STOP);
    EXPECT_EQ(ControlCodeForSignal(SIGUSR1), SERVICE_CONTROL_MAILCYCLE);
    EXPECT_EQ(ControlCodeForSignal(SIGUSR2), SERVICE_CONTROL_LOGHISTORY);
    // A signal with no control code gives 0, so SIGHUP stands for nothing.
    EXPECT_EQ(ControlCodeForSignal(SIGHUP), 0);
}

TEST_F(HostTest, ControlCodesKeepTheStateAndStopWaitsForTheBody)
{
    ServiceControl service(false); // reports go nowhere without a manager socket
    LogPipeServer pipes;
    RecordingApp target(service, pipes, [this] { return base; });
    // A StartPending report with a wait hint counts the checkpoint up from 0 to 1; the Running
    // report on the next line sets it back to 0.
    EXPECT_TRUE(service.ReportServiceStatus(platform::ServiceState::StartPending, 3000));
    EXPECT_EQ(service.LastCheckpoint(), 1u);
    EXPECT_TRUE(service.ReportServiceStatus(platform::ServiceState::Running, 0));
    EXPECT_EQ(service.LastCheckpoint(), 0u);

    ServiceCtrlHandler(service, target, SERVICE_CONTROL_MAILCYCLE);
    EXPECT_TRUE(target.m_bRunNow);
    // 200 is no known control code: the handler must leave the reported state as it was.
    ServiceCtrlHandler(service, target, 200);
    EXPECT_EQ(service.CurrentState(), platform::ServiceState::Running);

    std::string error;
    ASSERT_TRUE(pipes.Start(machine / "ZelmorLogPipe", error)) << error;
    // The line is written before any client connects, yet the client below still reads it, so the
    // pipe server hands its kept lines to a new client.
    target.WriteLogLine("one");
    StreamClient client(machine / "ZelmorLogPipe");
    ASSERT_TRUE(client.ReadUntil(": one\n"));
    // The log-history control code must make the same line reach the client again.
    ServiceCtrlHandler(service, target, SERVICE_CONTROL_LOGHISTORY);
    EXPECT_TRUE(client.ReadUntil(": one\n", 2));

    // This thread plays the service body; without it nothing would mark the routine finished after
    // the stop request.
    std::thread body([&] {
        while (!service.StopRequested())
            std::this_thread::yield();
        service.MarkRoutineFinished();
    });
    ServiceCtrlHandler(service, target, SERVICE_CONTROL_STOP);
    body.join();
    EXPECT_TRUE(service.RoutineFinished());
    // After the stop the state stays StopPending at checkpoint 2: the handler does not report
    // Stopped itself.
    EXPECT_EQ(service.CurrentState(), platform::ServiceState::StopPending);
    EXPECT_EQ(service.LastCheckpoint(), 2u);
}

// A body ended by an exception is a failed service: the exit code says so
// (systemd's Restart=on-failure starts it again) and the reason reaches syslog.
TEST_F(HostTest, AnExceptionThatEndsTheBodyGivesAFailureExitCode)
{
    ServiceControl service(true);
    LogPipeServer pipes;
    RecordingApp target(service, pipes, [this] { return base; });
    // The body ends by an exception as soon as it loads the queue.
    target.onQueueLoad = [] { throw std::runtime_error("the queue cannot be read"); };
    EXPECT_EQ(RunAsService(service, target), kExitBodyFailed);
    EXPECT_NE(kExitBodyFailed, 0);
    EXPECT_TRUE(service.RoutineFinished());
    // The syslog text carries the exception's type name before its message.
    EXPECT_TRUE(syslog.ReceiveContaining("std::runtime_error: the queue cannot be read"));
}

// A second Ctrl+C (or one relayed by a wrapper as well as sent by the
// terminal) while the stop is under way says nothing more.
TEST(RunModesTest, ConsoleStopIsAnnouncedOnce)
{
    ServiceControl control(true);
    std::thread body([&] {
        while (!control.StopRequested())
            std::this_thread::yield();
        control.MarkRoutineFinished();
    });
    ::testing::internal::CaptureStdout();
    // The first call requests the stop and prints the notice; the second finds a stop already
    // under way and must print nothing.
    ConsoleCtrlHandler(control);
    ConsoleCtrlHandler(control);
    // The capture ends before the join, so only the two handler calls are in it.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    body.join();
    EXPECT_EQ(printed, "Stopping Zelmor: Exchg-POP3 connector.\n");
}

} // namespace
