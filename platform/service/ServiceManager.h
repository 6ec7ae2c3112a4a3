#pragma once
// The manager side of the service: whether the service is present on this
// machine and the user control codes sent to it (128 runs a mail cycle now,
// 129 sends the live-log history again).
//
// The running service is found through its pidfile in the run folder
// (kServicePidfile): its process id counts only while the service holds the
// file's lock, so a file left behind names nobody. Where that finds no
// process and systemd runs, the installed unit (kServiceUnit) is asked
// through systemctl, run with an argument vector, never a shell.
//
// Threads: any; every call is independent.

#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

inline constexpr const char* kServiceUnit = "zelmor.service";
inline constexpr const char* kServicePidfile = "ZelmorSrv.pid";
inline constexpr int kControlRunNow = 128;
inline constexpr int kControlReplayLog = 129;

// The process that holds the pidfile at `path`; nothing when none does.
std::optional<pid_t> LockedPidfileHolder(const std::string& path);

// True when the service runs in this run folder or its unit is installed.
bool LocalServicePresent();

// Sends control `code` (kControlRunNow or kControlReplayLog) to the local
// service. False when no service took it (none runs, or the signal was
// refused).
bool SendServiceControl(int code);

} // namespace platform
