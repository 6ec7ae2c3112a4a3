/*
 * Turns the command line into one run mode and runs it. RunZelmorSrv checks the program folder and
 * picks the mode; the set-up, password, install and remove modes end before any lock is taken. The
 * service and debug modes take the instance lock, block the control signals and install the crash
 * reporter. They then build ServiceControl, LogPipeServer and the application and run the body.
 * Signals arrive on the control thread: ControlCodeForSignal maps them to codes for
 * ServiceCtrlHandler, and Ctrl+C in the debug mode goes to ConsoleCtrlHandler. RunAsService always
 * ends with MarkRoutineFinished, which releases a stop request that is waiting in the handler.
 */
#include "ZelmorSrv/host/RunModes.h"

#include "ZelmorSrv/host/AdminPassword.h"
#include "ZelmorSrv/host/CZelmorSrvApp.h"
#include "ZelmorSrv/host/EventLog.h"
#include "ZelmorSrv/host/LogPipeServer.h"
#include "ZelmorSrv/host/ServiceControl.h"
#include "ZelmorSrv/host/ServiceInstall.h"
#include "ZelmorSrv/host/StartupHelpers.h"
#include "common/ktText.h"
#include "platform/crash/CrashReporter.h"
#include "platform/files/Files.h"
#include "platform/paths/Paths.h"
#include "platform/service/ControlSignals.h"
#include "platform/service/InstanceLock.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// The wait hint sent with the start-pending report.
constexpr std::uint32_t kStartWaitHintMs = 3000;

bool IsModeArgument(std::string_view argument, std::string_view mode)
{
    // "/DEBUG" leaves "DEBUG", which matches "debug"; "--debug" leaves "-debug", which does not;
    // an empty argument never matches.
    return !argument.empty() && (argument[0] == '-' || argument[0] == '/') && EqualsNoCase(argument.substr(1), mode);
}

constexpr int kExitUsage = 2;
constexpr unsigned kInstalledFolderMode = 0700;
constexpr int kExitAlreadyRunning = 1;
constexpr int kExitNoSetupProgram = 1;

void PrintUsage()
{
    std::fprintf(stderr, "Usage: ZelmorSrv [-service | -debug | -menu | -password | -install | -remove]\n"
                         "  -service   run as the service (also without an argument)\n"
                         "  -debug     run the service in the console; Ctrl+C stops it\n"
                         "  -menu      the set-up mode\n"
                         "  -password  set the administration password (read from the terminal or standard input)\n"
                         "  -install   install the service for this program (not started)\n"
                         "  -remove    stop and remove the service\n");
}

// Takes the instance lock; false (after saying why) when this start must end.
bool HoldInstanceLock(platform::InstanceLock& lock)
{
    // EnsureDir comes first, so the first start has a folder for the pidfile.
    const std::string path = platform::RunDir() + "/" + kPidfileName;
    platform::EnsureDir(platform::RunDir());
    std::string problem;
    switch (lock.Acquire(path)) {
    case platform::InstanceLock::Outcome::Acquired:
        return true;
    case platform::InstanceLock::Outcome::HeldByOther:
        // A holder of 0 or below is printed as "unknown".
        problem = std::string(kServiceDisplayName) + " already runs on " + platform::RunDir() + " (process " +
                  (lock.Holder() > 0 ? std::to_string(lock.Holder()) : std::string("unknown")) + ", " + path +
                  "); this start ends.";
        break;
    case platform::InstanceLock::Outcome::Failed:
        problem =
            std::string(kServiceDisplayName) + " cannot take its instance lock: " + lock.Error() + "; this start ends.";
        break;
    }
    // The reason goes both to standard error and to the log.
    std::fprintf(stderr, "%s\n", problem.c_str());
    LogError(problem);
    return false;
}

