#pragma once
// The systemd unit of the service (kServiceUnit): one text, written by the
// set-up mode's install and by the build for `cmake --install`.
//
// The unit runs `"PROGRAM" -service` as a notify service (the service reports
// READY through sd_notify), restarts it on failure, and confines it to what
// the service and the pppd it starts for dial-up need: root (pppd runs only
// as root) with no capability but CAP_NET_ADMIN (pppd's interface and
// routes); the whole file system read-only (ProtectSystem=strict) except its
// program folder, its machine folder (the settings store, and the live-log
// socket and pidfile in /run/zelmor by default) and what pppd writes (/etc/ppp,
// the serial-line locks, and its pidfiles in /run); no home folders and a
// private /tmp unless a folder of the service lies there; of the devices only
// pppd's (/dev/ppp, serial and USB modems, pseudo-terminals); IP, local and
// netlink sockets only; the usual system calls of a service; no kernel
// tunables, modules, logs, clock or host name; no new privileges. It has no
// ExecReload: the service loads changed settings by itself.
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
