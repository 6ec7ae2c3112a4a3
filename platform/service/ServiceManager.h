#pragma once
// The manager side of the service: install, start, stop and remove it,
// whether it is present on this machine, and the user control codes sent to
// it (128 runs a mail cycle now, 129 sends the live-log history again).
//
// The running service is found through its pidfile in the run folder
// (kServicePidfile): its process id counts only while the service holds the
// file's lock, so a file left behind names nobody. Where that finds no
// process and systemd runs, the installed unit (kServiceUnit) is asked
// through systemctl, run with an argument vector, never a shell.
//
// Where systemd runs, the service is its unit: creating writes the unit file
// (ServiceUnit.h) into the unit folder and reloads systemd; starting is
// `systemctl enable --now`; stopping `systemctl stop`, which waits; deleting
// disables the unit and removes its file. Where systemd does not run, the
// pidfile form: there is nothing to create or delete, starting runs the
// program with "-service" in a session of its own and waits until it holds
// its pidfile, stopping sends SIGTERM to the holder and waits for it to end.
//
// For tests: ZELMOR_SYSTEMCTL names the systemctl program,
// ZELMOR_SYSTEMD_DIR the folder whose presence says that systemd runs
// (/run/systemd/system) and ZELMOR_SYSTEMD_UNIT_DIR the unit folder
// (/etc/systemd/system).
//
// Threads: any; every call is independent and may block while systemctl or
// the service works.

#include "platform/service/ServiceUnit.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

inline constexpr const char* kServiceUnit = "zelmor.service";
inline constexpr const char* kServiceDescription = "Zelmor: Exchg-POP3 connector";
inline constexpr const char* kServicePidfile = "ZelmorSrv.pid";
inline constexpr int kControlRunNow = 128;
inline constexpr int kControlReplayLog = 129;

// The process that holds the pidfile at `path`; nothing when none does.
std::optional<pid_t> LockedPidfileHolder(const std::string& path);

// True when the service runs in this run folder or its unit is installed.
bool LocalServicePresent();

// True when systemd runs on this machine.
bool SystemdRuns();
// The file that CreateService writes.
std::string ServiceUnitFilePath();

// Whether the manager can be used at all; false with `error` (systemctl
// cannot run or refuses, for example for want of rights).
bool OpenServiceManager(std::string& error);

enum class CreateOutcome { Created, Exists, Failed };
// Creates the service for `folders.program`; an existing one is kept.
CreateOutcome CreateService(const ServiceUnitFolders& folders, std::string& error);

// True when the service exists (its unit is known; always in the pidfile form).
bool ServiceExists(std::string& error);

enum class StartOutcome { Started, AlreadyRunning, Failed };
// Starts the service; in the pidfile form waits up to `timeoutMs` for the
// program to hold its pidfile.
StartOutcome StartService(const ServiceUnitFolders& folders, std::string& error, int timeoutMs = 30000);

enum class StopOutcome { Stopped, NotRunning, StillRunning };
// Stops the service and waits (in the pidfile form up to `timeoutMs`).
StopOutcome StopService(std::string& error, int timeoutMs = 60000);

// Deletes the service (its unit); true in the pidfile form.
bool DeleteService(std::string& error);

// Sends control `code` (kControlRunNow or kControlReplayLog) to the local
// service. False when no service took it (none runs, or the signal was
// refused).
bool SendServiceControl(int code);

} // namespace platform
