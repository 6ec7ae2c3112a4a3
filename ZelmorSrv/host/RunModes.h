#pragma once
// The program's entry and run modes:
//   "-service", no argument or any other: the service body under the service
//       manager (systemd), with status reports;
//   "-debug": the service body in the console, ending cleanly on Ctrl+C;
//   "-menu": the set-up mode, a dialog; it is the program kSetupProgramName
//       beside this one (ZelmorSrv/setup/ServiceSetup.h), which this process
//       becomes, so that the service itself never loads the GUI libraries;
//   "-password": sets the administration password (AdminPassword.h).
//   "-install", "-remove": install or remove the service from the console
//       (ServiceInstall.h), for a machine without a display.
// Only the first argument counts; "-" or "/" followed by the mode name,
// compared without regard to case ("/DEBUG" matches, "--debug" does not).
// Any other first argument prints the usage and ends with exit code 2.
//
// One instance per machine folder: the service and console modes hold the
// pidfile kPidfileName in the run folder locked for their whole life; a
// second start names the process that holds it and ends with exit code 1.
//
// Control: SIGTERM stops the service (SIGINT too, and in the console it is
// Ctrl+C), SIGUSR1 is control 128 (a mail cycle now), SIGUSR2 control 129
// (replay the log history to the live-log clients). They are handled on the
// control thread, never inside a signal handler.

#include "platform/service/ControlSignals.h"
#include "platform/service/ServiceStatus.h"

class CZelmorSrvApp;
class ServiceControl;

inline constexpr const char* kServiceName = "Zelmor";
inline constexpr const char* kServiceDisplayName = "Zelmor: Exchg-POP3 connector";

inline constexpr int SERVICE_CONTROL_STOP = 1;
inline constexpr int SERVICE_CONTROL_MAILCYCLE = 128;
inline constexpr int SERVICE_CONTROL_LOGHISTORY = 129;

inline constexpr const char* kPidfileName = "ZelmorSrv.pid";

// The program files, installed side by side.
inline constexpr const char* kServiceProgramName = "ZelmorSrv";
inline constexpr const char* kSetupProgramName = "zelmor-setup";
// The crash report, kServiceProgramName with this suffix in the program
// folder; the same text goes to standard error.
inline constexpr const char* kCrashReportSuffix = ".exp.log";

enum class RunMode { Service, Debug, Menu, Password, Install, Remove, Usage };

RunMode ChooseRunMode(int argc, const char* const* argv);

// Blocks the control signals in the calling thread (and so in every thread
// it starts afterwards) and collects them; main makes it before any other
// thread exists.
platform::ControlSignals ServiceControlSignals();

// The control code a signal stands for; 0 for none.
int ControlCodeForSignal(int signalNumber);

// Acts on one control code: stop (reports stop pending, then waits for the
// body), 128 and 129 (then report the state again), anything else reports
// the state again.
void ServiceCtrlHandler(ServiceControl& control, CZelmorSrvApp& app, int code);

// Ctrl+C in the console mode: prints "Stopping ..." and stops the service;
// a further one while the stop is under way (or after it) does nothing.
void ConsoleCtrlHandler(ServiceControl& control);

// The exit code of a service whose body ended by an exception, so that the
// service manager counts it as failed (and restarts it).
inline constexpr int kExitBodyFailed = 1;

// Runs the service body: reports running, runs the main routine, marks it
// finished. The program's exit code: 0, or kExitBodyFailed when an exception
// ended the body.
int RunAsService(ServiceControl& control, CZelmorSrvApp& app);

// Whether the program folder is known (ZELMOR_HOME, else the installed
// programs' folder, else the folder of the program file) and is a folder; the
// installed programs' folder is made (mode 0700) when missing. False (after
// saying why) when it cannot be used. The current folder is never changed: every path is built
// from the program folder.
bool CheckProgramFolder();

// The whole program; what main returns.
int RunZelmorSrv(int argc, const char* const* argv);