// The set-up mode: this process becomes the set-up program (argument vector,
// no shell), handing on the arguments after the mode. That program owns the
// console from here: it says itself why it cannot show the dialog, and its
// exit code is the one the caller sees.
int RunSetupProgram(int argc, const char* const* argv)
{
    const platform::PathResult program = platform::ProgramBeside(kSetupProgramName);
    if (!program) {
        std::fprintf(stderr, "Cannot start the set-up program: %s\n", program.error().text.c_str());
        return kExitNoSetupProgram;
    }
    // The new program's first argument is its own path, followed by argv[2] onward: "ZelmorSrv
    // -menu -x" gives the program path, then "-x".
    std::vector<std::string> arguments = {*program};
    for (int i = 2; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    // execv takes non-const pointers ending in a null. They point into `arguments`, which lives
    // until execv is called.
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    ::execv(pointers[0], pointers.data());
    // execv returns only when it failed, and errno tells why.
    std::fprintf(stderr, "Cannot start the set-up program %s: %s\n", arguments[0].c_str(),
                 platform::ErrnoText().c_str());
    return kExitNoSetupProgram;
}

int RunService(ServiceControl& control, CZelmorSrvApp& app)
{
    int exitCode = 0;
    // The body runs only when the start-pending report was delivered, and the exit code then stays
    // 0. Stopped is reported either way.
    if (control.ReportServiceStatus(platform::ServiceState::StartPending, kStartWaitHintMs))
        exitCode = RunAsService(control, app);
    control.ReportServiceStatus(platform::ServiceState::Stopped, 0);
    return exitCode;
}

int RunDebugConsole(ServiceControl& control, CZelmorSrvApp& app)
{
    std::printf("Debugging %s.\n", kServiceDisplayName);
    // Flushed so the line appears before anything the body prints, even when stdout is buffered.
    std::fflush(stdout);
    return RunAsService(control, app);
}

} // namespace

RunMode ChooseRunMode(int argc, const char* const* argv)
{
    // No argument, or a missing first one, means the service mode.
    if (argc < 2 || argv[1] == nullptr)
        return RunMode::Service;
    if (IsModeArgument(argv[1], "menu"))
        return RunMode::Menu;
    if (IsModeArgument(argv[1], "debug"))
        return RunMode::Debug;
    if (IsModeArgument(argv[1], "password"))
        return RunMode::Password;
    if (IsModeArgument(argv[1], "service"))
        return RunMode::Service;
    if (IsModeArgument(argv[1], "install"))
        return RunMode::Install;
    if (IsModeArgument(argv[1], "remove"))
        return RunMode::Remove;
    return RunMode::Usage;
}

void ConsoleCtrlHandler(ServiceControl& control)
{
    // Once a stop has been requested, a further Ctrl+C does nothing, because RequestServiceStop
    // blocks until the body finishes.
    if (control.StopRequested())
        return;
    std::printf("Stopping %s.\n", kServiceDisplayName);
    std::fflush(stdout);
    control.RequestServiceStop();
}

platform::ControlSignals ServiceControlSignals()
{
    // The same set that every thread blocks and the control thread collects.
    return platform::ControlSignals({SIGTERM, SIGINT, SIGUSR1, SIGUSR2});
}

int ControlCodeForSignal(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
    case SIGINT:
        return SERVICE_CONTROL_STOP;
    case SIGUSR1:
        return SERVICE_CONTROL_MAILCYCLE;
    case SIGUSR2:
        return SERVICE_CONTROL_LOGHISTORY;
    default:
        // An unknown signal gives 0, for which ServiceCtrlHandler only reports the state again.
        return 0;
    }
}

void ServiceCtrlHandler(ServiceControl& control, CZelmorSrvApp& app, int code)
{
    switch (code) {
    case SERVICE_CONTROL_STOP:
        // No status report follows the stop: RequestServiceStop returns only after the body
        // finished, and RunService then reports Stopped.
        control.ReportServiceStatus(platform::ServiceState::StopPending, 0);
        control.RequestServiceStop();
        return;
    case SERVICE_CONTROL_MAILCYCLE:
        // The flag is set before the wake, so the pass that the wake starts sees the request.
        app.m_bRunNow = true;
        control.WakePass();
        break;
    case SERVICE_CONTROL_LOGHISTORY:
        app.FlushLogPipes();
        break;
    default:
        break;
    }
    // Every code but stop is answered with a report of the current state, unknown codes included.
    control.ReportCurrentStatus();
}

