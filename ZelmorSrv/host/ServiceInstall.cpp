/*
 * Runs the console install and remove of the service. Each step asks the platform service manager,
 * prints one line through Say for its outcome, and stops at the first hard failure. The result is
 * 0 or 1, returned as the process exit code. InstallService first checks the folders from
 * ThisServiceFolders; both open the service manager before any other service call.
 */
#include "ZelmorSrv/host/ServiceInstall.h"

#include "ZelmorSrv/host/RunModes.h"
#include "common/ktFormat.h"
#include "platform/service/ServiceManager.h"

#include <cstdlib>
#include <string>

namespace {

// The exit codes: kDone when the request was carried out, kNotDone otherwise.
constexpr int kDone = 0;
constexpr int kNotDone = 1;

// Prints the text `id` with the service's display name and `reason` as one line.
void Say(std::FILE* to, TextId id, const std::string& reason = {})
{
    std::fprintf(to, "%s\n", FormatResourceString(id, kServiceDisplayName, reason.c_str()).c_str());
    // Flushed at once, so each line shows before the next call, which may block while systemctl
    // works.
    std::fflush(to);
}

} // namespace

ServiceFolders ThisServiceFolders()
{
    // This program runs beside the service program (or is it).
    platform::PathResult program = platform::ProgramBeside(kServiceProgramName);
    if (!program)
        return program.error();
    // Only whether the variable is set matters here; the folder itself comes from
    // platform::MachineDir(), and an empty string is passed when it is unset.
    const char* machine = std::getenv("ZELMOR_MACHINE_DIR");
    return platform::ServiceUnitFolders{*program, platform::ProgramDir(),
                                        machine != nullptr ? platform::MachineDir() : std::string()};
}

int InstallService(const ServiceFolders& folders, std::FILE* out, std::FILE* err)
{
    if (!folders) {
        Say(err, TextId::ConsoleInstallFailed, folders.error().text);
        return kNotDone;
    }
    // Opened before anything is created, so a manager that cannot be reached is reported as such
    // rather than as a failed install.
    if (const platform::ServiceStatus opened = platform::OpenServiceManager(); !opened) {
        Say(err, TextId::ConsoleManagerFailed, opened.text);
        return kNotDone;
    }
    const auto created = platform::CreateService(*folders);
    if (!created) {
        Say(err, TextId::ConsoleInstallFailed, created.error().text);
        return kNotDone;
    }
    // Without systemd nothing starts the service with the machine.
    if (*created == platform::CreateOutcome::NoSystemd) {
        Say(err, TextId::ConsoleNoServiceManager);
        return kNotDone;
    }
    // An already existing service also counts as done: it is kept as it is, and 0 is returned.
    Say(out, *created == platform::CreateOutcome::Created ? TextId::ConsoleInstalled : TextId::ConsoleInstalledAlready);
    return kDone;
}

int RemoveService(std::FILE* out, std::FILE* err)
{
    if (const platform::ServiceStatus opened = platform::OpenServiceManager(); !opened) {
        Say(err, TextId::ConsoleManagerFailed, opened.text);
        return kNotDone;
    }
    if (const platform::ServiceStatus exists = platform::ServiceExists(); !exists) {
        Say(err, TextId::ConsoleNotInstalled, exists.text);
        return kNotDone;
    }
    // Without systemd nothing is installed; only a service running in the
    // pidfile form is there to stop.
    if (!platform::SystemdRuns() && !platform::LocalServicePresent()) {
        Say(err, TextId::ConsoleNothingInstalled);
        return kNotDone;
    }
    Say(out, TextId::ConsoleStopping);
    int result = kDone;
    // A failed stop is reported and remembered in `result`, but the delete below still runs.
    if (const auto stopped = platform::StopService(); stopped) {
        Say(out, TextId::ConsoleStopped);
    } else {
        Say(err, TextId::ConsoleNotStopped, stopped.error().text);
        result = kNotDone;
    }
    const auto deleted = platform::DeleteService();
    // A failed delete returns 1 at once, whatever the stop gave.
    if (!deleted) {
        Say(err, TextId::ConsoleRemoveFailed, deleted.error().text);
        return kNotDone;
    }
    // When a unit was kept, its text is passed as the message's reason in place of the plain
    // removal line.
    if (deleted->keptUnit)
        Say(out, TextId::ConsoleUnitFileStays, *deleted->keptUnit);
    else
        Say(out, TextId::ConsoleRemoved);
    return result;
}
