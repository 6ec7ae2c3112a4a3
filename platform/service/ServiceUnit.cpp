#include "platform/service/ServiceUnit.h"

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
           "RestartSec=5\n"
           "NoNewPrivileges=yes\n"
           "PrivateTmp=yes\n"
           "ProtectSystem=strict\n" +
           writable +
           "# pppd, when the service dials: its DNS file and its pidfiles.\n"
           "ReadWritePaths=-/etc/ppp /run\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

} // namespace platform