int RunAsService(ServiceControl& control, CZelmorSrvApp& app)
{
    // In the debug mode the state is recorded but not sent.
    control.ReportServiceStatus(platform::ServiceState::Running, 0);
    int exitCode = 0;
    try {
        app.ServiceMainRoutine();
    } catch (const std::exception& failure) {
        // Ends the body without its shutdown steps; the service then stops,
        // as failed.
        LogError(ExceptionToText(failure));
        exitCode = kExitBodyFailed;
    }
    // This runs after the catch, so a body ended by an exception still releases a waiting
    // RequestServiceStop.
    control.MarkRoutineFinished();
    return exitCode;
}

bool CheckProgramFolder()
{
    const platform::PathResult programFolder = platform::FindProgramDir();
    if (!programFolder) {
        std::fprintf(stderr, "Cannot use the program folder: %s\n", programFolder.error().text.c_str());
        return false;
    }
    // The installed programs' folder (no ZELMOR_HOME) is made when missing,
    // private to the service as the unit's StateDirectory makes it: the
    // set-up mode may run before the service ever did.
    if (const char* home = std::getenv("ZELMOR_HOME"); home == nullptr || *home == '\0')
        platform::EnsureDir(*programFolder, kInstalledFolderMode);
    std::error_code ec;
    // A path that exists but is not a folder gets not_a_directory, so the same message reports it.
    if (!std::filesystem::is_directory(*programFolder, ec) && !ec)
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec)
        std::fprintf(stderr, "Cannot use the program folder %s: %s\n", programFolder->c_str(), ec.message().c_str());
    return !ec;
}

int RunZelmorSrv(int argc, const char* const* argv)
{
    // Runs before the mode is chosen, so every mode, usage included, ends with exit code 1 when
    // the folder cannot be used.
    if (!CheckProgramFolder())
        return 1;

    const RunMode mode = ChooseRunMode(argc, argv);
    if (mode == RunMode::Usage) {
        PrintUsage();
        return kExitUsage;
    }
    // The process becomes the set-up program, so this returns only when starting it failed.
    if (mode == RunMode::Menu)
        return RunSetupProgram(argc, argv);
    // The password may be changed while the service runs: it reads the hash at each login.
    if (mode == RunMode::Password)
        return RunPasswordMode(STDIN_FILENO, stdout, stderr);
    if (mode == RunMode::Install)
        return InstallService(ThisServiceFolders(), stdout, stderr);
    if (mode == RunMode::Remove)
        return RemoveService(stdout, stderr);
    // Held until RunZelmorSrv returns, which covers the whole body.
    platform::InstanceLock instance;
    if (!HoldInstanceLock(instance))
        return kExitAlreadyRunning;

    // Before any other thread exists, so every thread blocks the control signals.
    platform::ControlSignals signals = ServiceControlSignals();
    // The crash report goes into the folder the service works in: the
    // program file's own folder may be read-only (it is under the unit).
    platform::InstallCrashReporter(platform::ProgramDir() + "/" + kServiceProgramName + kCrashReportSuffix);

    // The app is given both objects and, declared last, is destroyed first.
    ServiceControl control(mode == RunMode::Debug);
    LogPipeServer logPipes;
    CZelmorSrvApp app(control, logPipes);
    signals.Start([&](int signalNumber) {
        // Only in the debug mode does SIGINT print and stop the body through the console handler;
        // otherwise it goes through the stop code like SIGTERM.
        if (signalNumber == SIGINT && control.DebugMode()) {
            ConsoleCtrlHandler(control);
            return;
        }
        ServiceCtrlHandler(control, app, ControlCodeForSignal(signalNumber));
    });

    const int result = mode == RunMode::Debug ? RunDebugConsole(control, app) : RunService(control, app);
    // Stopped before control, logPipes and app go out of scope, because the handler holds
    // references to them.
    signals.Stop();
    return result;
}
