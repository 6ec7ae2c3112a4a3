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
// disables the unit and removes its file when it is the one creating wrote
// (a unit that came with the install stays, disabled). Where systemd does not run, the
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

#include "platform/Status.h"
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

// What kept a call of the manager from succeeding.
enum class ServiceFailure {
    None,
    Systemctl,    // systemctl could not run (errno) or did not exit 0; the text holds what it said
    UnitFolders,  // a folder name holds a character that a unit file cannot hold
    UnitFile,     // the unit file could not be written or removed (errno)
    NotStarted,   // the service program could not be started (errno)
    EndedAtOnce,  // the service program ended before it took its pidfile
    NoPidfile,    // the service program did not take its pidfile within the time (errno when the wait failed)
    NotSignalled, // the service could not be signalled (errno)
    StillRunning, // the service did not stop
};
// A service that is slow to take its pidfile or to stop may be done later.
inline bool IsTemporary(ServiceFailure failure)
{
    return failure == ServiceFailure::NoPidfile || failure == ServiceFailure::StillRunning;
}
using ServiceStatus = Status<ServiceFailure>;

// Whether the manager can be used at all; a failure when systemctl cannot run
// or refuses (for example for want of rights).
ServiceStatus OpenServiceManager();

// NoSystemd: the pidfile form, where there is nothing to create (StartService
// runs the program itself).
enum class CreateOutcome { Created, Exists, NoSystemd };
// Creates the service for `folders.program`; an existing one is kept.
Result<CreateOutcome, ServiceFailure> CreateService(const ServiceUnitFolders& folders);

// Success when the service exists (its unit is known; always in the pidfile form).
ServiceStatus ServiceExists();

enum class StartOutcome { Started, AlreadyRunning };
// Starts the service; in the pidfile form waits up to `timeoutMs` for the
// program to hold its pidfile.
Result<StartOutcome, ServiceFailure> StartService(const ServiceUnitFolders& folders, int timeoutMs = 30000);

enum class StopOutcome { Stopped, NotRunning };
// Stops the service and waits (in the pidfile form up to `timeoutMs`); a
// service that does not stop is the failure StillRunning (or NotSignalled).
Result<StopOutcome, ServiceFailure> StopService(int timeoutMs = 60000);

// What deleting left behind: the unit file that came with the install (its
// path; it stays, disabled), or nothing.
struct DeleteOutcome {
    std::optional<std::string> keptUnit;
};
// Deletes the service (its unit); success at once in the pidfile form.
Result<DeleteOutcome, ServiceFailure> DeleteService();

// Sends control `code` (kControlRunNow or kControlReplayLog) to the local
// service. False when no service took it (none runs, or the signal was
// refused).
bool SendServiceControl(int code);

} // namespace platform
