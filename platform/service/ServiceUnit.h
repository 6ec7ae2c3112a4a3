#pragma once
// The systemd unit of the service (kServiceUnit): one text, written by the
// set-up mode's install and by the build for `cmake --install`.
//
// The unit runs `"PROGRAM" -service` as a notify service (the service reports
// READY through sd_notify), restarts it on failure, and confines it to what
// it writes: the whole file system is read-only (ProtectSystem=strict)
// except its program folder, its machine folder (the settings store, and the
// live-log socket and pidfile in /run/zelmor by default) and what pppd
// writes when the service dials (/etc/ppp and pppd's pidfiles in /run); it
// has a private /tmp and can gain no privileges. It has no ExecReload: the
// service loads changed settings by itself.
//
// Hostile input: the folder names come from the administrator's environment;
// a name holding a line break, a double quote or a backslash cannot be put
// into a unit and is refused; "%" and "$" are escaped.

#include <optional>
#include <string>

namespace platform {

// The state folder that systemd makes for the unit (StateDirectory): the
// default machine folder, and the program folder of an installed service.
inline constexpr const char* kStateFolder = "/var/lib/zelmor";

struct ServiceUnitFolders {
    std::string program;       // the service program's full path
    std::string programFolder; // ZELMOR_HOME of the service (message files, logs)
    std::string machineFolder; // ZELMOR_MACHINE_DIR; empty: the default (kStateFolder, /run/zelmor)
};

// The unit text; nothing when a folder name cannot be put into a unit.
std::optional<std::string> ServiceUnitText(const ServiceUnitFolders& folders, const std::string& description);

} // namespace platform
