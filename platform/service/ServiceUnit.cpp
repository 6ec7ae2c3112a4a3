#include "platform/service/ServiceUnit.h"

#include <initializer_list>
#include <string_view>

namespace platform {
namespace {

// A path as one quoted word of a unit line; nothing when it cannot be one.
// `inCommand`: in ExecStart, where "$" starts a variable.
std::optional<std::string> Quoted(const std::string& path, bool inCommand = false)
{
    if (path.empty() || path.find_first_of("\n\r\"\\") != std::string::npos)
        return std::nullopt;
    std::string word = "\"";
    for (const char c : path) {
        if (c == '%')
            word += "%%";
        else if (c == '$' && inCommand)
            word += "$$";
        else
            word += c;
    }
    return word + "\"";
}

// True when one of `paths` is `root` or lies below it.
bool AnyInside(std::initializer_list<const std::string*> paths, std::initializer_list<std::string_view> roots)
{
    for (const std::string* path : paths)
        for (const std::string_view root : roots)
            if (path->starts_with(root) && (path->size() == root.size() || (*path)[root.size()] == '/'))
                return true;
    return false;
}

// The areas the unit hides from the service. One that holds the program or a
// folder of the service (a build tree in a home folder or in /tmp) stays: the
// home folders read-only (its folders are writable through ReadWritePaths),
// /tmp shared.
std::string HiddenAreas(const ServiceUnitFolders& folders)
{
    const auto named = {&folders.program, &folders.programFolder, &folders.machineFolder};
    std::string lines =
        AnyInside(named, {"/home", "/root", "/run/user"}) ? "ProtectHome=read-only\n" : "ProtectHome=yes\n";
    lines += AnyInside(named, {"/tmp", "/var/tmp"}) ? "PrivateTmp=no\n" : "PrivateTmp=yes\n";
    return lines;
}

// What the service and the pppd it starts for dial-up may do; all else is
// locked. The service runs as root because pppd must (it refuses to run
// otherwise, and NoNewPrivileges rules out its set-user-id bit).
constexpr std::string_view kConfinement = "UMask=0077\n"
                                          "NoNewPrivileges=yes\n"
                                          "# pppd configures the ppp interface and its routes.\n"
                                          "CapabilityBoundingSet=CAP_NET_ADMIN\n"
                                          "ProtectSystem=strict\n"
                                          "# pppd: its DNS file (usepeerdns), its serial-line locks, and its pidfiles\n"
                                          "# and database, which pppd 2.4 writes straight into /run.\n"
                                          "ReadWritePaths=-/etc/ppp -/run/lock /run\n"
                                          "# pppd: the ppp device, serial and USB modems, and pseudo-terminals (pty).\n"
                                          "DevicePolicy=closed\n"
                                          "DeviceAllow=/dev/ppp rw\n"
                                          "DeviceAllow=char-ttyS rw\n"
                                          "DeviceAllow=char-ttyUSB rw\n"
                                          "DeviceAllow=char-ttyACM rw\n"
                                          "DeviceAllow=/dev/ptmx rw\n"
                                          "DeviceAllow=char-pts rw\n"
                                          "# Mail and administration (IP), the journal, systemd and the live log\n"
                                          "# (local), this machine's addresses (netlink).\n"
                                          "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
                                          "ProtectClock=yes\n"
                                          "ProtectHostname=yes\n"
                                          "ProtectKernelLogs=yes\n"
                                          "ProtectKernelModules=yes\n"
                                          "ProtectKernelTunables=yes\n"
                                          "ProtectControlGroups=yes\n"
                                          "ProtectProc=invisible\n"
                                          "PrivateMounts=yes\n"
                                          "RestrictNamespaces=yes\n"
                                          "RestrictRealtime=yes\n"
                                          "RestrictSUIDSGID=yes\n"
                                          "LockPersonality=yes\n"
                                          "MemoryDenyWriteExecute=yes\n"
                                          "SystemCallArchitectures=native\n"
                                          "# The privileged calls stay: pppd sets its user id before its connect\n"
                                          "# script runs, and gives up when it cannot.\n"
                                          "SystemCallFilter=@system-service\n"
                                          "SystemCallFilter=~@resources\n"
                                          "SystemCallErrorNumber=EPERM\n";

} // namespace

std::optional<std::string> ServiceUnitText(const ServiceUnitFolders& folders, const std::string& description)
{
    const auto program = Quoted(folders.program, true);
    if (!program || !Quoted(folders.programFolder) || description.find('\n') != std::string::npos)
        return std::nullopt;
    std::string environment = "Environment=" + *Quoted("ZELMOR_HOME=" + folders.programFolder) + "\n";
    // The state folder is the unit's own and writable already.
    std::string writable;
    for (const std::string* folder : {&folders.programFolder, &folders.machineFolder}) {
        if (folder->empty() || *folder == kStateFolder)
            continue;
        const auto quoted = Quoted(*folder);
        if (!quoted)
            return std::nullopt;
        writable += "ReadWritePaths=" + *quoted + "\n";
    }
    if (!folders.machineFolder.empty())
        environment += "Environment=" + *Quoted("ZELMOR_MACHINE_DIR=" + folders.machineFolder) + "\n";

    return "[Unit]\n"
           "Description=" +
           description +
           "\n"
           "Wants=network-online.target\n"
           "After=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" +
           *program + " -service\n" + environment +
           "StateDirectory=zelmor\n"
           "StateDirectoryMode=0700\n"
           "RuntimeDirectory=zelmor\n"
           "Restart=on-failure\n"
           "RestartSec=5\n" +
           std::string(kConfinement) + writable + HiddenAreas(folders) +
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

} // namespace platform
