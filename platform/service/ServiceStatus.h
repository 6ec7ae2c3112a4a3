#pragma once
// Status reports of the service to its manager (systemd, through sd_notify).
//
// The states of the service's life map onto systemd's notifications:
//   StartPending -> STATUS text, and the start time-out extended by the wait hint
//   Running      -> READY=1
//   StopPending  -> STOPPING=1
//   Stopped      -> STATUS text only (the process ends right after)
// Outside systemd (no NOTIFY_SOCKET) a report has nowhere to go and counts as
// delivered.

#include <cstdint>
#include <string>

namespace platform {

enum class ServiceState { StartPending, Running, StopPending, Stopped };

// The notification text of one report; `checkpoint` and `waitHintMs` are
// shown for the pending states, a `note` after the state ("Running - note";
// line breaks in it become blanks, as the text must stay on one line).
std::string ServiceStatusText(ServiceState state, std::uint32_t checkpoint, std::uint32_t waitHintMs,
                              const std::string& note = {});

// Sends the report. False when the manager's socket exists but the report
// could not be sent.
bool NotifyServiceStatus(ServiceState state, std::uint32_t checkpoint, std::uint32_t waitHintMs,
                         const std::string& note = {});

} // namespace platform
